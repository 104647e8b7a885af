#include "base/debug/stack_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace base {

// Outside the unnamed namespace and not inlined: an exported function that
// the trace names.
[[gnu::noinline]] std::string TraceFromNamedCaller() {
  std::string trace = StackTrace();
  asm volatile("");  // keeps the call from becoming a tail call
  return trace;
}

namespace {

TEST(StackTrace, StartsWithTheThreadAndNamesTheCallerFirst) {
  std::string trace = TraceFromNamedCaller();
  ASSERT_EQ(trace.rfind("thread ", 0), 0u) << trace;
  size_t header_end = trace.find(" [running]:\n");
  ASSERT_NE(header_end, std::string::npos) << trace;
  std::string first_frame =
      trace.substr(header_end + 12, trace.find('\n', header_end + 12) - (header_end + 12));
  EXPECT_NE(first_frame.find("TraceFromNamedCaller"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("base::StackTrace"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n\t"), std::string::npos);
  EXPECT_NE(trace.find("+0x"), std::string::npos);
  EXPECT_EQ(trace.back(), '\n');
}

TEST(StackTrace, ThreadsGetTheirOwnHeader) {
  std::string here = StackTrace();
  std::string there;
  std::thread([&] { there = StackTrace(); }).join();
  EXPECT_NE(here.substr(0, here.find('\n')), there.substr(0, there.find('\n')));
}

}  // namespace
}  // namespace base
