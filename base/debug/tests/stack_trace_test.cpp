#include "base/debug/stack_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace base {

// Outside the unnamed namespace and not inlined: an exported function that
// the trace names.
[[gnu::noinline]] std::string TraceFromNamedCaller() {
  std::string trace = StackTrace();
  asm volatile("");  // keeps the call from becoming a tail call
  return trace;
}

[[gnu::noinline]] StackFrames FramesFromNamedCaller() {
  StackFrames frames = CaptureStackFrames();
  asm volatile("");
  return frames;
}

[[gnu::noinline]] std::shared_ptr<const StackFrames> SharedFramesFromNamedCaller() {
  std::shared_ptr<const StackFrames> frames = CaptureSharedStackFrames();
  asm volatile("");
  return frames;
}

[[gnu::noinline]] const std::shared_ptr<const StackFrames>& SharedFramesInPlaceFromNamedCaller() {
  const std::shared_ptr<const StackFrames>& frames = CaptureSharedStackFrames();
  asm volatile("");
  return frames;
}

// Two callers of one capture at the same depth of the stack.
[[gnu::noinline]] StackFrames FramesViaFirst() {
  StackFrames frames = FramesFromNamedCaller();
  asm volatile("");
  return frames;
}
[[gnu::noinline]] StackFrames FramesViaSecond() {
  StackFrames frames = FramesFromNamedCaller();
  asm volatile("");
  return frames;
}

// Callers of one shared capture at the same depth of the stack, a
// function for each chain.
template <int kChain>
[[gnu::noinline]] std::shared_ptr<const StackFrames> SharedVia() {
  std::shared_ptr<const StackFrames> frames = SharedFramesFromNamedCaller();
  asm volatile("");
  return frames;
}

// The frames captured here and the unwinder's text of the same place.
[[gnu::noinline]] std::pair<StackFrames, std::string> FramesAndTrace() {
  StackFrames frames = CaptureStackFrames();
  std::string trace = StackTrace();
  asm volatile("");
  return {frames, trace};
}

namespace {

// A trace without its header and its first frame (whose offsets differ
// between two captures in one function).
std::string OuterFrames(const std::string& trace) {
  size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) at = trace.find('\n', at + 1);
  return at == std::string::npos ? "" : trace.substr(at + 1);
}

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

TEST(StackTrace, FramesCapturedNowReadLikeATraceLater) {
  StackFrames frames = FramesFromNamedCaller();
  std::string here = StackTrace();
  std::string trace;
  std::thread([&] { trace = StackTraceOf(frames); }).join();
  // The capturing thread's header, the caller first, the capturer left out.
  EXPECT_EQ(trace.substr(0, trace.find('\n')), here.substr(0, here.find('\n')));
  size_t first = trace.find('\n') + 1;
  EXPECT_NE(trace.substr(first, trace.find('\n', first) - first).find("FramesFromNamedCaller"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("base::CaptureStackFrames"), std::string::npos) << trace;
  EXPECT_EQ(trace.back(), '\n');
  // Read again (its frames now known by address), it says the same.
  EXPECT_EQ(StackTraceOf(frames), trace);
}

TEST(StackTrace, RepeatedCapturesFromOnePlaceReadAsTheUnwinderDoes) {
  // The first capture unwinds; later ones from the same chain may reuse
  // its walk, and must say exactly what the unwinder says.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto [frames, trace] = FramesAndTrace();
    std::string captured = StackTraceOf(frames);
    EXPECT_NE(OuterFrames(trace), "");
    EXPECT_EQ(OuterFrames(captured), OuterFrames(trace)) << captured << "\n---\n" << trace;
  }
}

TEST(StackTrace, CapturesAtOneDepthFromOtherCallersNameTheirOwn) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    bool first = i % 2 == 0;
    std::string trace = StackTraceOf(first ? FramesViaFirst() : FramesViaSecond());
    EXPECT_NE(trace.find(first ? "FramesViaFirst" : "FramesViaSecond"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(first ? "FramesViaSecond" : "FramesViaFirst"), std::string::npos) << trace;
  }
}

TEST(StackTrace, SharedCapturesFromOnePlaceAreOneValue) {
  std::vector<std::shared_ptr<const StackFrames>> captures;
  for (int i = 0; i < 3; ++i) captures.push_back(SharedFramesFromNamedCaller());
  std::string trace = StackTraceOf(*captures[0]);
  size_t first = trace.find('\n') + 1;
  EXPECT_NE(
      trace.substr(first, trace.find('\n', first) - first).find("SharedFramesFromNamedCaller"),
      std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("base::CaptureSharedStackFrames"), std::string::npos) << trace;
#if defined(__x86_64__)
  EXPECT_EQ(captures[1], captures[0]);
  EXPECT_EQ(captures[2], captures[0]);
#endif
  // Elsewhere, another value.
  EXPECT_NE(CaptureSharedStackFrames(), captures[0]);
}

TEST(StackTrace, SharedCapturesFromChainsInTurnKeepEachChainsValue) {
  // Each chain's first capture makes its value; later ones, whatever the
  // order of the chains, give that value again and name their own caller.
  using Via = std::shared_ptr<const StackFrames> (*)();
  const Via vias[] = {SharedVia<0>, SharedVia<1>, SharedVia<2>};
  const char* names[] = {"SharedVia<0>", "SharedVia<1>", "SharedVia<2>"};
  const std::vector<std::vector<int>> orders = {
      {0, 1, 0, 1, 0, 1, 0, 1},
      {0, 1, 2, 0, 1, 2, 0, 1, 2},
      {0, 0, 1, 1, 0, 0, 2, 1, 2, 0},
  };
  for (const std::vector<int>& order : orders) {
    std::shared_ptr<const StackFrames> values[3];
    for (size_t step = 0; step < order.size(); ++step) {
      int chain = order[step];
      SCOPED_TRACE(testing::Message() << "chain " << chain << ", step " << step);
      std::shared_ptr<const StackFrames> frames = vias[chain]();
      std::string trace = StackTraceOf(*frames);
      for (int other = 0; other < 3; ++other) {
        EXPECT_EQ(trace.find(names[other]) != std::string::npos, other == chain) << trace;
      }
      if (values[chain] == nullptr) {
        values[chain] = frames;
        continue;
      }
#if defined(__x86_64__)
      EXPECT_EQ(frames, values[chain]);
#endif
    }
  }
}

// A caller that already holds the frames of its chain sees them again
// without a count of its own, so a hot path pays nothing a thread that
// reads the frames also writes.
TEST(StackTrace, SharedCapturesTakenAgainLeaveTheCountAlone) {
  std::shared_ptr<const StackFrames> held;
  long count = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // One call site: the first capture makes the value, later ones find it.
    const std::shared_ptr<const StackFrames>& frames = SharedFramesInPlaceFromNamedCaller();
    std::string trace = StackTraceOf(*frames);
    EXPECT_NE(trace.find("SharedFramesInPlaceFromNamedCaller"), std::string::npos) << trace;
    if (i == 0) {
      held = frames;
      count = held.use_count();
      continue;
    }
#if defined(__x86_64__)
    EXPECT_EQ(frames, held);
    EXPECT_EQ(held.use_count(), count);
#endif
  }
}

TEST(StackTrace, ThreadsGetTheirOwnHeader) {
  std::string here = StackTrace();
  std::string there;
  std::thread([&] { there = StackTrace(); }).join();
  EXPECT_NE(here.substr(0, here.find('\n')), there.substr(0, there.find('\n')));
}

}  // namespace
}  // namespace base
