#pragma once
// Mutations that wait for their outcome, and the machine-aware timed wait.
//
//   if (!EvAddSync(ctx, nullptr, *mach, S{"Connecting"})) return;   // added?
//   bool ready = Add1Async(ctx, *mach, "Ready", "Start");             // Ready again?
//   if (CantAdd(*mach, S{"Ready"})) { ... }                           // would be refused
//   base::Error err = WaitForErrAny(ctx, 5s, *mach, {mach->When1("Ready")});
//
// They block, so callers run them in tasks of their own, never inside a
// handler of the machine they wait on (that handler would wait for its own
// queue). The state read after a queued mutation is the state at the time
// of reading; another mutation may already have changed it.
#include <chrono>
#include <initializer_list>
#include <span>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/errors.h"
#include "morvex/pkg/machine/api.h"

namespace morvex::helpers {

// Adds the states; true when executed, or, once a queued add has run, when
// all of them are active. False when canceled or the context ends first.
bool EvAddSync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
               const machine::S& states, machine::A args = {});

// Removes the states; true when executed, or, once a queued removal has run,
// when none of them is active. False when canceled or the context ends first.
bool EvRemoveSync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                  const machine::S& states, machine::A args = {});

// Adds the states and waits for the next activation of `wait_state` (which
// need not be among them): when it is active now, it must end and start
// again. False when the add is canceled or the context ends first. The wait
// is registered before the add, so an activation that the add itself causes
// is not missed.
bool EvAddAsync(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                std::string_view wait_state, const machine::S& states, machine::A args = {});
bool Add1Async(const base::Context& ctx, machine::Api& mach, std::string_view wait_state,
               std::string_view state, machine::A args = {});
bool EvAdd1Async(const base::Context& ctx, machine::Event* event, machine::Api& mach,
                 std::string_view wait_state, std::string_view state, machine::A args = {});

// True when adding the states would be canceled now: runs a check mutation
// (no state changes) and waits for its answer. A machine that refuses the
// check outright (disposing, backing off) answers true at once; one disposed
// while the check waits answers true.
bool CantAdd(machine::Api& mach, const machine::S& states, machine::A args = {});

// Canceled without queueing anything when CantAdd, else EvAdd.
machine::Result AskEvAdd(machine::Event* event, machine::Api& mach, const machine::S& states,
                         machine::A args = {});

// ErrCanceled for a canceled result, none for executed and queued ones.
base::Error ResultToErr(machine::Result result);

// WaitForAny (wait.h) that also ends when the machine's Exception state
// activates: then the machine's last error (none when it has none). The
// timeout stretches in debug mode.
base::Error WaitForErrAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                          machine::Api& mach, std::span<const base::Signal> signals);
inline base::Error WaitForErrAny(const base::Context& ctx, std::chrono::nanoseconds timeout,
                                 machine::Api& mach, std::initializer_list<base::Signal> signals) {
  return WaitForErrAny(ctx, timeout, mach, std::span(signals.begin(), signals.size()));
}

}  // namespace morvex::helpers
