/*
 * Checks the life of the bot's settings: built-in defaults, KDL text laid over them, the file they
 * are loaded from or saved to, and a few values derived from them. ParseConfig takes a document
 * and a base Config and returns the merged result. LoadConfigFile does the same for a path and
 * writes a template first when the file is missing; SaveConfigFile writes text that ParseConfig
 * can read back. Sections hold a Root pointer to the Config around them, so parsing and cloning
 * must keep these pointed at the right object.
 */
#include "bot/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format/format.h"
#include "base/testing/temp_dir.h"

namespace bot {
namespace config_test {

using namespace std::chrono_literals;

// Binary mode keeps the bytes as stored, so files can be compared exactly. A file that cannot be
// opened gives an empty string, not a failure.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mask drops the file type and leaves the permission bits. A failed stat gives -1, which no
// real mode equals, so a missing file fails the comparison.
int ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

TEST(ConfigDefault, HoldsTheTablesDefaults) {
  Config cfg = ConfigDefault();
  // The threshold is a float: 0.8 in single precision, widened to double and printed with 15
  // digits, reads 0.800000011920929. A field held as double would print 0.8.
  EXPECT_EQ(base::Sprintf("%.15g", static_cast<double>(cfg.Larimo.OrientingMoveThreshold)),
            "0.800000011920929");
  EXPECT_EQ(cfg.Larimo.HeartbeatFreq, 1min);
  EXPECT_EQ(cfg.Larimo.SessionTimeout, 24h);
  EXPECT_EQ(cfg.Larimo.MinPromptLen, 3);
  EXPECT_EQ(cfg.Larimo.UserBrowserAddr, "127.0.0.1:9222");
  EXPECT_EQ(cfg.Larimo.AppCdpPort, "39347");
  EXPECT_EQ(cfg.Hushpost.Frequency, 1h);
  EXPECT_EQ(cfg.Hushpost.Timeout, 10min);
  EXPECT_EQ(cfg.Hushpost.FetchBuffer, 40);
  EXPECT_FLOAT_EQ(cfg.Hushpost.MuteThreshold, 0.5f);
  EXPECT_TRUE(cfg.Hushpost.Instance.starts_with("https://"));
  EXPECT_EQ(cfg.Pagloom.Identifying.MaxTries, 15);
  EXPECT_EQ(cfg.Pagloom.Transformation.MaxTries, 15);
  EXPECT_EQ(cfg.Pagloom.Feed.MaxTries, 5);
  EXPECT_EQ(cfg.Pagloom.MatchCheckInterval, 100ms);
  EXPECT_EQ(cfg.Pagloom.Concurrency, 3);
  EXPECT_EQ(cfg.Pagloom.HTTPAddr, "127.0.0.1:13423");
  EXPECT_EQ(cfg.Pagloom.RenderBrowserAddr, "127.0.0.1:13433");
  EXPECT_EQ(cfg.Agent.ID, "rimo");
  EXPECT_EQ(cfg.Agent.Dir, "tmp-rimo");
  EXPECT_EQ(cfg.Agent.History.Max, 1000000);
  EXPECT_TRUE(cfg.Agent.Log.FwdErrState);
  EXPECT_EQ(cfg.Web.Addr, "127.0.0.1:12854");
  EXPECT_EQ(cfg.Web.DBPort, -1);
  EXPECT_EQ(cfg.TUI.PortSSH, 12868);
  EXPECT_EQ(cfg.Debug.REPLWeb, -1);
  EXPECT_TRUE(cfg.AI.OpenAI.empty());
  EXPECT_TRUE(cfg.AI.Gemini.empty());
}

TEST(ParseConfig, NonZeroValuesReplaceDefaults) {
  struct Case {
    std::string_view name, kdl;
    std::function<void(const Config&)> check;
  };
  const Config defaults = ConfigDefault();
  // The merge goes by value and not by presence: a 0 or false written in the document counts as
  // not set, so it cannot override a default that is non-zero or true. A section that is named
  // keeps the defaults of the fields it leaves out.
  const Case cases[] = {
      {"zero threshold keeps the default", "Larimo {\n  OrientingMoveThreshold 0\n}\n",
       [](const Config& c) {
         EXPECT_EQ(base::Sprintf("%.15g", static_cast<double>(c.Larimo.OrientingMoveThreshold)),
                   "0.800000011920929");
       }},
      {"missing threshold keeps the default", "Larimo {\n  MinPromptLen 5\n}\n",
       [](const Config& c) {
         EXPECT_FLOAT_EQ(c.Larimo.OrientingMoveThreshold, 0.8f);
         EXPECT_EQ(c.Larimo.MinPromptLen, 5);
       }},
      {"non-zero threshold replaces", "Larimo { OrientingMoveThreshold 0.5; }",
       [](const Config& c) { EXPECT_FLOAT_EQ(c.Larimo.OrientingMoveThreshold, 0.5f); }},
      {"embedded workflow fields sit in the section",
       "Hushpost {\n  Frequency \"2h0m0s\"\n  Disabled true\n  DryRun true\n}\n",
       [](const Config& c) {
         // Durations are written as strings with units, here "2h0m0s", and replace the default of
         // one hour.
         EXPECT_EQ(c.Hushpost.Frequency, 2h);
         EXPECT_TRUE(c.Hushpost.Disabled);
         EXPECT_TRUE(c.Hushpost.DryRun);
         EXPECT_EQ(c.Hushpost.Timeout, 10min);
       }},
      {"prompt settings as properties", "Pagloom {\n  Identifying Reasoning=\"xhigh\"\n}\n",
       [](const Config& c) {
         EXPECT_EQ(c.Pagloom.Identifying.Reasoning, "xhigh");
         EXPECT_EQ(c.Pagloom.Identifying.MaxTries, 15);
       }},
      {"false does not switch a default off", "Agent { Log { FwdErrState false; }; }",
       [](const Config& c) { EXPECT_TRUE(c.Agent.Log.FwdErrState); }},
      {"framework sections beside the application's",
       "Web { Addr \"127.0.0.1:14854\"; }\nAgent { ID \"other\"; }",
       [](const Config& c) {
         EXPECT_EQ(c.Web.Addr, "127.0.0.1:14854");
         EXPECT_EQ(c.Agent.ID, "other");
         // The check receives the Config held inside the result, so the back pointer must name
         // that very object and not a temporary used while parsing.
         EXPECT_EQ(c.Web.Root, &c);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same defaults serve all the cases, so parsing must work on a copy; a value from one
    // document would otherwise leak into the next.
    base::Result<Config> parsed = ParseConfig(c.kdl, defaults);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    c.check(*parsed);
  }
}

TEST(ParseConfig, BadDocumentsAreErrors) {
  // The wanted text is a fragment of the message, enough to show that the error points at the
  // offending setting, value or line.
  struct Case {
    std::string_view kdl, want;
  };
  const Case cases[] = {
      {"Larimo {\n  MinPromptLen 3\n", "line"},                                // unclosed block
      {"Larimo { NoSuchSetting 1; }", "NoSuchSetting"},                        // unknown setting
      {"Larimo { MinPromptLen \"three\"; }", "MinPromptLen"},                  // wrong kind
      {"Pagloom { HttpAddrPublicCache \"x\"; }", "HttpAddrPublicCache"},       // run time only
      {"Larimo { OrientingMoveThreshold 1e300; }", "1e+300 is out of range"},  // no float holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kdl);
    base::Result<Config> parsed = ParseConfig(c.kdl, ConfigDefault());
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().Message().find(c.want), std::string::npos) << parsed.error().Message();
  }
}

TEST(LoadConfigFile, MissingFileGetsThePrivateTemplate) {
  base::TempDir dir;
  // The directory "config" does not exist yet, so loading has to create it as well, and its mode
  // is checked along with the file's.
  std::filesystem::path path = dir.path() / "config" / "larimo.kdl";
  base::Result<LoadedConfig> loaded = LoadConfigFile(path.string(), ConfigDefault());
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  EXPECT_TRUE(loaded->created);
  EXPECT_EQ(loaded->config.File, path.string());
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ModeOf(path.parent_path()), 0700);
  EXPECT_EQ(ReadAll(path), ConfigTemplate());
  // The template's own values are read back over the defaults.
  EXPECT_EQ(loaded->config.Web.Addr, "127.0.0.1:14854");
  EXPECT_EQ(loaded->config.Hushpost.DryRun, true);
  EXPECT_FLOAT_EQ(loaded->config.Larimo.OrientingMoveThreshold, 0.8f);

  // A second load reads the same file and creates nothing.
  base::Result<LoadedConfig> again = LoadConfigFile(path.string(), ConfigDefault());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  // The created flag tells a caller whether this very call wrote the template, so it must be false
  // once the file exists.
  EXPECT_FALSE(again->created);
}

TEST(LoadConfigFile, BrokenFileFailsWithItsPositionAndStaysUntouched) {
  base::TempDir dir;
  std::filesystem::path path = dir.path() / "larimo.kdl";
  // The error is on the fourth line, "oops {{"; the three before it are there so that the reported
  // position has something to count.
  const std::string broken = "Web {\n  Addr \"127.0.0.1:1\"\n  LogPort 12\n  oops {{\n";
  {
    // The inner block closes the stream, so the text is on disk before the file is loaded.
    std::ofstream out(path, std::ios::binary);
    out << broken;
  }
  // A mode other than the 0600 of newly written files makes it visible if a failed load replaced
  // the file or changed its permissions.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  base::Result<LoadedConfig> loaded = LoadConfigFile(path.string(), ConfigDefault());
  ASSERT_FALSE(loaded.ok());
  std::string message = loaded.error().Message();
  EXPECT_NE(message.find(path.string()), std::string::npos) << message;
  EXPECT_NE(message.find("line 4"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(path), broken);
  EXPECT_EQ(ModeOf(path), 0640);
}

TEST(SaveConfigFile, WritesAPrivateFileThatReadsBackTheSame) {
  base::TempDir dir;
  std::filesystem::path path = dir.path() / "larimo.kdl";
  {
    // An older file with other content stands at the path, so saving has to replace it and not
    // merely create one.
    std::ofstream out(path);
    out << "old";
  }
  // Others can read the old file. The saved one holds a provider key, so its mode must be narrowed
  // and not inherited.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  Config cfg = ConfigDefault();
  vantic::shared::ConfigAIOpenAI provider;
  provider.Model = "m";
  provider.Key = "secret-key";
  provider.URL = "http://127.0.0.1:9/v1";
  cfg.AI.OpenAI.push_back(provider);
  cfg.Larimo.MinPromptLen = 7;
  cfg.Hushpost.Frequency = 2h;
  cfg.Pagloom.Identifying.Reasoning = "xhigh";
  cfg.Pagloom.HttpAddrPublicCache = "10.0.0.1:1";  // run time only: never written
  ASSERT_TRUE(SaveConfigFile(path.string(), cfg).ok());
  EXPECT_EQ(ModeOf(path), 0600);
  std::string text = ReadAll(path);
  EXPECT_EQ(text.find("HttpAddrPublicCache"), std::string::npos) << text;
  // The text is parsed over fresh defaults, so the values checked below must come from the file: 7
  // where the default is 3, two hours where it is one.
  base::Result<Config> back = ParseConfig(text, ConfigDefault());
  ASSERT_TRUE(back.ok()) << back.error().Message() << "\n" << text;
  ASSERT_EQ(back->AI.OpenAI.size(), 1u);
  EXPECT_EQ(back->AI.OpenAI[0].Key, "secret-key");
  EXPECT_EQ(back->AI.OpenAI[0].URL, "http://127.0.0.1:9/v1");
  EXPECT_EQ(back->Larimo.MinPromptLen, 7);
  EXPECT_EQ(back->Hushpost.Frequency, 2h);
  EXPECT_EQ(back->Pagloom.Identifying.Reasoning, "xhigh");
  // Only the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ConfigRimo, CdpPort) {
  struct Case {
    std::string_view addr;
    int want;
  };
  // 65535 is the highest port taken; anything above it, without a port or without digits gives -1.
  // 655359 catches two shortcuts at once: its first five digits are 65535, and so is its value cut
  // to 16 bits (655359 - 9 * 65536). The bracketed address shows that the colons inside an IPv6
  // host are not taken for the port's.
  for (const Case& c : std::initializer_list<Case>{{"127.0.0.1:9222", 9222},
                                                   {"localhost:1", 1},
                                                   {"[::1]:9333", 9333},
                                                   {"127.0.0.1:65535", 65535},
                                                   {"127.0.0.1:65536", -1},
                                                   {"127.0.0.1:70000", -1},
                                                   {"127.0.0.1:655359", -1},
                                                   {"127.0.0.1", -1},
                                                   {"", -1},
                                                   {"host:port", -1}}) {
    SCOPED_TRACE(c.addr);
    ConfigRimo rimo;
    rimo.UserBrowserAddr = c.addr;
    EXPECT_EQ(rimo.CdpPort(), c.want);
  }
}

TEST(ConfigPagloom, HTTPAddrPublicIsFilledOnceAndReused) {
  ConfigPagloom loopback = ConfigDefault().Pagloom;
  EXPECT_EQ(loopback.HTTPAddrPublic(), "127.0.0.1:13423");

  ConfigPagloom open = ConfigDefault().Pagloom;
  open.HTTPAddr = "0.0.0.0:13423";
  // This first call works out the address and stores it in the section, so it has to come after
  // HTTPAddr is set.
  std::string first = open.HTTPAddrPublic();
  EXPECT_FALSE(first.starts_with("0.0.0.0")) << first;
  EXPECT_TRUE(first.ends_with(":13423")) << first;
  // The port changes to 1, yet the next call still returns the address ending in 13423: later
  // edits of HTTPAddr do not reach the stored value.
  open.HTTPAddr = "0.0.0.0:1";
  EXPECT_EQ(open.HTTPAddrPublic(), first);
}

TEST(Config, CloneCopiesSectionsAndRepointsRoots) {
  Config cfg = ConfigDefault();
  cfg.Larimo.MinPromptLen = 9;
  cfg.AI.OpenAI.push_back({});
  Config copy = cfg.Clone();
  EXPECT_EQ(copy.Larimo.MinPromptLen, 9);
  EXPECT_EQ(copy.AI.OpenAI.size(), 1u);
  // A plain member-wise copy would leave Root pointing at the original, and the copied section
  // would then read the wrong settings, or freed memory once the original is gone.
  EXPECT_EQ(copy.Web.Root, &copy);
  EXPECT_EQ(copy.TUI.Root, &copy);
  // Changing the copy and reading the original shows that the two share no section.
  copy.Larimo.MinPromptLen = 1;
  EXPECT_EQ(cfg.Larimo.MinPromptLen, 9);
}

}  // namespace config_test
}  // namespace bot
