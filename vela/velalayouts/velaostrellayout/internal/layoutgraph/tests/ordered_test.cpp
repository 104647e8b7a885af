#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

namespace vela::layoutgraph {
namespace {

// The tables take a bucket from the hash's low bits. Records aligned to
// cache lines must still spread over the buckets, where their addresses
// alone would share one bucket of every 64.
TEST(OrderedHash, AlignedRecordsSpreadOverLowBits) {
  Arena arena;
  std::vector<Node*> nodes;
  for (int64_t i = 0; i < 1024; ++i) nodes.push_back(arena.NewNode(i + 1, 10, 10));
  std::set<size_t> buckets;
  for (const Node* n : nodes) {
    ASSERT_EQ(reinterpret_cast<uintptr_t>(n) % 64, 0u);
    buckets.insert(OrderedHash<const Node*>{}(n)&1023);
  }
  // 1024 keys thrown at 1024 buckets fill about 63% of them.
  EXPECT_GT(buckets.size(), 550u);
}

// Insertion order, not the hash, decides iteration, across growth and
// erasure.
TEST(OrderedHash, MapsKeepInsertionOrder) {
  Arena arena;
  OrderedMap<Node*, int64_t> map;
  std::vector<Node*> order;
  for (int64_t i = 0; i < 3000; ++i) {
    Node* n = arena.NewNode(i + 1, 10, 10);
    map[n] = i;
    order.push_back(n);
  }
  for (size_t i = 0; i < order.size(); i += 3) map.erase(order[i]);
  std::vector<Node*> expected;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i % 3 != 0) expected.push_back(order[i]);
  }
  std::vector<Node*> seen;
  for (const auto& [n, value] : map) {
    seen.push_back(n);
    EXPECT_EQ(value, n->id - 1);
  }
  EXPECT_EQ(seen, expected);
  for (Node* n : expected) EXPECT_TRUE(map.contains(n));
  EXPECT_FALSE(map.contains(order[0]));
}

}  // namespace
}  // namespace vela::layoutgraph
