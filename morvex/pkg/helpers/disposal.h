#pragma once
// Disposal that respects the disposed state set (morvex/pkg/states): a
// machine whose schema has Disposing runs its registered clean-up callbacks
// before it goes; any other machine is disposed at once.
//
//   DisposeBind(*mach, [](const std::string& id, const base::Context&) { Close(id); });
//   Dispose(*mach);
#include "morvex/pkg/machine/api.h"

namespace morvex::helpers {

// Adds Disposing when the schema has it, else disposes the machine now.
void Dispose(machine::Api& mach);
// The same, with `event` as the mutation's source.
void DisposeEv(machine::Api& mach, machine::Event* event);
// Registers the callback through RegisterDisposal when the schema has it
// (whose guard may refuse an empty callback), else with OnDispose.
void DisposeBind(machine::Api& mach, machine::HandlerDispose callback);

}  // namespace morvex::helpers
