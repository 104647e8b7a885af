#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "vantic/shared/config.h"

namespace vantic::shared {
namespace {

// Runs bash with `script` in `dir` (argument vector, no shell in between)
// and returns its standard output.
std::string RunBash(const std::string& dir, const std::string& script) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

class DotEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larimo-dotenv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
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
