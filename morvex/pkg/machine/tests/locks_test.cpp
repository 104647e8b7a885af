#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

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

void WaitUntil(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A writer's release admits the next sleeping writer alone (readers may not
// pass a waiting writer, so waking them is futile); the last writer's
// release admits every sleeping reader at once.
TEST(Locks, ReleaseWakesOnlyWhomItCanAdmit) {
  RwLock mu(LockRank::kQueue);
  constexpr int kReaders = 6;
  std::unique_lock first(mu);
  std::atomic<int> order{0};
  std::atomic<int> writer_turn{-1};
  std::vector<int> reader_turns(kReaders, -1);
  std::atomic<bool> release_writer{false};
  std::thread writer([&] {
    std::unique_lock write(mu);
    writer_turn = order.fetch_add(1);
    WaitUntil([&] { return release_writer.load(); });
  });
  WaitUntil([&] { return mu.SleepingWriters() == 1; });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; r++) {
    readers.emplace_back([&, r] {
      std::shared_lock read(mu);
      reader_turns[r] = order.fetch_add(1);
    });
  }
  WaitUntil([&] { return mu.SleepingReaders() == kReaders; });
  first.unlock();
  WaitUntil([&] { return writer_turn.load() >= 0; });
  EXPECT_EQ(writer_turn.load(), 0);
  EXPECT_EQ(mu.SleepingReaders(), kReaders);  // none woke to find the writer in
  release_writer = true;
  writer.join();
  for (std::thread& reader : readers) reader.join();
  for (int turn : reader_turns) EXPECT_GT(turn, 0);
  EXPECT_EQ(mu.FutileWakes(), 0u);
}

// Many readers and writers at once: nobody is left asleep with the lock free.
TEST(Locks, MixedReadersAndWritersAllFinish) {
  RwLock mu(LockRank::kQueue);
  int64_t value = 0;
  std::atomic<int64_t> seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; i++) {
        if ((i + t) % 3 == 0) {
          std::unique_lock write(mu);
          value++;
        } else {
          std::shared_lock read(mu);
          seen.fetch_add(value >= 0 ? 1 : 0);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int64_t writes = 0;
  for (int t = 0; t < 8; t++) {
    for (int i = 0; i < 2000; i++) writes += (i + t) % 3 == 0 ? 1 : 0;
  }
  EXPECT_EQ(value, writes);
  EXPECT_EQ(seen.load(), 8 * 2000 - writes);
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
  // reading again a lock held below others, must run to the end. A fresh
  // process, not a fork: exit() in a fork would run the exit work of what
  // earlier tests left (a thread's JavaScript engine), which hangs there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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
