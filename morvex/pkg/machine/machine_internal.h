#pragma once
// Package-private records of the engine: handler bindings, one handler call
// handed to the handler thread and the answer of a call or a dispatch, plus
// small helpers the engine's sources share.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/locks_internal.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine::internal {

struct HandlerCall;

// One bound handler record or set of maps.
struct Binding {
  std::string id;
  int num = 0;
  bool is_map = false;
  BindOpts opts;  // a private copy
  // Map bindings.
  std::map<std::string, HandlerNegotiation, std::less<>> negotiations;
  std::map<std::string, HandlerNegotiationPartial, std::less<>> partials;
  std::map<std::string, HandlerFinal, std::less<>> finals;
  // Record bindings.
  HandlerRecord record;
  // Guards the caches (they grow from the drainer's thread).
  Mutex mx{LockRank::kBinding};
  std::unordered_map<std::string, HandlerMethod> method_cache;
  std::unordered_set<std::string> missing_cache;

  // Whether this binding has a handler for `method` (a handler name with
  // the state prefix taken off), into `found` when it has; the answer is
  // cached both ways for good.
  bool Lookup(const std::string& method, HandlerCall& found);
};

// Handler names remembered per binding list; past this a name's bindings
// are looked up every time (names come from the schema's states and their
// pairs, so a machine rarely comes near it).
inline constexpr size_t kMaxHandlerNames = 1 << 16;

// The bound handlers in binding order, copied on every bind and detach;
// dispatches walk a snapshot. Most handler names of a transition (every
// pair of states before and after it) have no handler in any binding, so
// the list remembers, per name, which of its bindings have one: a name is
// looked up in every binding only the first time.
struct BindingList {
  std::vector<std::shared_ptr<Binding>> bindings;

  // The positions in `bindings` of those with a handler for `name`, in
  // order: remembered ones (valid while the list lives), or `uncached`
  // filled once the list remembers kMaxHandlerNames names.
  const std::vector<uint32_t>& WithHandler(const std::string& name,
                                           std::vector<uint32_t>& uncached) const;

 private:
  mutable Mutex mx{LockRank::kHandlerNames};  // a leaf
  // Guarded by mx; elements never change once added.
  mutable std::unordered_map<std::string, std::vector<uint32_t>> with_handler;
};

// The answer of one handler call, and of one dispatch.
struct HandlerReturn {
  bool called = false;
  bool timeout = false;
  bool canceled = false;
  bool ret_bool = false;
  S ret_states;
  bool partial_neg = false;
  bool partially_accepted = false;
  S rejected_implied;  // implied states dropped through AcceptWithout
  S rejected;
};

// One call handed to the handler thread. Owned by the dispatch that made it
// and shared with the handler thread for the call's duration.
struct HandlerCall {
  std::string name;  // the method looked up
  std::string binding_id;
  HandlerMethod method;  // record bindings
  HandlerNegotiation negotiation;
  HandlerNegotiationPartial negotiation_partial;
  HandlerFinal final;
  std::shared_ptr<Event> event;
  // The answer, written by the handler thread before it reports the call
  // and read by the dispatch only after taking that report; the report
  // shares it (no record of its own per call).
  HandlerReturn answer;

  // Runs on the handler thread. Throws what the handler throws.
  HandlerReturn Exec() const;
};

std::string JoinStates(const S& states, std::string_view separator = " ");

// Lower-case hex digits from the system's secure random source, drawn from
// a per-thread buffer refilled in blocks (one system call per many ids).
std::string FastRandId(int length);
// The same into `id`, reusing its buffer.
void FastRandIdTo(std::string& id, int length);
// Two lower-case hex digits of each of `bytes` random bytes from the same
// source into `out` (2 * bytes characters); false, with `out` untouched,
// when the source fails.
bool FastRandHex(char* out, size_t bytes);

// A small number naming the calling thread, the same on every call.
int64_t ThreadNumber();

// The machine whose handler call the calling thread runs now, or null.
const Machine*& ServingMachine();

}  // namespace morvex::machine::internal
