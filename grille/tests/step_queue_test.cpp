#include "grille/step_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/queue/bounded_queue.h"
#include "base/signal/signal.h"

namespace grille {
namespace {

constexpr std::chrono::seconds kQueueWait{30};

// Waits until the queue's popping task is marked asleep; false when it
// never is. It may not have entered its wait yet: a push must wake it
// either way.
bool WaitUntilAsleep(const StepQueue<int>& queue) {
  auto deadline = std::chrono::steady_clock::now() + kQueueWait;
  while (!queue.PopperAsleep()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A task that pops `count` items into a mailbox, the way the application's
// loops empty their queues.
class Popper {
 public:
  Popper(StepQueue<int>& queue, int count, base::Context ctx = base::Background()) {
    thread_ = std::thread([&queue, count, ctx, popped = popped_, ended = ended_] {
      for (int i = 0; i < count; ++i) {
        std::optional<int> item = queue.Pop(ctx);
        if (!item) break;
        (void)popped.TryPush(*item);
      }
      ended.Close();
    });
  }
  ~Popper() { thread_.join(); }
  Popper(const Popper&) = delete;
  Popper& operator=(const Popper&) = delete;

  // The items popped, in order, once `count` of them were.
  std::vector<int> Take(int count) {
    std::vector<int> items;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), kQueueWait);
    for (int i = 0; i < count; ++i) {
      base::Result<int> item = popped_.Pop(ctx);
      if (!item.ok()) break;
      items.push_back(*item);
    }
    cancel();
    return items;
  }
  base::Signal Ended() const { return ended_; }

 private:
  base::BoundedQueue<int> popped_{10000};
  base::Signal ended_;
  std::thread thread_;
};

TEST(StepQueue, PushesWakeTheSleepingPopperOnceAndNeverAWorkingOne) {
  struct Case {
    std::string name;
    int before;        // pushed before the popper starts
    int while_asleep;  // pushed in a row once it sleeps
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pushed before it sleeps", 3, 0},
           {"pushed while it sleeps", 0, 1},
           {"many pushes, one sleep", 0, 5},
           {"queued, then pushed while it sleeps", 2, 4},
       }) {
    SCOPED_TRACE(c.name);
    StepQueue<int> queue;
    int next = 0;
    for (int i = 0; i < c.before; ++i) ASSERT_TRUE(queue.Push(next++, true, base::Background()));
    Popper popper(queue, c.before + c.while_asleep);
    std::vector<int> popped = popper.Take(c.before);
    if (c.while_asleep > 0) {
      ASSERT_TRUE(WaitUntilAsleep(queue));
      for (int i = 0; i < c.while_asleep; ++i) {
        ASSERT_TRUE(queue.Push(next++, false, base::Background()));
      }
      std::vector<int> more = popper.Take(c.while_asleep);
      popped.insert(popped.end(), more.begin(), more.end());
    }
    ASSERT_TRUE(popper.Ended().WaitFor(kQueueWait));
    std::vector<int> want;
    for (int i = 0; i < next; ++i) want.push_back(i);
    EXPECT_EQ(popped, want);
    // Nothing woke a popper that had items; pushes in a row while it slept
    // woke it once, unless it emptied the queue and slept again between
    // two of them (each wake takes one sleep).
    if (c.while_asleep == 0) {
      EXPECT_EQ(queue.PopperWakes(), 0u);
    } else {
      EXPECT_GE(queue.PopperWakes(), 1u);
      EXPECT_LE(queue.PopperWakes(), queue.PopperSleeps());
      EXPECT_LE(queue.PopperWakes(), static_cast<uint64_t>(c.while_asleep));
    }
  }
}

TEST(StepQueue, NoPushIsLostWhileThreadsRaceTheSleepingPopper) {
  constexpr int kThreads = 4, kEach = 2000;
  StepQueue<int> queue;
  Popper popper(queue, kThreads * kEach);
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        // Some go past the capacity, as pushes from a step do.
        (void)queue.Push(t * kEach + i, i % 2 == 0, base::Background());
        if (i % 64 == 0) std::this_thread::yield();  // lets the popper fall asleep
      }
    });
  }
  for (std::thread& pusher : pushers) pusher.join();
  std::vector<int> popped = popper.Take(kThreads * kEach);
  ASSERT_EQ(popped.size(), static_cast<size_t>(kThreads * kEach));
  // Each thread's items come out in the order it pushed them.
  std::vector<int> last(kThreads, -1);
  for (int item : popped) {
    int thread = item / kEach;
    EXPECT_LT(last[thread], item);
    last[thread] = item;
  }
  // One wake at most for each time it found the queue empty.
  EXPECT_LE(queue.PopperWakes(), queue.PopperSleeps());
}

TEST(StepQueue, TheContextsEndWakesTheSleepingPopper) {
  struct Case {
    std::string name;
    bool asleep_first;  // cancelled once the popper sleeps, or before it pops
  };
  for (const Case& c :
       std::initializer_list<Case>{{"while it sleeps", true}, {"before it pops", false}}) {
    SCOPED_TRACE(c.name);
    StepQueue<int> queue;
    base::CancellableContext cancellable = base::WithCancel(base::Background());
    if (!c.asleep_first) cancellable.cancel();
    Popper popper(queue, 1, cancellable.ctx);
    if (c.asleep_first) {
      ASSERT_TRUE(WaitUntilAsleep(queue));
      cancellable.cancel();
    }
    ASSERT_TRUE(popper.Ended().WaitFor(kQueueWait));
    EXPECT_TRUE(popper.Take(0).empty());
  }
}

TEST(StepQueue, AFullQueueHoldsAWaitingPushUntilAPopOrTheContextsEnd) {
  StepQueue<int> queue;
  for (int i = 0; i < static_cast<int>(kStepQueueCapacity); ++i) {
    ASSERT_TRUE(queue.Push(i, true, base::Background()));
  }
  // Outside a step a push waits for room; one on the serialised path does not.
  ASSERT_TRUE(queue.Push(-1, false, base::Background()));
  EXPECT_EQ(queue.Size(), kStepQueueCapacity + 1);

  base::CancellableContext cancellable = base::WithCancel(base::Background());
  std::atomic<bool> pushed{true};
  base::Signal returned;
  std::thread waiting([&] {
    pushed.store(queue.Push(-2, true, cancellable.ctx));
    returned.Close();
  });
  EXPECT_FALSE(returned.WaitFor(std::chrono::milliseconds(20)));
  cancellable.cancel();
  ASSERT_TRUE(returned.WaitFor(kQueueWait));
  waiting.join();
  EXPECT_FALSE(pushed.load());

  base::Signal room_pushed;
  std::thread waits_for_room([&] {
    EXPECT_TRUE(queue.Push(-3, true, base::Background()));
    room_pushed.Close();
  });
  // Two pops bring it below the capacity.
  EXPECT_EQ(queue.Pop(base::Background()), 0);
  EXPECT_EQ(queue.Pop(base::Background()), 1);
  ASSERT_TRUE(room_pushed.WaitFor(kQueueWait));
  waits_for_room.join();
  EXPECT_EQ(queue.Size(), kStepQueueCapacity);
}

}  // namespace
}  // namespace grille
