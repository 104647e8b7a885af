#pragma once
// The graph model's metering pieces: steppers that never refuse or only
// count, a context poller that tests cancellation once per 32 items, and a
// step batch that turns a pass's one-unit charges into one charge.
//
//   layoutgraph::BatchedSteps batch(stepper);  // a WorkGuard or any stepper
//   layoutgraph::ContextPoll poll(ctx);
//   TRY(poll.Check());
//   int64_t done = 0;
//   for (Node* n : nodes) {
//     if (base::Result<void> r = poll.Err(); !r.ok()) {
//       (void)batch.Add(done);
//       return batch.FlushWith(r);  // a budget error wins
//     }
//     ++done;
//   }
//   TRY(batch.Add(done));
//   TRY(batch.FlushWith(base::Ok()));
//
// Pollers and batches live for one call; units left in a batch that is not
// flushed are never charged.
#include <cstdint>
#include <optional>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::layoutgraph {

using WorkStepper = limits::WorkStepper;
// The stepper that exported operations take from their callers.
using SharedWorkStepper = limits::WorkStepper;

// Always succeeds: the budget of the unmetered forms of the walks.
class UnboundedWorkStepper final : public WorkStepper {
 public:
  base::Result<void> Step() override { return base::Ok(); }
  base::Result<void> Finish() override { return base::Ok(); }
};
// One stateless instance for everyone.
UnboundedWorkStepper& Unbounded();

// Only counts.
class UnitCounter final : public WorkStepper {
 public:
  base::Result<void> Step() override {
    ++count_;
    return base::Ok();
  }
  base::Result<void> Finish() override { return base::Ok(); }
  int64_t Count() const { return count_; }

 private:
  int64_t count_ = 0;
};

class ContextPoll {
 public:
  explicit ContextPoll(const base::Context& ctx);

  // The context's error now, without counting.
  base::Result<void> Check() const;
  // One item: tests the context on every 32nd (every item when it can never
  // be done, which is cheap).
  base::Result<void> Err() {
    if (!done_) return base::Ok();  // a context that can never be done has no error
    ++counter_;
    if (counter_ % 32 != 0) return base::Ok();
    return Check();
  }
  // n items at once: tests when n >= 32 or the count reaches or passes a
  // multiple of 32; nothing for n <= 0.
  base::Result<void> Skip(int64_t n);
  uint32_t Counter() const { return counter_; }

 private:
  base::Context ctx_;
  std::optional<base::Signal> done_;  // absent when the context can never be done
  uint32_t counter_ = 0;              // wraps at 2^32
};

class BatchedSteps {
 public:
  explicit BatchedSteps(WorkStepper* stepper);

  // With a plain WorkGuard behind the stepper, adds n to the pending units;
  // otherwise calls Step n times, stopping at the first error.
  base::Result<void> Add(int64_t n) {
    if (guard_ != nullptr) [[likely]] {
      pending_ += n;
      return base::Ok();
    }
    return StepEach(n);
  }
  // Charges the pending units in one addition; its error wins over `own`.
  base::Result<void> FlushWith(base::Result<void> own) {
    if (pending_ != 0) {
      int64_t units = pending_;
      pending_ = 0;
      TRY(guard_->Add(units));
    }
    return own;
  }
  int64_t Pending() const { return pending_; }

 private:
  base::Result<void> StepEach(int64_t n);

  WorkStepper* stepper_;
  limits::WorkGuard* guard_;  // the stepper when it is a WorkGuard, else null
  int64_t pending_ = 0;
};

}  // namespace vela::layoutgraph
