#include "base/queue/single_producer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/queue/tests/queue_testing.h"

namespace base {
namespace {

using queue_testing::AwaitWaiting;
using queue_testing::Counted;

// Pushes and pops in rounds that wrap the ring many times over, within one
// block of slots and across several: values come out in order, once, and
// the ones still queued are destroyed with the queue.
TEST(SingleProducerQueue, ValuesKeepTheirOrderAcrossWrapsAndBlocks) {
  struct Round {
    int push;
    int pop;
  };
  struct Case {
    size_t capacity;
    std::vector<Round> rounds;  // repeated kRepeats times
  };
  constexpr int kRepeats = 40;
  const std::vector<Case> kCases = {
      {1, {{1, 1}}},                          // the smallest ring, two slots
      {5, {{5, 3}, {1, 3}}},                  // full, then chasing the head round 8 slots
      {100, {{70, 40}, {70, 100}}},           // across two blocks while wrapped
      {1000, {{1000, 999}, {999, 1000}}},     // full, every block, the bound's own size
      {1000, {{3, 3}, {200, 150}, {0, 50}}},  // small bursts wrapping 1024 slots
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.capacity);
    {
      SingleProducerQueue<Counted> queue(c.capacity);
      int next_in = 0;
      int next_out = 0;
      for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (const Round& round : c.rounds) {
          for (int i = 0; i < round.push; ++i) MUST(queue.Push(Background(), Counted(next_in++)));
          ASSERT_LE(queue.Size(), c.capacity);
          for (int i = 0; i < round.pop; ++i) {
            Result<Counted> got = queue.Pop(Background());
            ASSERT_TRUE(got.ok());
            ASSERT_EQ(got->value, next_out++);
          }
          ASSERT_EQ(queue.Size(), static_cast<size_t>(next_in - next_out));
        }
      }
      ASSERT_GT(next_in, static_cast<int>(2 * c.capacity));  // wrapped at least twice
      if (queue.Size() < c.capacity) MUST(queue.Push(Background(), Counted(next_in++)));
      EXPECT_EQ(Counted::live, next_in - next_out);
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

// A push that found the queue full sleeps until the consumer has brought it
// down to the resume level, and only then.
TEST(SingleProducerQueue, FullPushWaitsUntilTheValuesAreDownToTheResumeLevel) {
  struct Case {
    size_t capacity;
    size_t resume_at;
    size_t want_resume_at;  // clamped below the capacity
  };
  for (const Case& c :
       std::initializer_list<Case>{{4, 1, 1}, {4, 4, 3}, {3, 10, 2}, {1, 0, 0}, {6, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.capacity << " resuming at " << c.resume_at);
    SingleProducerQueue<int> queue(c.capacity, c.resume_at);
    EXPECT_EQ(queue.ResumeAt(), c.want_resume_at);
    const int full = static_cast<int>(c.capacity);
    for (int i = 0; i < full; ++i) MUST(queue.Push(Background(), i));
    std::thread pusher([queue, full] { MUST(queue.Push(Background(), full)); });
    AwaitWaiting(queue, 1);
    // Room for it after the first pop, but above the level: not pushed yet.
    int popped = 0;
    while (queue.Size() > c.want_resume_at + 1) {
      EXPECT_EQ(*queue.Pop(Background()), popped++);
      EXPECT_EQ(queue.Size(), c.capacity - popped);
    }
    EXPECT_EQ(*queue.Pop(Background()), popped++);
    pusher.join();
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(queue.Size(), c.want_resume_at + 1);
    while (popped <= full) EXPECT_EQ(*queue.Pop(Background()), popped++);
    EXPECT_EQ(queue.Size(), 0u);
  }
}

// A value used in its slot stays as it is while the producer fills the
// whole capacity again behind it (power-of-two capacities included, where
// the ring needs a slot beyond them), then is destroyed once; the rest come
// out in order; a use that throws still destroys its value; a failed pop
// uses nothing.
// The ring is a power of two beyond the capacity, a power of two included.
static_assert(SingleProducerQueue<int>::SlotsFor(1) == 2);
static_assert(SingleProducerQueue<int>::SlotsFor(3) == 4);
static_assert(SingleProducerQueue<int>::SlotsFor(4) == 8);
static_assert(SingleProducerQueue<int>::SlotsFor(1000) == 1024);

TEST(SingleProducerQueue, PopWithUsesTheValueInItsSlotWhileTheProducerFillsTheQueue) {
  for (size_t capacity : {1, 2, 4, 5, 64, 1000}) {
    SCOPED_TRACE(capacity);
    {
      SingleProducerQueue<Counted> queue(capacity);
      const int full = static_cast<int>(capacity);
      MUST(queue.Push(Background(), Counted(0)));
      bool used = false;
      MUST(queue.PopWith(Background(), [&](Counted& value) {
        used = true;
        EXPECT_EQ(value.value, 0);
        for (int i = 1; i <= full; ++i) MUST(queue.Push(Background(), Counted(i)));
        EXPECT_EQ(value.value, 0);  // not written over by the pushes
        EXPECT_EQ(queue.Size(), capacity);
        EXPECT_EQ(Counted::live, full + 1);
      }));
      EXPECT_TRUE(used);
      EXPECT_EQ(Counted::live, full);
      for (int i = 1; i <= full; ++i) {
        if (i % 2 == 0) {
          EXPECT_EQ(queue.Pop(Background())->value, i);
        } else {
          MUST(queue.PopWith(Background(), [&](Counted& value) { EXPECT_EQ(value.value, i); }));
        }
      }
      EXPECT_EQ(Counted::live, 0);

      MUST(queue.Push(Background(), Counted(7)));
      EXPECT_THROW((void)queue.PopWith(Background(),
                                       [](Counted&) { throw std::runtime_error("use failed"); }),
                   std::runtime_error);
      EXPECT_EQ(Counted::live, 0);
      MUST(queue.Push(Background(), Counted(8)));
      EXPECT_EQ(queue.Pop(Background())->value, 8);

      used = false;
      auto [done, cancel] = WithCancel(Background());
      cancel();
      MUST(queue.Push(Background(), Counted(9)));
      EXPECT_TRUE(Is(queue.PopWith(done, [&](Counted&) { used = true; }).error(), ErrCanceled));
      EXPECT_EQ(queue.Pop(Background())->value, 9);
      queue.Close();
      EXPECT_TRUE(
          Is(queue.PopWith(Background(), [&](Counted&) { used = true; }).error(), ErrQueueClosed));
      EXPECT_FALSE(used);
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

// A value made in its slot arrives as pushed; a build that throws leaves
// no value and no hole; a push that fails builds nothing.
TEST(SingleProducerQueue, PushBuiltMakesTheValueInItsSlot) {
  SingleProducerQueue<std::string> queue(2);
  MUST(queue.PushBuilt(Background(), [](std::string& value) {
    EXPECT_TRUE(value.empty());  // default-made
    value = "first";
  }));
  EXPECT_THROW((void)queue.PushBuilt(Background(),
                                     [](std::string& value) {
                                       value.assign(100, 'x');  // on the heap, so a leak shows
                                       throw std::runtime_error("build failed");
                                     }),
               std::runtime_error);
  EXPECT_EQ(queue.Size(), 1u);
  MUST(queue.Push(Background(), "second"));
  EXPECT_EQ(*queue.Pop(Background()), "first");
  EXPECT_EQ(*queue.Pop(Background()), "second");

  bool built = false;
  auto [done, cancel] = WithCancel(Background());
  cancel();
  EXPECT_TRUE(Is(queue.PushBuilt(done, [&](std::string&) { built = true; }).error(), ErrCanceled));
  queue.Close();
  EXPECT_TRUE(Is(queue.PushBuilt(Background(), [&](std::string&) { built = true; }).error(),
                 ErrQueueClosed));
  EXPECT_FALSE(built);
  EXPECT_TRUE(Is(queue.Pop(Background()).error(), ErrQueueClosed));
}

// A Close that lands while a push builds its value (after the wait for
// room, before the value is published) fails that push: the value it built
// is destroyed, once, and the consumer gets what was queued before, then
// "closed", never the overtaken value.
TEST(SingleProducerQueue, ACloseWhileAPushBuildsFailsItAndDestroysItsValue) {
  for (int queued : {0, 1}) {
    SCOPED_TRACE(queued);
    {
      SingleProducerQueue<Counted> queue(2);
      for (int i = 0; i < queued; ++i) MUST(queue.Push(Background(), Counted(i)));
      bool built = false;
      Result<void> pushed = queue.PushBuilt(Background(), [&](Counted& value) {
        value.value = 7;
        built = true;
        EXPECT_TRUE(queue.Close());
        EXPECT_EQ(Counted::live, queued + 1);
      });
      EXPECT_TRUE(built);
      EXPECT_TRUE(Is(pushed.error(), ErrQueueClosed));
      EXPECT_EQ(Counted::live, queued);
      EXPECT_EQ(queue.Size(), static_cast<size_t>(queued));
      for (int i = 0; i < queued; ++i) EXPECT_EQ(queue.Pop(Background())->value, i);
      EXPECT_TRUE(Is(queue.Pop(Background()).error(), ErrQueueClosed));
    }
    EXPECT_EQ(Counted::live, 0);
  }
}

// There is no unbounded queue of this kind: a capacity of 0 is refused
// before anything is made, whatever the resume level.
TEST(SingleProducerQueue, CapacityZeroIsRefused) {
  EXPECT_THROW(SingleProducerQueue<int>(0), std::invalid_argument);
  EXPECT_THROW(SingleProducerQueue<int>(0, 0), std::invalid_argument);
  EXPECT_THROW(SingleProducerQueue<Counted>(0, 5), std::invalid_argument);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(SingleProducerQueue<int>(1).Capacity(), 1u);
}

TEST(SingleProducerQueue, CloseRefusesPushesAndLeavesTheValuesToThePops) {
  SingleProducerQueue<int> queue(4);
  for (int i = 0; i < 3; ++i) MUST(queue.Push(Background(), i));
  EXPECT_FALSE(queue.IsClosed());
  EXPECT_TRUE(queue.Close());
  EXPECT_FALSE(queue.Close());
  EXPECT_TRUE(queue.IsClosed());
  EXPECT_TRUE(Is(queue.Push(Background(), 3).error(), ErrQueueClosed));
  EXPECT_EQ(queue.Size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*queue.Pop(Background()), i);
  EXPECT_TRUE(Is(queue.Pop(Background()).error(), ErrQueueClosed));
  EXPECT_TRUE(Is(queue.Pop(Background()).error(), ErrQueueClosed));
}

// Either side asleep wakes on Close: a push into a full queue fails and
// drops its value, a pop of an empty one fails.
TEST(SingleProducerQueue, CloseWakesTheSleepingSide) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "producer" : "consumer");
    SingleProducerQueue<int> queue(2);
    if (full) {
      MUST(queue.Push(Background(), 0));
      MUST(queue.Push(Background(), 1));
    }
    Error err;
    std::thread sleeper([&] {
      err = full ? queue.Push(Background(), 2).error() : queue.Pop(Background()).error();
    });
    AwaitWaiting(queue, 1);
    queue.Close();
    sleeper.join();
    EXPECT_TRUE(Is(err, ErrQueueClosed));
    EXPECT_EQ(queue.Waiting(), 0u);
    EXPECT_EQ(queue.Size(), full ? 2u : 0u);
  }
}

// The consumer is woken once per sleep: a push to a consumer known to be
// asleep must wake it every time, not just the first.
TEST(SingleProducerQueue, EachPushWakesAConsumerThatSleeps) {
  constexpr int kRounds = 50;
  SingleProducerQueue<int> queue(8);
  std::vector<int> got;
  std::thread consumer([&] {
    for (int i = 0; i < kRounds; ++i) got.push_back(*queue.Pop(Background()));
  });
  for (int i = 0; i < kRounds; ++i) {
    AwaitWaiting(queue, 1);
    MUST(queue.Push(Background(), i));
    // Waits until the value has been taken, so the next round's sleep is a
    // new one.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (queue.Size() != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "consumer never woke";
      std::this_thread::yield();
    }
  }
  consumer.join();
  std::vector<int> want(kRounds);
  for (int i = 0; i < kRounds; ++i) want[i] = i;
  EXPECT_EQ(got, want);
}

TEST(SingleProducerQueue, DoneContextStopsWaitingSidesAndComesFirst) {
  SingleProducerQueue<int> empty(1);
  SingleProducerQueue<int> full(1);
  MUST(full.Push(Background(), 0));
  auto [ctx, cancel] = WithCancel(Background());
  Error popped;
  Error pushed;
  std::thread popper([&, ctx = ctx] { popped = empty.Pop(ctx).error(); });
  std::thread pusher([&, ctx = ctx] { pushed = full.Push(ctx, 1).error(); });
  AwaitWaiting(empty, 1);
  AwaitWaiting(full, 1);
  cancel();
  popper.join();
  pusher.join();
  EXPECT_TRUE(Is(popped, ErrCanceled));
  EXPECT_TRUE(Is(pushed, ErrCanceled));
  EXPECT_EQ(full.Size(), 1u);
  EXPECT_EQ(ctx.Done().PendingCallbacks(), 0u);
  // A done context fails even a push with room and a pop with a value.
  SingleProducerQueue<int> ready(2);
  MUST(ready.Push(Background(), 1));
  EXPECT_TRUE(Is(ready.Push(ctx, 2).error(), ErrCanceled));
  EXPECT_TRUE(Is(ready.Pop(ctx).error(), ErrCanceled));
  EXPECT_EQ(ready.Size(), 1u);
  // The queue still works for a live context after a side gave up.
  MUST(empty.Push(Background(), 7));
  EXPECT_EQ(*empty.Pop(Background()), 7);
}

// Producers on several threads taking turns under a lock of their own (one
// at a time), in bursts with pauses in which the consumer falls asleep, and
// one consumer that takes every other value with PopWith, holding it in its
// slot across a yield while the producers fill the queue: every value
// arrives once, in order, unchanged while it is used, and Close after the
// last push ends the consumer once it has taken them all. A third thread
// reads the size meanwhile: with both sides moving it is still a size the
// queue had, never above the capacity.
TEST(SingleProducerQueue, OneProducerAtATimeAndOneConsumerHandOverEveryValue) {
  constexpr int kProducers = 3;
  constexpr int kValues = 60000;
  struct Case {
    size_t capacity;
    size_t resume_at;
  };
  for (const Case& c : std::initializer_list<Case>{{1, 0}, {3, 1}, {7, 3}, {63, 30}, {1000, 500}}) {
    SCOPED_TRACE(c.capacity);
    SingleProducerQueue<int> queue(c.capacity, c.resume_at);
    std::mutex producers_mu;
    int next = 0;  // guarded by producers_mu
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int burst = p;; ++burst) {
          {
            std::lock_guard lock(producers_mu);
            for (int i = 0; i < 1 + burst % 37 && next < kValues; ++i) {
              if (next % 2 == 0) {
                MUST(queue.Push(Background(), next++));
              } else {
                MUST(queue.PushBuilt(Background(), [&](int& value) { value = next++; }));
              }
            }
            if (next == kValues) return;
          }
          if (burst % 5 == 0) std::this_thread::yield();
        }
      });
    }
    int want = 0;
    int out_of_order = 0;
    int changed_in_use = 0;
    std::thread consumer([&] {
      auto take = [&](int value) {
        out_of_order += value != want;
        want = value + 1;
      };
      for (int round = 0;; ++round) {
        if (round % 2 == 0) {
          Result<int> value = queue.Pop(Background());
          if (!value.ok()) break;
          take(*value);
        } else {
          Result<void> used = queue.PopWith(Background(), [&](int& value) {
            int seen = value;
            std::this_thread::yield();  // the producers may fill every other slot meanwhile
            changed_in_use += value != seen;
            take(seen);
          });
          if (!used.ok()) break;
        }
      }
    });
    std::atomic<bool> pushed_all{false};
    size_t largest_size = 0;
    std::thread watcher([&] {
      // It gives way after each look: spinning, it would take the core from
      // the threads it watches wherever cores are fewer than threads.
      while (!pushed_all.load()) {
        largest_size = std::max(largest_size, queue.Size());
        std::this_thread::yield();
      }
    });
    for (std::thread& producer : producers) producer.join();
    pushed_all.store(true);
    watcher.join();
    queue.Close();
    consumer.join();
    EXPECT_LE(largest_size, c.capacity);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(changed_in_use, 0);
    EXPECT_EQ(want, kValues);
    EXPECT_EQ(queue.Size(), 0u);
  }
}

}  // namespace
}  // namespace base
