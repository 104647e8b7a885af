/*
 * Exercises RunProgram and ChildProgram against small real programs, mostly sh scripts whose
 * output and exit code are known in advance. The RunProgram tests cover output and status, start
 * failures, environment, directory, error routing, large data, peak memory and concurrent use.
 * Captured output is compared exactly, while peak memory is held to bounds. The ChildProgram tests
 * talk to a live process over pipes, then check waiting, killing, moving and the destructor's
 * reaping.
 */
#include "base/testing/run_program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"

namespace base {
namespace {

TEST(RunProgram, CapturesOutputAndExitStatus) {
  struct Case {
    std::string script;
    std::string want_out;
    int want_status;
  };
  // The last row builds its expected text with an explicit length, because a plain literal would
  // end at the NUL; output must therefore be kept by length, not as a C string.
  for (const Case& c : std::initializer_list<Case>{
           {"printf 'a b\\n'", "a b\n", 0},
           {"printf x; exit 3", "x", 3},
           {"exit 0", "", 0},
           {"printf '\\000\\001'", std::string("\0\1", 2), 0},
       }) {
    SCOPED_TRACE(c.script);
    ProgramResult run = RunProgram({"sh", "-c", c.script});
    EXPECT_EQ(run.out, c.want_out);
    EXPECT_EQ(run.status, c.want_status);
    EXPECT_EQ(run.error, "");
  }
}

TEST(RunProgram, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf reuses its format for every further argument, so four arguments give four fields, each
  // ending in "|". A shell in between would have expanded $HOME, stripped the quotes and taken ";"
  // as a separator.
  ProgramResult run = RunProgram({"printf", "%s|", "$HOME", "a b", "'q'", ";"});
  EXPECT_EQ(run.out, "$HOME|a b|'q'|;|");
}

TEST(RunProgram, ProgramKilledBySignalReportsMinusOne) {
  // $$ is the shell's own pid, so the direct child dies by the signal instead of exiting with a
  // code that describes it.
  ProgramResult run = RunProgram({"sh", "-c", "kill -9 $$"});
  EXPECT_EQ(run.status, -1);
}

TEST(RunProgram, MissingProgramReportsWhyItDidNotStart) {
  // The bare name goes through the PATH search, while the one with a slash is used as a path; both
  // failures must name the program.
  for (const char* name : {"larimo-no-such-program", "/nonexistent/program"}) {
    SCOPED_TRACE(name);
    ProgramResult run = RunProgram({name, "x"});
    EXPECT_EQ(run.status, -1);
    EXPECT_NE(run.error.find(name), std::string::npos) << run.error;
    EXPECT_EQ(run.out, "");
  }
  // An empty vector has no argv[0] to start, and must come back as an error too.
  EXPECT_NE(RunProgram({}).error, "");
  EXPECT_FALSE(ChildProgram::Start({"larimo-no-such-program"}).ok());
}

TEST(RunProgram, EnvironmentOverridesReplaceAndAdd) {
  ProgramOptions options;
  // HOMEX begins with HOME, so matching keys without their "=" would confuse the two. The script's
  // grep counts the HOME entries: 1 shows that the inherited one was replaced, not joined by a
  // second.
  options.env = {"HOME=/elsewhere", "LARIMO_RUN_TEST=one two", "HOMEX=h"};
  ProgramResult run = RunProgram({"sh", "-c",
                                  "printf '%s|%s|%s|%s' \"$HOME\" \"$LARIMO_RUN_TEST\" \"$HOMEX\" "
                                  "\"$(env | grep -c '^HOME=')\""},
                                 options);
  EXPECT_EQ(run.out, "/elsewhere|one two|h|1");
  // The test's own environment is untouched.
  EXPECT_EQ(std::getenv("LARIMO_RUN_TEST"), nullptr);
}

TEST(RunProgram, RunsInTheGivenDirectory) {
  TempDir dir("run_program");
  ProgramOptions options;
  options.dir = dir.path().string();
  ProgramResult run = RunProgram({"sh", "-c", "pwd -P; echo made > file"}, options);
  // pwd -P prints the path with symbolic links resolved, so the expected side is made canonical as
  // well, in case the temporary root is a link.
  EXPECT_EQ(run.out, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file"));

  // The program itself exists here, so the failure can come only from the directory, and it is
  // reported as a failed start.
  options.dir = (dir.path() / "missing").string();
  run = RunProgram({"true"}, options);
  EXPECT_EQ(run.status, -1);
  EXPECT_NE(run.error, "");
}

TEST(RunProgram, StandardErrorGoesWhereAsked) {
  const std::vector<std::string> argv = {"sh", "-c", "printf out; printf err >&2"};
  struct Case {
    StderrTo to;
    std::string want_out, want_err;
  };
  // "outerr" has a fixed order because sh runs the two printf commands in turn and both write to
  // the same place.
  for (const Case& c : std::initializer_list<Case>{{StderrTo::kCapture, "out", "err"},
                                                   {StderrTo::kStdout, "outerr", ""},
                                                   {StderrTo::kNull, "out", ""}}) {
    SCOPED_TRACE(static_cast<int>(c.to));
    ProgramOptions options;
    options.stderr_to = c.to;
    ProgramResult run = RunProgram(argv, options);
    EXPECT_EQ(run.out, c.want_out);
    EXPECT_EQ(run.err, c.want_err);
  }
}

// More than a pipe buffer each way at once: the runner must read while it
// writes, or both sides wait for each other.
TEST(RunProgram, BigInputAndOutputFlowTogether) {
  std::string input;
  // About 4 MiB of increasing numbers, so a lost, repeated or reordered block changes the text and
  // not just its length.
  for (int i = 0; input.size() < (4u << 20); ++i) input += std::to_string(i) + "\n";
  ProgramOptions options;
  options.input = input;
  options.stderr_to = StderrTo::kCapture;
  // tee copies its input to both outputs, which keeps standard input, output and error all busy at
  // once.
  ProgramResult run = RunProgram({"sh", "-c", "tee /dev/stderr"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.size(), input.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(run.out == input);
  EXPECT_TRUE(run.err == input);

  ProgramResult zeros = RunProgram({"head", "-c", "3000000", "/dev/zero"});
  EXPECT_EQ(zeros.out, std::string(3000000, '\0'));
}

TEST(RunProgram, ProgramThatStopsReadingEarlyDoesNotKillTheTest) {
  ProgramOptions options;
  options.input = std::string(1 << 20, 'x');
  // head exits with most of the 1 MiB unread, so the runner ends up writing to a pipe without a
  // reader. That raises SIGPIPE, whose default action would end the test process; here the early
  // close must count as a normal run.
  ProgramResult run = RunProgram({"head", "-c", "5"}, options);
  EXPECT_EQ(run.out, "xxxxx");
  EXPECT_EQ(run.status, 0);
}

TEST(RunProgram, OutputThroughFileDoesNotWaitForADaemonHoldingIt) {
  // The script sends the sleep's standard error to /dev/null, so standard output is what it still
  // holds when sh exits with 4.
  ProgramOptions options;
  options.output_through_file = true;
  // The background sleep keeps standard output open after sh exits.
  ProgramResult run =
      RunProgram({"sh", "-c", "echo ready; (sleep 5 2>/dev/null &) ; exit 4"}, options);
  EXPECT_EQ(run.out, "ready\n");
  EXPECT_EQ(run.status, 4);
}

TEST(RunProgram, ReportsThePeakResidentSetOfTheProgram) {
  ProgramResult small = RunProgram({"true"});
  // Writing one byte in every 4096 makes the pages resident. 96 MiB is 98304 KiB, and the bound of
  // 92160 KiB below leaves some slack.
  ProgramResult big =
      RunProgram({"/usr/bin/python3", "-c",
                  "b = bytearray(96 << 20)\nfor i in range(0, len(b), 4096): b[i] = 1"});
  ASSERT_EQ(big.status, 0) << big.error;
  // Both figures include this process's own peak (see the header), so only
  // lower bounds hold: under a sanitizer the test process alone is larger.
  EXPECT_GT(small.max_rss_kib, 0);
  EXPECT_GT(big.max_rss_kib, 90 * 1024);
}

TEST(RunProgram, MeasuredPeakIsTheProgramsOwnWhateverThisProcessHolds) {
  // This process holds 200 MiB of touched memory while the programs run;
  // the measured figures must not include it.
  constexpr size_t kParentBytes = size_t{200} << 20;
  std::vector<char> ballast(kParentBytes);
  for (size_t i = 0; i < ballast.size(); i += 4096) ballast[i] = 1;
  ProgramOptions options;
  options.measure_peak_rss = true;
  ProgramResult small = RunProgram({"true"}, options);
  ProgramResult big =
      RunProgram({"/usr/bin/python3", "-c",
                  "b = bytearray(50 << 20)\nfor i in range(0, len(b), 4096): b[i] = 1"},
                 options);
  ASSERT_EQ(small.status, 0) << small.error;
  ASSERT_EQ(big.status, 0) << big.error;
  EXPECT_GT(small.max_rss_kib, 0);
  // With this process's 200 MiB carried over, neither upper bound could hold: 10 MiB for true, and
  // 80 MiB for the program that touches 50 MiB.
  EXPECT_LT(small.max_rss_kib, 10 * 1024);
  EXPECT_GE(big.max_rss_kib, 45 * 1024);
  EXPECT_LE(big.max_rss_kib, 80 * 1024);
  EXPECT_EQ(ballast[4096], 1);  // held until here
}

TEST(RunProgram, MeasuringPeakKeepsOutputStatusAndErrors) {
  ProgramOptions options;
  options.measure_peak_rss = true;
  options.input = "in";
  options.stderr_to = StderrTo::kCapture;
  options.env = {"LARIMO_PROBE_TEST=env"};
  // cat copies "in" without a newline, then echo adds " env", giving "in env". If descriptor 3
  // were open in the program, ls would print its path and "leaked" would follow, breaking the
  // exact match on the output.
  ProgramResult run =
      RunProgram({"sh", "-c",
                  "cat; echo \" $LARIMO_PROBE_TEST\"; echo oops >&2; ls /proc/self/fd/3 "
                  "2>/dev/null && echo leaked; exit 3"},
                 options);
  EXPECT_EQ(run.out, "in env\n");
  EXPECT_EQ(run.err, "oops\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.error, "");
  EXPECT_GT(run.max_rss_kib, 0);

  // Death by a signal is not a start failure: the status is -1 but error stays empty, even with
  // the probe between the two processes.
  ProgramResult killed = RunProgram({"sh", "-c", "kill -TERM $$"}, options);
  EXPECT_EQ(killed.status, -1);
  EXPECT_EQ(killed.error, "");

  ProgramResult missing = RunProgram({"larimo-no-such-program"}, options);
  EXPECT_EQ(missing.status, -1);
  // The message must name the requested program rather than the probe that was to start it.
  EXPECT_NE(missing.error.find("start larimo-no-such-program"), std::string::npos) << missing.error;
  EXPECT_EQ(missing.max_rss_kib, 0);
}

TEST(RunProgram, EightThreadsRunProgramsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRunsEach = 20;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed;
  // the elements are read after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRunsEach; ++i) {
        // Unique for each of the 160 runs, such as "3:17", so output or environment crossing
        // between threads shows up as a mismatch.
        std::string want = std::to_string(t) + ":" + std::to_string(i);
        ProgramOptions options;
        options.input = std::string(100000, 'y');
        options.env = {"WANT=" + want};
        ProgramResult run = RunProgram({"sh", "-c", "wc -c; printf %s \"$WANT\"; exit 7"}, options);
        std::string expected = "100000\n" + want;
        if (run.out != expected || run.status != 7) {
          // The thread records its first failure and stops; the main thread does the asserting.
          failures[t] = "got '" + run.out + "' status " + std::to_string(run.status);
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(ChildProgram, TalksLineByLineThenReportsItsExit) {
  ChildOptions options;
  options.pipe_input = true;
  options.pipe_output = true;
  // The closing "bye" is written to standard error, so this merge is what lets ReadAll see it.
  options.stderr_to = StderrTo::kStdout;
  ChildProgram child = ChildProgram::Start(
      {"sh", "-c", "while read line; do echo \"got $line\"; done; echo bye >&2; exit 5"}, options);
  ASSERT_TRUE(child.ok()) << child.error();
  for (const char* line : {"one", "two"}) {
    std::fprintf(child.in(), "%s\n", line);
    // Without the flush the line would sit in the stdio buffer while ReadLine waited for an answer
    // to it.
    std::fflush(child.in());
    EXPECT_EQ(child.ReadLine(), std::string("got ") + line);
  }
  // Must come before ReadAll: the end of input is what finishes the script's read loop, and until
  // then the child would wait for a line while the test waited for its output to end.
  child.CloseInput();
  EXPECT_EQ(child.ReadAll(), "bye\n");
  EXPECT_EQ(child.Wait(), 5);
  // Wait has reaped the child, and ok() goes by the pid, so it turns false even after a successful
  // run.
  EXPECT_FALSE(child.ok());
}

TEST(ChildProgram, KilledChildReportsMinusOneAndDestructorReapsARunningOne) {
  ChildProgram child = ChildProgram::Start({"sleep", "30"});
  ASSERT_TRUE(child.ok());
  child.Kill(SIGTERM);
  EXPECT_EQ(child.Wait(), -1);

  // Kept outside the block so that the process can still be looked up after both objects are
  // destroyed.
  pid_t pid;
  {
    ChildProgram running = ChildProgram::Start({"sleep", "30"});
    ASSERT_TRUE(running.ok());
    pid = running.pid();
    // The move must empty its source, leaving a single owner to kill and reap the process. The
    // sleep is still running when the block ends, so it is the destructor that has to stop it.
    ChildProgram moved = std::move(running);
    EXPECT_FALSE(running.ok());
    EXPECT_EQ(moved.pid(), pid);
  }
  // Reaped: the pid is no longer our child.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD tells a reaped child apart from one still running, for which waitpid with WNOHANG would
  // return 0.
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace base
