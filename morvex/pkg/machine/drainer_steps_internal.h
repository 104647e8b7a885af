#pragma once
// Steps of a caller that took the drain flag while the queue was idle
// (Machine::MutateDraining) at which other callers may queue meanwhile, and
// of the drain before each pop. A test sets the hook to act at exactly that
// step; unset, it costs one relaxed load per step.
#include <atomic>

namespace morvex::machine {
class Machine;
}  // namespace morvex::machine

namespace morvex::machine::internal {

enum class DrainerStep {
  kParsed,   // the called names are parsed; the queue not yet looked at
  kLooked,   // the queue was found idle; its lock not yet taken to append
  kPopping,  // the drain found mutations queued; its lock not yet taken to pop
};

// What the hook asks of the drainer at the step.
enum class DrainerStepAction {
  kGoOn,
  kDropQueue,  // at kPopping: drop every queued mutation, as a handler's deadline does
};

using DrainerStepHook = DrainerStepAction (*)(Machine& machine, DrainerStep step);

// Called on the caller's thread with no lock held and the drain flag taken.
inline std::atomic<DrainerStepHook> drainer_step_hook{nullptr};

inline DrainerStepAction AtDrainerStep(Machine& machine, DrainerStep step) {
  DrainerStepHook hook = drainer_step_hook.load(std::memory_order_relaxed);
  return hook ? hook(machine, step) : DrainerStepAction::kGoOn;
}

}  // namespace morvex::machine::internal
