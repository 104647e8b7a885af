/*
 * Checks the sort templates on small lists and, for stability, on 500 seeded random pairs.
 */
#include "vela/lib/xsort/xsort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace vela::xsort {
namespace {

TEST(Xsort, OrderedPutsNaNFirst) {
  std::vector<double> values{2, std::numeric_limits<double>::quiet_NaN(), 1};
  Ordered(std::span<double>(values));
  EXPECT_TRUE(std::isnan(values[0]));
  EXPECT_EQ(values[1], 1);
  EXPECT_EQ(values[2], 2);
  std::vector<int64_t> integers{5, -3, 9, 0};
  Ordered(std::span<int64_t>(integers));
  EXPECT_EQ(integers, (std::vector<int64_t>{-3, 0, 5, 9}));
}

TEST(Xsort, FuncSortsByThreeWayComparison) {
  std::vector<int> values{3, 1, 2};
  // For a = 3 and b = 1 the result is -2, which is negative, so the larger value goes first.
  Func(std::span<int>(values), [](int a, int b) { return b - a; });  // descending
  EXPECT_EQ(values, (std::vector<int>{3, 2, 1}));
}

TEST(Xsort, StableFuncKeepsTheOrderOfEqualElements) {
  std::mt19937 random(5);
  std::vector<std::pair<int, int>> items;
  // Only seven keys for 500 items guarantee many ties, and the second member records the input
  // position. Within equal keys it must therefore still rise after the sort.
  for (int i = 0; i < 500; ++i) items.emplace_back(static_cast<int>(random() % 7), i);
  StableFunc(std::span<std::pair<int, int>>(items),
             [](const auto& a, const auto& b) { return a.first - b.first; });
  for (size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1].first, items[i].first);
    if (items[i - 1].first == items[i].first) {
      ASSERT_LT(items[i - 1].second, items[i].second);
    }
  }
}

}  // namespace
}  // namespace vela::xsort
