// Transitions: creation, the states to set, the target states with the
// predicted ticks, acceptance, step logging and the activation step.
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

bool Machine::IsLogSteps(const machine::Transition& tx) const {
  if (!sem_logger_->IsSteps()) return false;
  return tx.mutation == nullptr || !tx.mutation->is_check || sem_logger_->IsCan();
}

void Machine::AddStep(machine::Transition& tx, StepType type, const std::string& from,
                      const std::string& to, Relation rel) {
  auto step = std::make_shared<Step>();
  step->type = type;
  step->rel_type = rel;
  step->from_state = from;
  step->to_state = to;
  tx.steps.push_back(std::move(step));
}

std::shared_ptr<machine::Transition> Machine::NewTransition(std::shared_ptr<Mutation> mutation) {
  // Held for the whole creation: the resolver and TransitionInit see one
  // consistent set of active states.
  std::shared_lock active(active_mx_);
  auto tx = std::make_shared<machine::Transition>();
  tx->id = internal::FastRandId(kTransitionIdLength);
  tx->mutation = mutation;
  tx->time_before = TimeLocked(nullptr);
  tx->machine = this;
  tx->mach_api = this;
  tx->called_initial = mutation->called;
  tx->cache_schema.store(SchemaSnapshot());
  tx->cache_states_before.store(std::make_shared<const S>(active_states_));
  // The clock before is not copied: ClockBefore rebuilds it from
  // time_before, which holds the same ticks in the state order.
  tx->is_accepted.store(true);
  t_.store(tx);

  std::shared_ptr<const S> called_list = tx->CalledStatesShared();
  const S& called = *called_list;
  bool steps = IsLogSteps(*tx);
  if (steps) {
    for (const std::string& state : called) AddStep(*tx, StepType::kCalled, "", state);
  }
  bool head = mutation->is_auto ? Logs(LogLevel::kDecisions) : Logs(LogLevel::kOps);
  if (head) {
    std::string args_text;
    if (sem_logger_->IsArgs() || sem_logger_->Level().value > LogLevel::kExternal.value) {
      args_text = ArgsText(*mutation);
    }
    if (mutation->is_auto) {
      LogAt(LogLevel::kDecisions, "[%s:auto] %s%s", mutation->type.String(),
            internal::JoinStates(called), args_text);
    } else {
      LogAt(LogLevel::kOps, "[%s] %s%s", mutation->type.String(), internal::JoinStates(called),
            args_text);
    }
  }
  if (mutation->source != nullptr) {
    LogAt(LogLevel::kOps, "[source] %s/%s/%d", mutation->source->mach_id, mutation->source->tx_id,
          mutation->source->mach_time);
  }

  auto [to_set, target] = CalculateTarget(tx, called);
  if (Logs(LogLevel::kOps)) {
    S implied = target.Sub(to_set);
    if (!implied.empty()) LogAt(LogLevel::kOps, "[implied] %s", internal::JoinStates(implied));
  }
  ForTracers(TracerStop::kDisposed, [&](Tracer& tracer) { tracer.TransitionInit(tx); });
  return tx;
}

S Machine::StatesToSet(machine::Transition& tx, MutationType type, const S& called) {
  bool steps = IsLogSteps(tx);
  std::shared_ptr<const S> before_list = tx.StatesBeforeShared();
  const S& before = *before_list;
  if (type == MutationType::kAdd) {
    S out = called;
    out.insert(out.end(), before.begin(), before.end());
    if (steps) {
      for (const std::string& state : out) {
        if (!before.Has(state)) AddStep(tx, StepType::kActivate, "", state);
      }
    }
    return out;
  }
  if (type == MutationType::kRemove) {
    if (steps) {
      for (const std::string& state : called) AddStep(tx, StepType::kDeactivate, "", state);
    }
    return before.Sub(called);
  }
  if (type == MutationType::kSet) {
    if (steps) {
      for (const std::string& state : called) {
        if (!before.Has(state)) AddStep(tx, StepType::kActivate, "", state);
      }
      for (const std::string& state : before) {
        if (!called.Has(state)) AddStep(tx, StepType::kDeactivate, "", state);
      }
    }
    return called;
  }
  return {};
}

std::pair<S, S> Machine::CalculateTarget(const std::shared_ptr<machine::Transition>& tx,
                                         const S& called) {
  Mutation& mutation = *tx->mutation;
  S to_set = StatesToSet(*tx, mutation.type, called);
  std::shared_ptr<const S> names = NamesSnapshot();
  S target = resolver_->TargetStates(tx, to_set, *names);

  // Predicted ticks (a check keeps the ticks before).
  tx->time_after = tx->time_before;
  if (!mutation.is_check) {
    std::shared_ptr<const S> before_list = tx->StatesBeforeShared();
    const S& before = *before_list;
    std::shared_ptr<const machine::Schema> schema = tx->cache_schema.load();
    if (schema == nullptr) schema = SchemaSnapshot();
    auto bump = [&](const std::string& state, uint64_t by) {
      int index = names->Index1(state);
      if (index >= 0 && static_cast<size_t>(index) < tx->time_after.size()) {
        tx->time_after[static_cast<size_t>(index)] += by;
      }
    };
    for (const std::string& state : target) {
      if (!before.Has(state)) {
        bump(state, 1);
      } else if (called.Has(state)) {
        auto def = schema->find(state);
        if (def != schema->end() && def->second.multi) bump(state, 2);
      }
    }
    for (const std::string& state : before) {
      if (!target.Has(state)) bump(state, 1);
    }
  }
  tx->target_indexes = StatesToIndex(*names, target);
  tx->cache_target_states.store(std::make_shared<const S>(target));

  // Narrowed called states replace the mutation's list (never edited).
  if (called.size() != mutation.called.size()) {
    mutation.called = StatesToIndex(*names, called);
    mutation.cache_called.store(nullptr);
  }
  SetupAccepted(*tx, called, target);
  return {std::move(to_set), std::move(target)};
}

void Machine::SetupAccepted(machine::Transition& tx, const S& called, const S& target) {
  const Mutation& mutation = *tx.mutation;
  if (mutation.type == MutationType::kRemove) return;
  S rejected = called.Sub(target);
  if (mutation.is_auto) {
    if (rejected.size() < called.size()) return;
    if (!called.empty()) tx.is_accepted.store(false);
  }
  if (rejected.empty()) return;
  if (mutation.is_check) {
    std::shared_ptr<const machine::Schema> schema = tx.cache_schema.load();
    for (const std::string& state : called) {
      if (schema != nullptr && schema->Get(state).multi) return;
    }
  }
  tx.is_accepted.store(false);
  LogAt(LogLevel::kOps, "[cancel:reject] %s", internal::JoinStates(rejected));
  if (IsLogSteps(tx)) {
    for (const std::string& state : rejected) AddStep(tx, StepType::kCancel, "", state);
  }
}

S Machine::SetActiveStates(machine::Transition& tx, const S& called, const S& target,
                           bool is_auto) {
  if (IsDisposing()) return {};
  S previous = active_states_;
  S added;
  S removed = previous.Sub(target);
  S kept;
  S newly;
  active_states_ = target;
  const S& names = *state_names_;
  std::shared_ptr<const machine::Schema> schema = tx.cache_schema.load();
  if (schema == nullptr) schema = SchemaSnapshot();
  auto bump = [&](const std::string& state, uint64_t by) {
    int index = names.Index1(state);
    if (index >= 0 && static_cast<size_t>(index) < ticks_.size()) {
      ticks_[static_cast<size_t>(index)] += by;
    }
    clock_[state] += by;
  };
  for (const std::string& state : target) {
    if (!previous.Has(state)) {
      bump(state, 1);
      added.push_back(state);
      newly.push_back(state);
      continue;
    }
    kept.push_back(state);
    if (called.Has(state)) {
      auto def = schema->find(state);
      if (def != schema->end() && def->second.multi) {
        bump(state, 2);
        added.push_back(state);
      }
    }
  }
  for (const std::string& state : removed) bump(state, 1);

  LogLevel level = sem_logger_->Level();
  if (level.value > LogLevel::kNothing.value && Logs(LogLevel::kChanges)) {
    std::string text;
    if (!added.empty()) text += " +" + internal::JoinStates(added, " +");
    if (!removed.empty()) text += " -" + internal::JoinStates(removed, " -");
    if (!kept.empty() && level == LogLevel::kEverything) text += " " + internal::JoinStates(kept);
    if (!text.empty()) {
      LogAt(LogLevel::kChanges, "[%s]%s%s", is_auto ? "auto_" : "state", text,
            ArgsText(*tx.mutation));
    }
  }
  if (!newly.empty()) {
    uint64_t sum = 0;
    for (uint64_t tick : ticks_) sum += tick;
    for (const std::string& state : newly) activated_at_[state] = sum;
  }
  return previous;
}

}  // namespace morvex::machine
