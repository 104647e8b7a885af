/*
 * Checks that RunLimited keeps to its limit, runs every job on success, stops at the first error
 * and refuses a cancelled parent. Jobs report through atomics or a mutex-guarded list, since they
 * may run on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/signal/signal.h"
#include "morvex/tools/visualizer/parallel_internal.h"

namespace morvex::tools::visualizer::internal {
namespace {

TEST(RunLimited, NeverRunsMoreThanTheLimitAtOnce) {
  std::atomic<int> running{0}, most{0};
  std::mutex mu;
  std::vector<size_t> done;  // guarded by mu
  base::Result<void> result = RunLimited(
      base::Background(), 10, 40, [&](const base::Context&, size_t job) -> base::Result<void> {
        int now = ++running;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this value is stored or another thread has stored one at least as high.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --running;
        std::lock_guard lock(mu);
        done.push_back(job);
        return base::Ok();
      });
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_LE(most.load(), 10);
  EXPECT_EQ(done.size(), 40u);
}

// The first failure cancels the group: running jobs see their context end,
// and no job starts after it.
TEST(RunLimited, TheFirstErrorCancelsTheRest) {
  std::atomic<int> started{0};
  base::Result<void> result = RunLimited(
      base::Background(), 2, 100, [&](const base::Context& ctx, size_t job) -> base::Result<void> {
        ++started;
        if (job == 0) return base::Errorf("panel %d failed", job);
        // The other worker waits for the failure to reach it.
        ctx.Done().Wait();
        return ctx.Err();
      });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "panel 0 failed");
  // Allows for jobs 0 and 1 plus one picked up before the cancellation is noticed.
  EXPECT_LE(started.load(), 3);
}

TEST(RunLimited, NoJobsAndCancelledParents) {
  EXPECT_TRUE(
      RunLimited(base::Background(), 10, 0, [](const base::Context&, size_t) -> base::Result<void> {
        // With zero jobs this must not run; calling it would turn the result into an error.
        return base::Errorf("never");
      }).ok());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  std::atomic<int> ran{0};
  EXPECT_FALSE(RunLimited(ctx, 10, 5, [&](const base::Context&, size_t) -> base::Result<void> {
                 ++ran;
                 return base::Ok();
               }).ok());
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace morvex::tools::visualizer::internal
