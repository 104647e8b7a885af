#pragma once
// Child programs of the running system (browsers, terminal windows): started
// from an argument vector with no shell in between, standard streams on the
// null device, and reaped by a thread of their own, so a caller that never
// waits leaves no zombie behind.
//
//   std::shared_ptr<base::Process> browser = TRY(base::Process::Start(
//       {"/usr/bin/chromium", "--no-first-run"}, {.env_extra = {"GOOGLE_API_KEY=no"}}));
//   browser->KillOnDone(ctx, SIGKILL);  // bound to ctx
//   browser->Signal(SIGINT);            // later: ask it to quit
//   browser->Exited().Wait();
//
// Signals reach the process only while it has not been reaped, so a pid that
// the system has handed to another process is never signalled. Starting a
// program puts an ignored SIGCHLD back to its default, under which the
// kernel keeps ended children for the reaper instead of reaping them itself.
//
// Lock order: each process's lock is a leaf; it is held while signalling.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"

namespace base {

struct ProcessOptions {
  // "KEY=value" entries added after this process's environment.
  std::vector<std::string> env_extra;
  // Start the program in a new session (setsid), so it shares neither the
  // terminal nor the process group of this program.
  bool new_session = false;
};

// Puts an ignored SIGCHLD (or SA_NOCLDWAIT) back to its default, under which
// the kernel keeps ended children until they are waited for; a handler
// someone installed is left alone. Process::Start calls it; so must any
// other starter that waits for its child's status itself.
void KeepChildrenForTheReaper();

class Process {
 public:
  // Starts argv[0]: a path when it holds a "/", else looked up in PATH. The
  // error names the program when it cannot be started (also when exec
  // fails, for example a missing interpreter).
  static Result<std::shared_ptr<Process>> Start(const std::vector<std::string>& argv,
                                                const ProcessOptions& options = {});

  pid_t Pid() const;
  // Closed once the program has ended and been reaped.
  base::Signal Exited() const;
  // After Exited: the exit status, or -1 when a signal ended it (or its
  // status was taken by someone else).
  int ExitStatus() const;

  // Sends `signal` unless the program has ended; false when it had.
  bool Signal(int signal);
  // Sends `signal` when `ctx` ends, unless the program has ended first.
  void KillOnDone(const Context& ctx, int signal);

  struct State;
  explicit Process(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;  // shared with the reaper thread and callbacks
};

}  // namespace base
