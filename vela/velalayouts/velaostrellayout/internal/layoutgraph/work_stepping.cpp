/*
 * Backs the metering helpers: a shared stepper without a budget, a context poll that skips most
 * items, and the unit-by-unit route for batches with no WorkGuard behind them.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"

namespace vela::layoutgraph {

UnboundedWorkStepper& Unbounded() {
  static UnboundedWorkStepper stepper;  // stateless: shared by every task
  return stepper;
}

ContextPoll::ContextPoll(const base::Context& ctx) : ctx_(ctx) {
  if (ctx.CanBeDone()) done_ = ctx.Done();
}

base::Result<void> ContextPoll::Check() const {
  if (done_ && !done_->IsClosed()) return base::Ok();
  return ctx_.Err();
}

base::Result<void> ContextPoll::Skip(int64_t n) {
  if (n <= 0) return base::Ok();
  uint32_t before = counter_;
  counter_ += static_cast<uint32_t>(static_cast<uint64_t>(n));
  // From 30, adding 5 gives 35 and passes 32, so the context is tested; adding 1 gives 31 and it
  // is not.
  if (n >= 32 || before / 32 != counter_ / 32) return Check();
  return base::Ok();
}

BatchedSteps::BatchedSteps(WorkStepper* stepper)
    : stepper_(stepper), guard_(dynamic_cast<limits::WorkGuard*>(stepper)) {}

base::Result<void> BatchedSteps::StepEach(int64_t n) {
  if (stepper_ == nullptr) return base::Ok();
  for (int64_t i = 0; i < n; ++i) TRY(stepper_->Step());
  return base::Ok();
}

}  // namespace vela::layoutgraph
