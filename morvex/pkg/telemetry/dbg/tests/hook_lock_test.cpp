#include "morvex/pkg/telemetry/dbg/hook_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace morvex::telemetry::dbg {
namespace hook_lock_test {

using namespace std::chrono_literals;

TEST(HookLock, ThreadsThatContendForItTakeTurns) {
  HookLock mx;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t counted = 0;  // guarded by mx
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mx);
        counted = counted + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counted, int64_t{kThreads} * kRounds);
  EXPECT_EQ(mx.Sleepers(), 0);
}

TEST(HookLock, TryLockFailsOnlyWhileHeld) {
  HookLock mx;
  ASSERT_TRUE(mx.try_lock());
  bool taken = true;
  std::thread([&] { taken = mx.try_lock(); }).join();
  EXPECT_FALSE(taken);
  mx.unlock();
  std::thread([&] {
    taken = mx.try_lock();
    if (taken) mx.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

// A holder that waits under the lock (as a hook does for a full outbox):
// the waiters sleep rather than spin, and each gets the lock once it is let
// go, whether the release wakes it or its nap ends first.
TEST(HookLock, WaitersSleepThroughALongHoldAndAllGetIt) {
  struct Case {
    int waiters;
    std::chrono::milliseconds hold;
  };
  for (const Case& c : {Case{1, 50ms}, Case{3, 50ms}, Case{8, 20ms}}) {
    SCOPED_TRACE(c.waiters);
    HookLock mx;
    mx.lock();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < c.waiters; ++w) {
      threads.emplace_back([&] {
        std::lock_guard lock(mx);
        done.fetch_add(1);
      });
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (mx.Sleepers() < c.waiters && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(mx.Sleepers(), c.waiters) << "waiters still spinning";
    std::this_thread::sleep_for(c.hold);
    EXPECT_EQ(done.load(), 0) << "a waiter got a held lock";
    mx.unlock();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(done.load(), c.waiters);
    EXPECT_EQ(mx.Sleepers(), 0);
    EXPECT_TRUE(mx.try_lock());
    mx.unlock();
  }
}

}  // namespace hook_lock_test
}  // namespace morvex::telemetry::dbg
