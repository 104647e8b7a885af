/*
 * Checks the trace cutting and filtering on hand-written traces with known results, and the
 * capturing functions on the live thread, where only the shape of the text can be asserted. The
 * capture tests change SM_TRACE_FILTER, which belongs to the whole process, so they clear it
 * around their checks to keep one test from altering another.
 */
#include "morvex/internal/utils/stack_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace morvex::utils {
namespace {

// Innermost first: a header, then a function line and a position line per frame.
constexpr std::string_view kTrace =
    "thread 3 [running]:\n"
    "morvex::utils::RawStackTrace()\n\t/bin/x+0x10\n"
    "morvex::machine::Machine::AddErrState(std::string, base::Error)\n\t/bin/x+0x20\n"
    "app::F(int)\n\t/bin/x+0x30\n"
    "main()\n\t/bin/x+0x40\n";

TEST(CutStackTrace, StartsAtTheCallerOfTheMachineMethod) {
  EXPECT_EQ(CutStackTrace(kTrace), "app::F(int)\n\t/bin/x+0x30\nmain()\n\t/bin/x+0x40\n");
}

TEST(CutStackTrace, CutsAtTheOutermostOfTwoMachineMethods) {
  std::string trace =
      "thread 3 [running]:\n"
      "morvex::machine::Machine::Add(S)\n\t/bin/x+0x1\n"
      "app::Handler()\n\t/bin/x+0x2\n"
      "morvex::machine::Machine::Add(S)\n\t/bin/x+0x3\n"
      "app::G()\n\t/bin/x+0x4\n";
  EXPECT_EQ(CutStackTrace(trace), "app::G()\n\t/bin/x+0x4\n");
}

TEST(CutStackTrace, StartsAtTheFunctionThatPanicked) {
  std::string trace =
      "thread 3 [running]:\n"
      "panic(...)\n\t/bin/x+0x1\n"
      "app::ReadyState(Event*)\n\t/bin/x+0x2\n";
  EXPECT_EQ(CutStackTrace(trace), "app::ReadyState(Event*)\n\t/bin/x+0x2\n");
}

// Add1Helper begins like Add1, but the stopping prefixes include the opening parenthesis, so it
// does not match.
TEST(CutStackTrace, KeepsEverythingWithoutAStoppingFrame) {
  std::string trace =
      "thread 3 [running]:\n"
      "morvex::machine::Machine::Add1Helper(S)\n\t/bin/x+0x1\n"
      "app::G()\n\t/bin/x+0x4\n";
  EXPECT_EQ(CutStackTrace(trace), trace);
}

TEST(FilterStackTrace, RemovesEveryOccurrence) {
  EXPECT_EQ(FilterStackTrace("/src/a.cpp\n/src/b.cpp", "/src/"), "a.cpp\nb.cpp");
  EXPECT_EQ(FilterStackTrace("abc", ""), "abc");
}

TEST(CaptureStackTrace, HasAHeaderAndPairsOfLinesWithinTheLimit) {
  ::unsetenv("SM_TRACE_FILTER");
  std::string trace = RawStackTrace();
  EXPECT_LE(trace.size(), kStackTraceMaxBytes);
  EXPECT_EQ(trace.rfind("thread ", 0), 0u);
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_NE(trace.find("\n\t"), std::string::npos);
}

TEST(CaptureStackTrace, AppliesTheFilterFromTheEnvironment) {
  std::string raw = RawStackTrace();
  size_t tab = raw.find("\n\t");
  ASSERT_NE(tab, std::string::npos);
  // The object file's path lies between the tab and the plus sign of the offset.
  std::string file = raw.substr(tab + 2, raw.find('+', tab) - tab - 2);
  ::setenv("SM_TRACE_FILTER", file.c_str(), 1);
  std::string trace = CaptureStackTrace();
  ::unsetenv("SM_TRACE_FILTER");
  EXPECT_EQ(trace.find(file), std::string::npos);
}

TEST(ThreadNum, IsStablePerThreadAndDiffersBetweenThreads) {
  int64_t here = ThreadNum();
  EXPECT_GT(here, 0);
  EXPECT_EQ(ThreadNum(), here);
  int64_t there = 0;
  // The join makes the other thread's write to `there` visible before it is compared.
  std::thread([&] { there = ThreadNum(); }).join();
  EXPECT_NE(there, here);
}

}  // namespace
}  // namespace morvex::utils
