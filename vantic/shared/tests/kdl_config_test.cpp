/*
 * Follows a configuration through its KDL forms: dumped as commented-out text, written into a
 * template file, relaid by the formatter, read back, and merged over defaults. Small records
 * defined here add field kinds and an application section to the framework's own config. Many
 * checks compare whole dumps, so a change in the dump's layout shows up in several tests,
 * including those for reading. The template tests share a fixture with a fresh directory for each
 * test.
 */
#include "vantic/shared/kdl_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/file_size_limit.h"
#include "vantic/shared/config.h"

namespace vantic::shared {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// A file that cannot be opened reads as an empty string, so it shows up as a mismatch in the
// comparison and not as an error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Without the environment variable the path is relative to the working directory, which then has
// to be the source root.
std::string TestData(const char* name) {
  const char* root = std::getenv("LARIMO_SOURCE_DIR");
  return std::string(root ? root : ".") + "/vantic/shared/tests/testdata/" + name;
}

// A record with the kinds the framework's tree lacks.
struct Thresholds {
  // 0.5 is exact in binary, but 0.8f is not: widened to double it prints as 0.800000011920929, the
  // form the dump is expected to show.
  float Low = 0.5f;
  float High = 0.8f;
  double Exact = 0;
  nanoseconds Wait{0};
  // The pointer lets the record contain itself. A null one ends the nesting and is left out of the
  // dump.
  std::shared_ptr<Thresholds> Next;
  std::vector<int> Empty;
  // Mixes control characters, a lone byte that is not valid UTF-8, a no-break space and a
  // printable letter. Only the printable é is expected to appear unescaped.
  std::string Odd = "\a\v\x01\x7f\xff\u00a0é";

  LARIMO_RECORD(Thresholds, "test.Thresholds",
                LARIMO_FIELD(Low, R"(doc:"Lower bound.\nTODO: tune")"), LARIMO_FIELD(High),
                LARIMO_FIELD(Exact, R"(kdl:",omitempty")"), LARIMO_FIELD(Wait),
                LARIMO_FIELD(Next, R"(doc:"Never written when absent.")"),
                LARIMO_FIELD(Empty, R"(doc:"Empty lists are skipped.")"), LARIMO_FIELD(Odd))
};

// The application's shape: the framework's sections plus its own.
struct AppSection {
  PromptConfig Identifying;
  LARIMO_RECORD(AppSection, "test.AppSection", LARIMO_FIELD(Identifying))
};
// Embedding puts the framework's sections at the top level beside Larimo, so the formatter can
// find the names of both in one record.
struct AppConfig : Config {
  AppSection Larimo;
  LARIMO_RECORD(AppConfig, "test.AppConfig", LARIMO_EMBED(Config), LARIMO_FIELD(Larimo))
};

TEST(KdlCfgDump, DefaultsMatchTheCheckedInDump) {
  EXPECT_EQ(KdlCfgDump(DefaultConfig()), ReadFile(TestData("default_config_dump.kdl")));
}

TEST(KdlCfgDump, ScalarFormsDocsAndSkippedFields) {
  Thresholds t;
  std::string dump = KdlCfgDump(t);
  EXPECT_EQ(dump,
            "/*\n"
            "// Lower bound.\n"
            "Low 0.5\n"
            "High 0.800000011920929\n"
            "Wait \"0s\"\n"
            "Odd \"\\a\\v\\x01\\x7f\\xff\\u00a0é\"\n"
            "*/\n");
  struct Case {
    nanoseconds wait;
    const char* form;
  };
  // Whole hours drop their zero parts, as in "1h" and "24h", while other lengths keep them, as in
  // "10m0s" and "1h30m0s".
  for (const Case& c :
       {Case{minutes(10), "\"10m0s\""}, Case{hours(1), "\"1h\""}, Case{hours(24), "\"24h\""},
        Case{minutes(90), "\"1h30m0s\""}, Case{std::chrono::milliseconds(100), "\"100ms\""}}) {
    t.Wait = c.wait;
    EXPECT_NE(KdlCfgDump(t).find(std::string("Wait ") + c.form + "\n"), std::string::npos)
        << c.form;
  }
  t.Next = std::make_shared<Thresholds>();
  t.Next->Odd = "";
  EXPECT_NE(
      KdlCfgDump(t).find("// Never written when absent.\nNext {\n  // Lower bound.\n  Low 0.5\n"),
      std::string::npos);
}

TEST(KdlCfgDump, ProviderListsWriteOneBlockPerEntry) {
  Config cfg;
  ConfigAIOpenAI first;
  first.Model = "m1";
  first.FallbackTimeout = hours(1);
  ConfigAIOpenAI second;
  second.Model = "m2";
  second.Tags = {"small", "local"};
  cfg.AI.OpenAI = {first, second};
  std::string dump = KdlCfgDump(cfg);
  std::string want =
      "AI {\n"
      "  // OpenAI-compatible chat-completion providers.\n"
      "  OpenAI {\n"
      "    // Model name sent to the provider.\n"
      "    Model \"m1\"\n";
  EXPECT_NE(dump.find(want), std::string::npos) << dump;
  EXPECT_NE(dump.find("    FallbackTimeout \"1h\"\n"), std::string::npos);
  // The second provider opens its own OpenAI block directly after the first one closes; a list is
  // written as repeated nodes.
  EXPECT_NE(dump.find("  }\n  OpenAI {\n    // Model name"), std::string::npos);
  EXPECT_NE(dump.find("    Tags \"small\" \"local\"\n"), std::string::npos);
  EXPECT_EQ(dump.find("Name \""), std::string::npos);
  EXPECT_EQ(dump.find("URL \"\"\n    NoEnforce"), std::string::npos);
  EXPECT_EQ(dump.find("Calls"), std::string::npos);
}

class KdlTplWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larimo-tpl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/config.tpl.kdl";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(KdlTplWriteTest, KeepsTheHandWrittenPartAndWritesOnlyChanges) {
  std::string dump = KdlCfgDump(DefaultConfig());
  // What every written file has to end with: one blank line, the banner, and the current dump.
  std::string block = "\n\n// /////\n// ///// DEFAULT VALUES\n// /////\n\n" + dump;
  // The old file has extra blank lines before the banner and an outdated dump after it. Both are
  // expected to go, leaving "AI {\n}" followed by the new block.
  std::ofstream(path_) << "AI {\n}\n\n\n// /////\n// ///// DEFAULT VALUES\n// /////\n/*\nold\n*/\n";
  MUST(KdlTplWrite(path_, "unused", DefaultConfig()));
  EXPECT_EQ(ReadFile(path_), "AI {\n}" + block);

  // Unchanged defaults: the file is left alone (its old time stays).
  struct timeval old_times[2] = {{1000, 0}, {1000, 0}};
  // A modification time far in the past makes a rewrite visible, since writing the file would set
  // the current time.
  ASSERT_EQ(utimes(path_.c_str(), old_times), 0);
  MUST(KdlTplWrite(path_, "unused", DefaultConfig()));
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Without a banner the whole text counts as hand-written: its trailing blanks are trimmed and
  // the block is appended.
  std::ofstream(path_, std::ios::trunc) << "Agent {\n  ID \"x\"\n}\n \t\n";
  MUST(KdlTplWrite(path_, "unused", DefaultConfig()));
  EXPECT_EQ(ReadFile(path_), "Agent {\n  ID \"x\"\n}" + block);

  std::filesystem::remove(path_);
  // The second argument is used only when the file does not exist, so the other calls pass
  // "unused", which would be noticed in the result.
  MUST(KdlTplWrite(path_, "// built in\n", DefaultConfig()));
  EXPECT_EQ(ReadFile(path_), "// built in" + block);
  EXPECT_FALSE(KdlTplWrite(dir_ + "/missing/x.kdl", "", DefaultConfig()).ok());

  // A private file written again stays private.
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  // Makes the file differ from what would be written, so the call below really writes and the mode
  // check means something.
  std::ofstream(path_, std::ios::app) << "// more\n";
  MUST(KdlTplWrite(path_, "unused", DefaultConfig()));
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(KdlTplWriteTest, AWriteCutShortLeavesTheFileAsItWas) {
  // A hand-written part longer than the disk lets through, and no banner:
  // the new text differs, and the file is written again.
  std::string hand_written = "// my notes\n";
  while (hand_written.size() < 4096) hand_written += "Agent {\n  ID \"mine\"\n}\n";
  std::ofstream(path_) << hand_written;
  {
    // The limit lies between zero and the length of the text, so writing starts but cannot finish.
    // The inner block ends it before the file is read back.
    base::FileSizeLimit limit(1024);
    EXPECT_FALSE(KdlTplWrite(path_, "unused", DefaultConfig()).ok());
  }
  // Compared by size first: a failure shows the length, not 4 KB of text.
  std::string after = ReadFile(path_);
  EXPECT_EQ(after.size(), hand_written.size());
  EXPECT_TRUE(after == hand_written);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(KdlFormat, RelaysDocumentsWithFieldNames) {
  struct Case {
    const char* src;
    const char* want;
  };
  // A property such as Reasoning="xhigh" becomes a child node. Comments and type annotations
  // disappear, known names take the spelling of their fields, and unknown ones just get a capital
  // first letter. Several arguments before a block go on continued lines, while "n 1.0 -0.0 2.5"
  // stays on one. The thirty-digit integer comes out as a quoted string.
  const Case cases[] = {
      {"Identifying Reasoning=\"xhigh\"", "Identifying {\n  Reasoning \"xhigh\"\n}\n"},
      {"ai { reqlimit 1_000; }", "AI {\n  ReqLimit 1000\n}\n"},
      {"foo 1", "Foo 1\n"},
      {"n \"a\" 2 { c 0.800000011920929; }", "N \\\n  \"a\" \\\n  2 {\n  C 0.800000011920929\n}\n"},
      {"/* gone */ agent { // gone\n  (t)id \"x\"\n\n  dir null\n}",
       "Agent {\n  ID \"x\"\n  Dir null\n}\n"},
      {"intro \"\\u{7}\\u{b}\\u{1}tab\\t\"", "Intro \"\\u{7}\\u{b}\\u{1}tab\\t\"\n"},
      {"n 1e6 1e-5 123456789012345678901234567890",
       "N 1e+06 1e-05 \"123456789012345678901234567890\"\n"},
      {"openai { fallbacktimeout \"1h\"; }", "OpenAI {\n  FallbackTimeout \"1h\"\n}\n"},
      {"\"my node\" true", "\"My node\" true\n"},
      {"n 1.0 -0.0 2.5", "N 1.0 -0.0 2.5\n"},
  };
  AppConfig app;
  for (const Case& c : cases) {
    std::string got = KdlFormat(c.src, app);
    EXPECT_EQ(got, c.want) << c.src;
    // The relaid text has to be valid KDL itself, which matters most for the continued lines and
    // the escapes.
    EXPECT_TRUE(base::ParseKdl(got).ok()) << got;
  }
}

TEST(KdlFormat, ParseErrorsNeverLookLikeAConfiguration) {
  // KdlFormat returns the error as text under a fixed prefix, while TryKdlFormat returns it as an
  // error that callers can test for.
  std::string text = KdlFormat("n {", DefaultConfig());
  EXPECT_TRUE(text.starts_with("kdlfmt: parse error: kdl: syntax error: line 1")) << text;
  EXPECT_TRUE(text.ends_with("\n"));
  base::Result<std::string> checked = TryKdlFormat("n {", DefaultConfig());
  ASSERT_FALSE(checked.ok());
  EXPECT_TRUE(base::Is(checked.error(), base::ErrKdlSyntax));
  EXPECT_EQ(MUST(TryKdlFormat("agent", DefaultConfig())), "Agent\n");
}

TEST(ReadKdlConfig, TheUncommentedDumpReadsBackAsTheSameConfig) {
  Config cfg = DefaultConfig();
  cfg.Agent.ID = "rimo";
  cfg.Agent.Intro = "two\nlines \"quoted\" \\ é";
  cfg.Agent.Log.Level = base::slog::kLevelDebug;
  cfg.Agent.Log.MachLevel = morvex::machine::LogLevel::kOps;
  cfg.Debug.Story = {"a", ""};
  ConfigAIGemini gemini;
  gemini.Model = "gemini-2.5-flash";
  gemini.Priority = 50;
  gemini.FallbackTimeout = minutes(90);
  cfg.AI.Gemini = {gemini, gemini};
  std::string dump = KdlCfgDump(cfg);
  std::string body = dump.substr(3, dump.size() - 6);  // without "/*\n" and "*/\n"
  Config back;
  MUST(ReadKdlConfig(body, &back));
  // The records are compared through their dumps, so this covers the fields that a dump writes.
  EXPECT_EQ(KdlCfgDump(back), dump);
  EXPECT_EQ(back.AI.Gemini.size(), 2u);
  EXPECT_EQ(back.AI.Gemini[1].FallbackTimeout, minutes(90));
}

TEST(ReadKdlConfig, BadInputIsAnErrorAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages carry the path of the setting, such as Agent.Nope. A log level may be a name or a
  // number, and 4294967296 is 2^32, one more than 32 bits can hold.
  const Case cases[] = {
      {"Agent { Nope 1; }", "config Agent.Nope: no such setting"},
      {"Agent { ID 1; }", "config Agent.ID: want a string, got 1"},
      {"Web { DBPort 99999999999; }", "config Web.DBPort: 99999999999 is out of range"},
      {"File \"x\"", "config File: set at run time"},
      {"AI { OpenAI { FallbackTimeout \"soon\"; }; }", "config AI.OpenAI.FallbackTimeout"},
      {"Agent { Log { Level \"LOUD\"; }; }", "want DEBUG, INFO, WARN or ERROR"},
      {"Agent { Log { Level 4294967296; }; }", "4294967296 is out of range"},
      {"Agent 1", "a section takes no arguments"},
      {"Agent {", "kdl: syntax error"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so a change left by one failed read cannot hide in the
    // next.
    Config cfg = DefaultConfig();
    base::Result<void> read = ReadKdlConfig(c.text, &cfg);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().Message().find(c.error), std::string::npos)
        << c.text << ": " << read.error().Message();
    EXPECT_EQ(KdlCfgDump(cfg), KdlCfgDump(DefaultConfig()));
  }
  Config cfg;
  // A property sets a field just as a child node does, and both setting names and level names may
  // be in lower case.
  MUST(ReadKdlConfig("agent id=\"rimo\" { log level=\"debug\"; }", &cfg));
  EXPECT_EQ(cfg.Agent.ID, "rimo");
  EXPECT_EQ(cfg.Agent.Log.Level, base::slog::kLevelDebug);
}

TEST(MergeNonZero, FileValuesWinOnlyWhenNonZero) {
  Config defaults = DefaultConfig();
  Config file;
  file.Agent = ConfigAgent{};
  file.Agent.Dir = "";
  file.Agent.ID = "rimo";
  file.Agent.Log.FwdErrState = false;  // zero: keeps the default
  file.Web.Addr = "";
  file.Web.LogPort = 14858;
  file.Agent.History.Backend = "";
  file.Agent.History.Max = 0;
  file.Debug.Story = {"s"};
  // Merges into the second argument in place. A zero value in the file counts as not set, so an
  // empty string, 0 or false cannot replace a default.
  MergeNonZero(file, &defaults);
  EXPECT_EQ(defaults.Agent.ID, "rimo");
  EXPECT_EQ(defaults.Agent.Dir, "./tmp");
  EXPECT_TRUE(defaults.Agent.Log.FwdErrState);
  EXPECT_EQ(defaults.Web.Addr, "127.0.0.1:12854");
  EXPECT_EQ(defaults.Web.LogPort, 14858);
  EXPECT_EQ(defaults.Agent.History.Max, 1000000);
  EXPECT_EQ(defaults.Debug.Story, std::vector<std::string>{"s"});
  // Root has to go on pointing at the config that was merged into, not at the one the values came
  // from.
  EXPECT_EQ(defaults.Web.Root, &defaults);
}

}  // namespace
}  // namespace vantic::shared
