// Transition execution: tracer phases, negotiation passes, activation or
// cancellation, the final handlers, the change callback, the automatic
// mutation of auto states, the log hand-over and the result.
#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/drain_scratch_internal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"
#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine {

using internal::HandlerReturn;

namespace {

bool Stops(const HandlerReturn& answer) { return answer.canceled || answer.partially_accepted; }

// What a transition keeps of its handlers' answers. Their lists stay in
// the functions that call the handlers (see internal::OutOfLine).
struct PhaseAnswer {
  bool canceled = false;
  bool timeout = false;
};

PhaseAnswer Answered(const HandlerReturn& answer) { return {answer.canceled, answer.timeout}; }

}  // namespace

Result Machine::EmitEvents(const std::shared_ptr<machine::Transition>& tx,
                           std::unique_lock<internal::RwLock>& write) {
  Mutation& mutation = *tx->mutation;
  PhaseAnswer answer;
  if (!tx->is_accepted.load()) answer.canceled = true;
  bool served = handler_loop_running_.load() || sem_logger_->Level() == LogLevel::kEverything;
  auto release = [&write] {
    if (write.owns_lock()) write.unlock();
  };
  // Handlers or tracers of the phases that appeared since the
  // transition's creation may read the machine: the hold goes before any
  // of them is called. Other tracers are called at the end, after the
  // activation gave the hold up.
  if (served || TracersFor(TracerCall::kPhase) > 0) release();

  if (served || TracersReadLists()) EnsurePrediction(*tx);
  ForTracers(*tx, TracerCall::kPhase, TracerStop::kDisposed,
             [&](Tracer& tracer) { tracer.TransitionStart(tx); });
  if (!answer.canceled) SetupExitEnter(*tx);
  if (!answer.canceled && served) {
    answer = internal::OutOfLine([&] { return Answered(Negotiate(tx)); });
  }

  bool changed = false;
  if (mutation.is_check) {
    release();
    if (answer.canceled) tx->is_accepted.store(false);
  } else {
    if (answer.canceled) {
      release();
      tx->time_after = Time();
    } else {
      // Activation, by position while the order is the one the transition
      // started with (else by name).
      bool compared = false;
      {
        if (!write.owns_lock()) write.lock();
        if (index_ == tx->live_index) {
          changed = SetActivePositions(*tx, mutation.called, tx->target_indexes, mutation.is_auto);
          compared = true;
        } else {
          internal::OutOfLine([&] {
            SetActiveStates(*tx, tx->CalledStates(), tx->TargetStates(), mutation.is_auto);
          });
        }
        if (disposed_.load()) {
          tx->time_after.clear();
        } else {
          tx->time_after.assign(ticks_.begin(), ticks_.end());
        }
        if (mutation.is_auto) internal::CopyPositions(scratch_->list, active_idx_);
        write.unlock();
      }
      // The lists of changed states, for the waits registry and tracers.
      bool idle = subs_.IdleAfterTransition();
      if (!idle || TracersReadLists()) {
        internal::OutOfLine([&] {
          EnsureExitEnterNames(*tx);
          if (mutation.is_auto) {
            const S& names = tx->live_index->Names();
            S before = IndexToStates(names, tx->before_positions);
            S now = IndexToStates(names, scratch_->list);
            tx->cache_activated = now.Sub(before);
            tx->cache_deactivated = before.Sub(now);
          } else {
            tx->cache_activated = tx->enters;
            tx->cache_deactivated = tx->exits;
          }
        });
      }
      // State contexts of the changed states end, outside the lock.
      if (!idle) {
        internal::OutOfLine([&] {
          std::vector<base::CancelFunc> cancels;
          {
            std::shared_lock active(active_mx_);
            cancels = subs_.ProcessStateCtx(tx->cache_activated, tx->cache_deactivated);
          }
          for (const base::CancelFunc& cancel : cancels) cancel();
        });
      }
      if (TracersReadLists()) EnsureExitEnterNames(*tx);
      ForTracers(*tx, TracerCall::kPhase, TracerStop::kDisposed,
                 [&](Tracer& tracer) { tracer.TransitionFinals(tx); });
      if (served || subs_.HasWhenArgs()) {
        answer = internal::OutOfLine([&] {
          EnsureExitEnterNames(*tx);
          return Answered(EmitFinalEvents(tx));
        });
      }
      if (answer.timeout) {
        RecoverFinalPhase(*tx);
        compared = false;  // the repair moved ticks again
      }
      // Whether a tick moved: known from the activation by position, else
      // compared with the ticks now.
      if (!compared) changed = !IsTime(tx->time_before);
    }

    if (!answer.canceled && served) {
      answer = internal::OutOfLine(
          [&] { return Answered(EmitHandler(tx, "Any", "Any", true, true, "AnyState")); });
    }
    if (has_on_change_.load(std::memory_order_acquire)) {
      internal::OutOfLine([&] {
        if (std::shared_ptr<const HandlerChange> on_change = on_change_.load()) {
          (*on_change)(this, tx->time_before, tx->time_after);
        }
      });
    }
    if (answer.canceled) {
      tx->is_accepted.store(false);
    } else if (!IsDisposing() && changed && !mutation.is_auto &&
               (default_resolver_ == nullptr || default_resolver_->MayAutoMutate()) &&
               !tx->IsHealth()) {
      internal::OutOfLine([&] {
        auto [auto_mutation, states] = resolver_->NewAutoMutation();
        if (auto_mutation != nullptr) {
          LogAt(LogLevel::kOps, "[auto] %s", internal::JoinStates(states));
          (void)PrependMut(auto_mutation);
        }
      });
    }
  }

  // The lines logged since the previous transition move onto this one.
  if (has_log_entries_.load(std::memory_order_acquire)) {
    internal::OutOfLine([&] {
      std::lock_guard lock(log_entries_mx_);
      tx->pre_log_entries = std::move(log_entries_);
      log_entries_.clear();
      has_log_entries_.store(false, std::memory_order_relaxed);
    });
  }
  tx->queue_len = static_cast<uint16_t>(queue_len_.load());
  tx->is_completed.store(true, std::memory_order_release);
  if (TracersReadLists()) EnsureExitEnterNames(*tx);
  ForTracers(*tx, TracerStop::kDisposed, [&](Tracer& tracer) { tracer.TransitionEnd(tx); });

  if (answer.canceled) return Result::kCanceled;
  if (mutation.is_check) return Result::kExecuted;
  if (scratch_->target_version != 0 &&
      active_version_.load(std::memory_order_acquire) == scratch_->target_version) {
    // The active states are still the target this drainer activated.
    bool known = true;
    for (int position : tx->target_indexes) known = known && position >= 0;
    if (known) {
      bool done = !IsDisposing();
      if (mutation.type == MutationType::kRemove) {
        for (int position : mutation.called) {
          for (int entry : tx->target_indexes) done = done && entry != position;
        }
      }
      return done ? Result::kExecuted : Result::kCanceled;
    }
  }
  return internal::OutOfLine([&] {
    {
      // By position while the order is the transition's and every target
      // state has one.
      std::shared_lock active(active_mx_);
      bool known = index_ == tx->live_index;
      for (int position : tx->target_indexes) known = known && position >= 0;
      if (known) {
        bool done = mutation.type == MutationType::kRemove ? NoneActiveLocked(mutation.called)
                                                           : AllActiveLocked(tx->target_indexes);
        return done ? Result::kExecuted : Result::kCanceled;
      }
    }
    if (mutation.type == MutationType::kRemove) {
      return Not(tx->CalledStates()) ? Result::kExecuted : Result::kCanceled;
    }
    return Is(tx->TargetStates()) ? Result::kExecuted : Result::kCanceled;
  });
}

HandlerReturn Machine::Negotiate(const std::shared_ptr<machine::Transition>& tx) {
  HandlerReturn answer;
  size_t count = tx->mutation->called.size();
  int passes = 0;
  while (count > 0) {
    if (!tx->is_accepted.load()) {
      answer = HandlerReturn{.canceled = true};
      break;
    }
    SetupExitEnter(*tx);
    answer = EmitExitEvents(tx);
    if (answer.canceled) break;
    passes++;
    if (answer.partially_accepted) continue;
    answer = EmitEnterEvents(tx);
    if (answer.canceled) break;
    if (answer.partially_accepted) continue;
    if (tx->mutation->type != MutationType::kRemove) {
      answer = EmitSelfEvents(tx);
      if (answer.canceled) break;
      if (answer.partially_accepted) continue;
    }
    answer = EmitStateStateEvents(tx);
    if (answer.canceled) break;
    if (answer.partially_accepted) continue;
    answer = EmitHandler(tx, "Any", "Any", false, true, "AnyEnter");
    if (answer.canceled) break;
    if (answer.partially_accepted) continue;
    if (passes > kMaxNegotiationPasses) {
      SendInternalError(base::Errorf("tx called recalc %d limit reached", kMaxNegotiationPasses));
      answer.canceled = true;
      break;
    }
    size_t now = tx->mutation->called.size();
    if (now == count) break;
    count = now;
  }
  return answer;
}

void Machine::SetupExitEnter(machine::Transition& tx) {
  const internal::StateIndex& index = *tx.live_index;
  const std::vector<int>& target = tx.target_indexes;
  std::vector<int>& active = scratch_->previous;
  bool same_as_before = scratch_->before_version != 0 &&
                        active_version_.load(std::memory_order_acquire) == scratch_->before_version;
  if (same_as_before) {
    // Nothing changed the active states (nor the order) since the
    // transition was created: they are its states before.
    internal::CopyPositions(active, tx.before_positions);
  } else {
    std::shared_lock lock(active_mx_);
    if (index_ == tx.live_index) {
      internal::CopyPositions(active, active_idx_);
    } else {
      active.clear();
      for (const std::string& state : active_states_) active.push_back(index.Find(state));
    }
  }
  // The names are made only when something may read them; otherwise
  // EnsureExitEnterNames makes them from the positions if asked later in
  // this transition.
  bool names = default_resolver_ == nullptr || !scratch_->quiet ||
               handler_loop_running_.load(std::memory_order_acquire) || TracersReadLists() ||
               !subs_.IdleAfterTransition() || subs_.HasWhenArgs();
  scratch_->names_pending = !names;
  if (scratch_->outcome >= 0) {
    Scratch::Outcome& known = scratch_->outcomes[static_cast<size_t>(scratch_->outcome)];
    if (scratch_->outcome_hit && same_as_before && known.complete) {
      // The states before are the entry's, so are the exits and enters.
      internal::CopyPositions(scratch_->exits, known.exits);
      internal::CopyPositions(scratch_->enters, known.enters);
      scratch_->enters_active.assign(known.enters_active.begin(), known.enters_active.end());
      scratch_->exits_generation = scratch_->target_generation;
      tx.exits.clear();
      tx.enters.clear();
      scratch_->names_pending = true;
      scratch_->outcome = -1;
      if (names) EnsureExitEnterNames(tx);
      return;
    }
  }
  // Exits: active states missing from the target, ordered by the resolver
  // (a single state needs no order from the built-in one).
  std::vector<int>& exits = scratch_->exits;
  exits.clear();
  tx.exits.clear();
  for (int position : active) {
    bool kept = false;
    for (int entry : target) kept = kept || entry == position;
    if (kept) continue;
    exits.push_back(position);
    if (names) index.AppendName(tx.exits, position);
  }
  if (names && (tx.exits.size() > 1 || default_resolver_ == nullptr)) {
    resolver_->SortStates(tx.exits);
  }
  const std::vector<int>& called = tx.mutation->called;
  std::vector<int>& enters = scratch_->enters;
  enters.clear();
  scratch_->enters_active.clear();
  tx.enters.clear();
  for (int position : target) {
    bool was_active = false;
    for (int entry : active) was_active = was_active || entry == position;
    bool is_called = false;
    for (int entry : called) is_called = is_called || entry == position;
    if (!was_active || (is_called && index.IsMulti(position))) {
      enters.push_back(position);
      scratch_->enters_active.push_back(was_active ? 1 : 0);
      if (names) index.AppendName(tx.enters, position);
    }
  }
  // Valid for the activation only when `active` were the states before.
  scratch_->exits_generation = same_as_before ? scratch_->target_generation : 0;
  if (scratch_->outcome >= 0 && !scratch_->outcome_hit) {
    // The entry made by CalculateTarget for this transition.
    Scratch::Outcome& entry = scratch_->outcomes[static_cast<size_t>(scratch_->outcome)];
    if (same_as_before && !entry.complete) {
      internal::CopyPositions(entry.exits, exits);
      internal::CopyPositions(entry.enters, enters);
      entry.enters_active.assign(scratch_->enters_active.begin(), scratch_->enters_active.end());
      entry.complete = true;
    }
  }
  scratch_->outcome = -1;
}

void Machine::EnsureExitEnterNames(machine::Transition& tx) {
  if (!scratch_->names_pending) return;
  scratch_->names_pending = false;
  const internal::StateIndex& index = *tx.live_index;
  tx.exits.clear();
  for (int position : scratch_->exits) index.AppendName(tx.exits, position);
  if (tx.exits.size() > 1) resolver_->SortStates(tx.exits);
  tx.enters.clear();
  for (int position : scratch_->enters) index.AppendName(tx.enters, position);
}

HandlerReturn Machine::EmitHandler(const std::shared_ptr<machine::Transition>& tx,
                                   const std::string& source, const std::string& target,
                                   bool is_final, bool is_enter, const std::string& name) {
  tx->latest_handler_to_state = target;
  HandlerReturn answer = Handle(tx, target, name, is_final, is_enter, false);
  if (answer.called && IsLogSteps(*tx)) {
    auto step = std::make_shared<Step>();
    step->type = StepType::kHandler;
    step->is_final = is_final;
    step->is_enter = is_enter;
    step->from_state = source;
    step->to_state = target;
    tx->steps.push_back(step);
    if (answer.canceled && !is_final) {
      AddStep(*tx, StepType::kCancel, "", target.empty() ? source : target);
    }
  }
  return answer;
}

HandlerReturn Machine::EmitExitEvents(const std::shared_ptr<machine::Transition>& tx) {
  HandlerReturn answer;
  for (const std::string& state : S(tx->exits)) {
    answer = EmitHandler(tx, state, "", false, false, state + "Exit");
    if (Stops(answer)) return answer;
  }
  return answer;
}

HandlerReturn Machine::EmitEnterEvents(const std::shared_ptr<machine::Transition>& tx) {
  HandlerReturn answer;
  for (const std::string& state : S(tx->enters)) {
    answer = EmitHandler(tx, "", state, false, true, state + "Enter");
    if (Stops(answer)) return answer;
  }
  return answer;
}

std::pair<std::shared_ptr<const internal::BindingList>, std::shared_ptr<internal::StatePairs>>
Machine::StatePairsOf(const machine::Transition& tx) const {
  // Each dispatch logs its name at the everything level and argument waits
  // look at every name, so then every pair is dispatched. A transition read
  // through cached lists (or no longer live) names its states otherwise
  // than by the live index's positions.
  if (sem_logger_->Level() == LogLevel::kEverything || subs_.HasWhenArgs()) return {};
  if (tx.Live() == nullptr || tx.cache_states_before.load() != nullptr ||
      tx.cache_target_states.load() != nullptr) {
    return {};
  }
  const int size = tx.live_index->Size();
  auto inside = [size](int position) { return position >= 0 && position < size; };
  if (!std::all_of(tx.target_indexes.begin(), tx.target_indexes.end(), inside) ||
      !std::all_of(tx.before_positions.begin(), tx.before_positions.end(), inside)) {
    return {};
  }
  std::shared_ptr<const internal::BindingList> list;
  {
    std::shared_lock lock(handlers_mx_);
    list = handlers_;
  }
  std::shared_ptr<internal::StatePairs> pairs = list->PairsFor(tx.live_index);
  if (pairs == nullptr) return {};
  return {std::move(list), std::move(pairs)};
}

HandlerReturn Machine::EmitSelfEvents(const std::shared_ptr<machine::Transition>& tx) {
  // One self handler, with its step.
  auto call = [&](const std::string& state) {
    tx->latest_handler_to_state = state;
    HandlerReturn answer = Handle(tx, state, state + state, false, false, true);
    if (answer.called && IsLogSteps(*tx)) {
      auto step = std::make_shared<Step>();
      step->type = StepType::kHandler;
      step->is_self = true;
      step->to_state = state;
      tx->steps.push_back(step);
    }
    return answer;
  };
  auto [list, pairs] = StatePairsOf(*tx);
  if (pairs != nullptr) {
    // By position: a state whose doubled name has no handler is only
    // looked at for disposal, which a dispatch would answer with a cancel.
    const S& names = pairs->Index().Names();
    // A copy: partial acceptance narrows the target (and then ends this).
    const std::vector<int> target = tx->target_indexes;
    for (int position : target) {
      uint8_t kind = pairs->Get(position, position);
      if (kind == internal::StatePairs::kUnknown)
        kind = list->LearnPair(*pairs, position, position);
      const std::string& state = names[static_cast<size_t>(position)];
      if ((kind & internal::StatePairs::kHandler) == 0) {
        if (IsDisposing() && Is1(state)) return HandlerReturn{.canceled = true};
        continue;
      }
      if (!Is1(state)) continue;
      HandlerReturn answer = call(state);
      if (Stops(answer)) return answer;
    }
    return HandlerReturn{};
  }
  HandlerReturn answer;
  for (const std::string& state : tx->TargetStates()) {
    if (!Is1(state)) continue;
    answer = call(state);
    if (Stops(answer)) return answer;
  }
  return answer;
}

HandlerReturn Machine::EmitStateStateEvents(const std::shared_ptr<machine::Transition>& tx) {
  // One state-to-state handler, with its steps.
  auto call = [&](const std::string& from, const std::string& to) {
    tx->latest_handler_to_state.clear();
    HandlerReturn answer = Handle(tx, to, from + to, false, false, false);
    if (answer.called && IsLogSteps(*tx)) {
      AddStep(*tx, StepType::kHandler, from, to);
      if (answer.canceled) AddStep(*tx, StepType::kCancel, "", to);
    }
    return answer;
  };
  auto [list, pairs] = StatePairsOf(*tx);
  if (pairs != nullptr) {
    // By position, in the same order: a pair without a handler is only
    // looked at for disposal, which a dispatch would answer with a cancel.
    const S& names = pairs->Index().Names();
    // A copy: partial acceptance narrows the target (and then ends this).
    const std::vector<int> target = tx->target_indexes;
    for (int from : tx->before_positions) {
      for (int to : target) {
        uint8_t kind = pairs->Get(from, to);
        if (kind == internal::StatePairs::kUnknown) kind = list->LearnPair(*pairs, from, to);
        if ((kind & internal::StatePairs::kSameName) != 0) continue;
        if ((kind & internal::StatePairs::kHandler) == 0) {
          if (IsDisposing()) return HandlerReturn{.canceled = true};
          continue;
        }
        HandlerReturn answer =
            call(names[static_cast<size_t>(from)], names[static_cast<size_t>(to)]);
        if (Stops(answer)) return answer;
      }
    }
    return HandlerReturn{};
  }
  S before = tx->StatesBefore();
  S target = tx->TargetStates();
  for (const std::string& from : before) {
    for (const std::string& to : target) {
      if (from == to) continue;
      HandlerReturn answer = call(from, to);
      if (Stops(answer)) return answer;
    }
  }
  return HandlerReturn{};
}

HandlerReturn Machine::EmitFinalEvents(const std::shared_ptr<machine::Transition>& tx) {
  HandlerReturn answer;
  S states = tx->exits;
  states.insert(states.end(), tx->enters.begin(), tx->enters.end());
  for (const std::string& state : states) {
    bool is_enter = tx->enters.Has(state);
    tx->latest_handler_to_state = is_enter ? state : "";
    answer = Handle(tx, state, state + (is_enter ? "State" : "End"), true, is_enter, false);
    if (answer.called && IsLogSteps(*tx)) {
      auto step = std::make_shared<Step>();
      step->type = StepType::kHandler;
      step->is_final = true;
      step->is_enter = is_enter;
      step->to_state = state;
      tx->steps.push_back(step);
    }
    if (Stops(answer) || answer.timeout) return answer;
  }
  return answer;
}

void Machine::FinishQueueTick() {
  queue_tick_done_.store(queue_tick_.load(std::memory_order_relaxed));
}

void Machine::ProcessQueueWaits() {
  FinishQueueTick();
  if (subs_.IdleAfterTransition()) return;
  uint64_t queue_tick;
  {
    std::shared_lock queue(queue_mx_);
    queue_tick = queue_tick_.load(std::memory_order_relaxed);
  }
  for (const base::Signal& signal : subs_.ProcessWhenQueue(queue_tick)) signal.Close();
}

void Machine::ProcessSubscriptions(machine::Transition& tx) {
  FinishQueueTick();
  if (subs_.IdleAfterTransition()) return;
  std::vector<base::Signal> signals;
  auto take = [&](std::vector<base::Signal> more) {
    signals.insert(signals.end(), more.begin(), more.end());
  };
  {
    std::shared_lock active(active_mx_);
    take(subs_.ProcessWhen(tx.cache_activated, tx.cache_deactivated));
    take(subs_.ProcessWhenTime(*state_names_, tx.time_before, tx.time_after));
    take(subs_.ProcessWhenTimeSum());
    uint64_t queue_tick;
    {
      std::shared_lock queue(queue_mx_);
      queue_tick = queue_tick_.load(std::memory_order_relaxed);
    }
    take(subs_.ProcessWhenQueue(queue_tick));
    take(subs_.ProcessWhenQuery());
  }
  for (const base::Signal& signal : signals) signal.Close();
}

}  // namespace morvex::machine
