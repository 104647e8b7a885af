#pragma once
// `OptimizationWorkGuard`: the budget of the placement optimisers, the
// layered ranking and compaction. Unsigned counts charged in 64-unit blocks,
// overflow-checked products and a sort charge. Its limit errors wrap
// ErrOptimizationResourceLimit, so an optimiser can tell a spent budget from
// a real failure:
//
//   limits::OptimizationWorkGuard guard =
//       TRY(limits::OptimizationWorkGuard::New(&ctx, "LocalOptimize", 5000000));
//   base::Result<void> charged = guard.AddProduct(nodes, candidates);
//   if (!charged.ok() && base::Is(charged.error(), limits::ErrOptimizationResourceLimit)) {
//     return best;  // out of budget: keep what was found
//   }
//
// A failed charge records nothing, so a later, smaller one may still fit.
// The context is polled when a charge crosses into a new 64-unit block, on
// every zero charge and at creation. A guard belongs to one task at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"

namespace vela::limits {

inline const base::Error& ErrOptimizationResourceLimit =
    base::Error::Sentinel("OSTREL optimization resource limit exceeded");

class OptimizationWorkGuard {
 public:
  OptimizationWorkGuard() = default;

  // Fails with "OSTREL %s requires a context" for a null ctx, or the
  // context's error when it is already done.
  static base::Result<OptimizationWorkGuard> New(const base::Context* ctx,
                                                 std::string_view location, uint64_t limit);
  base::Result<void> Init(const base::Context* ctx, std::string_view location, uint64_t limit);

  base::Result<void> Step() {
    if (used_ < block_end_) {
      ++used_;
      return base::Ok();
    }
    return AddSlow(1);
  }
  base::Result<void> Add(uint64_t n) {
    // n - 1 wraps for n = 0, which therefore takes the slow path and polls.
    if (n - 1 < block_end_ - used_) {
      used_ += n;
      return base::Ok();
    }
    return AddSlow(n);
  }
  // Charges a * b; a product past 64 bits fails and charges nothing.
  base::Result<void> AddProduct(uint64_t a, uint64_t b);
  // Charges n * ceil(log2 n) for sorting n items; n <= 1 only polls.
  base::Result<void> AddSort(int64_t n);
  base::Result<void> Check() const;
  base::Result<void> Finish() const { return Check(); }

  const std::string& Location() const { return location_; }
  uint64_t Used() const { return used_; }
  uint64_t Limit() const { return limit_; }

 private:
  base::Result<void> AddSlow(uint64_t n);
  void RefreshBlockEnd();
  void Reset();

  std::optional<base::Context> ctx_;
  std::optional<base::Signal> done_;  // absent when the context can never be done
  std::string location_;
  uint64_t used_ = 0;
  uint64_t limit_ = 0;  // the largest accepted count, inclusive
  // used_ <= block_end_ <= limit_, and block_end_ never passes the end of
  // the 64-unit block that holds used_.
  uint64_t block_end_ = 0;
};

// Exact unsigned arithmetic: the result and whether it fits 64 bits.
struct CheckedUint64 {
  uint64_t value = 0;
  bool ok = false;
};
CheckedUint64 CheckedAddUint64(uint64_t a, uint64_t b);
CheckedUint64 CheckedMulUint64(uint64_t a, uint64_t b);

}  // namespace vela::limits
