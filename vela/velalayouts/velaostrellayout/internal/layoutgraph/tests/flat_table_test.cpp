/*
 * Drives the table and std::map through the same inserts and compares them, then checks pointer
 * keys, the null key, clearing and reuse. Insert returns a pointer to the stored value and whether
 * the key was new; both must match the map at every step.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/flat_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace vela::layoutgraph {
namespace {

// Dense IDs, aligned records far apart and random keys, each well past
// several doublings, agree with std::map on every insert and look-up.
TEST(FlatTable, AgreesWithAMapThroughGrowth) {
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> key;
  };
  std::mt19937_64 random(7);
  std::vector<Case> cases = {
      {"dense IDs", [](int64_t i) { return i + 1; }},
      {"negative IDs", [](int64_t i) { return -(i + 1); }},
      {"aligned records", [](int64_t i) { return (i + 1) * 1088; }},
      {"random keys", [&](int64_t) { return static_cast<int64_t>(random() | 1); }},
  };
  for (const Case& c : cases) {
    FlatTable<int64_t, int64_t> table(4);
    std::map<int64_t, int64_t> oracle;
    for (int64_t i = 0; i < 5000; ++i) {
      int64_t key = c.key(i % 3000);  // the last 2000 repeat earlier keys
      auto [value, made] = table.Insert(key, i);
      auto [expected, fresh] = oracle.emplace(key, i);
      ASSERT_EQ(made, fresh) << c.name << " at " << i;
      // A repeated key keeps its first value: with dense IDs, i = 3000 gives key 1 again, which
      // still holds 0.
      ASSERT_EQ(*value, expected->second) << c.name << " at " << i;
    }
    EXPECT_EQ(table.size(), oracle.size()) << c.name;
    for (const auto& [key, value] : oracle) {
      const int64_t* found = table.Find(key);
      ASSERT_NE(found, nullptr) << c.name << " key " << key;
      EXPECT_EQ(*found, value) << c.name;
    }
    // Dense keys end at 3000 and this asks for 4003; for aligned records the added 2 breaks the
    // multiple of 1088.
    EXPECT_FALSE(table.Contains(c.key(4000) + 2)) << c.name;
  }
}

TEST(FlatTable, ZeroKeyIsNeverFoundAndClearKeepsNothing) {
  FlatTable<const int*, bool> table;
  int records[3] = {0, 0, 0};
  EXPECT_FALSE(table.Contains(nullptr));
  for (const int& r : records) EXPECT_TRUE(table.Insert(&r, true).second);
  EXPECT_FALSE(table.Insert(&records[1], false).second);
  EXPECT_TRUE(*table.Find(&records[1]));  // the first value stays
  table.clear();
  EXPECT_TRUE(table.empty());
  for (const int& r : records) EXPECT_FALSE(table.Contains(&r));
  // Making room after clear must not bring old keys back: the next insert is new and the size is
  // 1.
  table.reserve(1000);
  EXPECT_TRUE(table.Insert(&records[2], true).second);
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace vela::layoutgraph
