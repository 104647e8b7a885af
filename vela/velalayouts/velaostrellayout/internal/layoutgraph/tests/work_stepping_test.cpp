/*
 * Tests how work is counted and how cancellation is noticed along the way. Steppers count or
 * refuse single steps, ContextPoll looks at a cancellable context once per 32 items, and
 * BatchedSteps gathers units that reach a work guard on flush but go straight to another kind of
 * stepper. The stepper defined here counts its calls and can refuse, which shows exactly when a
 * step arrives.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"

#include <gtest/gtest.h>

#include <vector>

namespace vela::layoutgraph {
namespace {

// Records every Step; fails from the given count on.
class CountingStepper final : public WorkStepper {
 public:
  explicit CountingStepper(int fail_at = -1) : fail_at_(fail_at) {}
  base::Result<void> Step() override {
    ++steps;
    // The count goes up before the test, so with fail_at 3 the third call fails and steps reads 3.
    // A negative value turns refusal off.
    if (fail_at_ >= 0 && steps >= fail_at_) return base::Error::New("stepper refused");
    return base::Ok();
  }
  base::Result<void> Finish() override { return base::Ok(); }
  int steps = 0;

 private:
  int fail_at_;
};

TEST(WorkStepping, UnboundedAndCounters) {
  EXPECT_TRUE(Unbounded().Step().ok());
  EXPECT_TRUE(Unbounded().Finish().ok());
  UnitCounter counter;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(counter.Step().ok());
  EXPECT_EQ(counter.Count(), 5);
}

TEST(WorkStepping, PollTestsEveryThirtySecondItem) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ContextPoll poll(ctx);
  EXPECT_TRUE(poll.Check().ok());
  cancel();
  std::vector<int> failed;
  for (int i = 1; i <= 70; ++i) {
    if (!poll.Err().ok()) failed.push_back(i);
  }
  // Items 33 to 63 pass although the context is already cancelled, because Err tests it at
  // multiples of 32.
  EXPECT_EQ(failed, (std::vector<int>{32, 64}));
  EXPECT_FALSE(poll.Check().ok());
  EXPECT_EQ(poll.Check().error().Message(), "context canceled");  // unwrapped
}

TEST(WorkStepping, PollSkips) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ContextPoll poll(ctx);
  cancel();
  // Zero and negative skips neither move the counter nor test the context, which is cancelled by
  // now.
  EXPECT_TRUE(poll.Skip(0).ok());
  EXPECT_TRUE(poll.Skip(-5).ok());
  EXPECT_EQ(poll.Counter(), 0u);
  EXPECT_FALSE(poll.Skip(32).ok());  // always tests
  ContextPoll from30(ctx);
  EXPECT_TRUE(from30.Skip(30).ok());
  EXPECT_TRUE(from30.Skip(1).ok());
  EXPECT_FALSE(from30.Skip(1).ok());  // reaches 32
  ContextPoll other(ctx);
  EXPECT_TRUE(other.Skip(30).ok());
  EXPECT_FALSE(other.Skip(2).ok());
  // A context that can never be done is asked at every item.
  ContextPoll never(base::Background());
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(never.Err().ok());
  EXPECT_EQ(never.Counter(), 0u);
}

TEST(WorkStepping, BatchOverAGuardChargesOnce) {
  base::Context ctx = base::Background();
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Commit", 10);
  BatchedSteps batch(&guard);
  ASSERT_TRUE(batch.Add(5).ok());
  EXPECT_EQ(guard.Used(), 0);
  EXPECT_EQ(batch.Pending(), 5);
  ASSERT_TRUE(batch.FlushWith(base::Ok()).ok());
  EXPECT_EQ(guard.Used(), 5);
  EXPECT_EQ(batch.Pending(), 0);
  // Over the limit: the budget error wins over the pass's own.
  ASSERT_TRUE(batch.Add(20).ok());
  base::Result<void> flushed = batch.FlushWith(base::Error::New("pass failed"));
  EXPECT_EQ(flushed.error().Message(), "OSTREL Commit work exceeds limit 10");
  // Nothing pending: the pass's error comes back.
  EXPECT_EQ(batch.FlushWith(base::Error::New("pass failed")).error().Message(), "pass failed");
}

TEST(WorkStepping, BatchOverAnotherStepperStepsAtOnce) {
  CountingStepper stepper;
  BatchedSteps batch(&stepper);
  ASSERT_TRUE(batch.Add(5).ok());
  EXPECT_EQ(stepper.steps, 5);
  EXPECT_TRUE(batch.Add(0).ok());
  EXPECT_TRUE(batch.Add(-3).ok());
  EXPECT_EQ(stepper.steps, 5);
  EXPECT_EQ(batch.FlushWith(base::Error::New("own")).error().Message(), "own");
  CountingStepper refusing(3);
  BatchedSteps limited(&refusing);
  // Add stops at the first refusal, so seven of the ten steps are not made.
  EXPECT_EQ(limited.Add(10).error().Message(), "stepper refused");
  EXPECT_EQ(refusing.steps, 3);
}

}  // namespace
}  // namespace vela::layoutgraph
