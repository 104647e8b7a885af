#include "morvex/pkg/helpers/mutations.h"

#include <memory>
#include <vector>

#include "morvex/pkg/helpers/wait.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::helpers {
namespace {

using machine::Result;

// True when `signal` closed before the context ended.
bool WaitSignal(const base::Context& ctx, const base::Signal& signal) {
  return base::WaitAny(ctx, base::kNoDeadline, {signal}).reason == base::WaitReason::kSignal;
}

// True once the queue has passed the mutation queued at `result`, false
// when the context ends first. A queue wait closes only after an accepted
// transition, so a queued mutation that ends up canceled as the last of
// its drain would leave it open; the end of the drain closes that gap.
bool WaitQueued(const base::Context& ctx, machine::Api& mach, Result result) {
  std::vector<base::Signal> passed{mach.WhenQueue(result)};
  if (auto* local = dynamic_cast<machine::Machine*>(&mach)) {
    passed.push_back(local->WhenQueueEnds());
  }
  return base::WaitAny(ctx, base::kNoDeadline, passed).reason == base::WaitReason::kSignal;
}

// Cancels its context however the call ends.
struct CancelOnExit {
  base::CancelFunc cancel;
  ~CancelOnExit() { cancel(); }
};

}  // namespace

bool EvAddSync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
               const machine::S& states, machine::A args) {
  Result result = mach.EvAdd(event, states, std::move(args));
  if (result == Result::kExecuted) return true;
  if (result == Result::kCanceled) return false;
  if (!WaitQueued(ctx, mach, result)) return false;
  return mach.Is(states);
}

bool EvRemoveSync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                  const machine::S& states, machine::A args) {
  Result result = mach.EvRemove(event, states, std::move(args));
  if (result == Result::kExecuted) return true;
  if (result == Result::kCanceled) return false;
  if (!WaitQueued(ctx, mach, result)) return false;
  return mach.Not(states);
}

bool EvAddAsync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                std::string_view wait_state, const machine::S& states, machine::A args) {
  auto [wait_ctx, cancel] = base::WithCancel(ctx);
  CancelOnExit cancel_on_exit{cancel};  // frees the tick wait on every way out
  // The tick read here and the one waited for belong together, so a change
  // between the read and the registration cannot flip the meaning of the
  // count: the next activation is the next odd tick.
  uint64_t tick = mach.Tick(wait_state);
  uint64_t want = tick + (tick % 2 == 1 ? 2 : 1);
  base::Signal activated = mach.WhenTime1(wait_state, want, wait_ctx);
  if (mach.EvAdd(event, states, std::move(args)) == Result::kCanceled) return false;
  return WaitSignal(ctx, activated);
}

bool Add1Async(const base::Context& ctx, machine::Api& mach, std::string_view wait_state,
               std::string_view state, machine::A args) {
  return EvAddAsync(ctx, nullptr, mach, wait_state, machine::S{std::string(state)},
                    std::move(args));
}

bool EvAdd1Async(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                 std::string_view wait_state, std::string_view state, machine::A args) {
  return EvAddAsync(ctx, event, mach, wait_state, machine::S{std::string(state)}, std::move(args));
}

bool CantAdd(machine::Api& mach, const machine::S& states, machine::A args) {
  auto check = std::make_shared<machine::ACheck>();
  // Held by pointer: the engine writes the answer into this very record.
  machine::A merged = machine::PassMerge(args, machine::Pass(check));
  if (mach.CanAdd(states, std::move(merged)) == Result::kCanceled) return true;
  check->check_done.Wait();
  // The engine's flag is true when the checked transition was accepted.
  return !check->canceled;
}

Result AskEvAdd(machine::Event* event, machine::Api& mach, const machine::S& states,
                machine::A args) {
  if (CantAdd(mach, states, args)) return Result::kCanceled;
  return mach.EvAdd(event, states, std::move(args));
}

base::Error ResultToErr(Result result) {
  if (result == Result::kCanceled) return ErrCanceled;
  return {};
}

base::Error WaitForErrAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                          machine::Api& mach, std::span<const base::Signal> signals) {
  if (base::Error err = ctx.Err()) return err;
  // The machine's error wait goes first: of several closed signals the
  // lowest index wins.
  std::vector<base::Signal> all;
  all.reserve(signals.size() + 1);
  all.push_back(mach.WhenErr(ctx));
  all.insert(all.end(), signals.begin(), signals.end());
  base::WaitResult result = base::WaitAny(ctx, DeadlineAfter(DebugTimeout(timeout)), all);
  switch (result.reason) {
    case base::WaitReason::kContextDone:
      return ctx.Err();
    case base::WaitReason::kDeadline:
      return ErrTimeout;
    case base::WaitReason::kSignal:
      break;
  }
  if (result.index == 0) return mach.Err();
  return {};
}

}  // namespace morvex::helpers
