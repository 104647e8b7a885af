#pragma once
// Package-private records of the engine: handler bindings, one handler call
// handed to the handler thread and the answer of a call or a dispatch, plus
// small helpers the engine's sources share.
#include <atomic>
#include <cstdint>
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
  struct CachedMethod {
    HandlerMethod method;
    bool quick = false;  // listed by the record as returning at once
  };
  std::unordered_map<std::string, CachedMethod> method_cache;
  std::unordered_set<std::string> missing_cache;

  // The handler names (state prefix included) this binding may answer, each
  // once: a record's methods and function fields, a map's keys. Set before
  // the binding is listed; Lookup tells which of them it has.
  std::vector<std::string> names;

  // Whether this binding has a handler for `method` (a handler name with
  // the state prefix taken off), into `found` when it has; the answer is
  // cached both ways for good.
  bool Lookup(const std::string& method, HandlerCall& found);
};

class StateIndex;

// What the handler name joining two states' names (the first's, then the
// second's: the state-to-state and self handlers) finds in one binding
// list, per pair of positions of one state index. A pair is looked up in
// the bindings once and then read from the table, so a transition's pairs
// without a handler (most of them) cost no name and no lookup. Entries only
// ever go from unknown to the one answer the list gives, so relaxed
// atomics suffice; the index is held so that its address names it alone.
class StatePairs {
 public:
  enum Kind : uint8_t {
    kUnknown = 0,
    kKnown = 1,     // looked up
    kHandler = 2,   // some binding has a handler for the joined name
    kSameName = 4,  // both positions hold the same name
  };
  explicit StatePairs(std::shared_ptr<const StateIndex> index);
  const StateIndex& Index() const { return *index_; }
  // Positions must be inside the index.
  uint8_t Get(int from, int to) const {
    return kinds_[Slot(from, to)].load(std::memory_order_relaxed);
  }
  void Set(int from, int to, uint8_t kind) {
    kinds_[Slot(from, to)].store(kind, std::memory_order_relaxed);
  }

 private:
  size_t Slot(int from, int to) const {
    return static_cast<size_t>(from) * size_ + static_cast<size_t>(to);
  }
  std::shared_ptr<const StateIndex> index_;
  size_t size_;
  std::unique_ptr<std::atomic<uint8_t>[]> kinds_;
};

// Orders of more states than this dispatch their pairs by name: a table
// holds a byte per pair (256 KiB at this size).
inline constexpr int kMaxStatePairsStates = 512;

// The bound handlers in binding order, copied on every bind and detach;
// dispatches walk a snapshot. Most handler names of a transition (every
// pair of states before and after it) have no handler in any binding, so
// the list indexes its bindings by the names they may answer: a dispatch
// asks only those, and a name no binding knows costs one hash lookup.
struct BindingList {
  // A list of `bindings` (each with its names set), indexed.
  explicit BindingList(std::vector<std::shared_ptr<Binding>> bindings = {});

  const std::vector<std::shared_ptr<Binding>>& Bindings() const { return bindings_; }
  // The positions in `Bindings()` of those that may have a handler for
  // `name`, in binding order (valid while the list lives); Binding::Lookup
  // tells whether each has one.
  const std::vector<uint32_t>& WithHandler(const std::string& name) const;
  // The pair table of `index` for this list, made on first use (and made
  // again when a transition comes with another index); null when the
  // index is too large for one.
  std::shared_ptr<StatePairs> PairsFor(const std::shared_ptr<const StateIndex>& index) const;
  // Fills in the pair (from, to) of `pairs` and answers it.
  uint8_t LearnPair(StatePairs& pairs, int from, int to) const;

 private:
  const std::vector<std::shared_ptr<Binding>> bindings_;
  // Built with the list, never changed after: read without a lock.
  std::unordered_map<std::string, std::vector<uint32_t>> by_name_;
  mutable Mutex mx{LockRank::kHandlerNames};  // a leaf
  mutable std::shared_ptr<StatePairs> pairs;  // guarded by mx
};

// Calls `fn` from a function of its own. For the rare parts of the code
// every transition runs (handler phases, lists of names, repairs): their
// moves and frees of lists then lie apart from the instructions that run
// each time, which so share fewer cache lines.
template <typename Fn>
[[gnu::noinline]] auto OutOfLine(Fn&& fn) {
  return fn();
}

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
  // The record lists the method as returning at once: the drainer runs it
  // itself instead of handing it over.
  bool quick = false;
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
