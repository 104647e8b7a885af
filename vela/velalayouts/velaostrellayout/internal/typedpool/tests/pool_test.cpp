/*
 * Exercises Pool and Lease: reuse on one thread, the cap on idle objects, many threads on one
 * pool, and the lease's choice between handing back and dropping. Counting factory calls and
 * reading IdleOnThisThread show whether an object was reused, kept or dropped.
 */
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vela::typedpool {
namespace {

struct Scratch {
  std::vector<int> items;
  int owner = -1;
};

TEST(TypedPool, GetConstructsWhenIdleAndReturnsWhatWasPut) {
  int made = 0;
  Pool<Scratch> pool([&made] {
    ++made;
    return std::make_unique<Scratch>();
  });
  std::unique_ptr<Scratch> first = pool.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(made, 1);
  first->items = {1, 2, 3};
  Scratch* address = first.get();
  pool.Put(std::move(first));
  std::unique_ptr<Scratch> again = pool.Get();
  EXPECT_EQ(again.get(), address);
  EXPECT_EQ(again->items, (std::vector<int>{1, 2, 3}));  // nothing is reset
  EXPECT_EQ(made, 1);
  // The one object made so far is held by again, so a count of zero shows that the null was not
  // stored.
  pool.Put(nullptr);  // ignored
  EXPECT_EQ(pool.IdleOnThisThread(), 0u);
}

TEST(TypedPool, KeepsABoundedNumberPerThread) {
  Pool<Scratch> pool([] { return std::make_unique<Scratch>(); });
  // Puts 13 objects in; the first 8 stay and the other 5 are destroyed.
  for (size_t i = 0; i < kMaxIdlePerThread + 5; ++i) pool.Put(std::make_unique<Scratch>());
  EXPECT_EQ(pool.IdleOnThisThread(), kMaxIdlePerThread);
  // Two pools of one type keep apart.
  Pool<Scratch> other([] { return std::make_unique<Scratch>(); });
  EXPECT_EQ(other.IdleOnThisThread(), 0u);
}

// Runs under scripts/test --tsan as well: borrowers on many threads never
// see each other's objects while they hold them.
TEST(TypedPool, SixteenThreadsShareOnePool) {
  std::atomic<int> made{0};
  Pool<Scratch> pool([&made] {
    made.fetch_add(1, std::memory_order_relaxed);
    return std::make_unique<Scratch>();
  });
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      for (int round = 0; round < 2000; ++round) {
        std::unique_ptr<Scratch> a = pool.Get();
        std::unique_ptr<Scratch> b = pool.Get();
        a->owner = t;
        b->owner = t;
        a->items.push_back(round);
        // owner is a plain int, so two threads holding one object would overwrite each other's
        // number here and also form a data race.
        if (a->owner != t || b->owner != t) clashes.fetch_add(1);
        a->items.clear();
        pool.Put(std::move(a));
        pool.Put(std::move(b));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_LE(made.load(), 16 * 2);  // every thread reuses its own two
}

struct Leased {
  std::vector<int> items;
  size_t LargestEntries() const { return items.size(); }
  void Clear() { items.clear(); }
};

TEST(TypedPool, LeaseHandsBackClearedOrDropsOversized) {
  Pool<Leased> pool([] { return std::make_unique<Leased>(); });
  {
    Lease<Leased> lease(pool);
    lease->items.assign(10, 1);
  }
  EXPECT_EQ(pool.IdleOnThisThread(), 1u);
  // The object taken here is a temporary that dies with the statement instead of going back, so
  // the list is empty again before the oversized case.
  EXPECT_TRUE(pool.Get()->items.empty());  // cleared on the way back
  {
    Lease<Leased> lease(pool);
    // 4097 entries, one over the limit; exactly 4096 would still be cleared and put back.
    lease->items.assign(kMaxPooledEntries + 1, 1);
  }
  EXPECT_EQ(pool.IdleOnThisThread(), 0u);
}

}  // namespace
}  // namespace vela::typedpool
