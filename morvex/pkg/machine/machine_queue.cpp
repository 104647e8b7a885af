// The mutation queue: guards, queueing with queue ticks, prepending, the
// drain (one caller at a time, chosen by compare-and-swap), searches and
// the back-off after a handler deadline.
#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/drain_scratch_internal.h"
#include "morvex/pkg/machine/drainer_steps_internal.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"

namespace morvex::machine {

std::string Machine::ArgsText(const Mutation& mutation) const {
  return mutation.LogArgs(sem_logger_->ArgsMapper());
}

bool Machine::Backoff() const {
  int64_t at = last_handler_deadline_ns_.load();
  if (at == 0) return false;
  auto since = std::chrono::steady_clock::now().time_since_epoch() - std::chrono::nanoseconds(at);
  return since < HandlerBackoff;
}

uint16_t Machine::QueueLen() const { return static_cast<uint16_t>(queue_len_.load()); }

// ---- the mutation operations ----

Result Machine::Add(const S& states, A args) {
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  if (QueueFull() && !(states.Has("Exception") && !Is1("Exception"))) return Result::kCanceled;
  return Mutate(MutationType::kAdd, nullptr, states, std::move(args));
}

Result Machine::Add1(std::string_view state, A args) {
  // Add of a one-name list, without building the list.
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  std::string name(state);
  if (QueueFull() && !(name == "Exception" && !Is1("Exception"))) return Result::kCanceled;
  return Mutate(MutationType::kAdd, nullptr, {&name, 1}, std::move(args));
}

Result Machine::Remove(const S& states, A args) {
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  if (QueueFull() && !(states.Has("Exception") && Is1("Exception"))) return Result::kCanceled;
  return Mutate(MutationType::kRemove, nullptr, states, std::move(args));
}

Result Machine::Remove1(std::string_view state, A args) {
  // Remove of a one-name list, without building the list.
  if (IsDisposing() || Backoff()) return Result::kCanceled;
  std::string name(state);
  if (QueueFull() && !(name == "Exception" && Is1("Exception"))) return Result::kCanceled;
  return Mutate(MutationType::kRemove, nullptr, {&name, 1}, std::move(args));
}

Result Machine::Set(const S& states, A args) {
  if (IsDisposing() || QueueFull()) return Result::kCanceled;
  return Mutate(MutationType::kSet, nullptr, states, std::move(args));
}

Result Machine::Toggle(const S& states, A args) {
  if (IsDisposing()) return Result::kCanceled;
  return Is(states) ? Remove(states, std::move(args)) : Add(states, std::move(args));
}

Result Machine::Toggle1(std::string_view state, A args) {
  return Toggle(S{std::string(state)}, std::move(args));
}

Result Machine::EvAdd(Event* event, const S& states, A args) {
  if (IsDisposing() || Backoff() || QueueFull()) return Result::kCanceled;
  return Mutate(MutationType::kAdd, event, states, std::move(args));
}

Result Machine::EvAdd1(Event* event, std::string_view state, A args) {
  return EvAdd(event, S{std::string(state)}, std::move(args));
}

Result Machine::EvRemove(Event* event, const S& states, A args) {
  if (IsDisposing() || Backoff() || QueueFull()) return Result::kCanceled;
  return Mutate(MutationType::kRemove, event, states, std::move(args));
}

Result Machine::EvRemove1(Event* event, std::string_view state, A args) {
  return EvRemove(event, S{std::string(state)}, std::move(args));
}

Result Machine::EvToggle(Event* event, const S& states, A args) {
  if (IsDisposing()) return Result::kCanceled;
  return Is(states) ? EvRemove(event, states, std::move(args))
                    : EvAdd(event, states, std::move(args));
}

Result Machine::EvToggle1(Event* event, std::string_view state, A args) {
  return EvToggle(event, S{std::string(state)}, std::move(args));
}

bool Machine::RemoveChangesNothing(std::span<const std::string> states) const {
  std::shared_ptr<const PublishedTarget> target;
  {
    std::lock_guard lock(published_mx_);
    target = published_;
  }
  if (target == nullptr) return false;  // not known yet, or no handlers bound
  for (const std::string& state : states) {
    int position = target->index->Find(state);
    if (position >= 0 && std::find(target->positions.begin(), target->positions.end(), position) !=
                             target->positions.end()) {
      return false;
    }
  }
  // No queue lock is held here: the active-states lock ranks first.
  for (const std::string& state : states) {
    if (Is1(state)) return false;
  }
  // The target is withdrawn before the drainer starts another transition
  // or narrows this one, and the record is held, so the same record means
  // the same transition and target all along. With nothing queued either,
  // at the look at the active states none of them was active and nothing
  // then pending could activate one.
  std::lock_guard lock(published_mx_);
  return published_ == target && queue_len_.load() == 0;
}

Result Machine::Mutate(MutationType type, Event* event, std::span<const std::string> states,
                       A args) {
  // The remove short cut: during a drain with nothing queued, removing
  // inactive states that the current transition will not activate changes
  // nothing.
  if (type == MutationType::kRemove && queue_len_.load() == 0 && has_transition_.load() &&
      RemoveChangesNothing(states)) {
    return Result::kExecuted;
  }
  // A caller that finds the queue idle drains its own mutation at once.
  if (queue_len_.load() == 0 && QueueUnwatched()) {
    if (TakeDrainFlag()) return MutateDraining(type, event, states, std::move(args));
  }
  bool repeat = false;
  HeldTracers held;
  uint64_t tick = QueueMutation(type, states, std::move(args), event, repeat, &held);
  if (!repeat) CheckCallBreakpoint(type, states);
  bool drained = false;
  Result result = ProcessQueue(&drained, &held);
  GiveBackTracers(std::move(held.list), held.gen);
  return AnswerQueued(tick, result, drained);
}

bool Machine::QueueUnwatched() const { return !has_breakpoints_.load() && !Logs(LogLevel::kOps); }

void Machine::CheckCallBreakpoint(MutationType type, std::span<const std::string> states) {
  if (!has_breakpoints_.load()) return;
  S listed(states.begin(), states.end());
  if (type == MutationType::kAdd) CheckBreakpoint(listed, {});
  if (type == MutationType::kRemove) CheckBreakpoint({}, listed);
}

Result Machine::AnswerQueued(uint64_t tick, Result result, bool drained) {
  // Another drainer may have taken this mutation before this caller could
  // drain: it is as queued as one that waits, never canceled.
  if (result == Result::kQueued || (!drained && !IsDisposing())) return Result{tick};
  return result;
}

Result Machine::MutateDraining(MutationType type, Event* event, std::span<const std::string> states,
                               A args) {
  if (IsDisposing()) {
    // Disposal clears the flag too; nothing drains any more.
    queue_flags_.store(0);
    return Result::kCanceled;
  }
  // The names are parsed with the index the last transition saw (no
  // snapshot to take); the transition parses them again if it moved on.
  // Tracers of queue calls read the places named as the machine orders its
  // states now, so for them the names are parsed with the current index:
  // the last transition's when it is still the current one, else a
  // snapshot. So are they for a mutation that goes behind others'
  // (parse_current): the drain runs it without its names, and the searches
  // of the queue read its places meanwhile.
  const bool announce = TracersFor(TracerCall::kQueue) > 0;
  std::shared_ptr<Mutation> mutation = TakeDrainerMutation();
  const internal::StateIndex* index =
      scratch_ != nullptr && scratch_->index != nullptr &&
              (!announce || scratch_->index.get() == index_now_.load(std::memory_order_acquire))
          ? scratch_->index.get()
          : nullptr;
  std::shared_ptr<const internal::StateIndex> snapshot;
  if (index == nullptr) {
    snapshot = IndexSnapshot();
    index = snapshot.get();
  }
  bool has_multi = false;
  try {
    try {
      has_multi = MustParsePositions(*index, states, mutation->called);
    } catch (const Panic&) {
      // The last transition's index may predate a schema change that added
      // the name: only the current index may say it is missing.
      if (snapshot != nullptr) throw;
      snapshot = IndexSnapshot();
      index = snapshot.get();
      has_multi = MustParsePositions(*index, states, mutation->called);
    }
  } catch (...) {
    // Nothing of this call was queued; what others queued meanwhile still
    // runs before the flag goes back.
    (void)Drain(nullptr, std::nullopt);
    throw;
  }
  // Parsed again with the current index unless it was that one already;
  // a failure queues nothing of this call, as above.
  auto parse_current = [&] {
    if (snapshot != nullptr) return;
    snapshot = IndexSnapshot();
    if (snapshot.get() == index) return;
    index = snapshot.get();
    try {
      has_multi = MustParsePositions(*index, states, mutation->called);
    } catch (...) {
      (void)Drain(nullptr, std::nullopt);
      throw;
    }
  };
  internal::AtDrainerStep(*this, internal::DrainerStep::kParsed);
  if (queue_len_.load() != 0) {
    // Others queued between the look and the flag: this mutation goes
    // behind theirs, as any queued one.
    parse_current();
    bool repeat = false;
    uint64_t tick =
        QueueParsed(type, states, std::move(mutation), has_multi, std::move(args), event, repeat);
    if (!repeat) CheckCallBreakpoint(type, states);
    bool drained = false;
    Result result = Drain(&drained, std::nullopt);
    return AnswerQueued(tick, result, drained);
  }
  FillMutation(*mutation, type, std::move(args), event);
  internal::AtDrainerStep(*this, internal::DrainerStep::kLooked);
  bool queued = false;
  bool behind = false;
  bool at_front = false;
  {
    std::unique_lock lock(queue_mx_);
    if (!queue_.empty()) {
      behind = true;
    } else if (!announce) {
      // Appended and taken at once: no appended mutation waits (the queue
      // is empty), so this one's tick is the next, and popping it moves
      // the queue tick there.
      uint64_t queue_tick = queue_tick_.load(std::memory_order_relaxed);
      mutation->queue_len = 1;
      mutation->queue_tick = queue_tick + 1;
      mutation->queue_tick_now = queue_tick;
      queue_tick_.store(queue_tick + 1, std::memory_order_release);
    } else {
      // For tracers of queue calls, standing in the queue while they hear
      // of it.
      StandAtFrontLocked(std::move(mutation));
      queued = true;
      at_front = true;
    }
  }
  if (behind) {
    // Others queued after the look: outside the lock, the names are parsed
    // again if the last transition's index was used, and the mutation is
    // passed over when it repeats one of theirs, as any queued one; else
    // it goes behind theirs. Only this caller pops until the flag goes
    // back, so what they queued is still ahead of it.
    parse_current();
    if (!has_multi && mutation->args.empty()) {
      if (uint64_t repeated = DetectQueueDuplicates(type, mutation->called, false); repeated != 0) {
        if (Logs(LogLevel::kOps)) {
          LogAt(LogLevel::kOps, "[queue:skipped] Duplicate detected for [%s] %s", type.String(),
                internal::JoinStates(MustParseStates(S(states.begin(), states.end()))));
        }
        bool drained = false;
        Result result = Drain(&drained, std::nullopt);
        return AnswerQueued(repeated, result, drained);
      }
    }
    std::unique_lock lock(queue_mx_);
    AppendLocked(mutation);
    queued = true;
  }
  // The list is kept for the QueueEnd of the drain, as a queued call keeps
  // it (see Mutate).
  HeldTracers held;
  if (announce) {
    // front_ stays as it is until TakeOwnFront, which only this caller
    // calls.
    const std::shared_ptr<Mutation>& announced = at_front ? front_ : mutation;
    ForTracers(&held, TracerCall::kQueue, TracerStop::kDisposing,
               [&](Tracer& tracer) { tracer.MutationQueued(*this, announced); });
  }
  if (queued && !(at_front && TakeOwnFront(mutation))) {
    bool drained = false;
    uint64_t tick = mutation->queue_tick;
    mutation = nullptr;
    CheckCallBreakpoint(type, states);
    Result result = Drain(&drained, std::nullopt, &held);
    GiveBackTracers(std::move(held.list), held.gen);
    return AnswerQueued(tick, result, drained);
  }
  std::optional<Result> result;
  queue_flags_.store(kDraining | kRunning, std::memory_order_release);
  CalledNames called{index, states};
  RunMutation(std::move(mutation), result, &called);
  Result answer = Drain(nullptr, result, &held);
  GiveBackTracers(std::move(held.list), held.gen);
  return answer;
}

void Machine::StandAtFrontLocked(std::shared_ptr<Mutation> mutation) {
  front_ = std::move(mutation);
  front_queued_ = true;
  CountAppendedLocked(*front_);
}

bool Machine::TakeOwnFront(std::shared_ptr<Mutation>& mutation) {
  std::unique_lock lock(queue_mx_);
  // One prepended meanwhile goes first, and went into queue_ with a copy
  // of this one behind it; a dropped queue holds neither.
  if (!front_queued_) {
    mutation = std::move(front_);
    return false;
  }
  // Disposal stops the drain before it pops: the mutation stays queued.
  if (IsDisposing()) {
    mutation = front_;
    return false;
  }
  mutation = std::move(front_);
  front_queued_ = false;
  queue_len_.store(static_cast<uint32_t>(queue_.size()));
  queue_ticks_pending_--;
  queue_tick_.store(queue_tick_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return true;
}

uint64_t Machine::QueueMutation(MutationType type, std::span<const std::string> states, A args,
                                Event* event, bool& repeat, HeldTracers* held) {
  std::shared_ptr<const internal::StateIndex> index = IndexSnapshot();
  // The called list is parsed into the mutation's own (a reused one keeps
  // its capacity).
  std::shared_ptr<Mutation> mutation = TakeSpareMutation();
  if (mutation == nullptr) mutation = std::make_shared<Mutation>();
  bool has_multi = MustParsePositions(*index, states, mutation->called);
  return QueueParsed(type, states, std::move(mutation), has_multi, std::move(args), event, repeat,
                     held);
}

void Machine::AppendLocked(const std::shared_ptr<Mutation>& mutation) {
  queue_.push_back(mutation);
  CountAppendedLocked(*mutation);
}

void Machine::CountAppendedLocked(Mutation& mutation) {
  size_t queued = QueuedLocked();
  queue_len_.store(static_cast<uint32_t>(queued));
  queue_ticks_pending_++;
  mutation.queue_len = static_cast<int32_t>(queued);
  uint64_t queue_tick = queue_tick_.load(std::memory_order_relaxed);
  mutation.queue_tick = queue_tick + queue_ticks_pending_;
  mutation.queue_tick_now = queue_tick;
}

void Machine::FillMutation(Mutation& mutation, MutationType type, A args, Event* event) const {
  // The called names are not cached on the mutation: the transition reads
  // them by position, and CalledStates names them when asked.
  mutation.type = type;
  mutation.args = std::move(args);
  if (event != nullptr) {
    auto source = std::make_shared<MutSource>();
    source->mach_id = event->machine_id;
    source->tx_id = event->transition_id;
    if (std::shared_ptr<machine::Transition> tx = event->Transition()) {
      source->mach_time = tx->time_before.Sum();
    }
    mutation.source = std::move(source);
  }
}

uint64_t Machine::QueueParsed(MutationType type, std::span<const std::string> states,
                              std::shared_ptr<Mutation> mutation, bool has_multi, A args,
                              Event* event, bool& repeat, HeldTracers* held) {
  if (!has_multi && args.empty()) {
    if (uint64_t queued = DetectQueueDuplicates(type, mutation->called, false); queued != 0) {
      if (Logs(LogLevel::kOps)) {
        LogAt(LogLevel::kOps, "[queue:skipped] Duplicate detected for [%s] %s", type.String(),
              internal::JoinStates(MustParseStates(S(states.begin(), states.end()))));
      }
      repeat = true;
      return queued;
    }
  }

  FillMutation(*mutation, type, std::move(args), event);
  {
    std::unique_lock lock(queue_mx_);
    AppendLocked(mutation);
  }
  if (Logs(LogLevel::kOps)) {
    LogAt(LogLevel::kOps, "[queue:%s] %s%s", type.String(),
          internal::JoinStates(MustParseStates(S(states.begin(), states.end()))),
          ArgsText(*mutation));
  }
  ForTracers(held, TracerCall::kQueue, TracerStop::kDisposing,
             [&](Tracer& tracer) { tracer.MutationQueued(*this, mutation); });
  if (has_breakpoints_.load()) {
    S parsed = MustParseStates(S(states.begin(), states.end()));
    if (type == MutationType::kAdd) CheckBreakpoint(parsed, {});
    if (type == MutationType::kRemove) CheckBreakpoint({}, parsed);
  }
  return mutation->queue_tick;
}

Result Machine::PrependMut(std::shared_ptr<Mutation> mutation) {
  if (IsDisposing()) return Result::kCanceled;
  bool is_eval = mutation->type == MutationType::kEval;
  S parsed;
  if (!is_eval) {
    parsed = MustParseStates(IndexToStates(*NamesSnapshot(), mutation->called));
    if (Logs(LogLevel::kOps)) {
      LogAt(LogLevel::kOps, "[prepend:%s] %s%s", mutation->type.String(),
            internal::JoinStates(parsed), ArgsText(*mutation));
    }
  }
  {
    std::unique_lock lock(queue_mx_);
    // The drainer's own mutation (front_) goes behind this one.
    if (front_queued_) {
      queue_.push_front(front_);
      front_queued_ = false;
    }
    queue_.push_front(mutation);
    queue_len_.store(static_cast<uint32_t>(queue_.size()));
    if (!is_eval) {
      mutation->cache_called.store(std::make_shared<const S>(parsed));
      mutation->queue_len = static_cast<int32_t>(queue_.size());
      mutation->queue_token = queue_token_.fetch_add(1) + 1;
      mutation->queue_tick_now = queue_tick_.load(std::memory_order_relaxed);
    }
  }
  if (!is_eval) {
    ForTracers(TracerCall::kQueue, TracerStop::kDisposing,
               [&](Tracer& tracer) { tracer.MutationQueued(*this, mutation); });
  }
  return ProcessQueue();
}

void Machine::DropQueue() {
  std::unique_lock lock(queue_mx_);
  queue_.clear();
  front_queued_ = false;  // front_ is the drainer's to let go
  queue_len_.store(0);
  queue_ticks_pending_ = 0;
}

// ---- the drain ----

Result Machine::ProcessQueue(bool* drained, HeldTracers* held) {
  if (queue_len_.load() == 0 || IsDisposing()) return Result::kCanceled;
  if (!TakeDrainFlag()) {
    if (Logs(LogLevel::kOps)) {
      size_t length;
      {
        std::unique_lock lock(queue_mx_);
        length = QueuedLocked();
      }
      LogAt(LogLevel::kOps, "[postpone] queue running (%d %s)", length,
            length == 1 ? "item" : "items");
    }
    return Result::kQueued;
  }
  return Drain(drained, std::nullopt, held);
}

Result Machine::Drain(bool* drained, std::optional<Result> result, HeldTracers* held) {
  internal::AssertNoLocksHeld("draining the queue");
  // After the flags say that no drain runs: the waits that registered
  // before see it here, the later ones in WhenQueueEnds.
  auto release_queue_end_waits = [this] {
    if (!subs_.HasQueueEndWaits()) return;
    std::vector<base::Signal> ended;
    {
      std::unique_lock lock(queue_mx_);
      ended = subs_.ProcessWhenQueueEnds();
    }
    for (const base::Signal& signal : ended) signal.Close();
  };
  while (true) {
    // Between mutations no call reads the bound list in place: the lists
    // replaced during the last one go here, and with them a tracer
    // detached in it, as does a held list that is no longer current.
    DropRetiredTracers();
    if (held != nullptr && held->list != nullptr &&
        held->gen != tracers_gen_.load(std::memory_order_acquire)) {
      held->list.reset();
    }
    if (queue_len_.load() == 0) {
      Unpublish();
      // The current record is the drainer's: retired before the drain
      // flag, which the next drainer may take at once; so are the tracer
      // lists replaced since the last mutation.
      RetireCurrent();
      DropRetiredTracers();
      queue_flags_.store(0);
      // A mutation appended after the last look, whose caller found the
      // drain flag still set, is drained here instead of waiting for the
      // next caller; a list replaced then is let go the same way.
      if ((queue_len_.load() > 0 || tracers_retired_.load()) && !IsDisposing() && TakeDrainFlag()) {
        continue;
      }
      ForTracers(held, TracerCall::kQueue, TracerStop::kDisposing,
                 [&](Tracer& tracer) { tracer.QueueEnd(*this); });
      release_queue_end_waits();
      if (drained != nullptr) *drained = result.has_value();
      return result.value_or(Result::kCanceled);
    }
    queue_flags_.store(kDraining | kRunning, std::memory_order_release);
    if (IsDisposing()) {
      // Stopped for the disposal, which waits for that (BeginDispose): the
      // drain no longer runs, but keeps kDraining until the disposal resets
      // the flags, so that no other caller starts one. Bind and detach
      // replace no list once disposal began, so the lists replaced during
      // this drain go now instead of with the machine.
      queue_flags_.store(kDraining);
      DropRetiredTracers();
      release_queue_end_waits();
      return Result::kCanceled;
    }

    if (internal::AtDrainerStep(*this, internal::DrainerStep::kPopping) ==
        internal::DrainerStepAction::kDropQueue) {
      DropQueue();
    }
    std::shared_ptr<Mutation> mutation;
    {
      std::unique_lock lock(queue_mx_);
      if (front_queued_) {
        // Left queued by a drainer that stopped for a disposal.
        mutation = std::move(front_);
        front_queued_ = false;
      } else if (!queue_.empty()) {
        mutation = std::move(queue_.front());
        queue_.pop_front();
      }
      if (mutation != nullptr) {
        queue_len_.store(static_cast<uint32_t>(queue_.size()));
        if (mutation->queue_tick > 0) {
          queue_ticks_pending_--;
          queue_tick_.store(queue_tick_.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
        }
      } else {
        queue_len_.store(0);
      }
    }
    if (mutation == nullptr) {
      // The length said otherwise. The drain ends as at an empty queue, so
      // the queue-end waits are released, the tracers told, the first
      // caller answered, and a mutation appended meanwhile still drained.
      LogAt(LogLevel::kExternal, "ERROR: missing queue item");
      continue;
    }
    RunMutation(std::move(mutation), result);
  }
}

void Machine::RunMutation(std::shared_ptr<Mutation> mutation, std::optional<Result>& result,
                          const CalledNames* called) {
  if (mutation->ctx && mutation->ctx->Err()) {
    if (!result) result = Result::kCanceled;
    ProcessQueueWaits();
    return;
  }
  machine::Transition* current = nullptr;
  try {
    if (mutation->type == MutationType::kEval) {
      current_eval_.store(std::make_shared<const std::string>(mutation->eval_source));
      mutation->eval();
      current_eval_.store(nullptr);
      ProcessQueueWaits();
      return;
    }
    std::unique_lock<internal::RwLock> write(active_mx_, std::defer_lock);
    if (HoldsWholeTransition()) write.lock();
    // The record is t_'s: only this drainer replaces it, at its next
    // transition or the drain's end.
    const std::shared_ptr<machine::Transition>& tx = NewTransition(mutation, called, write);
    current = tx.get();
    Result answer = EmitEvents(tx, write);
    if (!result) result = answer;
    if (mutation->is_check) {
      auto [check, found] = ParseArgsCheck<ACheck>(mutation->args);
      if (found) {
        check->canceled = tx->is_accepted.load();
        check->check_done.Close();
      }
    } else if (tx->is_accepted.load()) {
      ProcessSubscriptions(*tx);
    }
    // A mutation that changed nothing still moved the queue tick.
    if (mutation->is_check || !tx->is_accepted.load()) ProcessQueueWaits();
    CleanTransition(*tx);
  } catch (const std::exception& e) {
    // A failure on the drainer's thread (an eval's closure, a check naming
    // an unknown state): that mutation is canceled and the drain goes on.
    current_eval_.store(nullptr);
    if (current != nullptr) {
      current->is_accepted.store(false);
      current->is_completed.store(true);
    }
    if (!result) result = Result::kCanceled;
    if (mutation->is_check) {
      auto [check, found] = ParseArgsCheck<ACheck>(mutation->args);
      if (found) check->check_done.Close();
    }
    const Panic* panic = dynamic_cast<const Panic*>(&e);
    base::Error err = panic != nullptr ? panic->Err() : base::Error::New(e.what());
    ProcessQueueWaits();
    if (PanicToException && !IsDisposing()) (void)AddErrState("Exception", err);
  }
}

// ---- searches ----

QueuedMatch Machine::IsQueued(MutationType type, const S& states, bool without_args_only,
                              bool exact_states, uint64_t min_tick, bool is_check,
                              Position position) const {
  if (IsDisposing()) return {};
  return IsQueuedIndexes(type, Index(states), without_args_only, exact_states, min_tick, is_check,
                         position);
}

QueuedMatch Machine::IsQueuedIndexes(MutationType type, const std::vector<int>& indexes,
                                     bool without_args_only, bool exact_states, uint64_t min_tick,
                                     bool is_check, Position position) const {
  std::shared_lock lock(queue_mx_);
  size_t begin = 0;
  size_t end = QueuedLocked();
  if (position == Position::kFront) end = std::min<size_t>(1, end);
  if (position == Position::kLast) begin = end == 0 ? 0 : end - 1;
  for (size_t i = begin; i < end; i++) {
    const Mutation& mutation = *QueuedAtLocked(i);
    if (min_tick > 0 && mutation.queue_tick < min_tick) continue;
    if (mutation.is_check != is_check) continue;
    if (mutation.type != type) continue;
    if (without_args_only && !mutation.args.empty()) continue;
    if (exact_states ? mutation.called.size() != indexes.size()
                     : mutation.called.size() < indexes.size()) {
      continue;
    }
    bool all = true;
    for (int index : indexes) {
      if (index < 0 || !mutation.IsCalled(index)) {
        all = false;
        break;
      }
    }
    if (all) return QueuedMatch{true, static_cast<uint16_t>(i - begin), mutation.queue_tick};
  }
  return {};
}

bool Machine::IsQueuedAbove(int threshold, MutationType type, const S& states,
                            bool without_args_only, bool exact_states, uint64_t min_tick) const {
  if (IsDisposing()) return false;
  std::vector<int> indexes = Index(states);
  std::shared_lock lock(queue_mx_);
  int matches = 0;
  for (size_t i = 0; i < QueuedLocked(); i++) {
    const Mutation& mutation = *QueuedAtLocked(i);
    if (min_tick > 0 && mutation.queue_tick < min_tick) continue;
    if (mutation.is_check) continue;
    if (mutation.type != type) continue;
    if (without_args_only && !mutation.args.empty()) continue;
    if (exact_states ? mutation.called.size() != indexes.size()
                     : mutation.called.size() < indexes.size()) {
      continue;
    }
    bool all = true;
    for (int index : indexes) {
      if (index < 0 || !mutation.IsCalled(index)) all = false;
    }
    if (all && ++matches >= threshold) return true;
  }
  return false;
}

uint64_t Machine::DetectQueueDuplicates(MutationType type, const std::vector<int>& indexes,
                                        bool is_check) const {
  if (IsDisposing()) return 0;
  if (queue_len_.load() == 0) return 0;  // nothing queued: nothing to repeat
  std::shared_ptr<const internal::StateIndex> index = IndexSnapshot();
  // Whether `mutation`, run before the repeat would be, may change one of
  // the repeated states: a set changes every state; otherwise one of its
  // states shares a relation group with one of them, or such a group holds
  // an auto state (which the machine may add after any transition).
  auto may_change = [&](const Mutation& mutation) {
    if (mutation.is_check || mutation.type == MutationType::kEval) return false;
    if (mutation.type == MutationType::kSet) return true;
    for (int mine : indexes) {
      if (index->GroupHasAuto(mine)) return true;
      int group = index->Group(mine);
      for (int theirs : mutation.called) {
        if (theirs == mine || (group >= 0 && index->Group(theirs) == group)) return true;
      }
    }
    return false;
  };
  auto repeats = [&](const Mutation& mutation) {
    if (mutation.queue_tick == 0 || mutation.is_check != is_check) return false;
    if (mutation.type != type || !mutation.args.empty()) return false;
    if (mutation.called.size() != indexes.size()) return false;
    for (int position : indexes) {
      if (position < 0 || !mutation.IsCalled(position)) return false;
    }
    return true;
  };
  std::shared_lock lock(queue_mx_);
  // From the back: the latest equal mutation counts, and only when nothing
  // queued after it may change its states (else the order of the two
  // matters, and the repeat is queued after them).
  for (size_t i = QueuedLocked(); i-- > 0;) {
    const Mutation& mutation = *QueuedAtLocked(i);
    if (repeats(mutation)) return mutation.queue_tick;
    if (may_change(mutation)) return 0;
  }
  return 0;
}

bool Machine::WillBe(const S& states, Position position) const {
  return IsQueued(MutationType::kAdd, states, false, false, 0, false, position).found;
}

bool Machine::WillBe1(std::string_view state, Position position) const {
  return WillBe(S{std::string(state)}, position);
}

bool Machine::WillBeRemoved(const S& states, Position position) const {
  return IsQueued(MutationType::kRemove, states, false, false, 0, false, position).found;
}

bool Machine::WillBeRemoved1(std::string_view state, Position position) const {
  return WillBeRemoved(S{std::string(state)}, position);
}

bool Machine::WillBeAny(const S& states) const {
  for (const std::string& state : states) {
    if (WillBe1(state)) return true;
  }
  return false;
}

std::vector<std::shared_ptr<Mutation>> Machine::Queue() const {
  if (IsDisposing()) return {};
  std::shared_lock lock(queue_mx_);
  std::vector<std::shared_ptr<Mutation>> copy;
  copy.reserve(QueuedLocked());
  for (size_t i = 0; i < QueuedLocked(); i++) copy.push_back(QueuedAtLocked(i));
  return copy;
}

}  // namespace morvex::machine
