#pragma once
// Runs peer programs (sqlite3, node, python3, tmux...) for tests and
// benchmarks: an argument vector looked up in PATH, no shell between.
// RunProgram waits for the program and returns what it printed and its exit
// status; ChildProgram starts one that keeps running, with pipes to talk to
// it, and kills it when the object goes.
//
//   base::ProgramResult run = base::RunProgram({"sqlite3", db, ".dump"});
//   EXPECT_EQ(run.status, 0) << run.error;
//
// Safe to call from any thread of a threaded test process: the program is
// started with posix_spawnp, so no code of ours runs in the child between
// fork and exec (a lock another thread held at the fork, the allocator's or
// the environment's, cannot hang it). Every pipe is close-on-exec, so a
// program that another thread starts meanwhile does not hold our pipes open.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace base {

// Where the program's standard error goes.
enum class StderrTo {
  kInherit,  // the test's own standard error
  kCapture,  // ProgramResult::err (RunProgram only)
  kStdout,   // merged into standard output
  kNull,     // /dev/null
};

struct ProgramOptions {
  // "KEY=value" entries laid over this process's environment for the
  // program (an entry replaces the inherited one with the same key).
  std::vector<std::string> env;
  std::string dir;    // working directory; empty keeps this process's
  std::string input;  // bytes on standard input, which then ends
  StderrTo stderr_to = StderrTo::kInherit;
  // Standard output goes to an unlinked temporary file read once the
  // program exits, instead of a pipe read until every writer closes it: for
  // programs that leave a daemon holding their output (tmux starting its
  // server).
  bool output_through_file = false;
  // Start the program through the small larimo_rss_probe program, so that
  // ProgramResult::max_rss_kib is the program's own peak rather than one
  // that includes this process's size (see there). Off by default: the
  // program then runs as this process's direct child.
  bool measure_peak_rss = false;
};

struct ProgramResult {
  int status = -1;    // exit status; -1 when it did not start or a signal ended it
  std::string out;    // standard output
  std::string err;    // standard error, with StderrTo::kCapture
  std::string error;  // why it could not start or be waited for; empty otherwise
  // Its peak resident set as wait4 reports it (ru_maxrss), in KiB; 0 if it
  // did not run. Linux carries the peak of the address space a program
  // starts from over its exec, so without ProgramOptions::measure_peak_rss
  // the figure is at least this process's own peak. With it, the program is
  // started from the probe's tiny process and the figure is its own.
  long max_rss_kib = 0;
};

// Runs argv[0] (looked up in PATH) and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

struct ChildOptions {
  std::vector<std::string> env;             // as in ProgramOptions
  std::string dir;                          // as in ProgramOptions
  bool pipe_input = false;                  // in() writes to its standard input; else /dev/null
  bool pipe_output = false;                 // out() reads its standard output; else inherited
  StderrTo stderr_to = StderrTo::kInherit;  // kCapture is taken as kInherit
};

// A program that runs beside the test (a server, an emulator fed line by
// line). Move-only; the destructor closes the pipes, then kills the program
// if it is still running and reaps it.
class ChildProgram {
 public:
  ChildProgram() = default;
  ChildProgram(ChildProgram&& other) noexcept;
  ChildProgram& operator=(ChildProgram&& other) noexcept;
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;
  ~ChildProgram();

  // Starts argv[0] (looked up in PATH); ok() tells whether it started.
  static ChildProgram Start(const std::vector<std::string>& argv, const ChildOptions& options = {});

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }  // why it did not start
  pid_t pid() const { return pid_; }
  FILE* in() const { return in_; }    // null unless pipe_input
  FILE* out() const { return out_; }  // null unless pipe_output

  // The next line on its standard output, without the newline; "" at the end.
  std::string ReadLine();
  // Everything left on its standard output, up to its end.
  std::string ReadAll();
  // Closes its standard input, so a program reading it sees the end.
  void CloseInput();
  // Sends `signal` while it runs.
  void Kill(int signal);
  // Closes its standard input and waits for it: the exit status, or -1 when
  // a signal ended it or it never started.
  int Wait();

 private:
  void Release();

  pid_t pid_ = -1;  // -1 once reaped
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::string error_;
};

}  // namespace base
