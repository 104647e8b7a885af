#include "morvex/pkg/helpers/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/signal/signal.h"

namespace morvex::helpers {
namespace {

using std::chrono::milliseconds;

// Collects the groups a batch hands over; `done` closes once `expected`
// items have arrived.
struct Sink {
  explicit Sink(size_t expected) : expected(expected) {}
  void Flush(std::vector<int> group) {
    std::lock_guard lock(mu);
    groups.push_back(std::move(group));
    size_t total = 0;
    for (const auto& g : groups) total += g.size();
    if (total >= expected) done.Close();
  }
  size_t expected;
  std::mutex mu;
  std::vector<std::vector<int>> groups;
  base::Signal done;
};

TEST(Batch, FullGroupIsHandedOverOnTheAddingThread) {
  auto sink = std::make_shared<Sink>(3);
  // A window far longer than the test: only the size can hand over.
  Batch<int> batch(std::chrono::hours(1), 3, [sink](std::vector<int> g) { sink->Flush(g); });
  batch.Add(1);
  batch.Add(2);
  EXPECT_FALSE(sink->done.IsClosed());
  batch.Add(3);
  ASSERT_TRUE(sink->done.IsClosed());  // synchronously, on this thread
  std::lock_guard lock(sink->mu);
  EXPECT_EQ(sink->groups, (std::vector<std::vector<int>>{{1, 2, 3}}));
}

TEST(Batch, WindowHandsOverEverythingThatArrivedMeanwhile) {
  auto sink = std::make_shared<Sink>(3);
  // The window starts with the first item; three adds in a row take far
  // less than the window.
  Batch<int> batch(milliseconds(100), 0, [sink](std::vector<int> g) { sink->Flush(g); });
  batch.Add(1);
  batch.Add(2);
  batch.Add(3);
  sink->done.Wait();
  std::lock_guard lock(sink->mu);
  ASSERT_EQ(sink->groups.size(), 1u);
  EXPECT_EQ(sink->groups[0], (std::vector<int>{1, 2, 3}));
}

TEST(Batch, ConcurrentAddsHandEveryItemOverExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 250;
  auto sink = std::make_shared<Sink>(kThreads * kPerThread);
  Batch<int> batch(milliseconds(1), 7, [sink](std::vector<int> g) { sink->Flush(g); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&batch, t] {
      for (int i = 0; i < kPerThread; ++i) batch.Add(t * kPerThread + i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  sink->done.Wait();
  std::lock_guard lock(sink->mu);
  std::vector<int> all;
  for (const auto& group : sink->groups) {
    EXPECT_FALSE(group.empty());
    EXPECT_LE(group.size(), 7u);
    all.insert(all.end(), group.begin(), group.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  for (int i = 0; i < kThreads * kPerThread; ++i) EXPECT_EQ(all[i], i);
}

TEST(Batch, PendingWindowOutlivesTheBatch) {
  auto sink = std::make_shared<Sink>(1);
  {
    Batch<int> batch(milliseconds(5), 0, [sink](std::vector<int> g) { sink->Flush(g); });
    batch.Add(42);
  }
  sink->done.Wait();
  std::lock_guard lock(sink->mu);
  EXPECT_EQ(sink->groups, (std::vector<std::vector<int>>{{42}}));
}

}  // namespace
}  // namespace morvex::helpers
