#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "morvex/pkg/machine/locks_internal.h"

namespace morvex::machine::internal {
namespace {

TEST(Locks, NestedReadPassesAWaitingWriter) {
  RwLock mu(LockRank::kActiveStates);
  std::shared_lock outer(mu);
  std::atomic<bool> writer_waiting{false};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    writer_waiting = true;
    std::unique_lock write(mu);
    written = true;
  });
  while (!writer_waiting) std::this_thread::yield();
  // Whether or not the writer is already queued, this read must not block.
  {
    std::shared_lock inner(mu);
    EXPECT_FALSE(written);
  }
  outer.unlock();
  writer.join();
  EXPECT_TRUE(written);
}

TEST(Locks, WriterExcludesReadersOfOtherThreads) {
  RwLock mu(LockRank::kQueue);
  int value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; i++) {
        {
          std::unique_lock write(mu);
          value++;
        }
        std::shared_lock read(mu);
        (void)value;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value, 4000);
}

#ifndef NDEBUG
TEST(LocksDeathTest, TakingALowerRankAbortsInDebugBuilds) {
  RwLock active(LockRank::kActiveStates);
  RwLock queue(LockRank::kQueue);
  EXPECT_DEATH(
      {
        std::unique_lock q(queue);
        std::shared_lock a(active);
      },
      "lock order violation");
}

TEST(LocksDeathTest, WriteAfterReadOnOneThreadAborts) {
  RwLock schema(LockRank::kSchema);
  EXPECT_DEATH(
      {
        std::shared_lock read(schema);
        std::unique_lock write(schema);
      },
      "lock order violation");
}
#endif

#ifndef NDEBUG
TEST(LocksDeathTest, RanksInOrderAreAccepted) {
  // The order checker aborts on a violation; taking locks in rank order, and
  // reading again a lock held below others, must run to the end.
  EXPECT_EXIT(
      {
        RwLock active(LockRank::kActiveStates);
        RwLock queue(LockRank::kQueue);
        Mutex leaf(LockRank::kLogEntries);
        {
          std::shared_lock a(active);
          std::unique_lock q(queue);
          std::lock_guard l(leaf);
          std::shared_lock again(active);
        }
        // Released locks leave no rank behind: the order starts afresh.
        { std::unique_lock q(queue); }
        std::shared_lock a(active);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace morvex::machine::internal
