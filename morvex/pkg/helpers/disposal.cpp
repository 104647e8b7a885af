/*
 * Picks between the graceful and the direct way to dispose of a machine by asking whether its
 * schema has the state concerned.
 */
#include "morvex/pkg/helpers/disposal.h"

#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {

void Dispose(machine::Api& mach) { DisposeEv(mach, nullptr); }

void DisposeEv(machine::Api& mach, machine::Event* event) {
  const std::string& disposing = states::DisposedStates.Disposing;
  if (mach.Has1(disposing)) {
    mach.EvAdd1(event, disposing);
    return;
  }
  // Reached only without Disposing; there is no mutation here, so `event` goes unused.
  mach.Dispose();
}

void DisposeBind(machine::Api& mach, machine::HandlerDispose callback) {
  const std::string& state = states::DisposedStates.RegisterDisposal;
  if (mach.Has1(state)) {
    mach.Add1(state, machine::A{{std::string(states::kDisposedArgHandler),
                                 base::Any(std::move(callback))}});
    return;
  }
  mach.OnDispose(std::move(callback));
}

}  // namespace morvex::helpers
