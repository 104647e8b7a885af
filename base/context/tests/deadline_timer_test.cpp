#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/context/deadline_timer_internal.h"
#include "base/signal/signal.h"

namespace base::internal {
namespace {

using Clock = DeadlineTimer::Clock;

// Keeps the timer thread inside a callback until released, so that the test
// can arrange entries without racing it.
struct Blocker {
  Signal entered;
  Signal release;
  void Block(DeadlineTimer& timer) {
    timer.Schedule(Clock::now(), [this] {
      entered.Close();
      release.Wait();
    });
    entered.Wait();
  }
};

// A thread still making and cancelling deadlines while the process exits
// must find the shared timer whole (under the sanitizers a destroyed one is a
// use after free).
TEST(DeadlineTimerDeathTest, SharedTimerOutlivesExitWhileDetachedThreadsUseIt) {
  // A fresh process, not a fork, so the exit is this test's alone: a fork
  // would also run the exit work of what earlier tests left behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Signal started;
        std::thread([&started] {
          for (int i = 0;; ++i) {
            auto [ctx, cancel] = WithTimeout(Background(), std::chrono::hours(1));
            cancel();
            if (i == 100) started.Close();
          }
        }).detach();
        started.Wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DeadlineTimer, RunsCallbacksInTimeOrderNotSchedulingOrder) {
  DeadlineTimer timer;
  Blocker blocker;
  blocker.Block(timer);
  std::vector<int> order;  // written by the timer thread only; read after `last`
  Signal last;
  Clock::time_point now = Clock::now();
  timer.Schedule(now + std::chrono::microseconds(30), [&] {
    order.push_back(3);
    last.Close();
  });
  timer.Schedule(now + std::chrono::microseconds(20), [&] { order.push_back(2); });
  timer.Schedule(now - std::chrono::seconds(1), [&] { order.push_back(1); });
  blocker.release.Close();
  last.Wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(timer.Pending(), 0u);
}

// The thread sleeps until its earliest entry and is woken only for an
// earlier one: an entry made while it sleeps for a far one, after that far
// one was cancelled, or after the map emptied, still runs in time.
TEST(DeadlineTimer, EarlierEntryWakesTheSleepingThread) {
  DeadlineTimer timer;
  Signal near_ran;
  DeadlineTimer::Handle far = timer.Schedule(Clock::now() + std::chrono::hours(1), [] {});
  timer.Schedule(Clock::now() + std::chrono::hours(2), [] {});  // later: no wake-up
  EXPECT_TRUE(timer.Cancel(far));
  timer.Schedule(Clock::now() + std::chrono::milliseconds(1), [near_ran] { near_ran.Close(); });
  near_ran.Wait();
  // Made and cancelled per call, as a call's deadline is.
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(timer.Cancel(timer.Schedule(Clock::now() + std::chrono::hours(1), [] {})));
  }
  Signal next_ran;
  timer.Schedule(Clock::now(), [next_ran] { next_ran.Close(); });
  next_ran.Wait();
  EXPECT_EQ(timer.Pending(), 1u);  // the two-hour entry
}

TEST(DeadlineTimer, CancelledCallbackNeverRuns) {
  DeadlineTimer timer;
  Blocker blocker;
  blocker.Block(timer);
  Signal cancelled_ran;
  Signal later_ran;
  Clock::time_point now = Clock::now();
  DeadlineTimer::Handle cancelled = timer.Schedule(now, [cancelled_ran] { cancelled_ran.Close(); });
  timer.Schedule(now + std::chrono::microseconds(1), [later_ran] { later_ran.Close(); });
  EXPECT_TRUE(timer.Cancel(cancelled));
  EXPECT_FALSE(timer.Cancel(cancelled));
  blocker.release.Close();
  later_ran.Wait();  // the timer has passed the cancelled entry's time
  EXPECT_FALSE(cancelled_ran.IsClosed());
}

TEST(DeadlineTimer, DestroyingTheTimerDropsWhatIsStillScheduled) {
  Signal ran;
  {
    DeadlineTimer timer;
    timer.Schedule(Clock::now() + std::chrono::hours(1), [ran] { ran.Close(); });
    EXPECT_EQ(timer.Pending(), 1u);
  }
  EXPECT_FALSE(ran.IsClosed());
}

}  // namespace
}  // namespace base::internal
