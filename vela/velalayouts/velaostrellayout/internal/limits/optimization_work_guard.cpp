/*
 * Charges work against an inclusive limit and polls the context when the count enters a new
 * 64-unit block. The inline Step and Add handle charges that end within block_end_; the rest reach
 * AddSlow, which tests for overflow and the limit before it records the sum and moves block_end_.
 * Products and sorts are reduced to one Add. Init must come first, since a default guard has limit
 * 0 and refuses units.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/optimization_work_guard.h"

#include <algorithm>
#include <bit>

#include "base/format/format.h"

namespace vela::limits {

base::Result<OptimizationWorkGuard> OptimizationWorkGuard::New(const base::Context* ctx,
                                                               std::string_view location,
                                                               uint64_t limit) {
  OptimizationWorkGuard guard;
  TRY(guard.Init(ctx, location, limit));
  return guard;
}

base::Result<void> OptimizationWorkGuard::Init(const base::Context* ctx, std::string_view location,
                                               uint64_t limit) {
  if (ctx == nullptr) {
    Reset();
    return base::Errorf("OSTREL %s requires a context", location);
  }
  ctx_ = *ctx;
  if (ctx->CanBeDone()) {
    done_ = ctx->Done();
  } else {
    done_.reset();
  }
  location_ = std::string(location);
  used_ = 0;
  limit_ = limit;
  block_end_ = std::min<uint64_t>(limit, 63);
  return Check();
}

void OptimizationWorkGuard::Reset() {
  ctx_.reset();
  done_.reset();
  location_.clear();
  used_ = 0;
  limit_ = 0;
  block_end_ = 0;
}

base::Result<void> OptimizationWorkGuard::Check() const {
  if (!ctx_) return base::Ok();
  if (done_ && !done_->IsClosed()) return base::Ok();
  base::Error err = ctx_->Err();
  if (!err) return base::Ok();
  return base::Errorf("%s: %w", location_, err);
}

// Setting the low six bits gives the block's last count: used_ 70 gives 127, or 100 under a limit
// of 100.
void OptimizationWorkGuard::RefreshBlockEnd() { block_end_ = std::min(used_ | 63, limit_); }

base::Result<void> OptimizationWorkGuard::AddSlow(uint64_t n) {
  if (n == 0) return Check();
  CheckedUint64 sum = CheckedAddUint64(used_, n);
  if (!sum.ok) {
    return base::Errorf("%w: %s work arithmetic overflow", ErrOptimizationResourceLimit, location_);
  }
  if (sum.value > limit_) {
    return base::Errorf("%w: OSTREL %s work exceeds limit %d", ErrOptimizationResourceLimit,
                        location_, limit_);
  }
  uint64_t previous = used_;
  used_ = sum.value;
  RefreshBlockEnd();
  // From 60, a charge of 10 reaches 70 and moves from block 0 to block 1, so it polls. The units
  // are already recorded if that poll fails.
  if (used_ / 64 == previous / 64) return base::Ok();
  return Check();
}

base::Result<void> OptimizationWorkGuard::AddProduct(uint64_t a, uint64_t b) {
  CheckedUint64 product = CheckedMulUint64(a, b);
  if (!product.ok) {
    return base::Errorf("%w: %s work arithmetic overflow", ErrOptimizationResourceLimit, location_);
  }
  return Add(product.value);
}

base::Result<void> OptimizationWorkGuard::AddSort(int64_t n) {
  if (n <= 1) return Check();
  uint64_t items = static_cast<uint64_t>(n);
  // bit_width(n - 1) is log2 rounded up: 5 items give bit_width(4) = 3 and cost 15, 8 items give
  // bit_width(7) = 3 and cost 24.
  return AddProduct(items, static_cast<uint64_t>(std::bit_width(items - 1)));
}

CheckedUint64 CheckedAddUint64(uint64_t a, uint64_t b) {
  uint64_t sum = a + b;
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand.
  return {sum, sum >= a};
}

CheckedUint64 CheckedMulUint64(uint64_t a, uint64_t b) {
  // 128 bits hold the full product, so a non-zero upper half means it does not fit: 2^32 * 2^32
  // leaves 1 there.
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(product), (product >> 64) == 0};
}

}  // namespace vela::limits
