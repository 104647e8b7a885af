#pragma once
// Steps of a caller that took the drain flag while the queue was idle
// (Machine::MutateDraining) at which other callers may queue meanwhile. A
// test sets the hook to make one queue at exactly that step; unset, it
// costs one relaxed load per step.
#include <atomic>

namespace morvex::machine {
class Machine;
}  // namespace morvex::machine

namespace morvex::machine::internal {

enum class DrainerStep {
  kParsed,  // the called names are parsed; the queue not yet looked at
  kLooked,  // the queue was found idle; its lock not yet taken to append
};

using DrainerStepHook = void (*)(Machine& machine, DrainerStep step);

// Called on the caller's thread with no lock held and the drain flag taken.
inline std::atomic<DrainerStepHook> drainer_step_hook{nullptr};

inline void AtDrainerStep(Machine& machine, DrainerStep step) {
  if (DrainerStepHook hook = drainer_step_hook.load(std::memory_order_relaxed)) hook(machine, step);
}

}  // namespace morvex::machine::internal
