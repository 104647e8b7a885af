/*
 * Pins down the optimisation budget: a charge that would pass the limit is refused whole and
 * leaves the count alone, while a charge that fits is recorded even if the poll after it fails.
 * Separate guards keep the cases apart, and messages are compared as text next to checks for the
 * wrapped sentinel.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/optimization_work_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vela::limits {
namespace {

// An ok result maps to the empty string, so one comparison covers both outcome and wording.
std::string OptimizationText(const base::Result<void>& r) {
  return r.ok() ? "" : r.error().Message();
}

TEST(OptimizationWorkGuard, RefusesAMissingContext) {
  EXPECT_EQ(OptimizationWorkGuard::New(nullptr, "RankDAG", 5).error().Message(),
            "OSTREL RankDAG requires a context");
}

TEST(OptimizationWorkGuard, LimitErrorWrapsTheSentinelAndRecordsNothing) {
  base::Context ctx = base::Background();
  OptimizationWorkGuard guard = *OptimizationWorkGuard::New(&ctx, "X", 63);
  // The limit is inclusive: unit 63 is accepted and unit 64 is refused.
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(guard.Step().ok()) << i;
  base::Result<void> over = guard.Step();
  EXPECT_EQ(OptimizationText(over),
            "OSTREL optimization resource limit exceeded: OSTREL X work exceeds limit 63");
  EXPECT_TRUE(base::Is(over.error(), ErrOptimizationResourceLimit));
  EXPECT_EQ(guard.Used(), 63u);

  OptimizationWorkGuard partial = *OptimizationWorkGuard::New(&ctx, "X", 100);
  ASSERT_TRUE(partial.Add(90).ok());
  // 90 + 20 passes 100, so nothing of the 20 is kept; the 10 below then lands exactly on the
  // limit.
  EXPECT_FALSE(partial.Add(20).ok());
  EXPECT_EQ(partial.Used(), 90u);
  EXPECT_TRUE(partial.Add(10).ok());  // a smaller charge still fits
  EXPECT_EQ(partial.Used(), 100u);
}

TEST(OptimizationWorkGuard, SortAndProductCharges) {
  base::Context ctx = base::Background();
  struct Case {
    int64_t n;
    uint64_t charged;
  };
  // A sort of n items costs n times log2 n rounded up: 5 * 3 = 15, 1000 * 10 = 10000, and 1025
  // already needs a factor of 11, giving 11275.
  for (const Case& c : std::initializer_list<Case>{{0, 0},
                                                   {1, 0},
                                                   {2, 2},
                                                   {3, 6},
                                                   {4, 8},
                                                   {5, 15},
                                                   {1000, 10000},
                                                   {1024, 10240},
                                                   {1025, 11275}}) {
    SCOPED_TRACE(c.n);
    OptimizationWorkGuard guard = *OptimizationWorkGuard::New(&ctx, "X", 1 << 30);
    ASSERT_TRUE(guard.AddSort(c.n).ok());
    EXPECT_EQ(guard.Used(), c.charged);
  }
  OptimizationWorkGuard guard = *OptimizationWorkGuard::New(&ctx, "Compact", ~uint64_t{0});
  // 2^32 * 2^32 is 2^64, one past the largest uint64_t, so the error speaks of arithmetic and not
  // of the limit.
  base::Result<void> overflow = guard.AddProduct(uint64_t{1} << 32, uint64_t{1} << 32);
  EXPECT_EQ(OptimizationText(overflow),
            "OSTREL optimization resource limit exceeded: Compact work arithmetic overflow");
  EXPECT_TRUE(base::Is(overflow.error(), ErrOptimizationResourceLimit));
  EXPECT_EQ(guard.Used(), 0u);
  ASSERT_TRUE(guard.AddProduct(3, 7).ok());
  EXPECT_EQ(guard.Used(), 21u);
  // 21 plus this charge is exactly the largest uint64_t, which still fits; the next unit would
  // wrap.
  ASSERT_TRUE(guard.Add(~uint64_t{0} - 21).ok());
  EXPECT_EQ(OptimizationText(guard.Add(1)),
            "OSTREL optimization resource limit exceeded: Compact work arithmetic overflow");
}

TEST(OptimizationWorkGuard, PollsAtBlockCrossingsAndZeroCharges) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  OptimizationWorkGuard guard = *OptimizationWorkGuard::New(&ctx, "Opt", 1 << 20);
  // Cancelled after creation, so the polls made by later charges are the ones that fail.
  cancel();
  std::vector<int> failed;
  for (int i = 1; i <= 200; ++i) {
    if (!guard.Step().ok()) failed.push_back(i);
  }
  // A failed poll still records its unit: the charge itself fitted.
  EXPECT_EQ(failed, (std::vector<int>{64, 128, 192}));
  EXPECT_EQ(guard.Used(), 200u);
  EXPECT_EQ(OptimizationText(guard.Add(0)), "Opt: context canceled");
  EXPECT_EQ(OptimizationText(guard.AddSort(1)), "Opt: context canceled");
  EXPECT_EQ(OptimizationText(guard.AddProduct(0, 5)), "Opt: context canceled");
  // 200 + 3 = 203 stays between the multiples 192 and 256.
  EXPECT_TRUE(guard.Add(3).ok());  // inside the block: no poll
}

TEST(OptimizationWorkGuard, CheckedArithmetic) {
  constexpr uint64_t kMax = ~uint64_t{0};
  EXPECT_TRUE(CheckedAddUint64(kMax - 1, 1).ok);
  EXPECT_FALSE(CheckedAddUint64(kMax, 1).ok);
  // 2^31 * 2^32 = 2^63 fits in 64 bits; doubling one factor gives 2^64 and does not.
  EXPECT_TRUE(CheckedMulUint64(uint64_t{1} << 31, uint64_t{1} << 32).ok);
  EXPECT_FALSE(CheckedMulUint64(uint64_t{1} << 32, uint64_t{1} << 32).ok);
  EXPECT_EQ(CheckedMulUint64(6, 7).value, 42u);
}

}  // namespace
}  // namespace vela::limits
