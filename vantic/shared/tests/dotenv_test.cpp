/*
 * Renders a config as dotenv text and checks it in two ways: by searching for exact lines, and by
 * letting a real bash source the text and print one variable back. The fixture gives each test its
 * own directory with a file named env in it. Write has to run before RunBash, whose script sources
 * ./env relative to that directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/testing/run_program.h"
#include "vantic/shared/config.h"

namespace vantic::shared {
namespace {

// Runs bash with `script` in `dir` and returns its standard output.
std::string RunBash(const std::string& dir, const std::string& script) {
  return base::RunProgram({"/bin/bash", "-c", script}, {.dir = dir}).out;
}

class DotEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and is copied
    // to dir_ only afterwards.
    char pattern[] = "/tmp/larimo-dotenv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before bash
  // opens the file.
  void Write(const std::string& text) { std::ofstream(dir_ + "/env") << text; }
  std::string dir_;
};

TEST_F(DotEnvTest, DefaultsRenderInSectionsAndSourceInBash) {
  std::string text = DefaultConfig().DotEnv();
  EXPECT_EQ(text.substr(0, text.find('\n')), "# " + std::string(42, '='));
  for (const char* line :
       {"VANTIC_DIR=\"./tmp\"\n", "VANTIC_LOG_MACH_LEVEL=nothing\n", "VANTIC_HISTORY_MAX=1000000\n",
        "VANTIC_WEB_DB_PORT=-1\n", "VANTIC_TUI_CLOCK_RANGE=10\n", "VANTIC_DEBUG_STORY=\"\"\n",
        "\n# ==========================================\n# WEB CONFIGURATION\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(text.ends_with("VANTIC_DEBUG_REPL_WEB=-1\n"));
  EXPECT_EQ(text.find("ReqLimit"), std::string::npos);
  EXPECT_EQ(text.find("VANTIC_LOG_LEVEL"), std::string::npos);
  Write(text);
  EXPECT_EQ(RunBash(dir_, "set -a; . ./env; printf %s \"$VANTIC_HISTORY_MAX\""), "1000000");
}

TEST_F(DotEnvTest, HostileValuesReadBackUnchangedAndRunNothing) {
  Config cfg = DefaultConfig();
  // Inside double quotes bash would still act on $(...), backticks, $HOME and backslashes, so the
  // rendering has to escape each of them. An unescaped touch would run in dir_ and leave x or y
  // there, which the last two expectations look for.
  cfg.Agent.Intro = "line one\n$(touch x) `touch y` \"quoted\" \\ back\\\nslash $HOME";
  cfg.Debug.Story = {"a", "b"};
  cfg.Agent.Log.MachLevel = morvex::machine::LogLevel::kOps;
  std::string text = cfg.DotEnv();
  EXPECT_NE(text.find("VANTIC_DEBUG_STORY=\"a,b\"\n"), std::string::npos);
  EXPECT_NE(text.find("VANTIC_LOG_MACH_LEVEL=ops\n"), std::string::npos);
  Write(text);
  std::string got = RunBash(dir_, "set -a; . ./env; printf %s \"$VANTIC_INTRO\"");
  EXPECT_EQ(got, cfg.Agent.Intro);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/y"));
}

}  // namespace
}  // namespace vantic::shared
