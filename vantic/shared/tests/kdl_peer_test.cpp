// Our KDL reader against a second, independent KDL 1.0 reader (npm
// @bgotink/kdl, its v1-compat entry): the configuration dump without its
// comment markers, and the formatter's output for a table of documents,
// must read the same in both, or be refused by both.
#include "vantic/shared/tests/kdl_peer.h"

#include <gtest/gtest.h>

#include "base/kdl/kdl.h"
#include "vantic/shared/config.h"
#include "vantic/shared/config_template.h"
#include "vantic/shared/kdl_config.h"

namespace vantic::shared {
namespace {

class KdlPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peer_.Installed()) {
      GTEST_SKIP() << "npm peer not installed in " << peer_.Dir() << " (scripts/deps installs it)";
    }
  }

  // Compares both readers on `text`; returns the peer's verdict line.
  std::string Compare(const std::string& text) { return peer_.Compare(text); }

  testing::KdlPeer peer_;
};

TEST_F(KdlPeer, DumpsReadTheSameInBothReaders) {
  Config cfg = DefaultConfig();
  cfg.Agent.ID = "rimo";
  cfg.Agent.Intro = "two\nlines \"quoted\" \\ tab\t é";
  ConfigAIOpenAI provider;
  provider.Model = "m";
  provider.Tags = {"small", "local"};
  provider.FallbackTimeout = std::chrono::minutes(90);
  cfg.AI.OpenAI = {provider, provider};
  cfg.Debug.Story = {"a", "b"};
  struct Case {
    const char* name;
    std::string dump;
  };
  for (const Case& c :
       {Case{"defaults", KdlCfgDump(DefaultConfig())}, Case{"set", KdlCfgDump(cfg)}}) {
    std::string body = c.dump.substr(3, c.dump.size() - 6);  // without "/*\n" and "*/\n"
    EXPECT_EQ(Compare(body), "same\n") << c.name << "\n" << body;
  }
  // The dump (a comment) keeps escapes such as \a and \v that KDL 1.0 lacks:
  // ours refuses them (the peer keeps them as written); the formatter turns
  // them into \u{...}, which both read alike.
  Config odd = cfg;
  odd.Agent.Label = "bell\a vtab\v nul\x01";
  std::string dump = KdlCfgDump(odd);
  std::string body = dump.substr(3, dump.size() - 6);
  EXPECT_FALSE(base::ParseKdl(body).ok());
  std::string escaped = body;
  for (auto [from, to] :
       {std::pair{"\\a", "\\u{7}"}, std::pair{"\\v", "\\u{b}"}, std::pair{"\\x01", "\\u{1}"}}) {
    escaped.replace(escaped.find(from), std::string_view(from).size(), to);
  }
  EXPECT_EQ(Compare(MUST(TryKdlFormat(escaped, cfg))), "same\n");
}

TEST_F(KdlPeer, FormatterOutputReadsTheSameInBothReaders) {
  const char* documents[] = {
      "intro \"\\u{7}\\u{b}\\u{1}\\u{7f}tab\\t\\\"q\\\" \\\\ é\"",
      "threshold 0.800000011920929 1e6 -2.5e-7",
      "ai { openai { fallbacktimeout \"1h30m0s\"; retries 3; }; }",
      "n \"a\" 2 { child 1; }",
      "Identifying Reasoning=\"xhigh\" MaxTries=3",
      "n 1 key=null { a; b { c true; }; }",
      "\"my node\" r#\"raw \"x\"\"# 0x1F 1_000",
  };
  EXPECT_EQ(Compare(std::string(ConfigTemplate())), "same\n");
  for (const char* document : documents) {
    std::string formatted = MUST(TryKdlFormat(document, DefaultConfig()));
    EXPECT_EQ(Compare(formatted), "same\n") << document << "\n" << formatted;
    EXPECT_EQ(Compare(document), "same\n") << document;
  }
}

TEST_F(KdlPeer, EdgeCasesOfTheSyntaxReadAlike) {
  const char* documents[] = {
      "n 1 \\\n  2",
      "n 0b2",
      "n .5",
      "n 1.e5",
      "n 1_",
      "n _1",
      "n 0x",
      "(t)n (u8)1 k=(s)2",
      "/- n 1\nm",
      "n /- {\n}",
      "n;;m",
      "n {\n}",
      "n {}",
      "n \"a\"x",
      "-n",
      "--n 1",
      ".n",
      "n -.1",
      "n 1e",
      "n 0o8",
      "n \"\\u{10FFFF}\"",
      "n\u00a0 1",
      "n key=",
      "n =1",
      "n 1.5e+3",
      "n true=1",
      "\"\" 1",
      "n r\"\\n\"",
      "n r##\"a\"#\"##",
      "n /* a /* b */ c */ 1",
      "n // c\n",
      "n\r\nm",
      "n { a; }",
      "n 1 {\n} {\n}",
      "n 00",
      "n 1__2",
      "n +_1",
      "n 1.0e-0",
      "n 9223372036854775808",
  };
  for (const char* document : documents) {
    EXPECT_EQ(Compare(document), "same\n") << document;
  }
  // Where the peer strays from KDL 1.0 we hold to the grammar: \u{} needs
  // one to six hex digits (the peer keeps the text as written), and signed
  // hex and binary numbers are numbers (the peer reads no value).
  EXPECT_FALSE(base::ParseKdl("n \"\\u{}\"").ok());
  base::KdlDocument signed_radix = MUST(base::ParseKdl("n -0x10 +0b1"));
  EXPECT_EQ(signed_radix.nodes[0].args[0].Int(), -16);
  EXPECT_EQ(signed_radix.nodes[0].args[1].Int(), 1);
}

}  // namespace
}  // namespace vantic::shared
