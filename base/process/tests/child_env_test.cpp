/*
 * Runs real programs and reads back the environment they print, once through RunProgram and once
 * through Process::Start. The overrides are shared by the whole test process, so each test clears
 * its own.
 */
#include "base/process/child_env.h"

#include <gtest/gtest.h>

#include "base/process/process.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base {
namespace child_env_test {

TEST(ChildEnv, ChildrenSeeTheEntriesLaidOverTheEnvironment) {
  SetChildEnv("LARIMO_CHILD_ENV_A", "from-overlay");
  SetChildEnv("LARIMO_CHILD_ENV_B", "");
  SetChildEnv("HOME", "/nowhere");
  ProgramResult run = RunProgram({"env"}, {.env = {"LARIMO_CHILD_ENV_C=extra", "HOME=/extra"}});
  // Cleared before the first ASSERT, which returns on failure and would leave the entries set for
  // later tests.
  ClearChildEnv("LARIMO_CHILD_ENV_A");
  ClearChildEnv("LARIMO_CHILD_ENV_B");
  ClearChildEnv("HOME");
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.out.find("LARIMO_CHILD_ENV_A=from-overlay\n"), std::string::npos);
  EXPECT_NE(run.out.find("LARIMO_CHILD_ENV_B=\n"), std::string::npos);
  EXPECT_NE(run.out.find("LARIMO_CHILD_ENV_C=extra\n"), std::string::npos);
  // One HOME, the extra one.
  EXPECT_NE(run.out.find("HOME=/extra\n"), std::string::npos);
  EXPECT_EQ(run.out.find("HOME=/nowhere"), std::string::npos);
  // Cleared: inherited again (not set in this process).
  ProgramResult after = RunProgram({"env"});
  EXPECT_EQ(after.out.find("LARIMO_CHILD_ENV_A"), std::string::npos);
}

TEST(ChildEnv, ProcessesStartWithTheEntries) {
  TempDir dir("child_env");
  std::string out = (dir.path() / "env.txt").string();
  SetChildEnv("LARIMO_CHILD_ENV_P", "started");
  // With -c, sh takes the argument after the script as $0, so the path needs no escaping; the
  // script redirects because Start puts standard output on the null device.
  auto process = MUST(Process::Start({"sh", "-c", "env > \"$0\"", out}));
  // Start has already built the child's environment, so clearing cannot affect it.
  ClearChildEnv("LARIMO_CHILD_ENV_P");
  process->Exited().Wait();
  ProgramResult read = RunProgram({"cat", out});
  EXPECT_NE(read.out.find("LARIMO_CHILD_ENV_P=started\n"), std::string::npos) << read.out;
}

}  // namespace child_env_test
}  // namespace base
