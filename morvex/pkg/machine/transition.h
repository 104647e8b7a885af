#pragma once
// `Transition`: the record of one mutation (an add, a remove or a set)
// being applied to a `Machine`. The queue drainer creates it, executes it
// and drops its caches; handlers reach it through their `Event`, tracers get
// it at each phase, and history consumers keep it afterwards and read it
// through the accessors below.
//
//   void Tracer::TransitionEnd(Transition* tx) {
//     if (tx->is_accepted) Record(tx->id, tx->TargetStates(), tx->time_after);
//   }
//
// Ownership: shared (std::shared_ptr) by the drainer, the machine's
// current-transition slot, handler events, tracers and history. The caches
// are immutable lists published through atomic shared pointers, so readers
// on other threads see either nothing or a whole list; after CleanCache the
// accessors fall back to the permanent fields.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

class Machine;

class Transition {
 public:
  Transition() = default;
  Transition(const Transition&) = delete;
  Transition& operator=(const Transition&) = delete;

  // Record fields, in order. Written by the drainer only; those that other
  // threads read while it runs are atomic or behind a lock.
  std::string id;                            // 16 lower-case hex digits
  std::vector<std::shared_ptr<Step>> steps;  // appended only while step logging is on
  Time time_before;                          // ticks of every state, in state order, at creation
  Time time_after;  // predicted, then the machine's real ticks after execution
  std::vector<int> target_indexes;
  S enters;
  S exits;
  std::shared_ptr<Mutation> mutation;  // shared with the queue and tracers
  Machine* machine = nullptr;          // valid while the machine lives; accessors never use it
  Api* mach_api = nullptr;             // the same machine as Api
  std::vector<std::shared_ptr<LogEntry>> log_entries;  // guarded by log_entries_lock
  std::vector<std::shared_ptr<LogEntry>> pre_log_entries;
  uint16_t queue_len = 0;
  std::mutex log_entries_lock;  // a leaf: no other lock is taken under it
  std::atomic<bool> is_completed{false};
  std::atomic<bool> is_accepted{false};
  std::atomic<bool> is_broken{false};   // for history consumers; the engine never sets it
  std::atomic<bool> is_settled{false};  // unused by the engine
  bool is_partial = false;

  // Accessors (any thread).
  S StatesBefore() const;
  S TargetStates() const;
  S CalledInitial() const;
  bool IsAuto() const;
  bool IsHealth() const;
  S CalledStates() const;
  S ImpliedStates() const;
  S RejectedStates() const;
  TimeIndex TimeIndexAfter() const;
  TimeIndex TimeIndexBefore() const;
  TimeIndex TimeIndexCalled() const;
  TimeIndex TimeIndexTimeDiff() const;
  std::pair<TimeIndex, TimeIndex> TimeIndexDiff() const;
  TimeIndex TimeIndexTouched() const;
  Clock ClockBefore() const;
  Clock ClockAfter() const;
  A Args() const;
  MutationType Type() const;
  std::string String() const;
  void CleanCache();

 private:
  friend class Machine;
  friend class DefaultRelationsResolver;

  S StateNames() const;
  bool IsLogSteps() const;
  void AddStep(Step step);
  std::pair<S, S> CalculateTarget(const S& called);
  S StatesToSet(MutationType type, const S& called);
  void SetupAccepted();

  std::vector<int64_t> called_initial_;
  S rejected_;
  bool latest_handler_is_enter_ = false;
  bool latest_handler_is_final_ = false;
  std::string latest_handler_to_state_;
  std::atomic<std::shared_ptr<const S>> cache_target_states_;
  std::atomic<std::shared_ptr<const S>> cache_states_before_;
  S cache_activated_;
  S cache_deactivated_;
  std::shared_ptr<const Schema> cache_schema_;
  // The machine's state order when the transition was created.
  std::shared_ptr<const S> state_names_;
};

}  // namespace morvex::machine
