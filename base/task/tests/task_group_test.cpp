/*
 * Checks that WaitGroup releases its waiters at zero and that TaskGroup joins its tasks, keeps the
 * first error and passes cancellation on. Several tests block a task on the group's context, so a
 * cancellation that failed to arrive would show as a hang rather than a failed expectation.
 */
#include "base/task/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

const Error ErrFetch = Error::New("fetch failed");

TEST(WaitGroup, WaitReturnsWhenEveryAddedPieceIsDone) {
  WaitGroup group;
  group.Wait();  // nothing added: at once
  std::atomic<int> finished = 0;
  // Added before the threads start; otherwise Wait could find a count of zero and return early.
  group.Add(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      finished.fetch_add(1);
      group.Done();
    });
  }
  group.Wait();
  EXPECT_EQ(finished.load(), 3);
  for (std::thread& thread : threads) thread.join();

  // Reusable once back at zero.
  group.Add();
  std::thread last([&] { group.Done(); });
  EXPECT_TRUE(group.Wait(Background()).ok());
  last.join();
}

TEST(WaitGroup, WaitWithAContextGivesUpWhenItEnds) {
  WaitGroup group;
  group.Add();
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([cancel = cancel] { cancel(); });
  Result<void> waited = group.Wait(ctx);
  canceller.join();
  EXPECT_TRUE(Is(waited.error(), ErrCanceled));
  // Brings the count back to zero, without which the group's destructor would wait forever.
  group.Done();
}

TEST(WaitGroupDeathTest, NegativeCountAborts) {
  // The threadsafe style re-executes the test binary for the death test, instead of continuing in
  // a forked copy of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WaitGroup group;
        group.Done();
      },
      "negative count");
}

TEST(TaskGroup, WaitsForEveryTaskIncludingOnesStartedByTasks) {
  TaskGroup group;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 4; ++i) {
    group.Go("worker", [&] {
      ran.fetch_add(1);
      group.Go("nested", [&] { ran.fetch_add(1); });
    });
  }
  EXPECT_TRUE(group.Wait().ok());
  // Four workers plus one nested task from each.
  EXPECT_EQ(ran.load(), 8);
  EXPECT_TRUE(Is(group.GroupContext().Err(), ErrCanceled));  // ended by Wait
}

TEST(TaskGroup, FirstFailureIsReturnedAndCancelsTheOthers) {
  auto [parent, cancel_parent] = WithCancel(Background());
  TaskGroup group(parent);
  Result<void> waiter_saw = Ok();
  group.Go("waiter", [&]() -> Result<void> {
    // Ends only through the group's context.
    group.GroupContext().Done().Wait();
    // Written by the task's thread and read after Wait has joined it, so it needs no lock.
    waiter_saw = group.GroupContext().Err();
    return Ok();
  });
  group.Go("failer", []() -> Result<void> { return ErrFetch; });
  Result<void> result = group.Wait();
  EXPECT_TRUE(Is(result.error(), ErrFetch));
  // Err reports the plain cancellation, while Cause carries the error that led to it.
  EXPECT_TRUE(Is(waiter_saw.error(), ErrCanceled));
  EXPECT_TRUE(Is(Cause(group.GroupContext()), ErrFetch));
  // Cancellation travels from parent to group, not back up.
  EXPECT_FALSE(parent.Err());
  cancel_parent();
}

TEST(TaskGroup, PanickingTaskBecomesTheGroupError) {
  // Silences the default report on stderr; the panic still becomes the group's error.
  SetPanicHook([](const Panic&) {});
  TaskGroup group;
  group.Go("thrower", [] { throw std::runtime_error("boom"); });
  Result<void> result = group.Wait();
  SetPanicHook(nullptr);
  EXPECT_TRUE(Is(result.error(), ErrPanic));
  EXPECT_EQ(result.error().Message(), "panic in task thrower: boom");
}

TEST(TaskGroup, ParentCancellationReachesTheTasks) {
  auto [parent, cancel_parent] = WithCancel(Background());
  TaskGroup group(parent);
  // The sleep is far longer than the test should take, so returning promptly with ErrCanceled
  // shows that the parent's cancellation ended it.
  group.Go("sleeper",
           [&]() -> Result<void> { return SleepFor(group.GroupContext(), std::chrono::hours(1)); });
  cancel_parent();
  EXPECT_TRUE(Is(group.Wait().error(), ErrCanceled));
}

}  // namespace
}  // namespace base
