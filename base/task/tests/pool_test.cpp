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
  MUST(pool.TrySubmit([] {}));
  EXPECT_TRUE(Is(pool.TrySubmit([] {}).error(), ErrQueueFull));

  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([cancel = cancel] { cancel(); });
  EXPECT_TRUE(Is(pool.Submit(ctx, [] {}).error(), ErrCanceled));
  canceller.join();
  release.Close();
}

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

TEST(Pool, ZeroWorkersStillGetsOne) {
  Pool pool("tiny", 0);
  EXPECT_EQ(pool.Workers(), 1u);
  Signal ran;
  MUST(pool.Submit(Background(), [ran] { ran.Close(); }));
  ran.Wait();
}

}  // namespace
}  // namespace base
