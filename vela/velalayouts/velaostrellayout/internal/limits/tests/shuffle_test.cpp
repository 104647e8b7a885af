/*
 * Checks the generator and the shuffle from three sides: repeatability per seed, budget units
 * charged per draw, and lack of bias in the resulting orders. The seeds are fixed, so repeated
 * runs take the same draws and the statistical check cannot pass once and fail the next time.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace vela::limits {
namespace {

OptimizationWorkGuard ShuffleGuard(uint64_t limit) {
  base::Context ctx = base::Background();
  return *OptimizationWorkGuard::New(&ctx, "Swap", limit);
}

TEST(Random, SameSeedSameSequence) {
  Random a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    int64_t v = a.Int63();
    EXPECT_EQ(v, b.Int63());
    EXPECT_GE(v, 0);
    // One differing draw out of 100 is enough; single equal draws between seeds are allowed.
    differs |= v != c.Int63();
  }
  EXPECT_TRUE(differs);
  Random d(7);
  for (int i = 0; i < 1000; ++i) {
    int64_t k = d.Int63n(3);
    EXPECT_GE(k, 0);
    EXPECT_LT(k, 3);
  }
  EXPECT_EQ(d.Int63n(0), 0);
}

TEST(ShuffleIndex, SingleChoiceChargesOneUnit) {
  OptimizationWorkGuard guard = ShuffleGuard(100);
  Random random(1);
  // With n = 1 the threshold is 0, so no draw is rejected, and the high half of x * 1 is 0 for any
  // 32-bit x.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*ShuffleIndex(random, 1, guard), 0);
  EXPECT_EQ(guard.Used(), 5u);
}

TEST(Shuffle, NeedsAGenerator) {
  OptimizationWorkGuard guard = ShuffleGuard(100);
  std::vector<int> empty;
  // The generator is tested before the loop, so even a list with nothing to shuffle fails.
  base::Result<void> r = Shuffle(std::span(empty), nullptr, guard);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "OSTREL Swap shuffle requires a random generator");
}

TEST(Shuffle, ChargesPerDrawAndStopsAtTheBudget) {
  Random random(9);
  OptimizationWorkGuard guard = ShuffleGuard(100);
  std::vector<int> one = {5};
  ASSERT_TRUE(Shuffle(std::span(one), &random, guard).ok());
  // The loop handles positions from size - 1 down to 1, so one item needs no draw.
  EXPECT_EQ(guard.Used(), 0u);
  std::vector<int> two = {1, 2};
  ASSERT_TRUE(Shuffle(std::span(two), &random, guard).ok());
  EXPECT_GE(guard.Used(), 1u);

  OptimizationWorkGuard small = ShuffleGuard(3);
  std::vector<int> many(10);
  std::iota(many.begin(), many.end(), 0);
  // Ten items need at least nine draws; the fourth charge passes the limit of 3.
  base::Result<void> r = Shuffle(std::span(many), &random, small);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrOptimizationResourceLimit));
}

TEST(Shuffle, OneSeedOneOrder) {
  auto order = [](int64_t seed) {
    Random random(seed);
    OptimizationWorkGuard guard = ShuffleGuard(1 << 20);
    std::vector<int> items(50);
    std::iota(items.begin(), items.end(), 0);
    EXPECT_TRUE(Shuffle(std::span(items), &random, guard).ok());
    return items;
  };
  EXPECT_EQ(order(11), order(11));
  EXPECT_NE(order(11), order(12));
  std::vector<int> sorted = order(11);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[i], i);  // a permutation
}

// All 24 orders of four items come up equally often: a chi-square test with
// 23 degrees of freedom at the 0.1% level (critical value 49.73).
TEST(Shuffle, OrdersOfFourItemsAreUniform) {
  // Each order is expected 100000 / 24, about 4166.7 times.
  constexpr int kRuns = 100000;
  Random random(20261219);
  OptimizationWorkGuard guard = ShuffleGuard(uint64_t{1} << 40);
  std::map<std::array<int, 4>, int> counts;
  for (int run = 0; run < kRuns; ++run) {
    std::array<int, 4> items = {0, 1, 2, 3};
    ASSERT_TRUE(Shuffle(std::span<int>(items), &random, guard).ok());
    ++counts[items];
  }
  // An order that never came up would have no entry and drop out of the sum below, hiding its
  // deviation.
  ASSERT_EQ(counts.size(), 24u);
  double expected = kRuns / 24.0;
  double chi_square = 0;
  for (const auto& [order, count] : counts) {
    chi_square += (count - expected) * (count - expected) / expected;
  }
  EXPECT_LT(chi_square, 49.73);
}

}  // namespace
}  // namespace vela::limits
