#pragma once
// `Transition`: the record of one mutation being applied to a machine, shared
// by the queue drainer, the machine's current-transition slot, handler
// events, tracers and history consumers (through std::shared_ptr), and read
// through the accessors below from any thread.
//
//   void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
//     if (tx->is_accepted) Record(tx->Type(), tx->CalledStates(), tx->TimeAfter());
//   }
//
// This header holds the record and its read accessors; the engine creates,
// resolves, activates and executes transitions. The caches are published
// once as immutable lists behind atomic pointers; after CleanCache each
// accessor falls back to the permanent fields (time_before,
// target_indexes, the mutation's called indexes).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

namespace internal {
class StateIndex;
}  // namespace internal

class Transition {
 public:
  std::string id;  // 16 hex digits
  // Appended only while step logging is on.
  std::vector<std::shared_ptr<Step>> steps;
  Time time_before;  // every state's tick at creation, in the state order
  Time time_after;   // predicted; the real vector once activated or canceled
  std::vector<int> target_indexes;
  S enters;
  S exits;
  // Shared with the queue; its called list is replaced when narrowed.
  std::shared_ptr<machine::Mutation> mutation;
  machine::Machine* machine = nullptr;  // the machine that runs it; not owned
  Api* mach_api = nullptr;              // the same machine; names are read through it
  std::vector<std::shared_ptr<LogEntry>> log_entries;  // guarded by internal_log_entries_lock
  std::vector<std::shared_ptr<LogEntry>> pre_log_entries;
  uint16_t queue_len = 0;
  // When the engine made it, when a bound tracer asks for it
  // (TracerUses::started); else the default time point.
  std::chrono::steady_clock::time_point started;
  std::mutex internal_log_entries_lock;
  std::atomic<bool> is_completed{false};
  std::atomic<bool> is_accepted{false};
  std::atomic<bool> is_broken{false};   // for history consumers
  std::atomic<bool> is_settled{false};  // not used by the engine
  bool is_partial = false;

  // Engine-internal: written by the drainer only, never while a handler runs.
  std::vector<int> called_initial;  // never written after creation
  S rejected;                       // dropped by partial acceptance
  bool latest_handler_is_enter = false;
  bool latest_handler_is_final = false;
  std::string latest_handler_to_state;
  std::atomic<std::shared_ptr<const S>> cache_target_states;
  std::atomic<std::shared_ptr<const S>> cache_states_before;
  std::atomic<std::shared_ptr<const Clock>> cache_clock_before;
  S cache_activated;
  S cache_deactivated;
  std::atomic<std::shared_ptr<const Schema>> cache_schema;
  // While `live` is set (from creation until CleanCache) the accessors read
  // the states before, the target and the called states as positions over
  // `live_index`, the schema and order the transition started with, where
  // no cached list is set. `live_index` and `before_positions` are written
  // before the record is published and never after.
  std::atomic<bool> live{false};
  std::shared_ptr<const internal::StateIndex> live_index;
  std::vector<int> before_positions;  // the states active before, in active order

  Transition() = default;
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

  // The states active before; from the odd ticks of time_before after
  // CleanCache; empty without a machine.
  S StatesBefore() const;
  // The target states; from target_indexes after CleanCache; empty without
  // a machine or when an index is -1.
  S TargetStates() const;
  // The called states as queued, before any narrowing.
  S CalledInitial() const;
  bool IsAuto() const;
  // An add of exactly "Healthcheck" or "Heartbeat".
  bool IsHealth() const;
  // Whether one of `states` is among the called states, read in place
  // (no list of names is made while the transition is live).
  bool CallsAny(std::initializer_list<std::string_view> states) const;
  // The mutation's checked called names, else the names of its indexes.
  S CalledStates() const;
  // Target states that were neither called nor active before.
  S ImpliedStates() const;
  S RejectedStates() const { return rejected; }
  TimeIndex TimeIndexAfter() const;
  TimeIndex TimeIndexBefore() const;
  // 1 at each called index.
  TimeIndex TimeIndexCalled() const;
  // 1 where the tick after is greater than before; all 0 when the vectors
  // differ in length.
  TimeIndex TimeIndexTimeDiff() const;
  // Whether the tick of any of `states` grew, as TimeIndexTimeDiff().AnyOf
  // says, without copying the machine's names while the transition is live.
  bool TicksChanged(const S& states) const;
  // First: 1 for each touched state; second: 1 for each removed state.
  std::pair<TimeIndex, TimeIndex> TimeIndexDiff() const;
  // 1 for every state that a step names as its source or target.
  TimeIndex TimeIndexTouched() const;
  Clock ClockBefore() const;
  Clock ClockAfter() const;
  A Args() const;
  MutationType Type() const;
  // "tx#<id>\n<mutation>", then the source and the steps when present.
  std::string String() const;
  // Drops the caches; the accessors use their fallbacks afterwards.
  void CleanCache();

  // The same lists as StatesBefore, TargetStates and CalledStates, shared
  // instead of copied while the caches are set.
  std::shared_ptr<const S> StatesBeforeShared() const;
  std::shared_ptr<const S> TargetStatesShared() const;
  std::shared_ptr<const S> CalledStatesShared() const;

 private:
  friend class Machine;

  S Names() const;
  // The live index while the transition is live, else null.
  const internal::StateIndex* Live() const;
};

}  // namespace morvex::machine
