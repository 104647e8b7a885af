/*
 * Holds the slower half of the budget: setup, charges of many units, and the Steps that poll or
 * fail. The count may go past the limit, which marks the guard as exhausted, and the stride mask
 * decides when a charge asks the context.
 */
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

#include <limits>

#include "base/format/format.h"

namespace vela::limits {
namespace work_guard_detail {

constexpr int64_t kMaxCount = std::numeric_limits<int64_t>::max();

base::Result<void> PollContext(const std::optional<base::Context>& ctx,
                               const std::optional<base::Signal>& done,
                               const std::string& location) {
  if (!ctx) return base::Ok();
  // An open signal settles it without asking the context for its error.
  if (done && !done->IsClosed()) return base::Ok();
  base::Error err = ctx->Err();
  if (!err) return base::Ok();
  return base::Errorf("%s: %w", location, err);
}

}  // namespace work_guard_detail

using work_guard_detail::kMaxCount;

base::Result<WorkGuard> WorkGuard::New(const base::Context* ctx, std::string_view location,
                                       int64_t limit) {
  WorkGuard guard;
  TRY(guard.Init(ctx, location, limit));
  return guard;
}

base::Result<void> WorkGuard::Init(const base::Context* ctx, std::string_view location,
                                   int64_t limit) {
  if (ctx == nullptr) {
    Reset();
    return base::Errorf("OSTREL %s requires a context", location);
  }
  if (limit < 0) {
    Reset();
    return base::Errorf("OSTREL %s work limit must not be negative", location);
  }
  ctx_ = *ctx;
  if (ctx->CanBeDone()) {
    done_ = ctx->Done();
    stride_mask_ = 1023;
  } else {
    done_.reset();
    stride_mask_ = 63;
  }
  location_ = std::string(location);
  used_ = 0;
  limit_ = limit;
  polls_ = 0;
  // This first poll is counted; if the context is done, the error returns with the fields already
  // set.
  return Check();
}

void WorkGuard::Reset() {
  ctx_.reset();
  done_.reset();
  location_.clear();
  used_ = 0;
  limit_ = 0;
  stride_mask_ = 63;
  polls_ = 0;
}

base::Result<void> WorkGuard::CheckSignal() const {
  return work_guard_detail::PollContext(ctx_, done_, location_);
}

base::Result<void> WorkGuard::LimitError() const {
  return base::Errorf("OSTREL %s work exceeds limit %d", location_, limit_);
}

base::Result<void> WorkGuard::StepSlow() {
  // The count only wraps after a charge saturated it at the largest value
  // (a limit of INT64_MAX); it stays there, exhausted.
  if (used_ < 0) used_ = kMaxCount;
  // At a limit of kMaxCount no count can exceed it, so reaching it counts as exhausted. Testing
  // this first means an over-limit Step never polls.
  if (used_ > limit_ || (used_ == kMaxCount && limit_ == kMaxCount)) return LimitError();
  if ((used_ & stride_mask_) == 0) return Check();
  return base::Ok();
}

base::Result<void> WorkGuard::Add(int64_t n) {
  if (n < 0) return base::Errorf("OSTREL %s work charge must not be negative", location_);
  int64_t stride = stride_mask_ + 1;
  // Comparing by subtraction avoids forming used_ + n, which could overflow.
  if (n <= limit_ && used_ <= limit_ - n) {
    int64_t previous = used_;
    used_ += n;
    // With a stride of 64, 60 + 10 = 70 crosses 64 without landing on it; the quotients 0 and 1
    // show that.
    if ((used_ & stride_mask_) == 0 || used_ / stride != previous / stride) return Check();
    return base::Ok();
  }
  // The charge would pass the limit: the count saturates one past it, or at
  // the largest value when the limit is that value itself.
  int64_t previous = used_;
  used_ = limit_ < kMaxCount ? limit_ + 1 : kMaxCount;
  // A guard already past its limit skips the poll.
  if (previous <= limit_ && previous / stride != limit_ / stride) TRY(Check());
  return LimitError();
}

}  // namespace vela::limits
