#include "base/dotenv/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace base {
namespace dotenv_test {

using namespace std::string_view_literals;

std::string Show(const DotEnvEntries& entries) {
  std::string out;
  for (const auto& [key, value] : entries) out += "[" + key + "=" + value + "]";
  return out;
}

TEST(DotEnv, ParsesSettings) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"\n\n# comment\n   # indented comment\n", ""},
           {"A=1\nB=two words\n", "[A=1][B=two words]"},
           {"  export KEY  =  value  \n", "[KEY=value]"},
           {"A=\nB=", "[A=][B=]"},
           {"A=x # comment\nB=x#not a comment", "[A=x][B=x#not a comment]"},
           // A comment right after the blanks that follow "=" leaves the value empty.
           {"A= # set me\nB=\t#\nC=#not a comment", "[A=][B=][C=#not a comment]"},
           {"A='single # $HOME \\n'", "[A=single # $HOME \\n]"},
           {"A=\"a\\nb\\t\\\"c\\\" \\\\ \\$d \\q\"", "[A=a\nb\t\"c\" \\ $d \\q]"},
           {"A=\"multi\nline\"\nB=2", "[A=multi\nline][B=2]"},
           {"A='x'  # after\n", "[A=x]"},
           {"A=1\r\nB=2\r\n", "[A=1][B=2]"},
           {"a.b_c9=v\nA=1\nA=2", "[a.b_c9=v][A=1][A=2]"},
           {"A=$OTHER", "[A=$OTHER]"},
       }) {
    SCOPED_TRACE(c.in);
    Result<DotEnvEntries> got = ParseDotEnv(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Show(*got), c.want);
  }
}

TEST(DotEnv, SyntaxErrorsNameTheLine) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"A=1\nnot a setting\n", "line 2: expected = after not"},
           {"=1", "line 1: expected a key"},
           {"1A=1", "line 1: expected a key"},
           {"A=1\nB='open\n", "line 2: unterminated quoted value"},
           {"A=\"open\\\"", "line 1: unterminated quoted value"},
           {"A='x' y", "line 1: unexpected text after the quoted value"},
           {"A=\"two\nlines\"\nB", "line 3: expected = after B"},
           // The environment cannot hold a NUL: the value would be cut there.
           {"A=1\nB=x\0y"sv, "line 2: NUL byte"},
           {"A=1\n\nB=\"x\n\0\""sv, "line 4: NUL byte"},
       }) {
    SCOPED_TRACE(c.in);
    Result<DotEnvEntries> got = ParseDotEnv(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrDotEnvSyntax));
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
  EXPECT_FALSE(ParseDotEnv(std::string(kMaxDotEnvBytes + 1, '#')).ok());
}

// Loading changes the environment, so it runs in a child process of its own.
TEST(DotEnv, LoadKeepsKeysAlreadySet) {
  TempDir dir("dotenv");
  std::string path = (dir.path() / ".env").string();
  std::ofstream(path) << "LARIMO_DOTENV_NEW=from file\nLARIMO_DOTENV_SET=from file\n"
                         "LARIMO_DOTENV_TWICE=1\nLARIMO_DOTENV_TWICE=2\n";
  std::string missing = (dir.path() / "missing.env").string();
  // A fresh process, not a fork: exit() in a fork of this one would run the
  // exit work of engines that earlier tests left (SpiderMonkey's, whose
  // helper threads the fork lacks), and hang there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LARIMO_DOTENV_SET", "before", 1);
        Result<bool> loaded = LoadDotEnv(path);
        Result<bool> absent = LoadDotEnv(missing);
        bool ok = loaded.ok() && *loaded && absent.ok() && !*absent &&
                  std::string(std::getenv("LARIMO_DOTENV_NEW")) == "from file" &&
                  std::string(std::getenv("LARIMO_DOTENV_SET")) == "before" &&
                  std::string(std::getenv("LARIMO_DOTENV_TWICE")) == "2";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  std::ofstream(path) << "broken\n";
  Result<bool> broken = LoadDotEnv(path);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(Is(broken.error(), ErrDotEnvSyntax));
  EXPECT_NE(broken.error().Message().find(path), std::string::npos);
}

}  // namespace dotenv_test
}  // namespace base
