#pragma once
// `Event`: a handler's view of one transition step (its name, the machine's
// and the transition's ids, the mutation's arguments), with the operations a
// handler uses to check that its transition is still current and to accept
// it whole or in part; `CtxValue`: what a state context carries.
//
//   S ReadyEnter(Event* e) {                // a partial negotiation handler
//     if (!Allowed(e->args)) return e->AcceptWithout1("Cache");
//     return e->Accept();
//   }
//   base::Context ctx = EvToCtx(parent, e);  // carries the exported event
//   std::shared_ptr<Event> again = CtxToEv(ctx);
//
// Handler events made by the machine point at it; exported and cloned events
// are plain records that reach no machine and are never valid.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

struct Event {
  // While present and done, the event is not valid. Handler events leave it
  // empty; copies take it over.
  std::optional<base::Context> ctx;
  // The handler: "ReadyEnter", "ReadyState", a pair or self handler, "AnyState".
  std::string name;
  std::string machine_id;
  std::string transition_id;
  A args;
  bool is_check = false;

  // The mutation of the local machine's current transition, or none.
  std::shared_ptr<machine::Mutation> Mutation() const;
  // The local machine, or none.
  machine::Machine* Machine() const { return machine_; }
  // The current transition as the machine interface reports it, or none.
  std::shared_ptr<machine::Transition> Transition() const;
  // This event's transition is the current one, accepted and not completed,
  // and `ctx` is not done.
  bool IsValid() const;
  // StateName is among the transition's called (implied) states.
  bool StateCalled() const;
  bool StateImplied() const;
  // The called states: accept the transition whole.
  S Accept() const;
  // The called states less `states`; implied states among them are recorded
  // as rejected. Empty (cancel) when a name is neither called, implied nor
  // already rejected.
  S AcceptWithout(const S& states);
  S AcceptWithout1(std::string_view state) { return AcceptWithout(S{std::string(state)}); }
  // AcceptWithout(StateName), or empty when the handler names no state.
  S AcceptWithoutThis();
  // Always empty: cancels the transition.
  S Cancel() const { return {}; }
  // The state of a handler name ("ReadyEnter" → "Ready"); empty for Any and
  // names without a handler suffix.
  std::string StateName() const;
  // A detached copy: machine id, name, transition id and the check flag.
  std::shared_ptr<Event> Export() const;
  // Export plus the (shared) arguments and the context.
  std::shared_ptr<Event> Clone() const;
  // Clone with other arguments.
  std::shared_ptr<Event> SwapArgs(A args) const;
  // The current mutation over the machine's state names; empty when there is
  // no local machine or no transition under way.
  std::string String() const;

  // Engine-facing: handler events point at their machine; the handler thread
  // empties the rejected list before each call and reads it after.
  void BindMachine(machine::Machine* machine, Api* mach_api) {
    machine_ = machine;
    mach_api_ = mach_api;
  }
  Api* MachApi() const { return mach_api_; }
  const S& Rejected() const { return rejected_; }
  void ClearRejected() { rejected_.clear(); }

 private:
  machine::Machine* machine_ = nullptr;  // not owned; outlives the handler call
  Api* mach_api_ = nullptr;              // not owned
  S rejected_;                           // implied states dropped by AcceptWithout
};

// The value a state context carries.
struct CtxValue {
  std::string id;                      // the machine's id
  std::string state;                   // the state the context belongs to
  uint64_t tick = 0;                   // the state's tick when the context was made
  std::shared_ptr<const Event> event;  // exported; may be absent
  uint64_t mach_time = 0;              // the machine's time sum; 0 when not recorded

  // "ctx://<id>/<state>/<tick>".
  std::string Url() const;
  std::string String() const { return Url(); }
  // "mach://<id>/<transition id>" and "?t=<mach_time>" when asked and known;
  // empty without an event or its transition id.
  std::string UrlTx(bool with_time) const;
  // The event's transition id, or empty.
  std::string TxId() const;
};

// The one key under which contexts carry a CtxValue.
inline const base::ContextKey<CtxValue> CtxKey{"machine.CtxKey"};

// The event of the context's CtxValue, or a new empty event; never none.
std::shared_ptr<Event> CtxToEv(const base::Context& ctx);
// A child of `ctx` whose CtxValue (the parent's, or a new one) carries the
// event's export; `ctx` itself without an event.
base::Context EvToCtx(const base::Context& ctx, const Event* event);

}  // namespace morvex::machine
