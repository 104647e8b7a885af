#pragma once
// `Transition`: the record of one mutation (an add, a remove or a set)
// being applied to a `Machine`. The queue drainer creates it, executes it
// and drops its caches; handlers reach it through their `Event`, tracers get
// it at each phase, and history consumers keep it afterwards and read it
// through the accessors below.
//
//   void Tracer::TransitionEnd(Transition* tx) {
//     if (tx->IsAccepted.load()) Record(tx->Id, tx->TargetStates(), tx->TimeAfter);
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

  // Public record fields, in order. Written by the drainer only; the ones
  // other threads read while it runs are atomic or behind a lock.
  std::string Id;
  std::vector<std::shared_ptr<Step>> Steps;
  Time TimeBefore;
  Time TimeAfter;
  std::vector<int> TargetIndexes;
  S Enters;
  S Exits;
  std::shared_ptr<Mutation> Mutation;
  Machine* Machine = nullptr;  // kept alive by the holders of the machine
  Api* MachApi = nullptr;
  std::vector<std::shared_ptr<LogEntry>> LogEntries;  // guarded by InternalLogEntriesLock
  std::vector<std::shared_ptr<LogEntry>> PreLogEntries;
  uint16_t QueueLen = 0;
  std::mutex InternalLogEntriesLock;  // a leaf: never held while taking another lock
  std::atomic<bool> IsCompleted{false};
  std::atomic<bool> IsAccepted{false};
  std::atomic<bool> IsBroken{false};   // for history consumers; the engine never sets it
  std::atomic<bool> IsSettled{false};  // unused by the engine
  bool IsPartial = false;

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
