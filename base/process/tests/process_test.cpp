#include "base/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"

namespace base {
namespace process_test {

std::shared_ptr<Process> Sh(const std::string& script, ProcessOptions options = {}) {
  Result<std::shared_ptr<Process>> process = Process::Start({"sh", "-c", script}, options);
  EXPECT_TRUE(process.ok()) << process.error().Message();
  return process.ok() ? *process : nullptr;
}

TEST(Process, ReportsTheExitStatus) {
  struct Case {
    std::string script;
    ProcessOptions options;
    int want;
  };
  for (const Case& c : std::vector<Case>{
           {"exit 3", {}, 3},
           {"test \"$LARIMO_A\" = one && test \"$LARIMO_B\" = two",
            {{"LARIMO_A=one", "LARIMO_B=two"}},
            0},
           // Standard input is the null device: it reads as empty at once.
           {"read line; test -z \"$line\"", {}, 0},
           // In a session of its own, the shell leads it.
           {"test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$", {.new_session = true}, 0},
           {"test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$", {}, 1},
           {"kill -TERM $$", {}, -1},
       }) {
    SCOPED_TRACE(c.script);
    std::shared_ptr<Process> process = Sh(c.script, c.options);
    ASSERT_TRUE(process);
    process->Exited().Wait();
    EXPECT_EQ(process->ExitStatus(), c.want);
    EXPECT_FALSE(process->Signal(SIGTERM));  // ended: never signalled again
  }
}

// A descriptor opened without close-on-exec (as Boost.Asio opens its
// sockets) stays out of the program: a browser the agent starts must not
// hold the agent's listening ports after the agent has gone.
TEST(Process, ProgramsDoNotInheritThisProgramsSockets) {
  TempDir dir("process");
  std::string listing = (dir.path() / "fds").string();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 3);
  // The shell's own descriptors (and what they are), listed by a child.
  std::shared_ptr<Process> process = Sh("ls -l /proc/$$/fd > '" + listing + "'");
  ASSERT_TRUE(process);
  process->Exited().Wait();
  close(listener);
  EXPECT_EQ(process->ExitStatus(), 0);
  std::ifstream in(listing);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" 0 -> "), std::string::npos) << text;
  EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
}

TEST(Process, ProgramsThatCannotStartAreErrors) {
  TempDir dir("process");
  std::string script = (dir.path() / "no_interpreter").string();
  std::ofstream(script) << "#!/nonexistent/interpreter\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {"/nonexistent/program"}, {"larimo-no-such-program-in-path"}, {script}, {}}) {
    SCOPED_TRACE(testing::PrintToString(argv));
    Result<std::shared_ptr<Process>> process = Process::Start(argv);
    EXPECT_FALSE(process.ok());
  }
}

// A program started with SIGCHLD ignored (the disposition passes through
// exec, so a parent that ignores it hands that on) has its children reaped
// by the kernel as they end: their status would be lost, reading as a
// clean exit, and their pid free for reuse while still signalled.
TEST(Process, StatusSurvivesAnIgnoredChildSignal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  for (const auto& [script, want] : std::vector<std::pair<std::string, int>>{
           {"exit 3", 3}, {"exit 0", 0}, {"kill -TERM $$", -1}}) {
    SCOPED_TRACE(script);
    std::shared_ptr<Process> process = Sh(script);
    ASSERT_TRUE(process);
    process->Exited().Wait();
    EXPECT_EQ(process->ExitStatus(), want);
  }
  sigaction(SIGCHLD, &before, nullptr);
}

TEST(Process, SignalsAndContextsEndTheProgram) {
  std::shared_ptr<Process> asked = Sh("exec sleep 600");
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->Signal(SIGINT));
  asked->Exited().Wait();
  EXPECT_EQ(asked->ExitStatus(), -1);

  auto [ctx, cancel] = WithCancel(Background());
  std::shared_ptr<Process> bound = Sh("exec sleep 600");
  ASSERT_TRUE(bound);
  bound->KillOnDone(ctx, SIGKILL);
  cancel();
  bound->Exited().Wait();
  EXPECT_EQ(bound->ExitStatus(), -1);

  // A context that has already ended kills at once; one that outlives the
  // program leaves nothing registered behind.
  std::shared_ptr<Process> late = Sh("exec sleep 600");
  ASSERT_TRUE(late);
  late->KillOnDone(ctx, SIGKILL);
  late->Exited().Wait();
  auto [live, stop] = WithCancel(Background());
  std::shared_ptr<Process> quick = Sh("exit 0");
  ASSERT_TRUE(quick);
  quick->KillOnDone(live, SIGKILL);
  quick->Exited().Wait();
  EXPECT_EQ(quick->ExitStatus(), 0);
  EXPECT_EQ(live.Done().PendingCallbacks(), 0u);
  stop();
}

}  // namespace process_test
}  // namespace base
