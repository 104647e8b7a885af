#pragma once
// `AddErrConnecting`: reports a failed connection on a machine that holds
// the connected state set.
//
//   if (!socket.ok()) return AddErrConnecting(e, *mach, socket.error());
#include "morvex/pkg/machine/api.h"

namespace morvex::states {

// ErrConnecting and Exception with an error wrapping both ErrConnecting and
// `err` ("error connecting: <err>"); the engine refuses an empty error or a
// bare cancellation.
machine::Result AddErrConnecting(machine::Event* event, machine::Api& mach, base::Error err,
                                 machine::A args = {});

}  // namespace morvex::states
