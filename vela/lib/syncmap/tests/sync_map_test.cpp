/*
 * Exercises lookup, replacement, sharing, early stop and deletion during a walk on one thread,
 * then parallel use by four threads. Each test makes its map with New, because a
 * default-constructed SyncMap has no underlying map to lock. Handles are copied freely, since
 * every copy reaches the same entries.
 */
#include "vela/lib/syncmap/sync_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vela::syncmap {
namespace {

TEST(SyncMap, AbsentKeysGiveZeroValues) {
  auto map = New<std::string, std::vector<uint8_t>>();
  EXPECT_TRUE(map.Get("font").empty());
  EXPECT_FALSE(map.Lookup("font").second);
  map.Delete("font");  // nothing happens
}

TEST(SyncMap, SetReplacesAndCopiesShareTheMap) {
  auto map = New<std::string, std::string>();
  auto copy = map;
  map.Set("a", "1");
  copy.Set("a", "2");
  auto [value, ok] = map.Lookup("a");
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, "2");
  map.Delete("a");
  EXPECT_FALSE(copy.Lookup("a").second);
}

TEST(SyncMap, RangeStopsWhenTheCallbackSaysSo) {
  auto map = New<int, int>();
  for (int i = 0; i < 10; ++i) map.Set(i, i * i);
  int visited = 0;
  map.Range([&](const int&, const int&) {
    ++visited;
    return false;
  });
  EXPECT_EQ(visited, 1);
  int sum = 0;
  map.Range([&](const int& key, const int& value) {
    EXPECT_EQ(value, key * key);
    sum += key;
    // Range released its lock before calling back, so Delete can take the exclusive lock here
    // without deadlock.
    map.Delete(key);  // changing the map during the walk is allowed
    return true;
  });
  EXPECT_EQ(sum, 45);
  EXPECT_FALSE(map.Lookup(3).second);
}

TEST(SyncMap, ConcurrentWritersAndReaders) {
  auto map = New<int, int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([map, t]() mutable {
      for (int i = 0; i < 1000; ++i) {
        // The key ranges of the threads do not overlap (thread 2 writes 2000 to 2999), hence
        // exactly 4000 entries at the end.
        map.Set(t * 1000 + i, i);
        (void)map.Get(i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int count = 0;
  map.Range([&](const int&, const int&) {
    ++count;
    return true;
  });
  EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace vela::syncmap
