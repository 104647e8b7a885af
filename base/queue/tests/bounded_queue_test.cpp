/*
 * Checks BoundedQueue and Mailbox through their public calls, from order and capacity to closing,
 * contexts and the destruction of queued values. Single-threaded tests fill and drain a queue
 * directly, with the Try calls or with pushes and pops that need not wait. Tests of blocking start
 * threads, use AwaitWaiting to see them asleep, and only then pop, cancel or close. Results
 * written by those threads are read after join, which orders the accesses.
 */
#include "base/queue/bounded_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "base/queue/tests/queue_testing.h"

namespace base {
namespace {

using queue_testing::AwaitWaiting;
using queue_testing::Counted;

TEST(BoundedQueue, TryOperationsKeepOrderAndReportFullAndEmpty) {
  BoundedQueue<int> queue(2);
  EXPECT_EQ(queue.Capacity(), 2u);
  EXPECT_TRUE(queue.TryPush(1).ok());
  EXPECT_TRUE(queue.TryPush(2).ok());
  // The refused 3 must leave no trace: the size stays 2, and the pops give 1, 2 and then empty.
  EXPECT_TRUE(Is(queue.TryPush(3).error(), ErrQueueFull));
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(*queue.TryPop(), 1);
  EXPECT_EQ(*queue.TryPop(), 2);
  EXPECT_TRUE(Is(queue.TryPop().error(), ErrQueueEmpty));
}

TEST(BoundedQueue, CloseRefusesPushesAndPopsDrainBeforeReportingClosed) {
  BoundedQueue<int> queue(4);
  MUST(queue.Push(Background(), 1));
  MUST(queue.Push(Background(), 2));
  EXPECT_TRUE(queue.Close());
  EXPECT_FALSE(queue.Close());
  EXPECT_TRUE(queue.IsClosed());
  EXPECT_TRUE(Is(queue.Push(Background(), 3).error(), ErrQueueClosed));
  EXPECT_TRUE(Is(queue.TryPush(3).error(), ErrQueueClosed));
  // One value leaves by each kind of pop, so both must drain a closed queue. Once it is empty,
  // TryPop reports closed rather than ErrQueueEmpty.
  EXPECT_EQ(*queue.Pop(Background()), 1);
  EXPECT_EQ(*queue.TryPop(), 2);
  EXPECT_TRUE(Is(queue.Pop(Background()).error(), ErrQueueClosed));
  EXPECT_TRUE(Is(queue.TryPop().error(), ErrQueueClosed));
}

TEST(BoundedQueue, CopiesShareOneQueue) {
  BoundedQueue<int> queue(1);
  BoundedQueue<int> copy = queue;
  EXPECT_EQ(queue, copy);
  // Equality is identity: another empty queue of the same capacity still differs.
  EXPECT_FALSE(queue == BoundedQueue<int>(1));
  MUST(copy.TryPush(5));
  EXPECT_EQ(*queue.TryPop(), 5);
}

TEST(BoundedQueue, BlockedPushAndPopHandValuesOverInOrder) {
  BoundedQueue<int> queue(1);
  // The lambda captures a copy of the handle, which shares the queue. Its Close after the last
  // push is what ends the loop below, since Background() gives Pop no other reason to stop.
  std::thread producer([queue] {
    for (int i = 0; i < 100; ++i) MUST(queue.Push(Background(), i));
    queue.Close();
  });
  std::vector<int> received;
  while (Result<int> value = queue.Pop(Background())) received.push_back(*value);
  producer.join();
  std::vector<int> want(100);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(received, want);
}

// Four producers and four consumers over `queue`.
void DeliverEachValueOnce(const BoundedQueue<int>& queue) {
  // Producer p sends p * 500 to p * 500 + 499, so the four ranges cover 0 to 1999 without overlap.
  constexpr int kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([queue, p] {
      for (int i = 0; i < kPerProducer; ++i) MUST(queue.Push(Background(), p * kPerProducer + i));
    });
  }
  // Sized before the threads start, so the references they hold stay valid; each consumer writes
  // only its own element.
  std::vector<long> sums(4, 0);
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([queue, &sum = sums[c]] {
      while (Result<int> value = queue.Pop(Background())) sum += *value;
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Closing must follow the producers' joins, or a push still under way would fail its MUST.
  queue.Close();
  for (std::thread& consumer : consumers) consumer.join();
  long total = 4 * kPerProducer;
  // With total 2000 the sum is 2000 * 1999 / 2 = 1999000.
  EXPECT_EQ(std::accumulate(sums.begin(), sums.end(), 0L), total * (total - 1) / 2);
}

TEST(BoundedQueue, ManyProducersAndConsumersDeliverEachValueOnce) {
  // Full pushes resume at one free place, and only once the queue is empty.
  for (size_t resume_at : {size_t{2}, size_t{0}}) {
    SCOPED_TRACE(resume_at);
    BoundedQueue<int> queue(3, resume_at);
    DeliverEachValueOnce(queue);
  }
}

TEST(BoundedQueue, FullPushWaitsUntilTheValuesAreDownToTheResumeLevel) {
  EXPECT_EQ(BoundedQueue<int>(3).ResumeAt(), 2u);      // one free place
  EXPECT_EQ(BoundedQueue<int>(3, 10).ResumeAt(), 2u);  // clamped
  BoundedQueue<int> queue(4, 1);
  for (int i = 0; i < 4; ++i) MUST(queue.TryPush(i));
  std::thread pusher([queue] { MUST(queue.Push(Background(), 4)); });
  AwaitWaiting(queue, 1);
  EXPECT_EQ(*queue.TryPop(), 0);
  EXPECT_EQ(*queue.TryPop(), 1);
  // Room for it, but above the level: the push is still waiting.
  EXPECT_EQ(queue.Size(), 2u);
  // This pop leaves one value, the resume level, so the sleeping push goes through and the queue
  // then holds 3 and 4.
  EXPECT_EQ(*queue.TryPop(), 2);
  pusher.join();
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(*queue.TryPop(), 3);
  EXPECT_EQ(*queue.TryPop(), 4);
}

TEST(BoundedQueue, DoneContextStopsWaitingPopsAndPushes) {
  BoundedQueue<int> empty(1);
  BoundedQueue<int> full(1);
  MUST(full.TryPush(0));
  auto [ctx, cancel] = WithCancel(Background());
  Result<int> popped = 0;
  Result<void> pushed;
  // The init capture gives the thread its own copy of the context, while the queues and results
  // are captured by reference and outlive the joins.
  std::thread popper([&, ctx = ctx] { popped = empty.Pop(ctx); });
  std::thread pusher([&, ctx = ctx] { pushed = full.Push(ctx, 1); });
  AwaitWaiting(empty, 1);
  AwaitWaiting(full, 1);
  cancel();
  popper.join();
  pusher.join();
  EXPECT_TRUE(Is(popped.error(), ErrCanceled));
  EXPECT_TRUE(Is(pushed.error(), ErrCanceled));
  // The cancelled push added nothing, and no callback of either wait is left on the context.
  EXPECT_EQ(full.Size(), 1u);
  EXPECT_EQ(ctx.Done().PendingCallbacks(), 0u);
}

TEST(BoundedQueue, DoneContextIsCheckedBeforeReadyValues) {
  BoundedQueue<int> queue(2);
  MUST(queue.TryPush(1));
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::nanoseconds(0));
  // The queue has both a value and a free place, so either call could succeed at once; the expired
  // context must win and leave the size at 1.
  EXPECT_TRUE(Is(queue.Pop(ctx).error(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(queue.Push(ctx, 2).error(), ErrDeadlineExceeded));
  EXPECT_EQ(queue.Size(), 1u);
  cancel();
}

TEST(BoundedQueue, CloseWakesABlockedPusher) {
  BoundedQueue<int> queue(1);
  MUST(queue.TryPush(0));
  Result<void> pushed;
  std::thread pusher([&] { pushed = queue.Push(Background(), 1); });
  AwaitWaiting(queue, 1);
  queue.Close();
  pusher.join();
  EXPECT_TRUE(Is(pushed.error(), ErrQueueClosed));
  EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(BoundedQueue, CloseWakesEveryBlockedPopper) {
  BoundedQueue<int> queue(1);
  // Created at full size so that each thread's reference into it stays valid.
  std::vector<Result<int>> popped(3, 0);
  std::vector<std::thread> poppers;
  for (Result<int>& result : popped) {
    poppers.emplace_back([&queue, &result] { result = queue.Pop(Background()); });
  }
  AwaitWaiting(queue, 3);
  // A single Close has to wake all three; a popper left asleep would hang its join.
  queue.Close();
  for (std::thread& popper : poppers) popper.join();
  for (const Result<int>& result : popped) EXPECT_TRUE(Is(result.error(), ErrQueueClosed));
}

TEST(Mailbox, IsUnboundedByDefaultAndCarriesMoveOnlyValues) {
  Mailbox<std::unique_ptr<int>> mailbox;
  EXPECT_EQ(mailbox.Capacity(), Mailbox<int>::kUnbounded);
  for (int i = 0; i < 10000; ++i) MUST(mailbox.TryPush(std::make_unique<int>(i)));
  EXPECT_EQ(mailbox.Size(), 10000u);
  Result<std::unique_ptr<int>> first = mailbox.Pop(Background());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(**first, 0);
  EXPECT_EQ(Mailbox<int>(3).Capacity(), 3u);
}

// Pushes and pops in rounds that wrap the slots around, grow them while
// wrapped, empty them, and fill them past the room a queue keeps whatever
// it holds (which it gives back as it drains): values come out in order,
// once, and none is left alive after the queue goes.
TEST(BoundedQueue, ValuesKeepTheirOrderAcrossWrapsGrowthAndEmptying) {
  struct Round {
    int push;
    int pop;
  };
  // The pushes and pops of each plan balance. The first leaves 3, 6, 16 and then 0 values after
  // its rounds.
  const std::vector<std::vector<Round>> kPlans = {
      {{10, 7}, {10, 7}, {30, 20}, {0, 16}},        // wraps, then grows while wrapped
      {{16, 16}, {16, 16}, {17, 17}},               // fills exactly, empties, grows
      {{5000, 4000}, {3000, 4000}},                 // room past what an empty queue keeps
      {{1, 0}, {1, 1}, {1, 1}, {40, 10}, {0, 31}},  // one value chasing the head
  };
  for (size_t plan = 0; plan < kPlans.size(); ++plan) {
    SCOPED_TRACE(plan);
    {
      Mailbox<Counted> queue;
      int next_in = 0;
      int next_out = 0;
      for (const Round& round : kPlans[plan]) {
        for (int i = 0; i < round.push; ++i) MUST(queue.TryPush(Counted(next_in++)));
        for (int i = 0; i < round.pop; ++i) {
          Result<Counted> got = queue.TryPop();
          // Stops the test here, because the next line reads the value.
          ASSERT_TRUE(got.ok());
          EXPECT_EQ(got->value, next_out++);
        }
        EXPECT_EQ(queue.Size(), static_cast<size_t>(next_in - next_out));
      }
      // Values still queued when the queue goes are destroyed with it.
      MUST(queue.TryPush(Counted(next_in++)));
      // The plan ended empty, so only the value just pushed is live; the temporaries it was moved
      // from are already gone.
      EXPECT_EQ(Counted::live, next_in - next_out);
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

}  // namespace
}  // namespace base
