#include "base/sync/lean_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace base {
namespace {

// Threads that take the lock in turn, with and without waiting on it:
// every increment made under it counts, and try_lock fails only while
// another holds it.
TEST(LeanMutex, ExcludesAndCountsEveryHold) {
  struct Case {
    const char* name;
    int threads;
    int holds;
  };
  const Case cases[] = {{"one thread", 1, 10000}, {"contended", 8, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeanMutex mu;
    int64_t counter = 0;  // guarded by mu
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; t++) {
      threads.emplace_back([&] {
        for (int i = 0; i < c.holds; i++) {
          std::unique_lock lock(mu, std::defer_lock);
          if (i % 2 == 0 || !lock.try_lock()) lock.lock();
          if (inside.fetch_add(1) != 0) overlaps++;
          counter++;
          inside.fetch_sub(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t{c.threads} * c.holds);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(mu.try_lock());
    mu.unlock();
  }
}

// A holder that keeps the lock for a while: a thread asleep on it takes it
// once it is let go, and try_lock fails meanwhile.
TEST(LeanMutex, ASleeperTakesTheLockOnceLetGo) {
  LeanMutex mu;
  mu.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    std::lock_guard lock(mu);
    taken.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken.load());
  EXPECT_FALSE(mu.try_lock());
  mu.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

}  // namespace
}  // namespace base
