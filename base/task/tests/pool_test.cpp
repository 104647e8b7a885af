/*
 * Checks Pool and ParallelFor through their public calls, using signals and atomics rather than
 * sleeps to steer the threads. The Pool tests cover draining on destruction, order, a full queue,
 * closing and throwing jobs. The ParallelFor tests cover the concurrency bound, the progress
 * callback, nesting and throwing items. Tests that replace the process-wide panic hook put the
 * default back before they end.
 */
#include "base/task/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(Pool, RunsEveryJobAndItsDestructorWaitsForQueuedOnes) {
  std::atomic<int> ran = 0;
  {
    Pool pool("counter", 3);
    EXPECT_EQ(pool.Workers(), 3u);
    for (int i = 0; i < 200; ++i) MUST(pool.Submit(Background(), [&ran] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 200);
}

TEST(Pool, SingleWorkerRunsJobsInSubmissionOrder) {
  std::vector<int> order;  // touched only by the one worker until Join
  // Declared after `order`, so the pool is destroyed first and no worker can outlive the vector.
  Pool pool("ordered", 1);
  for (int i = 0; i < 50; ++i) MUST(pool.Submit(Background(), [&order, i] { order.push_back(i); }));
  pool.Join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Pool, FullQueueRefusesTryAndStopsSubmitWhenTheContextEnds) {
  Pool pool("busy", 1, 1);
  Signal started;
  Signal release;
  MUST(pool.Submit(Background(), [started, release] {
    started.Close();
    release.Wait();
  }));
  started.Wait();  // the worker is busy; the queue is empty
  // Fills the single waiting place. Without the wait above, the first job might still occupy it
  // and this call would be refused.
  MUST(pool.TrySubmit([] {}));
  EXPECT_TRUE(Is(pool.TrySubmit([] {}).error(), ErrQueueFull));

  auto [ctx, cancel] = WithCancel(Background());
  // The cancel may come before or during Submit's wait. Either way no room appears, because the
  // worker is held until `release` closes.
  std::thread canceller([cancel = cancel] { cancel(); });
  EXPECT_TRUE(Is(pool.Submit(ctx, [] {}).error(), ErrCanceled));
  canceller.join();
  // Must come before the scope ends: the pool's destructor waits for the job blocked on this
  // signal.
  release.Close();
}

// The second Close shows that closing twice is harmless.
TEST(Pool, ClosedPoolRefusesJobs) {
  Pool pool("closed", 2);
  pool.Close();
  pool.Close();
  EXPECT_TRUE(Is(pool.Submit(Background(), [] {}).error(), ErrPoolClosed));
  EXPECT_TRUE(Is(pool.TrySubmit([] {}).error(), ErrPoolClosed));
}

TEST(Pool, ThrowingJobIsReportedAndTheWorkerCarriesOn) {
  std::vector<std::string> reports;  // the hook runs on the one worker
  SetPanicHook([&reports](const Panic& panic) {
    reports.push_back(std::string(panic.task_name) + ": " + std::string(panic.message));
  });
  // A plain bool is enough, since it is read after the pool's destructor has joined the worker
  // that writes it.
  bool later_ran = false;
  {
    Pool pool("fragile", 1);
    MUST(pool.Submit(Background(), [] { throw std::runtime_error("bad job"); }));
    MUST(pool.Submit(Background(), [&later_ran] { later_ran = true; }));
  }
  SetPanicHook(nullptr);
  EXPECT_EQ(reports, std::vector<std::string>{"fragile: bad job"});
  EXPECT_TRUE(later_ran);
}

// With no worker the job would stay queued and the wait at the end would hang.
TEST(Pool, ZeroWorkersStillGetsOne) {
  Pool pool("tiny", 0);
  EXPECT_EQ(pool.Workers(), 1u);
  Signal ran;
  MUST(pool.Submit(Background(), [ran] { ran.Close(); }));
  ran.Wait();
}

}  // namespace
}  // namespace base

namespace base {
namespace pool_parallel_test {  // this file's helpers; a unity batch keeps them apart

TEST(ParallelFor, RunsEveryItemOnceWithinTheConcurrency) {
  for (size_t concurrency : {0, 1, 2, 3, 8, 40}) {
    SCOPED_TRACE(concurrency);
    Pool pool("loop", 4);
    std::vector<std::atomic<int>> runs(30);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    ParallelFor(pool, runs.size(), concurrency, [&](size_t i) {
      int now = running.fetch_add(1) + 1;
      int seen = most.load();
      // Raises `most` to `now` unless another thread already stored more. With now 3 and seen 2,
      // if another thread stores 4 first, the exchange fails, loads 4 into `seen` and the loop
      // ends.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      runs[i].fetch_add(1);
      // Gives other threads a chance to overlap with this item, so that exceeding the bound is
      // likelier to show in `most`.
      std::this_thread::yield();
      running.fetch_sub(1);
    });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
    // A concurrency of 0 is held to the same bound as 1.
    EXPECT_LE(most.load(), static_cast<int>(std::max<size_t>(concurrency, 1)));
  }
}

TEST(ParallelFor, ProgressRunsOnTheCallingThreadUntilAllItemsEnded) {
  Pool pool("loop", 3);
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> ended = 0;
  // Not atomic, because progress runs on the calling thread. The final value of 20 requires a
  // progress call after the last item has ended, whichever thread ran it.
  int last_seen = 0;
  bool on_caller = true;
  ParallelFor(
      pool, 20, 4, [&](size_t) { ended.fetch_add(1); },
      [&] {
        on_caller = on_caller && std::this_thread::get_id() == caller;
        last_seen = ended.load();
      });
  EXPECT_TRUE(on_caller);
  EXPECT_EQ(last_seen, 20);
}

TEST(ParallelFor, NestedLoopsOnABusyPoolFinish) {
  // Two workers, each outer item starts an inner loop: the inner loops'
  // helpers cannot start while the outer items hold the workers, so their
  // callers run the items themselves.
  Pool pool("nested", 2);
  std::atomic<int> inner = 0;
  ParallelFor(pool, 6, 3,
              [&](size_t) { ParallelFor(pool, 5, 3, [&](size_t) { inner.fetch_add(1); }); });
  // 6 outer items times 5 inner ones.
  EXPECT_EQ(inner.load(), 30);
}

TEST(ParallelFor, ThrowingItemIsReportedAndCountsAsEnded) {
  std::atomic<int> reports = 0;
  SetPanicHook([&reports](const Panic& panic) {
    if (panic.task_name == "parallel-for") reports.fetch_add(1);
  });
  Pool pool("throwing", 2);
  std::atomic<int> ran = 0;
  ParallelFor(pool, 8, 3, [&](size_t i) {
    ran.fetch_add(1);
    // Of the indexes 0 to 7, this throws for 1 and 5, hence two reports while all eight items are
    // counted as run.
    if (i % 4 == 1) throw std::runtime_error("item fault");
  });
  SetPanicHook({});
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(reports.load(), 2);
}

TEST(ParallelFor, SharedPoolHasAWorkerPerProcessor) {
  EXPECT_GE(ProcessorCount(), 1u);
  EXPECT_EQ(SharedPool().Workers(), ProcessorCount());
  EXPECT_EQ(&SharedPool(), &SharedPool());
}

}  // namespace pool_parallel_test
}  // namespace base
