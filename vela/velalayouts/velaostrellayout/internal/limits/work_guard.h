#pragma once
// `WorkGuard`: a named budget of work units bound to a cancellation context.
// Every engine loop whose cost grows with the diagram charges it; past the
// limit, or once the context is done, the loop stops with an error that
// names the budget.
//
//   limits::WorkGuard guard = TRY(limits::WorkGuard::New(&ctx, "CloneGraph", 61440000));
//   for (Node* node : graph.nodes) {
//     TRY(guard.Step());
//     ...
//   }
//   TRY(guard.Finish());
//
// The fast path of a charge is one add, one mask test and one compare; the
// context is polled every 1024 units when it can be cancelled and every 64
// units when it never can (then polling is cheap). A guard belongs to one
// task at a time.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::limits {

class WorkGuard final : public WorkStepper {
 public:
  // All zero: every charge fails until Init succeeds.
  WorkGuard() = default;

  // A guard over *ctx (which it copies; Context is a shared handle). Fails
  // with "OSTREL %s requires a context" for a null ctx, "OSTREL %s work limit
  // must not be negative", or the context's own error when it is done.
  static base::Result<WorkGuard> New(const base::Context* ctx, std::string_view location,
                                     int64_t limit);
  // The same in place; a refused argument resets the guard to all zero.
  base::Result<void> Init(const base::Context* ctx, std::string_view location, int64_t limit);

  // Charges one unit. Inlined everywhere: the fast path is what a walk pays
  // per reference.
  [[gnu::always_inline]] base::Result<void> Step() override {
    // Unsigned: a count saturated at INT64_MAX wraps instead of overflowing.
    used_ = static_cast<int64_t>(static_cast<uint64_t>(used_) + 1);
    if ((used_ & stride_mask_) != 0 && used_ <= limit_) return base::Ok();
    return StepSlow();
  }
  // Charges n units in one addition.
  base::Result<void> Add(int64_t n);
  // How many Steps from now would all take the fast path: none of them
  // reaches the limit or a poll. A walk may charge up to that many at once
  // with AddFastSteps, with the same effect as that many Steps.
  int64_t FastSteps() const {
    if (used_ < 0 || used_ >= limit_) return 0;
    return std::min((used_ | stride_mask_) - used_, limit_ - used_);
  }
  // Charges n <= FastSteps() units.
  void AddFastSteps(int64_t n) { used_ += n; }
  // The context's error as "<location>: <error>", or none. Charges nothing.
  // A context that can never be done has no error to report: that answer
  // is inline.
  [[gnu::always_inline]] base::Result<void> Check() const {
    ++polls_;
    if (!done_.has_value()) return base::Ok();
    return CheckSignal();
  }
  base::Result<void> Finish() override { return Check(); }

  // Replaces the limit; nothing is validated and the count is kept.
  void SetLimit(int64_t limit) { limit_ = limit; }
  int64_t Used() const { return used_; }
  int64_t Limit() const { return limit_; }
  const std::string& Location() const { return location_; }
  // 1024 when the context can be cancelled, else 64.
  int64_t PollingStride() const { return stride_mask_ + 1; }
  // How often the context was polled (creation included): for tests of
  // the stride.
  int64_t Polls() const { return polls_; }

 private:
  base::Result<void> StepSlow();
  base::Result<void> CheckSignal() const;  // Check with a context that can be done
  base::Result<void> LimitError() const;
  void Reset();

  std::optional<base::Context> ctx_;
  std::optional<base::Signal> done_;  // absent when the context can never be done
  std::string location_;
  int64_t used_ = 0;
  int64_t limit_ = 0;  // the largest accepted count, inclusive
  int64_t stride_mask_ = 63;
  mutable int64_t polls_ = 0;  // counted by Check, off the fast path
};

}  // namespace vela::limits
