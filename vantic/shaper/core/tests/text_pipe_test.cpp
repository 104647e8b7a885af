/*
 * Checks TextPipe, a bounded text queue between threads, and StartReplyStream, which runs a reader
 * function that fills such a pipe. In the pipe tests, writes add pieces, a read takes all the text
 * at once, and closing or an ending context wakes callers that wait. In the reply tests, what the
 * caller gets depends on whether the reader called opened() before it finished: an earlier error
 * becomes the call's own result, a later one just ends the pipe. Copies of a TextPipe share one
 * state, which is why lambdas capture it by value.
 */
#include "vantic/shaper/core/text_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"

namespace vantic::shaper {
namespace {

// Returns once `count` callers are asleep in the pipe, so a test wakes
// threads that are known to block rather than ones that have not started.
void AwaitPipeWaiting(const TextPipe& pipe, size_t count) {
  // The time limit turns a caller that never blocks into a test failure instead of an endless
  // loop.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pipe.Waiting() < count) {
    // ASSERT_LT returns from this helper only, so the calling test goes on after a failure here.
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "callers never blocked";
    std::this_thread::yield();
  }
}

TEST(TextPipe, AReadTakesAllTheTextWrittenSinceTheLastOne) {
  TextPipe pipe(64);
  std::string text = "left from before";
  // A failed read leaves the caller's string as it was.
  EXPECT_TRUE(base::Is(pipe.TryReadAll(&text).error(), base::ErrQueueEmpty));
  EXPECT_EQ(text, "left from before");
  MUST(pipe.Write(base::Background(), R"({"items": [)"));
  MUST(pipe.Write(base::Background(), R"({"n":1})"));
  // Counts characters, not pieces: 11 for {"items": [ and 7 for {"n":1}.
  EXPECT_EQ(pipe.Size(), 18u);
  MUST(pipe.ReadAll(base::Background(), &text));
  // The read replaced the old content of text and did not append to it.
  EXPECT_EQ(text, R"({"items": [{"n":1})");
  MUST(pipe.Write(base::Background(), "]}"));
  MUST(pipe.TryReadAll(&text));
  EXPECT_EQ(text, "]}");
  EXPECT_EQ(pipe.Size(), 0u);
}

TEST(TextPipe, AWriterWaitsWhileThePipeIsFullAndGoesOnAfterARead) {
  // The first write finds the pipe empty and is taken whole, bringing it to 8 characters against a
  // capacity of 4. The next one has to wait, even for two characters.
  TextPipe pipe(4);
  MUST(pipe.Write(base::Background(), "abcdefgh"));  // one piece may pass the capacity
  std::thread writer([pipe] { MUST(pipe.Write(base::Background(), "ij")); });
  AwaitPipeWaiting(pipe, 1);
  // Still 8: the waiting piece is not counted until it is let in.
  EXPECT_EQ(pipe.Size(), 8u);
  std::string text;
  MUST(pipe.ReadAll(base::Background(), &text));
  EXPECT_EQ(text, "abcdefgh");
  writer.join();
  MUST(pipe.ReadAll(base::Background(), &text));
  EXPECT_EQ(text, "ij");
}

TEST(TextPipe, CloseRefusesWritesAndReadsDrainBeforeReportingClosed) {
  TextPipe pipe(64);
  MUST(pipe.Write(base::Background(), "rest"));
  // Close returns true for the call that closed the pipe and false for a repeat, so a caller can
  // tell whether it was the one.
  EXPECT_TRUE(pipe.Close());
  EXPECT_FALSE(pipe.Close());
  EXPECT_TRUE(pipe.IsClosed());
  EXPECT_TRUE(base::Is(pipe.Write(base::Background(), "more").error(), base::ErrQueueClosed));
  std::string text;
  // Text written before the close is still delivered; the closed error comes once the pipe is
  // empty.
  MUST(pipe.ReadAll(base::Background(), &text));
  EXPECT_EQ(text, "rest");
  EXPECT_TRUE(base::Is(pipe.ReadAll(base::Background(), &text).error(), base::ErrQueueClosed));
  EXPECT_TRUE(base::Is(pipe.TryReadAll(&text).error(), base::ErrQueueClosed));
  EXPECT_EQ(text, "rest");
}

TEST(TextPipe, ClosingWakesAWaitingReader) {
  TextPipe pipe(64);
  // Starts as a success, so the error checked at the end must have come from ReadAll. The main
  // thread looks at it only after the join.
  base::Result<void> read = base::Ok();
  std::thread reader([pipe, &read] {
    std::string text;
    read = pipe.ReadAll(base::Background(), &text);
  });
  AwaitPipeWaiting(pipe, 1);
  pipe.Close();
  reader.join();
  EXPECT_TRUE(base::Is(read.error(), base::ErrQueueClosed));
}

TEST(TextPipe, AnEndingContextWakesAWaitingReaderAndWriter) {
  // Two pipes, so that one side of each has to wait: the first has nothing to read, and the second
  // is at its capacity of 1 after "x".
  TextPipe empty(64), full(1);
  MUST(full.Write(base::Background(), "x"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<void> read = base::Ok(), written = base::Ok();
  std::thread reader([empty, ctx, &read] {
    std::string text;
    read = empty.ReadAll(ctx, &text);
  });
  std::thread writer([full, ctx, &written] { written = full.Write(ctx, "y"); });
  AwaitPipeWaiting(empty, 1);
  AwaitPipeWaiting(full, 1);
  // Both waits hang on the same context, so one cancel has to wake both threads.
  cancel();
  reader.join();
  writer.join();
  EXPECT_TRUE(base::Is(read.error(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(written.error(), base::ErrCanceled));
  EXPECT_EQ(full.Size(), 1u);  // the refused piece was dropped
  // A context already done fails at once, even with room or text at hand.
  EXPECT_TRUE(base::Is(empty.Write(ctx, "z").error(), base::ErrCanceled));
  std::string text;
  EXPECT_TRUE(base::Is(full.ReadAll(ctx, &text).error(), base::ErrCanceled));
}

TEST(TextPipe, TextCrossesBetweenThreadsWholeAndInOrder) {
  TextPipe pipe(16);  // small, so the writer keeps waiting for the reader
  std::string want;
  // Adds up to 8890 characters, far more than the 16 the pipe holds, so a lost, doubled or
  // reordered piece would show in the comparison.
  for (int i = 0; i < 2000; ++i) want += std::to_string(i) + ",";
  std::thread writer([pipe] {
    for (int i = 0; i < 2000; ++i) MUST(pipe.Write(base::Background(), std::to_string(i) + ","));
    // Closing is what ends the read loop below; without it the last ReadAll would wait for ever.
    pipe.Close();
  });
  std::string got, text;
  while (pipe.ReadAll(base::Background(), &text).ok()) got += text;
  writer.join();
  EXPECT_EQ(got, want);
}

// Reads a pipe to its end.
std::string ReadToEnd(const TextPipe& pipe) {
  // Each read overwrites text, so the pieces are gathered in all. The loop ends on any error,
  // which means callers check separately how the pipe ended.
  std::string all, text;
  while (pipe.ReadAll(base::Background(), &text).ok()) all += text;
  return all;
}

// The reader fails without having called opened(), so there is no pipe to hand out and its error
// comes back unchanged.
TEST(ReplyStream, AReaderErrorBeforeTheReplyBeganIsTheCallsError) {
  base::Error refused = base::Error::New("refused");
  base::Result<TextPipe> got =
      StartReplyStream(base::Background(), "test-stream",
                       [refused](const base::Context&, const std::function<void()>&,
                                 const TextPipe&) { return base::Result<void>(refused); });
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), refused));
}

// Runs the same reader with and without a final error. The caller sees the same text and a closed
// pipe both times.
TEST(ReplyStream, AfterTheReplyBeganThePipeCarriesItsTextAndAnErrorOnlyEndsIt) {
  for (bool fail_after : {false, true}) {
    SCOPED_TRACE(fail_after);
    base::Result<TextPipe> got =
        StartReplyStream(base::Background(), "test-stream",
                         [fail_after](const base::Context& ctx, const std::function<void()>& opened,
                                      const TextPipe& pipe) -> base::Result<void> {
                           for (std::string_view piece : {"[1,", "2]"}) {
                             // Called again for the second piece, so a repeated call has to be
                             // harmless.
                             opened();
                             TRY(pipe.Write(ctx, piece));
                           }
                           if (fail_after) return base::Error::New("connection reset");
                           return base::Ok();
                         });
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(ReadToEnd(*got), "[1,2]");
    EXPECT_TRUE(got->IsClosed());
  }
}

// Returning success without calling opened() also counts as a reply. The pipe must come back
// closed, or ReadToEnd would not return.
TEST(ReplyStream, AReplyThatEndsWithoutTextGivesAClosedEmptyPipe) {
  base::Result<TextPipe> got =
      StartReplyStream(base::Background(), "test-stream",
                       [](const base::Context&, const std::function<void()>&, const TextPipe&) {
                         return base::Result<void>(base::Ok());
                       });
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(ReadToEnd(*got), "");
}

TEST(ReplyStream, StoppingTheWriterEndsAReaderBlockedOnItsSourceAndWaitsForIt) {
  // The reader blocks on its source until its context ends, as a transfer
  // waiting on a silent peer does; the caller's context never ends.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  base::Result<TextPipe> got =
      StartReplyStream(base::Background(), "test-stream",
                       [ended](const base::Context& ctx, const std::function<void()>& opened,
                               const TextPipe& pipe) -> base::Result<void> {
                         opened();
                         TRY(pipe.Write(ctx, "[1,"));
                         // The caller passed a context that never ends, so this wait can finish
                         // only because the reader gets one of its own that stopping the writer
                         // ends.
                         ctx.Done().Wait();
                         ended->store(true);
                         return ctx.Err();
                       });
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::string text;
  // Receiving the text proves that the reader has got past its write before it is stopped.
  MUST(got->ReadAll(base::Background(), &text));
  EXPECT_EQ(text, "[1,");
  got->CloseAndStopWriter();
  EXPECT_TRUE(ended->load());  // the reader's task has ended, not just been told to
  EXPECT_TRUE(got->IsClosed());
  got->CloseAndStopWriter();  // a second stop finds nothing left to stop
}

TEST(ReplyStream, AContextEndedBeforeTheReplyBeganIsTheCallsError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // The lambda's copies of these signals share state with the ones here. release holds the reader
  // back until the call has returned, and ended tells when it has finished with opened().
  base::Signal release, ended;
  base::Result<TextPipe> got = StartReplyStream(
      ctx, "test-stream",
      [release, ended](const base::Context&, const std::function<void()>& opened, const TextPipe&) {
        // Waits on the background context and not on the one it was given, so the cancel cannot
        // let it through early.
        base::WaitAny(base::Background(), base::kNoDeadline, {release});
        opened();  // too late: the caller has gone
        ended.Close();
        return base::Result<void>(base::Ok());
      });
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
  release.Close();
  // Keeps the test from returning while the reader is still running its late opened() call.
  base::WaitAny(base::Background(), base::kNoDeadline, {ended});
}

}  // namespace
}  // namespace vantic::shaper
