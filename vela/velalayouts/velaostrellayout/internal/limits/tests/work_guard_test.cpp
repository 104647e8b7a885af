/*
 * Fixes the behaviour of the work budget: which counts are accepted, what Used reads after a
 * refusal, and at which units the context is polled. Polls are observed in two ways, through the
 * Polls counter on a live context and through the error a cancelled one returns. Contexts are
 * cancelled only after the guard exists, except where creation itself is meant to fail, since New
 * polls once.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace vela::limits {
namespace {

std::string WorkGuardText(const base::Result<void>& r) { return r.ok() ? "" : r.error().Message(); }

WorkGuard MustGuard(const base::Context& ctx, std::string_view location, int64_t limit) {
  // A failure is reported through EXPECT because ASSERT returns without a value and cannot be used
  // in a function that has a result.
  base::Result<WorkGuard> guard = WorkGuard::New(&ctx, location, limit);
  EXPECT_TRUE(guard.ok()) << guard.error().Message();
  return *guard;
}

TEST(WorkGuard, RefusedArguments) {
  base::Context ctx = base::Background();
  EXPECT_EQ(WorkGuard::New(nullptr, "Clone", 5).error().Message(),
            "OSTREL Clone requires a context");
  EXPECT_EQ(WorkGuard::New(&ctx, "Clone", -1).error().Message(),
            "OSTREL Clone work limit must not be negative");
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  base::Result<WorkGuard> late = WorkGuard::New(&cancelled, "LocalOptimize", 5);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Message(), "LocalOptimize: context canceled");
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled));
}

TEST(WorkGuard, InitThatFailsLeavesAZeroGuard) {
  base::Context ctx = base::Background();
  WorkGuard guard = MustGuard(ctx, "Walk", 100);
  ASSERT_TRUE(guard.Add(7).ok());
  // The refused limit wipes the earlier 7 units and the location as well, not only the limit.
  EXPECT_FALSE(guard.Init(&ctx, "Walk", -3).ok());
  EXPECT_EQ(guard.Used(), 0);
  EXPECT_EQ(guard.Limit(), 0);
  EXPECT_EQ(guard.Location(), "");
  EXPECT_FALSE(guard.Step().ok());  // a zero guard accepts nothing
}

TEST(WorkGuard, StepsUpToTheLimitInclusive) {
  base::Context ctx = base::Background();
  WorkGuard zero = MustGuard(ctx, "X", 0);
  // The first unit already passes a limit of 0, while a charge of nothing is within it.
  EXPECT_EQ(WorkGuardText(zero.Step()), "OSTREL X work exceeds limit 0");
  WorkGuard fresh_zero = MustGuard(ctx, "X", 0);
  EXPECT_TRUE(fresh_zero.Add(0).ok());

  WorkGuard guard = MustGuard(ctx, "X", 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(guard.Step().ok()) << i;
  EXPECT_EQ(WorkGuardText(guard.Step()), "OSTREL X work exceeds limit 5");
  EXPECT_EQ(WorkGuardText(guard.Step()), "OSTREL X work exceeds limit 5");
  // Each refused Step still counts: five accepted and two refused make 7, so after the raise the
  // next one is 8.
  EXPECT_EQ(guard.Used(), 7);
  guard.SetLimit(100);  // raised: the count is kept and work goes on
  EXPECT_TRUE(guard.Step().ok());
  EXPECT_EQ(guard.Used(), 8);
}

TEST(WorkGuard, AddChecksAndSaturates) {
  base::Context ctx = base::Background();
  WorkGuard guard = MustGuard(ctx, "X", 5);
  ASSERT_TRUE(guard.Add(2).ok());
  EXPECT_EQ(WorkGuardText(guard.Add(10)), "OSTREL X work exceeds limit 5");
  // 2 + 10 passes 5, so the count stops at limit + 1 = 6 instead of 12.
  EXPECT_EQ(guard.Used(), 6);
  EXPECT_EQ(WorkGuardText(guard.Add(0)), "OSTREL X work exceeds limit 5");  // stays exhausted
  // The sign is tested before anything changes.
  EXPECT_EQ(WorkGuardText(guard.Add(-1)), "OSTREL X work charge must not be negative");
  EXPECT_EQ(guard.Used(), 6);

  WorkGuard exact = MustGuard(ctx, "X", 5);
  EXPECT_TRUE(exact.Add(5).ok());
  EXPECT_FALSE(exact.Step().ok());
}

TEST(WorkGuard, LargestLimitSaturatesWithoutWrapping) {
  base::Context ctx = base::Background();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  WorkGuard guard = MustGuard(ctx, "X", 10);
  guard.SetLimit(kMax);
  ASSERT_TRUE(guard.Add(kMax - 1).ok());
  // kMax - 1 + 5 does not fit in int64_t; with no room for limit + 1 the count stops at kMax, and
  // under this limit that value means exhausted.
  EXPECT_EQ(WorkGuardText(guard.Add(5)), "OSTREL X work exceeds limit 9223372036854775807");
  EXPECT_EQ(guard.Used(), kMax);
  // A wrapped count would read as negative and accept work again.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(guard.Step().ok()) << i;
  EXPECT_EQ(guard.Used(), kMax);
  EXPECT_FALSE(guard.Add(1).ok());
}

// The units at which Steps polled the context.
std::vector<int64_t> PolledAt(WorkGuard& guard, int64_t steps) {
  std::vector<int64_t> polled;
  for (int64_t i = 1; i <= steps; ++i) {
    // A poll that finds the context live returns the same ok as the fast path, so only the counter
    // reveals it.
    int64_t before = guard.Polls();
    EXPECT_TRUE(guard.Step().ok());
    if (guard.Polls() != before) polled.push_back(guard.Used());
  }
  return polled;
}

TEST(WorkGuard, PollsEverySixtyFourUnitsWhenNothingCanEnd) {
  base::Context background = base::Background();
  WorkGuard never = MustGuard(background, "X", 1 << 20);
  EXPECT_EQ(never.Polls(), 1);  // at creation
  EXPECT_EQ(PolledAt(never, 200), (std::vector<int64_t>{64, 128, 192}));
  auto [ctx, cancel] = base::WithCancel(background);
  WorkGuard cancellable = MustGuard(ctx, "X", 1 << 20);
  EXPECT_EQ(PolledAt(cancellable, 2100), (std::vector<int64_t>{1024, 2048}));
  cancel();
}

// FastSteps counts exactly the Steps that neither poll nor fail: a guard
// driven by AddFastSteps where it allows and Step elsewhere polls and
// fails where one driven by Step alone does.
TEST(WorkGuard, FastStepsAreTheStepsBeforeThePollOrTheLimit) {
  base::Context background = base::Background();
  auto [cancellable_ctx, cancel] = base::WithCancel(background);
  struct Case {
    const char* name;
    base::Context ctx;
    int64_t limit;
  };
  std::vector<Case> cases = {{"never done, far limit", background, 1 << 20},
                             {"never done, limit 100", background, 100},
                             {"cancellable, limit 3000", cancellable_ctx, 3000},
                             {"limit 0", background, 0}};
  for (const Case& c : cases) {
    // Two guards with equal settings: one takes single Steps, the other batches, and their events
    // are compared by count.
    WorkGuard stepped = MustGuard(c.ctx, "X", c.limit);
    WorkGuard batched = MustGuard(c.ctx, "X", c.limit);
    std::vector<int64_t> stepped_polls, batched_polls, stepped_fails, batched_fails;
    for (int64_t round = 0; round < 4000; ++round) {
      int64_t before = stepped.Polls();
      // Refused Steps still advance the count, so 4000 rounds bring Used to 4000 even when the
      // limit is 100.
      if (!stepped.Step().ok()) stepped_fails.push_back(stepped.Used());
      if (stepped.Polls() != before) stepped_polls.push_back(stepped.Used());
    }
    // The cap on rounds ends the loop should the count stop moving.
    for (int64_t round = 0; batched.Used() < 4000 && round < 8000; ++round) {
      int64_t fast = batched.FastSteps();
      // Each fast step ahead, taken one by one, would neither poll nor fail.
      if (fast > 0) {
        // Batch sizes run through 1 to 7, so batches end at varying distances from a poll or the
        // limit.
        int64_t take = std::min<int64_t>(fast, 1 + round % 7);
        take = std::min(take, 4000 - batched.Used());
        int64_t before = batched.Polls();
        batched.AddFastSteps(take);
        EXPECT_EQ(batched.Polls(), before) << c.name;
        continue;
      }
      // At 63, FastSteps is 0 under a stride of 64, and only Step can make the count land on 64
      // and poll.
      int64_t before = batched.Polls();
      if (!batched.Step().ok()) batched_fails.push_back(batched.Used());
      if (batched.Polls() != before) batched_polls.push_back(batched.Used());
      if (batched_fails.size() > 4000) break;
    }
    EXPECT_EQ(batched_polls, stepped_polls) << c.name;
    // Past the limit the count saturates: the first refusal is at the same
    // count.
    ASSERT_EQ(batched_fails.empty(), stepped_fails.empty()) << c.name;
    if (!stepped_fails.empty()) {
      EXPECT_EQ(batched_fails.front(), stepped_fails.front()) << c.name;
    }
  }
  cancel();
  WorkGuard done = MustGuard(background, "X", 10);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(done.Step().ok());
  // At the limit the next Step would fail, so no fast step is left.
  EXPECT_EQ(done.FastSteps(), 0);
}

TEST(WorkGuard, PollingStrideFollowsTheContext) {
  base::Context background = base::Background();
  WorkGuard never = MustGuard(background, "X", 10);
  EXPECT_EQ(never.PollingStride(), 64);
  auto [ctx, cancel] = base::WithCancel(background);
  WorkGuard cancellable = MustGuard(ctx, "X", 10);
  EXPECT_EQ(cancellable.PollingStride(), 1024);

  // A cancellable context is polled at 1024 and 2048.
  base::Result<WorkGuard> guard = WorkGuard::New(&ctx, "Poll", 1 << 20);
  ASSERT_TRUE(guard.ok());
  cancel();
  std::vector<int64_t> failed;
  for (int64_t i = 1; i <= 2100; ++i) {
    if (!guard->Step().ok()) failed.push_back(i);
  }
  // A failed poll neither stops nor rolls back the count, so the second one still falls on 2048.
  EXPECT_EQ(failed, (std::vector<int64_t>{1024, 2048}));
  // Check and Finish ask the context at any count, 2100 being no multiple of 1024.
  EXPECT_EQ(WorkGuardText(guard->Check()), "Poll: context canceled");
  EXPECT_EQ(WorkGuardText(guard->Finish()), "Poll: context canceled");
}

// Add polls when its count lands on or crosses a multiple of the stride.
TEST(WorkGuard, AddPollsAtCrossedBoundaries) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  struct Case {
    int64_t before, add;
    bool polls;
  };
  // With a stride of 1024: 1000 + 30 = 1030 crosses 1024, 1025 + 1000 = 2025 stays below 2048, and
  // 1025 + 1023 lands on it. A charge of 0 polls only where the count itself is a multiple, as at
  // 0.
  for (const Case& c : std::initializer_list<Case>{{0, 0, true},
                                                   {0, 1023, false},
                                                   {0, 1024, true},
                                                   {1000, 30, true},
                                                   {1025, 1000, false},
                                                   {1025, 1023, true},
                                                   {5, 0, false}}) {
    SCOPED_TRACE(testing::Message() << c.before << "+" << c.add);
    auto [child, cancel_child] = base::WithCancel(ctx);
    base::Result<WorkGuard> guard = WorkGuard::New(&child, "G", 1 << 20);
    ASSERT_TRUE(guard.ok());
    if (c.before > 0) {
      // Charged while the child context is live, so a poll at this point passes.
      ASSERT_TRUE(guard->Add(c.before).ok());
    }
    cancel_child();
    // The context is cancelled by now, so an error stands for a poll.
    EXPECT_EQ(!guard->Add(c.add).ok(), c.polls);
  }
  cancel();
}

TEST(WorkGuard, OverLimitChargePollsFirstWhenItCrossesAStride) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Result<WorkGuard> guard = WorkGuard::New(&ctx, "G", 2000);
  ASSERT_TRUE(guard.ok());
  cancel();
  // 0 and 2000 lie in different strides: the context error wins.
  EXPECT_EQ(WorkGuardText(guard->Add(5000)), "G: context canceled");
  // The count is saturated to limit + 1 before the poll, so it reads 2001 though the error is the
  // context's.
  EXPECT_EQ(guard->Used(), 2001);
}

TEST(WorkGuard, IsAWorkStepper) {
  base::Context ctx = base::Background();
  WorkGuard guard = MustGuard(ctx, "X", 1);
  WorkStepper& stepper = guard;
  EXPECT_TRUE(stepper.Step().ok());
  EXPECT_FALSE(stepper.Step().ok());
  // Finish looks at the context alone, so a guard past its limit still finishes ok.
  EXPECT_TRUE(stepper.Finish().ok());
}

}  // namespace
}  // namespace vela::limits
