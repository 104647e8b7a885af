#include "vantic/shaper/core/text_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/queue/bounded_queue.h"

namespace vantic::shaper {
namespace {

// Returns once `count` callers are asleep in the pipe, so a test wakes
// threads that are known to block rather than ones that have not started.
void AwaitPipeWaiting(const TextPipe& pipe, size_t count) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pipe.Waiting() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "callers never blocked";
    std::this_thread::yield();
  }
}

TEST(TextPipe, AReadTakesAllTheTextWrittenSinceTheLastOne) {
  TextPipe pipe(64);
  std::string text = "left from before";
  EXPECT_TRUE(base::Is(pipe.TryReadAll(&text).error(), base::ErrQueueEmpty));
  EXPECT_EQ(text, "left from before");
  MUST(pipe.Write(base::Background(), R"({"items": [)"));
  MUST(pipe.Write(base::Background(), R"({"n":1})"));
  EXPECT_EQ(pipe.Size(), 18u);
  MUST(pipe.ReadAll(base::Background(), &text));
  EXPECT_EQ(text, R"({"items": [{"n":1})");
  MUST(pipe.Write(base::Background(), "]}"));
  MUST(pipe.TryReadAll(&text));
  EXPECT_EQ(text, "]}");
  EXPECT_EQ(pipe.Size(), 0u);
}

TEST(TextPipe, AWriterWaitsWhileThePipeIsFullAndGoesOnAfterARead) {
  TextPipe pipe(4);
  MUST(pipe.Write(base::Background(), "abcdefgh"));  // one piece may pass the capacity
  std::thread writer([pipe] { MUST(pipe.Write(base::Background(), "ij")); });
  AwaitPipeWaiting(pipe, 1);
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
  EXPECT_TRUE(pipe.Close());
  EXPECT_FALSE(pipe.Close());
  EXPECT_TRUE(pipe.IsClosed());
  EXPECT_TRUE(base::Is(pipe.Write(base::Background(), "more").error(), base::ErrQueueClosed));
  std::string text;
  MUST(pipe.ReadAll(base::Background(), &text));
  EXPECT_EQ(text, "rest");
  EXPECT_TRUE(base::Is(pipe.ReadAll(base::Background(), &text).error(), base::ErrQueueClosed));
  EXPECT_TRUE(base::Is(pipe.TryReadAll(&text).error(), base::ErrQueueClosed));
  EXPECT_EQ(text, "rest");
}

TEST(TextPipe, ClosingWakesAWaitingReader) {
  TextPipe pipe(64);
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
  for (int i = 0; i < 2000; ++i) want += std::to_string(i) + ",";
  std::thread writer([pipe] {
    for (int i = 0; i < 2000; ++i) MUST(pipe.Write(base::Background(), std::to_string(i) + ","));
    pipe.Close();
  });
  std::string got, text;
  while (pipe.ReadAll(base::Background(), &text).ok()) got += text;
  writer.join();
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace vantic::shaper
