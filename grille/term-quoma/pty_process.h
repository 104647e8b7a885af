#pragma once
// `PtyProcess`: a program started on a new pseudo-terminal (glibc's
// forkpty), from an argument vector, never through a shell.
//
//   term_quoma::Command cmd{.argv = {"bash", "--norc"}};
//   auto child = TRY(term_quoma::PtyProcess::Start(cmd, 25, 80));
//   write(child->Fd(), "exit\r", 5);
//   child->WaitExit();         // the program has ended (not yet reaped)
//   int status = child->Reap();
//
// The child stays unreaped until Reap (or the destructor, which kills and
// reaps it), so a signal never reaches a recycled process id.
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace grille::term_quoma {

// A prepared command: the program (looked up on PATH when it has no slash)
// with its arguments, and its environment. An environment that was never
// set means the current process's.
struct Command {
  std::vector<std::string> argv;
  std::optional<std::vector<std::string>> env;
  // The program and arguments joined by spaces, for messages.
  std::string Line() const;
};

// The program could not be started (no such file, not executable, no
// pseudo-terminal left).
inline const base::Error& ErrStart = base::Error::Sentinel("start failed");
// The program ended with a non-zero status or by a signal.
inline const base::Error& ErrExit = base::Error::Sentinel("exit status");

class PtyProcess {
 public:
  // Starts `cmd` with its standard input, output and error on a new
  // pseudo-terminal of rows x cols; the controlling side is Fd().
  static base::Result<std::unique_ptr<PtyProcess>> Start(const Command& cmd, int rows, int cols);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  int Fd() const { return fd_; }
  pid_t Pid() const { return pid_; }
  // Sets the terminal's window size (the program gets SIGWINCH).
  void SetSize(int rows, int cols) const;
  // Sends a signal unless the child was reaped already.
  void Signal(int signal_number) const;
  // Blocks until the program has ended, without reaping it.
  void WaitExit() const;
  // The wait status Reap gives when someone else reaped the program.
  static constexpr int kUnknownStatus = -1;
  // Reaps the program (waiting for its end) and returns the wait status, or
  // kUnknownStatus, which ExitError reports as a failure.
  int Reap();
  // Closes the controlling side; later Fd() is -1.
  void CloseFd();

 private:
  PtyProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  const pid_t pid_;
  int fd_;
  std::atomic<bool> reaped_ = false;
  int status_ = 0;
};

// An error for a wait status: none for a normal exit with status 0,
// otherwise ErrExit with "exit status N", "signal: NAME" or, for
// kUnknownStatus, "not known".
base::Error ExitError(int wait_status);

}  // namespace grille::term_quoma
