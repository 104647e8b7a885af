#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/signal/signal.h"
#include "base/task/task.h"
#include "base/task/thread_cache_internal.h"

namespace base::internal {
namespace {

constexpr std::chrono::seconds kWait{30};
// Long enough that a parked thread outlives a test's next step on a busy
// machine.
constexpr std::chrono::milliseconds kLongPark{30'000};

// Waits until `done` holds; a bound instead of a hang. The cache tells of
// no change but through its counts, so this looks again after a yield.
template <typename Pred>
bool Eventually(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A cache of its own for one test, kept until its threads have ended.
struct OwnCache {
  ThreadCache cache;
  OwnCache(size_t max_idle, std::chrono::milliseconds park) : cache(max_idle, park) {}
  // A thread that has just run a task may park after an EndIdle: end
  // parked ones until none is alive.
  ~OwnCache() {
    EXPECT_TRUE(Eventually([&] {
      cache.EndIdle();
      return cache.Count().alive == 0;
    }));
  }
};

std::string ThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What one task saw of its thread.
struct Seen {
  std::thread::id thread;
  std::string name;
};

// Runs a task on `cache` that records its thread, and waits for it.
Seen RunAndWait(ThreadCache& cache, const std::string& name) {
  auto seen = std::make_shared<Seen>();
  Signal done;
  cache.Run(name, [seen, done] {
    *seen = {std::this_thread::get_id(), ThreadName()};
    done.Close();
  });
  EXPECT_TRUE(done.WaitFor(kWait));
  return *seen;
}

TEST(ThreadCache, TaskAfterAnotherEndedRunsOnItsParkedThreadUnderItsOwnName) {
  OwnCache own(4, std::chrono::milliseconds(200));
  ThreadCache& cache = own.cache;
  Seen first = RunAndWait(cache, "first-task");
  ASSERT_TRUE(Eventually([&] { return cache.Count().idle == 1; }));
  Seen second = RunAndWait(cache, "a-rather-long-second-task");
  EXPECT_EQ(second.thread, first.thread);
  EXPECT_EQ(first.name, "first-task");
  EXPECT_EQ(second.name, "a-rather-long-s");
  EXPECT_EQ(cache.Count().started, 1u);
  // Nobody comes within the park: the thread ends.
  EXPECT_TRUE(Eventually([&] { return cache.Count().alive == 0; }));
  EXPECT_EQ(cache.Count().idle, 0u);
}

TEST(ThreadCache, TasksThatWaitOnEachOtherEachGetAThread) {
  constexpr int kTasks = 40;
  OwnCache own(4, kLongPark);
  ThreadCache& cache = own.cache;
  // Task i waits for task i + 1, which is started after it; the last
  // releases them all. A cache that queued tasks behind busy threads would
  // never finish this.
  std::vector<Signal> ended(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    Signal next = i + 1 < kTasks ? ended[i + 1] : Signal::Closed();
    cache.Run("chain", [next, mine = ended[i]] {
      next.Wait();
      mine.Close();
    });
  }
  EXPECT_TRUE(ended[0].WaitFor(kWait));
  EXPECT_EQ(cache.Count().started, static_cast<size_t>(kTasks));
  // Only four park; the rest end at once.
  EXPECT_TRUE(Eventually([&] { return cache.Count().alive == 4 && cache.Count().idle == 4; }));
  // Parked threads take the next tasks: no new thread for them.
  for (int i = 0; i < 3; ++i) RunAndWait(cache, "again");
  EXPECT_EQ(cache.Count().started, static_cast<size_t>(kTasks));
}

TEST(ThreadCache, ThrowingTaskIsReportedAndItsThreadServesTheNext) {
  std::mutex mu;
  std::vector<std::string> reports;
  SetPanicHook([&](const Panic& panic) {
    std::lock_guard lock(mu);
    reports.push_back(std::string(panic.task_name) + ": " + std::string(panic.message));
  });
  {
    OwnCache own(2, kLongPark);
    ThreadCache& cache = own.cache;
    cache.Run("thrower", [] { throw std::runtime_error("bad state"); });
    ASSERT_TRUE(Eventually([&] { return cache.Count().idle == 1; }));
    cache.Run("odd", [] { throw 7; });
    ASSERT_TRUE(Eventually([&] { return cache.Count().idle == 1; }));
    RunAndWait(cache, "after");
    EXPECT_EQ(cache.Count().started, 1u);
  }
  SetPanicHook(nullptr);
  std::lock_guard lock(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "thrower: bad state",
                         "odd: exception of a type not derived from std::exception",
                     }));
}

TEST(ThreadCache, WhatATaskCapturedGoesBeforeItsThreadParks) {
  OwnCache own(2, kLongPark);
  ThreadCache& cache = own.cache;
  auto owner = std::make_shared<int>(5);
  std::weak_ptr<int> watched = owner;
  cache.Run("holder", [owner = std::move(owner)] { (void)*owner; });
  ASSERT_TRUE(Eventually([&] { return cache.Count().idle == 1; }));
  EXPECT_TRUE(watched.expired());
}

// Go runs on the shared cache: a task that throws there costs nothing to
// the tasks after it.
TEST(ThreadCache, GoAfterAThrowingGoStillRuns) {
  SetPanicHook([](const Panic&) {});
  Signal thrown;
  Go("go-thrower", [thrown] {
    thrown.Close();
    throw std::logic_error("boom");
  });
  ASSERT_TRUE(thrown.WaitFor(kWait));
  Signal ran;
  Go("go-after", [ran] { ran.Close(); });
  EXPECT_TRUE(ran.WaitFor(kWait));
  SetPanicHook(nullptr);
}

}  // namespace
}  // namespace base::internal
