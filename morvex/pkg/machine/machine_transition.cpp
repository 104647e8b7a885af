// Transitions: creation, the states to set, the target states with the
// predicted ticks, acceptance, step logging and the activation step.
#include <iterator>

#include "base/format/format.h"
#include "base/sync/held_by.h"
#include "base/timex/fast_clock.h"
#include "morvex/pkg/machine/drain_scratch_internal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"

namespace morvex::machine {

bool Machine::HoldsWholeTransition() const {
  // A tracer without the phases is called only once the activation gave
  // the hold up (TransitionEnd), so it does not keep the transition from
  // holding it.
  return default_resolver_ != nullptr && !handler_loop_running_.load(std::memory_order_acquire) &&
         TracersFor(TracerCall::kPhase) == 0 && !sem_logger_->IsSteps() &&
         sem_logger_->Level().value < LogLevel::kOps.value && !IsDisposing();
}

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

namespace {

bool Contains(const std::vector<int>& list, int position) {
  for (int entry : list) {
    if (entry == position) return true;
  }
  return false;
}

bool SamePositions(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `from` less the positions of `other`, in `from`'s order, into `out`.
void Subtract(const std::vector<int>& from, const std::vector<int>& other, std::vector<int>& out) {
  out.clear();
  for (int position : from) {
    if (!Contains(other, position)) out.push_back(position);
  }
}

}  // namespace

namespace {

// Every field back to a new mutation's value; the called list keeps its
// capacity. A field added to Mutation must be reset here too.
void ResetMutation(Mutation& mutation) {
  // Only prepended mutations (a queue token) may carry cached names: the
  // engine never gives any to appended ones or those drained at once (see
  // CleanTransition). Looking costs a lock of the atomic pointer, and a
  // record may be reset twice.
  bool prepended = mutation.queue_token != 0;
  mutation.type = MutationType::kAdd;
  mutation.called.clear();
  if (!mutation.args.empty()) mutation.args.clear();
  mutation.is_auto = false;
  if (mutation.source != nullptr) mutation.source = nullptr;
  mutation.is_check = false;
  mutation.queue_tick_now = 0;
  mutation.queue_len = 0;
  mutation.queue_tokens_len = 0;
  mutation.queue_tick = 0;
  mutation.queue_token = 0;
  if (mutation.ctx.has_value()) mutation.ctx.reset();
  if (mutation.eval) mutation.eval = nullptr;
  mutation.eval_source.clear();
  if (prepended && mutation.cache_called.load() != nullptr) mutation.cache_called.store(nullptr);
}

// Empties `list`, whose elements (rarely any) are destroyed out of line.
template <typename List>
void ClearHeld(List& list) {
  if (!list.empty()) internal::OutOfLine([&] { list.clear(); });
}

// Every field back to a new record's value; the lists keep their capacity.
// Only records that went through CleanCache are retired, so the cached
// lists are already clear. A field added to Transition must be reset here
// too.
void ResetTransition(machine::Transition& tx) {
  ClearHeld(tx.steps);
  tx.time_before.clear();
  tx.time_after.clear();
  tx.target_indexes.clear();
  ClearHeld(tx.enters);
  ClearHeld(tx.exits);
  tx.mutation = nullptr;
  tx.machine = nullptr;
  tx.mach_api = nullptr;
  ClearHeld(tx.log_entries);
  ClearHeld(tx.pre_log_entries);
  tx.queue_len = 0;
  tx.started = {};
  // Nobody else holds the record: relaxed stores suffice, its publication
  // orders them.
  tx.is_completed.store(false, std::memory_order_relaxed);
  tx.is_accepted.store(false, std::memory_order_relaxed);
  tx.is_broken.store(false, std::memory_order_relaxed);
  tx.is_settled.store(false, std::memory_order_relaxed);
  tx.is_partial = false;
  tx.called_initial.clear();
  ClearHeld(tx.rejected);
  tx.latest_handler_is_enter = false;
  tx.latest_handler_is_final = false;
  tx.latest_handler_to_state.clear();
  ClearHeld(tx.cache_activated);
  ClearHeld(tx.cache_deactivated);
  tx.live.store(false, std::memory_order_relaxed);
  tx.live_index = nullptr;
  tx.before_positions.clear();
}

}  // namespace

bool Machine::HeldByMachineOnly(const std::shared_ptr<machine::Transition>& tx) const {
  if (tx == nullptr) return false;
  // The built-in resolver keeps the last transition it resolved (it reads
  // it on this thread only).
  long holders = default_resolver_ != nullptr && default_resolver_->Keeps(tx.get()) ? 2 : 1;
  return base::HeldBy(tx, holders);
}

machine::Transition& Machine::PublishTransition(std::shared_ptr<Mutation> mutation,
                                                std::string_view id) {
  // The record's former mutation, let go once no lock but active_mx_ is held.
  std::shared_ptr<Mutation> previous;
  std::chrono::steady_clock::time_point started;
  if (TracersReadStart()) started = base::FastSteadyNow();
  auto fill = [&](machine::Transition& tx) {
    previous = std::move(tx.mutation);
    ResetTransition(tx);
    tx.id.assign(id);
    tx.started = started;
    tx.mutation = std::move(mutation);
    if (disposed_.load()) {
      tx.time_before.clear();
    } else {
      tx.time_before.assign(ticks_.begin(), ticks_.end());
    }
    tx.machine = this;
    tx.mach_api = this;
    internal::CopyPositions(tx.called_initial, tx.mutation->called);
    // The schema, the order and the states before are read by position
    // over the index the transition starts with; the lists of names are
    // made only when an accessor asks for them.
    tx.live_index = index_;  // replaced only under both locks, so this read lock suffices
    internal::CopyPositions(tx.before_positions, active_idx_);
    tx.live.store(true, std::memory_order_release);
    tx.is_accepted.store(true, std::memory_order_release);
  };
  bool reused = false;
  if (HeldByMachineOnly(t_)) {
    // The record stays current: it is reset and filled under t_mx_, so a
    // reader copies it either before (and then it is not reused) or after.
    std::lock_guard lock(t_mx_);
    if (HeldByMachineOnly(t_)) {
      fill(*t_);
      reused = true;
    }
  }
  if (!reused) {
    std::shared_ptr<machine::Transition> fresh = HeldByMachineOnly(spare_tx_)
                                                     ? std::move(spare_tx_)
                                                     : std::make_shared<machine::Transition>();
    fill(*fresh);
    std::shared_ptr<machine::Transition> old;
    {
      std::lock_guard lock(t_mx_);
      old = std::exchange(t_, std::move(fresh));
    }
    if (old != nullptr && spare_tx_ == nullptr) spare_tx_ = std::move(old);
  }
  has_transition_.store(true, std::memory_order_release);
  RecycleMutation(std::move(previous));
  return *t_;
}

void Machine::RetireCurrent() {
  has_transition_.store(false, std::memory_order_release);
  if (t_ == nullptr) return;
  std::shared_ptr<machine::Transition> last;
  {
    std::lock_guard lock(t_mx_);
    last = std::move(t_);
  }
  if (!HeldByMachineOnly(spare_tx_)) spare_tx_ = std::move(last);
  // An idle machine keeps no arguments alive: a spare's mutation that only
  // the spare holds is reset now.
  if (HeldByMachineOnly(spare_tx_) && base::HeldBy(spare_tx_->mutation, 1)) {
    ResetMutation(*spare_tx_->mutation);
  }
}

std::shared_ptr<Mutation> Machine::TakeDrainerMutation() {
  // Between drains t_ is clear, so nobody can come to hold spare_tx_ now.
  if (HeldByMachineOnly(spare_tx_) && base::HeldBy(spare_tx_->mutation, 1)) {
    std::shared_ptr<Mutation> mutation = std::move(spare_tx_->mutation);
    ResetMutation(*mutation);
    return mutation;
  }
  if (std::shared_ptr<Mutation> spare = TakeSpareMutation()) return spare;
  return std::make_shared<Mutation>();
}

std::shared_ptr<Mutation> Machine::TakeSpareMutation() {
  if (spare_busy_.exchange(true, std::memory_order_acquire)) return nullptr;
  std::shared_ptr<Mutation> spare = std::move(spare_mutation_);
  spare_busy_.store(false, std::memory_order_release);
  return spare;
}

void Machine::RecycleMutation(std::shared_ptr<Mutation> mutation) {
  // Reset here, on the drainer's thread: the arguments are released now,
  // not when the next caller takes it.
  if (!base::HeldBy(mutation, 1)) return;
  ResetMutation(*mutation);
  if (spare_busy_.exchange(true, std::memory_order_acquire)) return;
  if (spare_mutation_ == nullptr) spare_mutation_ = std::move(mutation);
  spare_busy_.store(false, std::memory_order_release);
}

const std::shared_ptr<machine::Transition>& Machine::NewTransition(
    std::shared_ptr<Mutation> mutation_ptr, const CalledNames* reparse,
    std::unique_lock<internal::RwLock>& write) {
  // The id is drawn before any lock is taken: a refill of the random block
  // is a system call.
  char id_digits[kTransitionIdLength];
  std::string_view id = internal::FastRandHex(id_digits, kTransitionIdLength / 2)
                            ? std::string_view(id_digits, kTransitionIdLength)
                            : std::string_view("error");
  // Held for the whole creation: the resolver and TransitionInit see one
  // consistent set of active states.
  std::shared_lock active(active_mx_, std::defer_lock);
  if (!write.owns_lock()) active.lock();
  if (scratch_ == nullptr) scratch_ = std::make_unique<Scratch>();
  // Names parsed with an index that moved on before this transition (the
  // schema or the order changed meanwhile) are parsed again. The index
  // they were parsed with is still kept by scratch_, so its address is not
  // one of a newer index.
  if (reparse != nullptr && reparse->index != index_.get()) {
    (void)MustParsePositions(*index_, reparse->names, mutation_ptr->called);
  }
  if (scratch_->index != index_) scratch_->index = index_;
  Unpublish();  // the previous transition's target
  PublishTransition(std::move(mutation_ptr), id);
  const std::shared_ptr<machine::Transition>& tx = t_;
  Mutation& mutation = *tx->mutation;
  scratch_->before_version = active_version_.load(std::memory_order_acquire);
  scratch_->target_version = 0;

  bool steps = IsLogSteps(*tx);
  scratch_->log_steps = steps;
  scratch_->target_cached = false;
  scratch_->names_pending = false;
  scratch_->prediction_pending = false;
  scratch_->outcome = -1;
  scratch_->outcome_hit = false;
  scratch_->quiet =
      !steps && !sem_logger_->IsSteps() && sem_logger_->Level().value < LogLevel::kOps.value;
  bool head = mutation.is_auto ? Logs(LogLevel::kDecisions) : Logs(LogLevel::kOps);
  if (steps || head) {
    S called = tx->CalledStates();
    if (steps) {
      for (const std::string& state : called) AddStep(*tx, StepType::kCalled, "", state);
    }
    if (head) {
      std::string args_text;
      if (sem_logger_->IsArgs() || sem_logger_->Level().value > LogLevel::kExternal.value) {
        args_text = ArgsText(mutation);
      }
      if (mutation.is_auto) {
        LogAt(LogLevel::kDecisions, "[%s:auto] %s%s", mutation.type.String(),
              internal::JoinStates(called), args_text);
      } else {
        LogAt(LogLevel::kOps, "[%s] %s%s", mutation.type.String(), internal::JoinStates(called),
              args_text);
      }
    }
  }
  if (mutation.source != nullptr) {
    LogAt(LogLevel::kOps, "[source] %s/%s/%d", mutation.source->mach_id, mutation.source->tx_id,
          mutation.source->mach_time);
  }

  CalculateTarget(tx, mutation.called);
  if (Logs(LogLevel::kOps)) {
    const S& names = tx->live_index->Names();
    S implied =
        IndexToStates(names, tx->target_indexes).Sub(IndexToStates(names, scratch_->to_set));
    if (!implied.empty()) LogAt(LogLevel::kOps, "[implied] %s", internal::JoinStates(implied));
  }
  if (write.owns_lock() && TracersFor(TracerCall::kPhase) > 0) {
    // A tracer bound meanwhile may read the machine: it is called under a
    // read hold, as always.
    write.unlock();
    active.lock();
  }
  ForTracers(*tx, TracerCall::kPhase, TracerStop::kDisposed,
             [&](Tracer& tracer) { tracer.TransitionInit(tx); });
  return tx;
}

void Machine::StatesToSet(machine::Transition& tx, MutationType type,
                          const std::vector<int>& called, std::vector<int>& out) {
  bool steps = scratch_->log_steps;
  const std::vector<int>& before = tx.before_positions;
  auto step = [&](StepType kind, int position) {
    AddStep(tx, kind, "", tx.live_index->NameOf(position));
  };
  out.clear();
  if (type == MutationType::kAdd) {
    out.insert(out.end(), called.begin(), called.end());
    out.insert(out.end(), before.begin(), before.end());
    if (steps) {
      for (int position : out) {
        if (!Contains(before, position)) step(StepType::kActivate, position);
      }
    }
    return;
  }
  if (type == MutationType::kRemove) {
    if (steps) {
      for (int position : called) step(StepType::kDeactivate, position);
    }
    Subtract(before, called, out);
    return;
  }
  if (type == MutationType::kSet) {
    if (steps) {
      for (int position : called) {
        if (!Contains(before, position)) step(StepType::kActivate, position);
      }
      for (int position : before) {
        if (!Contains(called, position)) step(StepType::kDeactivate, position);
      }
    }
    out = called;
  }
}

void Machine::CalculateTarget(const std::shared_ptr<machine::Transition>& tx,
                              const std::vector<int>& called) {
  // Only handlers (and threads they start) mutate while a transition is in
  // progress often enough for the short cut to matter; without them the
  // hot path publishes nothing and the short cut never applies.
  bool publish = handler_loop_running_.load(std::memory_order_acquire);
  // A narrowed target is unknown until computed: withdrawn first.
  if (publish) Unpublish();
  ComputeTarget(tx, called);
  if (publish) {
    auto target = std::make_shared<PublishedTarget>();
    target->index = tx->live_index;
    target->positions = tx->target_indexes;
    std::lock_guard lock(published_mx_);
    published_ = std::move(target);
    published_set_ = true;
  }
}

void Machine::Unpublish() {
  if (!published_set_) return;
  std::shared_ptr<const PublishedTarget> old;
  {
    std::lock_guard lock(published_mx_);
    old = std::move(published_);
    published_set_ = false;
  }
}

void Machine::ComputeTarget(const std::shared_ptr<machine::Transition>& tx,
                            const std::vector<int>& called_positions) {
  Mutation& mutation = *tx->mutation;
  const internal::StateIndex& index = *tx->live_index;
  // The mutation's own list is replaced below only when `called` is another
  // (narrowed) list, so it may alias it.
  const std::vector<int>& called = called_positions;
  scratch_->target_generation++;
  scratch_->outcome = -1;
  scratch_->outcome_hit = false;
  // A quiet transition whose outcome is known (see Scratch::Outcome); a
  // check keeps its own path, and narrowed called states never come here.
  bool memo = !mutation.is_check && scratch_->quiet && default_resolver_ != nullptr &&
              &called == &mutation.called && tx->rejected.empty() && !IsDisposing() &&
              !handler_loop_running_.load(std::memory_order_acquire) && !TracersReadLists();
  uint64_t topology_version = memo ? default_resolver_->TopologyVersion() : 0;
  if (memo) {
    for (size_t i = 0; i < scratch_->outcomes.size(); i++) {
      Scratch::Outcome& known = scratch_->outcomes[i];
      if (known.complete && known.type == mutation.type.value && known.index.get() == &index &&
          known.topology_version == topology_version && known.is_auto == mutation.is_auto &&
          SamePositions(known.called, called) &&
          SamePositions(known.before, tx->before_positions)) {
        default_resolver_->NoteTransition(tx);
        internal::CopyPositions(tx->target_indexes, known.target);
        if (!known.accepted) tx->is_accepted.store(false);
        scratch_->prediction_pending = true;
        scratch_->outcome = static_cast<int>(i);
        scratch_->outcome_hit = true;
        return;
      }
    }
  }
  StatesToSet(*tx, mutation.type, called, scratch_->to_set);
  std::vector<int>& target = scratch_->list;
  if (default_resolver_ != nullptr) {
    default_resolver_->TargetPositions(tx, index, scratch_->to_set, scratch_->quiet, target);
  } else {
    S names =
        resolver_->TargetStates(tx, IndexToStates(index.Names(), scratch_->to_set), index.Names());
    target.clear();
    for (const std::string& state : names) target.push_back(index.Find(state));
    tx->cache_target_states.store(std::make_shared<const S>(std::move(names)));
    scratch_->target_cached = true;
  }

  internal::CopyPositions(tx->target_indexes, target);
  // The predicted ticks are left for later when nothing can read them
  // before the activation replaces them: no handler, no tracer reading
  // transition lists (TracerUses::lists), no steps or log lines, the
  // machine's own resolver, not a check (which keeps them).
  bool defer = !mutation.is_check && scratch_->quiet && default_resolver_ != nullptr &&
               &called == &mutation.called &&
               !handler_loop_running_.load(std::memory_order_acquire) && !TracersReadLists();
  scratch_->prediction_pending = defer;
  if (!defer) PredictTicks(*tx, called);
  if (memo && tx->live_index.get() == &index) {
    // Kept from here; SetupExitEnter completes it with the exits and enters.
    size_t slot = scratch_->outcomes.size();
    if (slot < Scratch::kMaxOutcomes) {
      scratch_->outcomes.emplace_back();
    } else {
      slot = scratch_->next_outcome;
      scratch_->next_outcome = (slot + 1) % Scratch::kMaxOutcomes;
    }
    Scratch::Outcome& entry = scratch_->outcomes[slot];
    entry.complete = false;
    entry.index = tx->live_index;
    entry.topology_version = topology_version;
    entry.type = mutation.type.value;
    entry.is_auto = mutation.is_auto;
    internal::CopyPositions(entry.called, called);
    internal::CopyPositions(entry.before, tx->before_positions);
    internal::CopyPositions(entry.target, tx->target_indexes);
    scratch_->outcome = static_cast<int>(slot);
  }

  // Narrowed called states replace the mutation's list (never edited).
  if (called.size() != mutation.called.size()) {
    mutation.called = called;
    mutation.cache_called.store(nullptr);
  }
  SetupAccepted(*tx, called, tx->target_indexes);
  if (scratch_->outcome >= 0) {
    // A refused transition goes no further (no exits or enters to find).
    Scratch::Outcome& entry = scratch_->outcomes[static_cast<size_t>(scratch_->outcome)];
    entry.accepted = tx->is_accepted.load();
    if (!entry.accepted) {
      entry.exits.clear();
      entry.enters.clear();
      entry.enters_active.clear();
      entry.complete = true;
      scratch_->outcome = -1;
    }
  }
}

void Machine::PredictTicks(machine::Transition& tx, const std::vector<int>& called) {
  // A check keeps the ticks before.
  tx.time_after.assign(tx.time_before.begin(), tx.time_before.end());
  if (tx.mutation->is_check) return;
  const internal::StateIndex& index = *tx.live_index;
  const std::vector<int>& before = tx.before_positions;
  const std::vector<int>& target = tx.target_indexes;
  auto bump = [&](int position, uint64_t by) {
    if (position >= 0 && static_cast<size_t>(position) < tx.time_after.size()) {
      tx.time_after[static_cast<size_t>(position)] += by;
    }
  };
  for (int position : target) {
    if (!Contains(before, position)) {
      bump(position, 1);
    } else if (Contains(called, position) && index.IsMulti(position)) {
      bump(position, 2);
    }
  }
  for (int position : before) {
    if (!Contains(target, position)) bump(position, 1);
  }
}

void Machine::EnsurePrediction(machine::Transition& tx) {
  if (!scratch_->prediction_pending) return;
  scratch_->prediction_pending = false;
  scratch_->outcome = -1;
  scratch_->outcome_hit = false;
  PredictTicks(tx, tx.mutation->called);
}

void Machine::CleanTransition(machine::Transition& tx) {
  // The engine caches a transition's lists in two places only: the target
  // for a resolver of the caller's own, and the called names of prepended
  // mutations (PrependMut, auto mutations). Anything else is read by
  // position while the transition is live, so ending that is the rest of
  // CleanCache.
  if (scratch_->target_cached || tx.mutation == nullptr || tx.mutation->queue_tick == 0) {
    tx.CleanCache();
    return;
  }
  tx.live.store(false, std::memory_order_release);
  tx.rejected.clear();
  tx.latest_handler_to_state.clear();
  tx.latest_handler_is_enter = false;
  tx.latest_handler_is_final = false;
}

void Machine::SetupAccepted(machine::Transition& tx, const std::vector<int>& called,
                            const std::vector<int>& target) {
  const Mutation& mutation = *tx.mutation;
  if (mutation.type == MutationType::kRemove) return;
  size_t rejected_count = 0;
  for (int position : called) {
    if (!Contains(target, position)) rejected_count++;
  }
  if (mutation.is_auto) {
    if (rejected_count < called.size()) return;
    if (!called.empty()) tx.is_accepted.store(false);
  }
  if (rejected_count == 0) return;
  if (mutation.is_check) {
    for (int position : called) {
      if (tx.live_index->IsMulti(position)) return;
    }
  }
  tx.is_accepted.store(false);
  std::vector<int> rejected;
  Subtract(called, target, rejected);
  S names = IndexToStates(tx.live_index->Names(), rejected);
  LogAt(LogLevel::kOps, "[cancel:reject] %s", internal::JoinStates(names));
  if (IsLogSteps(tx)) {
    for (const std::string& state : names) AddStep(tx, StepType::kCancel, "", state);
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
  active_version_.store(active_version_.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);  // writers hold active_mx_
  active_idx_.clear();
  for (const std::string& state : target) active_idx_.push_back(index_->Find(state));
  const S& names = *state_names_;
  std::shared_ptr<const machine::Schema> schema = schema_;  // active_mx_ suffices to read it
  auto bump = [&](const std::string& state, uint64_t by) {
    int index = names.Index1(state);
    if (index >= 0 && static_cast<size_t>(index) < ticks_.size()) {
      ticks_[static_cast<size_t>(index)] += by;
      tick_sum_ += by;
    }
    if (clock_made_) clock_[state] += by;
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

  if (Logs(LogLevel::kChanges)) LogStateChanges(tx, is_auto, added, removed, kept);
  if (!newly.empty()) {
    uint64_t sum = tick_sum_;
    for (const std::string& state : newly) SetActivatedAt(index_->Find(state), sum);
  }
  return previous;
}

}  // namespace morvex::machine

namespace morvex::machine {

bool Machine::SetActivePositions(machine::Transition& tx, const std::vector<int>& called,
                                 const std::vector<int>& target, bool is_auto) {
  if (IsDisposing()) return true;
  const internal::StateIndex& index = *index_;
  std::vector<int>& previous = scratch_->previous;
  std::vector<int>& added = scratch_->added;
  std::vector<int>& removed = scratch_->removed;
  std::vector<int>& newly = scratch_->newly;
  // SetupExitEnter's lists hold the changes while the target and the
  // active states are still the ones it saw.
  bool known = scratch_->exits_generation == scratch_->target_generation &&
               active_version_.load(std::memory_order_relaxed) == scratch_->before_version;
  previous.swap(active_idx_);
  internal::CopyPositions(active_idx_, target);
  // Writers of the version hold active_mx_ for writing: no increment is lost.
  scratch_->target_version = active_version_.load(std::memory_order_relaxed) + 1;
  active_version_.store(scratch_->target_version, std::memory_order_release);
  added.clear();
  newly.clear();
  auto bump = [&](int position, uint64_t by) {
    if (position < 0 || position >= index.Size()) return;
    if (static_cast<size_t>(position) < ticks_.size()) {
      ticks_[static_cast<size_t>(position)] += by;
      tick_sum_ += by;
    }
    if (!clock_made_) return;
    internal::OutOfLine([&] {
      if (static_cast<size_t>(position) < clock_slots_.size() &&
          clock_slots_[static_cast<size_t>(position)] != nullptr) {
        *clock_slots_[static_cast<size_t>(position)] += by;
      } else {
        clock_[index.Name(position)] += by;
      }
    });
  };
  if (known) {
    internal::CopyPositions(removed, scratch_->exits);
    for (size_t i = 0; i < scratch_->enters.size(); i++) {
      int position = scratch_->enters[i];
      added.push_back(position);
      if (scratch_->enters_active[i] != 0) {
        bump(position, 2);  // a called multi state, again
      } else {
        bump(position, 1);
        newly.push_back(position);
      }
    }
  } else {
    internal::OutOfLine([&] {
      Subtract(previous, target, removed);
      for (int position : target) {
        if (!Contains(previous, position)) {
          bump(position, 1);
          added.push_back(position);
          newly.push_back(position);
        } else if (Contains(called, position) && index.IsMulti(position)) {
          bump(position, 2);
          added.push_back(position);
        }
      }
    });
  }
  for (int position : removed) bump(position, 1);

  // The names in the target order; the list's strings are reused.
  active_states_.resize(target.size());
  for (size_t i = 0; i < target.size(); i++) {
    int position = target[i];
    if (position >= 0 && position < index.Size()) {
      active_states_[i] = index.Name(position);
    } else {
      internal::OutOfLine([&] { active_states_[i] = index.NameOf(position); });
    }
  }

  if (Logs(LogLevel::kChanges)) {
    internal::OutOfLine([&] {
      const S& names = index.Names();
      S kept;
      for (int position : target) {
        if (!Contains(newly, position)) kept.push_back(index.NameOf(position));
      }
      LogStateChanges(tx, is_auto, IndexToStates(names, added), IndexToStates(names, removed),
                      kept);
    });
  }
  if (!newly.empty()) {
    uint64_t sum = tick_sum_;
    for (int position : newly) SetActivatedAt(position, sum);
  }
  return !added.empty() || !removed.empty();
}

void Machine::LogStateChanges(const machine::Transition& tx, bool is_auto, const S& added,
                              const S& removed, const S& kept) const {
  std::string text;
  if (!added.empty()) text += " +" + internal::JoinStates(added, " +");
  if (!removed.empty()) text += " -" + internal::JoinStates(removed, " -");
  if (!kept.empty() && sem_logger_->Level() == LogLevel::kEverything) {
    text += " " + internal::JoinStates(kept);
  }
  if (!text.empty()) {
    LogAt(LogLevel::kChanges, "[%s]%s%s", is_auto ? "auto_" : "state", text,
          ArgsText(*tx.mutation));
  }
}

void Machine::SetActivatedAt(int position, uint64_t sum) {
  if (position < 0 || position >= index_->Size()) return;
  if (activated_at_.empty()) activated_at_.assign(static_cast<size_t>(index_->Size()), 0);
  activated_at_[static_cast<size_t>(position)] = sum;
}

bool Machine::AllActiveLocked(const std::vector<int>& positions) const {
  if (IsDisposing()) return false;
  for (int position : positions) {
    if (position < 0 || !Contains(active_idx_, position)) return false;
  }
  return true;
}

bool Machine::NoneActiveLocked(const std::vector<int>& positions) const {
  if (IsDisposing()) return false;
  for (int position : positions) {
    if (Contains(active_idx_, position)) return false;
  }
  return true;
}

}  // namespace morvex::machine
