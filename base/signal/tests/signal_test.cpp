#include "base/signal/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::steady_clock;

// WaitAny accepts anything with a Done() signal; contexts are tested in
// base/context.
struct FakeContext {
  Signal done;
  Signal Done() const { return done; }
};

TEST(Signal, CloseIsFinalAndOnlyTheFirstCallReportsIt) {
  Signal signal;
  EXPECT_FALSE(signal.IsClosed());
  EXPECT_TRUE(signal.Close());
  EXPECT_FALSE(signal.Close());
  EXPECT_TRUE(signal.IsClosed());
}

TEST(Signal, CopiesShareOneEventAndCompareByIdentity) {
  Signal first;
  Signal copy = first;
  Signal other;
  EXPECT_EQ(first, copy);
  EXPECT_NE(first, other);
  copy.Close();
  EXPECT_TRUE(first.IsClosed());
  EXPECT_FALSE(other.IsClosed());
}

TEST(Signal, ClosedIsOneSharedPreClosedInstance) {
  EXPECT_TRUE(Signal::Closed().IsClosed());
  EXPECT_EQ(Signal::Closed(), Signal::Closed());
  EXPECT_FALSE(Signal::Closed().Close());
}

TEST(Signal, ConcurrentClosersSeeExactlyOneWinner) {
  Signal signal;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (signal.Close()) winners.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(Signal, WaitReturnsInEveryWaiterOnceClosedAndSeesPriorWrites) {
  Signal signal;
  int payload = 0;  // written before Close, read after the wait
  std::vector<int> seen(4, -1);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < seen.size(); ++i) {
    waiters.emplace_back([&, i] {
      signal.Wait();
      seen[i] = payload;
    });
  }
  payload = 42;
  signal.Close();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(seen, std::vector<int>(4, 42));
}

TEST(Signal, TimedWaitsReportWhetherTheSignalClosed) {
  Signal open;
  EXPECT_FALSE(open.WaitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(open.WaitFor(std::chrono::nanoseconds(-5)));
  EXPECT_FALSE(open.WaitUntil(steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_TRUE(Signal::Closed().WaitFor(std::chrono::hours(1)));
  EXPECT_TRUE(Signal::Closed().WaitFor(std::chrono::nanoseconds::max()));
  EXPECT_TRUE(Signal::Closed().WaitUntil(kNoDeadline));

  Signal later;
  std::thread closer([later] { later.Close(); });
  EXPECT_TRUE(later.WaitFor(std::chrono::nanoseconds::max()));
  closer.join();
}

TEST(Signal, CallbacksRunOnceInOrderOnClose) {
  Signal signal;
  std::vector<int> calls;
  Subscription first = signal.OnClose([&] { calls.push_back(1); });
  Subscription second = signal.OnClose([&] { calls.push_back(2); });
  EXPECT_EQ(signal.PendingCallbacks(), 2u);
  EXPECT_TRUE(calls.empty());
  signal.Close();
  signal.Close();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(signal.PendingCallbacks(), 0u);
  // Too late to remove: both ran.
  EXPECT_FALSE(first.Cancel());
  EXPECT_FALSE(second.Cancel());
}

TEST(Signal, CallbackAddedAfterCloseRunsAtOnce) {
  bool ran = false;
  Subscription subscription = Signal::Closed().OnClose([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(subscription.Cancel());
}

TEST(Signal, CancelledCallbackNeverRunsAndIsReleased) {
  Signal signal;
  auto owner = std::make_shared<int>(0);
  bool ran = false;
  Subscription subscription = signal.OnClose([&ran, owner] { ran = true; });
  EXPECT_EQ(owner.use_count(), 2);
  EXPECT_TRUE(subscription.Cancel());
  EXPECT_FALSE(subscription.Cancel());
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_EQ(signal.PendingCallbacks(), 0u);
  signal.Close();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Subscription().Cancel());
}

TEST(Signal, CallbacksMayUseSignalsWithoutDeadlock) {
  Signal first;
  Signal second;
  bool nested_ran = false;
  first.OnClose([&] {
    // The closing thread holds no lock while callbacks run.
    EXPECT_TRUE(first.IsClosed());
    first.OnClose([&] { nested_ran = true; });
    second.Close();
  });
  second.OnClose([&] { EXPECT_FALSE(first.Close()); });
  first.Close();
  EXPECT_TRUE(nested_ran);
  EXPECT_TRUE(second.IsClosed());
}

TEST(Signal, SubscriptionOutlivingItsSignalIsHarmless) {
  Subscription subscription;
  {
    Signal signal;
    subscription = signal.OnClose([] {});
  }
  EXPECT_FALSE(subscription.Cancel());
}

TEST(WaitAny, ReportsWhatAlreadyHoldsByPriority) {
  Signal open;
  Signal closed_a;
  Signal closed_b;
  closed_a.Close();
  closed_b.Close();
  FakeContext live;
  FakeContext cancelled{Signal::Closed()};
  auto past = steady_clock::now() - std::chrono::seconds(1);

  struct Case {
    const char* name;
    const FakeContext& ctx;
    steady_clock::time_point deadline;
    std::vector<Signal> signals;
    WaitResult want;
  };
  const Case cases[] = {
      {"first closed by index",
       live,
       kNoDeadline,
       {open, closed_b, closed_a},
       {WaitReason::kSignal, 1}},
      {"context beats signals", cancelled, kNoDeadline, {closed_a}, {WaitReason::kContextDone, 0}},
      {"signal beats a passed deadline", live, past, {open, closed_a}, {WaitReason::kSignal, 1}},
      {"passed deadline", live, past, {open}, {WaitReason::kDeadline, 0}},
      {"no signals, passed deadline", live, past, {}, {WaitReason::kDeadline, 0}},
      {"no signals, context done", cancelled, kNoDeadline, {}, {WaitReason::kContextDone, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitAny(c.ctx, c.deadline, c.signals), c.want);
  }
}

TEST(WaitAny, WakesWhenASignalClosesAndUnsubscribes) {
  FakeContext ctx;
  Signal first;
  Signal second;
  std::thread closer([second] { second.Close(); });
  WaitResult result = WaitAny(ctx, kNoDeadline, {first, second});
  closer.join();
  EXPECT_EQ(result, (WaitResult{WaitReason::kSignal, 1}));
  EXPECT_EQ(first.PendingCallbacks(), 0u);
  EXPECT_EQ(ctx.done.PendingCallbacks(), 0u);
}

TEST(WaitAny, WakesWhenTheContextIsDone) {
  FakeContext ctx;
  Signal never;
  std::thread canceller([done = ctx.done] { done.Close(); });
  WaitResult result = WaitAny(ctx, kNoDeadline, {never});
  canceller.join();
  EXPECT_EQ(result.reason, WaitReason::kContextDone);
  EXPECT_EQ(never.PendingCallbacks(), 0u);
}

TEST(WaitAny, ReturnsAtTheDeadlineWhenNothingCloses) {
  FakeContext ctx;
  Signal never;
  auto deadline = steady_clock::now() + std::chrono::milliseconds(5);
  EXPECT_EQ(WaitAny(ctx, deadline, {never}).reason, WaitReason::kDeadline);
  EXPECT_GE(steady_clock::now(), deadline);
  EXPECT_EQ(never.PendingCallbacks(), 0u);
}

}  // namespace
}  // namespace base
