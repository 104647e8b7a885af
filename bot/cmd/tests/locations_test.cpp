/*
 * Checks how a config path, a dev flag and an environment lookup turn into the locations a run
 * uses: config file, agent id, data directory and log path. The tests write small KDL files into a
 * temporary directory, resolve them against a fake home, and compare the resolved fields or the
 * error text. The last test feeds the result to ReplArgs, following the debugger address from the
 * file to the command line.
 */
#include "bot/cmd/locations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/testing/temp_dir.h"
#include "bot/cmd/repl_command.h"

namespace bot::cmd {
namespace locations_test {

// The lambda holds its own copy of home, so it outlives this call. Any key but HOME yields an
// empty string, which keeps XDG variables of the real environment out of the results.
desktop::Getenv Home(std::string home) {
  return [home](std::string_view key) { return key == "HOME" ? home : std::string(); };
}

TEST(Locations, ProductionAndDevelopmentRuns) {
  base::TempDir dir("locations");
  std::string custom = (dir.path() / "custom.kdl").string();
  // The unnamed stream is destroyed at the end of the statement, so the file is flushed and closed
  // before ResolveLocations reads it.
  std::ofstream(custom) << "Agent {\n  ID \"bot7\"\n  Dir \"agent-dir\"\n}\n"
                           "Larimo {\n  HeartbeatFreq \"1m0s\"\n}\n";
  std::string log_file = (dir.path() / "log-file.kdl").string();
  std::ofstream(log_file) << "Agent {\n  Log {\n    File \"/var/tmp/x.jsonl\"\n  }\n}\n";
  struct Case {
    LocationOptions options;
    Locations want;
  };
  // With dev set, the id gains "-dev" and the file's Dir applies: bot7 logs to
  // agent-dir/logs/bot7-dev.jsonl. The last case shows that a log file named in the config
  // replaces the path derived from directory and id.
  for (const Case& c : std::vector<Case>{
           {{.dev = false},
            {"/h/.config/larimo.kdl", "rimo", "/h/.local/share/larimo",
             "/h/.local/share/larimo/logs/rimo.jsonl"}},
           {{.dev = true}, {"config.kdl", "rimo-dev", "tmp-rimo", "tmp-rimo/logs/rimo-dev.jsonl"}},
           // The file's agent id counts; a production run keeps its data directory.
           {{.dev = false, .config_file = custom},
            {custom, "bot7", "/h/.local/share/larimo", "/h/.local/share/larimo/logs/bot7.jsonl"}},
           {{.dev = true, .config_file = custom},
            {custom, "bot7-dev", "agent-dir", "agent-dir/logs/bot7-dev.jsonl"}},
           {{.dev = false, .config_file = log_file},
            {log_file, "rimo", "/h/.local/share/larimo", "/var/tmp/x.jsonl"}},
       }) {
    SCOPED_TRACE(c.want.config_file + (c.options.dev ? " dev" : ""));
    base::Result<Locations> got = ResolveLocations(c.options, Home("/h"));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->config_file, c.want.config_file);
    EXPECT_EQ(got->agent_id, c.want.agent_id);
    EXPECT_EQ(got->agent_dir, c.want.agent_dir);
    EXPECT_EQ(got->log_path, c.want.log_path);
  }
}

TEST(Locations, BadConfigurationsAreErrorsAndStayUntouched) {
  base::TempDir dir("locations");
  struct Case {
    std::string text, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Agent {\n  ID \"unclosed\n", "line 2"},
           {"Agent {\n  Nope 1\n}\n", "Nope"},
           // The application's own sections are read too.
           {"Larimo {\n  Nope 1\n}\n", "Nope"},
           {"Pagloom {\n  Concurrency \"three\"\n}\n", "Concurrency"},
           {"Agent {\n  ID \"../up\"\n}\n", "may not be empty or hold /, \\ or .."},
           {"Agent {\n  ID \"a/b\"\n}\n", "may not be empty"},
       }) {
    SCOPED_TRACE(c.text);
    std::string path = (dir.path() / "bad.kdl").string();
    std::ofstream(path) << c.text;
    base::Result<Locations> got = ResolveLocations({.config_file = path}, Home("/h"));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    EXPECT_NE(got.error().Message().find(path), std::string::npos);
    // Reading the text back shows that a broken config is neither repaired nor overwritten by
    // resolving it.
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, c.text);
  }
  // An empty HOME counts as undefined. Without a config_file either, there is no base for the
  // default path, so this is an error, not a relative path.
  base::Result<Locations> no_home = ResolveLocations({}, Home(""));
  ASSERT_FALSE(no_home.ok());
  EXPECT_EQ(no_home.error().Message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

TEST(Locations, AConfiguredDebuggerReachesTheReplsCommandLine) {
  base::TempDir dir("locations");
  std::string with = (dir.path() / "dbg.kdl").string();
  std::ofstream(with) << "Debug {\n  DBGAddr \"127.0.0.1:14170\"\n}\n";
  std::string without = (dir.path() / "none.kdl").string();
  std::ofstream(without) << "Agent {\n  ID \"bot7\"\n}\n";
  struct Case {
    std::string config;
    std::vector<std::string> want;
  };
  // A config file that does not exist is no error here: it gives the same arguments as one without
  // a debugger address.
  for (const Case& c : std::vector<Case>{
           {with, {"--dir", "/h/.local/share/larimo/repl", "--sm-dbg-addr", "127.0.0.1:14170"}},
           {without, {"--dir", "/h/.local/share/larimo/repl"}},
           {(dir.path() / "missing.kdl").string(), {"--dir", "/h/.local/share/larimo/repl"}},
       }) {
    SCOPED_TRACE(c.config);
    base::Result<Locations> at = ResolveLocations({.config_file = c.config}, Home("/h"));
    ASSERT_TRUE(at.ok()) << at.error().Message();
    EXPECT_EQ(ReplArgs(*at), c.want);
  }
}

}  // namespace locations_test
}  // namespace bot::cmd
