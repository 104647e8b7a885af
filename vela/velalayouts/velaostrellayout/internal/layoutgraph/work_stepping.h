#pragma once
// The graph model's metering pieces: steppers that never refuse or only
// count, a context poller that tests cancellation once per 32 items, a
// step batch that turns a pass's one-unit charges into one charge, and
// deferred steps that charge a guard's fast path in one addition.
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

// Steps a walk owes its stepper. With a WorkGuard behind it they are
// charged together while the guard's fast path lasts: the same count, the
// same polls and the same refusing step as one Step each. Any other stepper
// takes each Step as it comes.
class DeferredSteps {
 public:
  explicit DeferredSteps(WorkStepper* stepper)
      : stepper_(stepper),
        guard_(dynamic_cast<limits::WorkGuard*>(stepper)),
        room_(guard_ != nullptr ? guard_->FastSteps() : 0) {}
  [[gnu::always_inline]] base::Result<void> Step() {
    if (owed_ < room_) [[likely]] {
      ++owed_;
      return base::Ok();
    }
    return StepSlow();
  }
  // Charges what is owed, before anything else reads or charges the
  // stepper, and before the walk returns.
  void Settle() {
    if (guard_ == nullptr) return;
    guard_->AddFastSteps(owed_);
    room_ -= owed_;
    owed_ = 0;
  }

 private:
  [[gnu::noinline]] base::Result<void> StepSlow() {
    Settle();
    TRY(stepper_->Step());
    if (guard_ != nullptr) room_ = guard_->FastSteps();
    return base::Ok();
  }

  WorkStepper* stepper_;
  limits::WorkGuard* guard_;  // the stepper when it is a WorkGuard, else null
  int64_t room_;              // 0 without a guard: every step goes to the stepper
  int64_t owed_ = 0;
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
