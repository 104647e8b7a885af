#pragma once
// `Machine`: one state machine — its schema and state order, active states
// and ticks, the mutation queue that callers drain in turn, the relations
// resolver, handler records found by name and run on one handler thread
// under timeouts, waits, tasks, tracers, export and disposal.
//
//   Schema schema{{"A", State{.add = S{"B"}}}, {"B", {}}, {"C", State{.remove = S{"A"}}}};
//   std::shared_ptr<Machine> mach = Machine::New(ctx, schema);
//   mach->Add1("A");                       // Result::kExecuted
//   mach->String();                        // "(A:1 B:1)"
//   base::Signal c = mach->When1("C");
//   mach->Add1("C");                       // c is closed now
//   mach->Dispose();
//
// Machines are always held by std::shared_ptr: the handler thread (while it
// runs a call), tasks and disposal keep the machine alive, so a thread
// abandoned after a handler deadline never touches freed memory.
//
// Threads: no thread of its own for the queue (each mutating caller may
// become the drainer, one at a time); one handler thread, started by the
// first handler binding and replaced after a caught panic or a missed
// deadline; tasks and disposal on threads of their own.
//
// Lock order (ranks in locks_internal.h): active states, queue, schema,
// handlers, tracers, the waits registry, then leaves (breakpoints, pools,
// one binding's caches, the handler hand-over, log entries). No machine lock
// is held while a handler, logger function, change or error callback or
// disposal function runs; tracers are called on a snapshot of the list,
// outside the tracers lock (TransitionInit runs under the active-states read
// lock, as a transition's creation holds it). The drainer keeps the schema
// snapshot its transition started with instead of holding the schema lock
// across the transition.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/sync/shared_cell.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/locks_internal.h"
#include "morvex/pkg/machine/machine_opts.h"
#include "morvex/pkg/machine/mutation_queue_internal.h"
#include "morvex/pkg/machine/resolver.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/state_index_internal.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/machine/subscriptions.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {

namespace internal {
struct Binding;
struct BindingList;
class StatePairs;
struct HandlerCall;
struct HandlerReturn;
class HandlerLink;
struct DrainScratch;
}  // namespace internal

class Machine final : public Api,
                      public SubscriptionsOwner,
                      public std::enable_shared_from_this<Machine> {
  struct Passkey {};

 public:
  // Never fails: a schema conflict becomes an active Exception.
  static std::shared_ptr<Machine> New(const base::Context& ctx, const machine::Schema& schema,
                                      std::optional<Opts> opts = std::nullopt);
  // Environment tweaks, New, VerifyStates with `state_names` and binding of
  // the handler record (id "new:" and the machine id). `opts` is modified.
  static base::Result<std::shared_ptr<Machine>> NewCommon(
      const base::Context& ctx, const std::string& id, const machine::Schema& schema,
      const S& state_names, Opts* opts = nullptr, HandlerRecord handlers = {},
      std::shared_ptr<Api> parent = nullptr);

  explicit Machine(Passkey);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Public settings, with the defaults New sets. Change them before the
  // machine is shared with other threads.
  uint16_t QueueLimit = kDefaultQueueLimit;
  Duration HandlerTimeout = std::chrono::milliseconds(100);
  Duration HandlerDeadline = std::chrono::seconds(10);
  Duration HandlerBackoff = std::chrono::seconds(3);
  Duration EvalTimeout = std::chrono::seconds(1);
  Duration DisposeTimeout = std::chrono::seconds(1);
  bool LogStackTrace = true;
  bool PanicToException = true;
  // When a handler last passed its deadline (steady clock), or none.
  std::optional<std::chrono::steady_clock::time_point> LastHandlerDeadline() const;

  // ---- construction, identity and state order (machine.cpp) ----
  base::Context Context() const override { return ctx_; }
  base::Context ContextParent() const override { return ctx_parent_; }
  ErrorChannel ErrInternal() const override { return ErrChannel(); }
  base::Result<Exported> Export() const override;
  std::string Id() const override { return id_; }
  std::vector<int> Index(const S& states) const override;
  int Index1(std::string_view state) const override;
  bool IsLocal() const override { return true; }
  std::string ParentId() const override { return parent_id_; }
  S ParseStates(const S& states) const override;
  machine::Schema Schema() const override;
  void SetTags(const std::vector<std::string>& tags) override;
  S StateNames() const override;
  bool StatesVerified() const override { return states_verified_.load(); }
  std::vector<std::string> Tags() const override;
  uint64_t TagsVersion() const override { return tags_version_.load(std::memory_order_acquire); }
  std::shared_ptr<machine::Transition> Transition() const override;
  // Fixes the state order.
  base::Error VerifyStates(const S& states);
  // The number of state names; grows with every accepted schema change.
  int SchemaVer() const;
  std::shared_ptr<RelationsResolver> Resolver() const { return resolver_; }
  // A source event for the Ev* mutations.
  std::shared_ptr<Event> EvSource(std::string_view transition_id) const;
  void OnError(HandlerError fn);
  void OnChange(HandlerChange fn);
  // Closed from the start; the answer of satisfied and refused waits.
  base::Signal Closed() const { return subs_.Closed(); }

  // ---- queries and printed forms (machine_queries.cpp) ----
  S ActiveStates() const override;
  S ActiveStates(const S& states) const override;
  bool Any(const std::vector<S>& lists) const override;
  bool Any1(const S& states) const override;
  machine::Clock Clock() const override;
  machine::Clock Clock(const S& states) const override;
  base::Error Err() const override;
  bool Has(const S& states) const override;
  bool Has1(std::string_view state) const override;
  std::string Inspect() const override;
  std::string Inspect(const S& states) const override;
  bool Is(const S& states) const override;
  bool Is1(std::string_view state) const override;
  bool IsClock(const machine::Clock& clock) const override;
  bool IsErr() const override;
  bool IsTime(const machine::Time& time) const override;
  bool IsTime(const machine::Time& time, const S& states) const override;
  uint32_t MachineTick() const override;
  bool Not(const S& states) const override;
  bool Not1(std::string_view state) const override;
  uint64_t QueueTick() const override;
  std::string String() const override;
  std::string StringAll() const override;
  std::string Switch(const std::vector<S>& lists) const override;
  uint64_t Tick(std::string_view state) const override;
  machine::Time Time() const override;
  machine::Time Time(const S& states) const override;
  bool WasClock(const machine::Clock& clock) const override;
  bool WasTime(const machine::Time& time) const override;
  bool WasTime(const machine::Time& time, const S& states) const override;
  // The time sum at the state's last activation; 0 when never activated.
  uint64_t ActivatedAt(std::string_view state) const;
  // "mach://<id>/<transition id>" and "?t=<sum>" (see Url in the queries).
  std::string Url(bool with_time) const;

  // ---- mutations and the queue (machine_queue.cpp) ----
  Result Add(const S& states, A args = {}) override;
  Result Add1(std::string_view state, A args = {}) override;
  Result Remove(const S& states, A args = {}) override;
  Result Remove1(std::string_view state, A args = {}) override;
  Result Set(const S& states, A args = {}) override;
  Result Toggle(const S& states, A args = {}) override;
  Result Toggle1(std::string_view state, A args = {}) override;
  Result EvAdd(Event* event, const S& states, A args = {}) override;
  Result EvAdd1(Event* event, std::string_view state, A args = {}) override;
  Result EvRemove(Event* event, const S& states, A args = {}) override;
  Result EvRemove1(Event* event, std::string_view state, A args = {}) override;
  Result EvToggle(Event* event, const S& states, A args = {}) override;
  Result EvToggle1(Event* event, std::string_view state, A args = {}) override;
  uint16_t QueueLen() const override;
  // Puts the mutation in front of the queue (auto, check, eval, exception).
  Result PrependMut(std::shared_ptr<Mutation> mutation);
  QueuedMatch IsQueued(MutationType type, const S& states, bool without_args_only,
                       bool exact_states, uint64_t min_tick, bool is_check,
                       Position position) const;
  bool IsQueuedAbove(int threshold, MutationType type, const S& states, bool without_args_only,
                     bool exact_states, uint64_t min_tick) const;
  bool WillBe(const S& states, Position position = Position::kAny) const;
  bool WillBe1(std::string_view state, Position position = Position::kAny) const;
  bool WillBeRemoved(const S& states, Position position = Position::kAny) const;
  bool WillBeRemoved1(std::string_view state, Position position = Position::kAny) const;
  bool WillBeAny(const S& states) const;
  std::vector<std::shared_ptr<Mutation>> Queue() const;
  // True for HandlerBackoff after a handler passed its deadline.
  bool Backoff() const;

  // ---- checks, error mutations and evals (machine_checks.cpp) ----
  Result AddErr(base::Error err, A args = {}) override;
  Result AddErrState(std::string_view state, base::Error err, A args = {}) override;
  Result EvAddErr(Event* event, base::Error err, A args = {}) override;
  Result EvAddErrState(Event* event, std::string_view state, base::Error err, A args = {}) override;
  Result CanAdd(const S& states, A args = {}) override;
  Result CanAdd1(std::string_view state, A args = {}) override;
  Result CanRemove(const S& states, A args = {}) override;
  Result CanRemove1(std::string_view state, A args = {}) override;
  // Runs `fn` inside the queue, between transitions; true when it ran
  // within EvalTimeout. A closure that has begun when the wait ends (a
  // timeout, a done context) is still waited for until it ends, since it
  // may use the caller's frame; one that has not begun is dropped and never
  // runs. So a closure must never wait for its caller, nor for a lock its
  // caller holds: past the timeout that would hang both for good. False
  // does not mean `fn` did not run: one that began in time but ended after
  // the wait still answers false. Throws Panic for an empty source.
  bool Eval(std::string_view source, std::function<void()> fn,
            const std::optional<base::Context>& ctx = std::nullopt);

  // ---- handlers (machine_handlers.cpp) ----
  base::Result<std::string> BindHandlers(HandlerRecord record, BindOpts opts = {}) override {
    return HandlersBind(std::move(record), std::move(opts));
  }
  base::Error DetachHandlers(const std::string& id) override { return HandlersDetach(id); }
  std::vector<std::string> Handlers() const override;
  base::Result<std::string> HandlersBind(HandlerRecord record, BindOpts opts = {}) override;
  base::Result<std::string> HandlersBindMaps(std::map<std::string, HandlerNegotiation> negotiations,
                                             std::map<std::string, HandlerFinal> finals,
                                             BindOpts opts = {}) override;
  base::Result<std::string> HandlersBindMapsPartial(
      std::map<std::string, HandlerNegotiation> negotiations,
      std::map<std::string, HandlerNegotiationPartial> partials,
      std::map<std::string, HandlerFinal> finals, BindOpts opts = {});
  base::Error HandlersDetach(const std::string& id) override;

  // ---- handler thread and panics (handler_thread.cpp) ----
  // Call from a catch block (or with a captured exception): adds it as the
  // error of Exception (or `state`) while PanicToException is on and the
  // machine is not disposing; otherwise rethrows it.
  void PanicToErr(std::exception_ptr panic, A args = {});
  void PanicToErrState(std::exception_ptr panic, std::string_view state, A args = {});

  // ---- waits and state contexts (machine_waits.cpp) ----
  base::Context NewStateCtx(std::string_view state, const Event* event = nullptr) override;
  // NewStateCtx while the state is active, else a canceled context.
  base::Context NewStateCtxActive(std::string_view state, const Event* event = nullptr);
  base::Signal When(const S& states,
                    const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal When1(std::string_view state,
                     const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenArgs(std::string_view state, const A& args,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenDisposed() const override { return when_disposed_; }
  // Closed once the machine is disposed and no handler call runs any more:
  // a handler taken just before disposal ended may still be running when
  // WhenDisposed closes. Until this closes, the handler records must stay.
  base::Signal WhenHandlersEnded() const { return when_handlers_ended_; }
  base::Signal WhenErr(const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNextActive(std::string_view state,
                              const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNot(const S& states,
                       const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNot1(std::string_view state,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenQuery(ClockQuery query,
                         const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenQueue(Result tick) override;
  base::Signal WhenQueueEnds();
  base::Signal WhenTicks(std::string_view state, int count,
                         const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenTime(const S& states, const machine::Time& ticks,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenTime1(std::string_view state, uint64_t tick,
                         const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx = std::nullopt);

  // ---- disposal and tasks (machine_dispose.cpp) ----
  // Disposal continues on a thread of its own.
  void Dispose() override;
  // Disposes on the caller's thread, without waiting for the queue.
  void DisposeForce();
  bool IsDisposed() const override { return disposed_.load(); }
  // Whether the calling thread runs one of this machine's handlers now: a
  // wait there for a later transition of this machine can only time out.
  bool OnHandlerThread() const;
  void OnDispose(HandlerDispose fn) override;
  // Runs `fn` on a new thread unless `ctx` is done; a throw becomes Exception.
  void Go(const base::Context& ctx, std::function<void()> fn);
  void GoAfter(const base::Context& ctx, Duration delay, std::function<void()> fn);
  // Go while the handler's event is still valid.
  void Fork(const base::Context& ctx, const Event* event, std::function<void()> fn);
  // Fork under the pool limits of the event's handler; true when started.
  bool PoolFork(const base::Context& ctx, const Event* event, std::function<void()> fn);
  void PoolSetLimit(const std::string& handler_name, int32_t limit);
  void PoolSetLimitGlobal(int32_t limit);

  // ---- tracers, breakpoints, groups and the log (machine_log.cpp) ----
  void AddBreakpoint(const S& added, const S& removed, bool strict) override;
  void AddBreakpoint1(std::string_view added, std::string_view removed, bool strict) override;
  base::Result<std::string> BindTracer(std::shared_ptr<Tracer> tracer) override {
    return TracerBind(std::move(tracer));
  }
  base::Error DetachTracer(const std::string& id) override { return TracerDetach(id); }
  StateGroups Groups() const override;
  void Log(std::string_view format, LogValues values) override;
  // Log, for a handler's event (the event does not change the line).
  void LogEv(const Event* event, std::string_view format, LogValues values);
  void LogCtx(const base::Context& ctx, std::string_view format, LogValues values);
  machine::SemLogger& SemLogger() override { return *sem_logger_; }
  base::Result<std::string> TracerBind(std::shared_ptr<Tracer> tracer) override;
  base::Error TracerDetach(const std::string& id) override;
  std::vector<std::shared_ptr<Tracer>> Tracers() const override;
  // Groups from a group definitions record (fields of type S, own fields
  // before embedded records) and a states-definition record; either may
  // be absent.
  template <typename G>
  void SetGroups(const G* groups, const States* states);
  void SetGroupsString(const std::map<std::string, S>& groups,
                       const std::vector<std::string>& order);

  // ---- schema changes, export and import (machine_export.cpp) ----
  // Grows the schema and fixes the new state order.
  base::Error SetSchema(const machine::Schema& schema, const S& state_names);
  base::Error Import(const Serialized& data);

  // ---- SubscriptionsOwner ----
  std::string OwnerId() const override { return id_; }
  base::Context OwnerContext() const override { return ctx_; }
  bool OwnerIs(const S& states) const override { return IsLocked(states); }
  bool OwnerNot(const S& states) const override { return NotLocked(states); }
  bool OwnerLogs(LogLevel level) const override { return Logs(level); }
  void OwnerLog(LogLevel level, std::string text) override;
  base::Context OwnerStateValue(const base::Context& parent, const std::string& state,
                                uint64_t tick, uint64_t mach_time) const override;

 private:
  friend class DefaultRelationsResolver;

  // ---- machine.cpp ----
  void Construct(const base::Context& ctx, const machine::Schema& schema, Opts opts);
  // Known names without repeats; throws Panic (ErrStateMissing) for a name
  // the schema lacks; empty while disposing.
  S MustParseStates(const S& states) const;
  std::shared_ptr<const machine::Schema> SchemaSnapshot() const;
  std::shared_ptr<const S> NamesSnapshot() const;
  std::shared_ptr<const internal::StateIndex> IndexSnapshot() const;
  // MustParseStates as positions of `index` (-1 for a schema state the order
  // lacks); true when one of them is a multi state. Throws as it does.
  bool MustParsePositions(const internal::StateIndex& index, std::span<const std::string> states,
                          std::vector<int>& out) const;
  // Rebuilds index_ and active_idx_ after the schema or the order changed;
  // both active_mx_ and schema_mx_ held for writing (or construction).
  void ReindexLocked();
  bool IsDisposing() const { return disposing_.load(std::memory_order_acquire); }
  // Offers `err` to the internal error channel; dropped when full or closed.
  void SendInternalError(base::Error err);
  void SetErr(base::Error err);
  // Every store of tags_: stores, then bumps tags_version_.
  void StoreTags(std::vector<std::string> tags);
  // Rebuilds ticks_ over the new order `names`, each state's tick found by
  // its position in index_ (still the old order's); active_mx_ held for
  // writing.
  void RelayTicks(const S& names);
  // Makes clock_ from ticks_ when it is not made yet; active_mx_ held for
  // writing. Every registration with the waits registry comes first.
  void EnsureClockLocked();
  // clock_slots_ for the current order (empty while clock_ is not made).
  void RebuildClockSlots();
  base::Error VerifyStatesLocked(const S& states);

  // ---- machine_queries.cpp; the caller holds active_mx_ ----
  bool IsLocked(const S& states) const;
  bool NotLocked(const S& states) const;
  machine::Time TimeLocked(const S* states) const;
  uint64_t TickLocked(std::string_view state) const;

  // ---- machine_log.cpp ----
  bool Logs(LogLevel level) const {
    return level.value <= sem_logger_->Level().value && !IsDisposing();
  }
  template <typename... Args>
  void LogAt(LogLevel level, std::string_view format, const Args&... args) const {
    if (!Logs(level)) return;
    LogValuesAt(level, format, MakeLogValues(args...));
  }
  void LogValuesAt(LogLevel level, std::string_view format, LogValues values) const;
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> TracersSnapshot() const;
  // The tracer calls; their bodies are in machine_tracers_internal.h, which
  // the engine's sources that call tracers include.
  //
  // Calls `fn` on each tracer in binding order, on a snapshot of the list;
  // stops once the machine is disposing (`stop` kDisposing) or disposed.
  enum class TracerStop { kDisposing, kDisposed, kNever };
  // The calls a tracer may go without (TracerUses): kAlways goes to every
  // tracer, kQueue and kPhase only to those that use them.
  enum class TracerCall { kAlways, kQueue, kPhase };
  template <typename Fn>
  void ForTracers(TracerStop stop, Fn&& fn) const;
  // Calls on the spare list when it is current (pointer moves under the
  // spare's flag instead of the list's lock and a count), which goes back
  // as the spare afterwards.
  template <typename Fn>
  void ForTracers(TracerCall call, TracerStop stop, Fn&& fn) const;
  // The list one mutation call took for its queue calls, kept from its
  // MutationQueued to the QueueEnd of the drain it runs, then given back:
  // taken and given back once for both. Each call still sees the list as
  // bound at that moment (taken again when tracers_gen_ moved), and a
  // tracer detached meanwhile is let go by the end of the transition it was
  // detached in when this call drains (the drain lets a list of an older
  // generation go between mutations), else when the call returns.
  struct HeldTracers {
    std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list;
    uint64_t gen = 0;
  };
  // The same on `held`'s list, or as above without one.
  template <typename Fn>
  void ForTracers(HeldTracers* held, TracerCall call, TracerStop stop, Fn&& fn) const;
  // The same for a call about `tx`, made by the drainer running it (the
  // drain flag held). Each call sees the list as bound at that moment (a
  // tracer detached by a handler gets no further calls), read through
  // tracers_now_ without a count or a lock.
  template <typename Fn>
  void ForTracers(machine::Transition& tx, TracerStop stop, Fn&& fn) const;
  template <typename Fn>
  void ForTracers(machine::Transition& tx, TracerCall call, TracerStop stop, Fn&& fn) const;
  // How many bound tracers take `call`.
  int TracersFor(TracerCall call) const;
  // Whether a bound tracer reads a transition's lists (TracerUses::lists).
  bool TracersReadLists() const;
  // Whether a bound tracer reads a transition's start (TracerUses::started).
  bool TracersReadStart() const;
  template <typename Fn>
  void CallTracers(const std::vector<std::shared_ptr<Tracer>>& tracers, TracerCall call,
                   TracerStop stop, Fn& fn) const;
  // The list bound now, for the drainer: the drain flag held keeps it
  // alive (see retired_tracers_) until the drainer lets the replaced lists
  // go between mutations or gives the flag back.
  const std::vector<std::shared_ptr<Tracer>>& DrainerTracers() const;
  // Lets the lists replaced during the drain go; the drain flag held, no
  // lock held, no call reading the list in place under way (between
  // mutations, at the drain's end). One load when none was replaced.
  void DropRetiredTracers();
  // The tracer list for generation `gen`, read from tracers_gen_ just
  // before: the spare one when it is of `gen`, else the list itself, which
  // is at least as new (both change under tracers_mx_, the list first); a
  // newer one is taken again at the next look.
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> TakeTracers(uint64_t gen) const;
  // Takes a list taken with TakeTracers for generation `gen` back as the
  // spare while it is current (see spare_tracers_).
  void GiveBackTracers(std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list,
                       uint64_t gen) const;
  // spare_tracers_lock_ held: a few pointer moves, never a call.
  class SpareTracersHold;
  // Lists a replacement lets go of, for the caller to release after it
  // unlocked tracers_mx_: the last hold of a detached tracer may run its
  // destructor, which may bind or detach tracers itself.
  using ReleasedTracers = std::vector<std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>>>;
  // Replaces the tracer list; tracers_mx_ held for writing.
  [[nodiscard]] ReleasedTracers SetTracersLocked(
      std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> list);
  void CheckBreakpoint(const S& added, const S& removed);
  void SetGroupsLocked(StateGroups groups);

  // The called names of a mutation that was parsed with `index`: parsed
  // again when the machine's index moved on before its transition.
  struct CalledNames {
    const internal::StateIndex* index = nullptr;
    std::span<const std::string> names;
  };

  // ---- machine_queue.cpp ----
  Result Mutate(MutationType type, Event* event, std::span<const std::string> states, A args);
  // Mutate for a caller that took the drain flag while the queue was
  // empty: its mutation runs at once on a record the drainer keeps, without
  // passing through the queue, unless others queued meanwhile. For tracers
  // of queue calls it stands in the queue while they hear of it, as any
  // queued one, and is taken from there at once.
  Result MutateDraining(MutationType type, Event* event, std::span<const std::string> states,
                        A args);
  // Whether nothing but tracers would see a mutation in the queue (no
  // queue log line, no breakpoints): then one that finds the queue idle
  // may run at once (MutateDraining).
  bool QueueUnwatched() const;
  // Puts the drainer's own mutation at the queue's front (front_), which
  // is empty; queue_mx_ held for writing.
  void StandAtFrontLocked(std::shared_ptr<Mutation> mutation);
  // Gives the drainer's own mutation back from front_ into `mutation`, and
  // pops it when it still stands at the queue's front, as the drain would
  // pop it next; false when it does not (a mutation was prepended meanwhile,
  // or the queue dropped) or the machine is disposing (it then stays
  // queued).
  bool TakeOwnFront(std::shared_ptr<Mutation>& mutation);
  // The queue tick of the appended mutation; for a repeat of a queued one,
  // which is not appended, that one's tick with `repeat` set.
  // Tracers hear of it through `held` when given (see HeldTracers).
  uint64_t QueueMutation(MutationType type, std::span<const std::string> states, A args,
                         Event* event, bool& repeat, HeldTracers* held = nullptr);
  // QueueMutation after the parse: `mutation` holds the called positions.
  uint64_t QueueParsed(MutationType type, std::span<const std::string> states,
                       std::shared_ptr<Mutation> mutation, bool has_multi, A args, Event* event,
                       bool& repeat, HeldTracers* held = nullptr);
  // Appends `mutation` and gives it its queue length and ticks; queue_mx_
  // held for writing.
  void AppendLocked(const std::shared_ptr<Mutation>& mutation);
  // Counts a mutation just added at the queue's back, and gives it its
  // queue length and ticks; queue_mx_ held for writing.
  void CountAppendedLocked(Mutation& mutation);
  // The kind, arguments and source of a new mutation.
  void FillMutation(Mutation& mutation, MutationType type, A args, Event* event) const;
  // The breakpoint check of a mutation call with the names as passed.
  void CheckCallBreakpoint(MutationType type, std::span<const std::string> states);
  // What the caller of a queued mutation (tick `tick`) learns from the
  // drain's answer.
  Result AnswerQueued(uint64_t tick, Result result, bool drained);
  // `drained` (when given) is set when this call drained a mutation whose
  // result it answers.
  // Tracers hear of the queue's end through `held` when given.
  Result ProcessQueue(bool* drained = nullptr, HeldTracers* held = nullptr);
  // The drain, with the drain flag held: pops and runs mutations until the
  // queue is empty, then gives the flag back. `result` is the answer so far
  // (a mutation the caller ran itself).
  Result Drain(bool* drained, std::optional<Result> result, HeldTracers* held = nullptr);
  // The queue tick of a queued mutation that the given one would repeat
  // (same kind and states, no arguments) with no later queued mutation
  // that may change any of its states; else 0.
  uint64_t DetectQueueDuplicates(MutationType type, const std::vector<int>& indexes,
                                 bool is_check) const;
  QueuedMatch IsQueuedIndexes(MutationType type, const std::vector<int>& indexes,
                              bool without_args_only, bool exact_states, uint64_t min_tick,
                              bool is_check, Position position) const;
  std::string ArgsText(const Mutation& mutation) const;
  bool QueueFull() const { return QueueLen() >= QueueLimit; }
  // Drops every queued mutation (after a handler deadline).
  void DropQueue();
  void RunMutation(std::shared_ptr<Mutation> mutation, std::optional<Result>& result,
                   const CalledNames* called = nullptr);

  // ---- machine_transition.cpp ----
  // Creates the transition of `mutation` and makes it current (t_, which
  // the result refers to). With `write` held (see HoldsWholeTransition) it
  // reads the active states under that hold instead of a read lock, and
  // gives it up for a tracer's call.
  const std::shared_ptr<machine::Transition>& NewTransition(
      std::shared_ptr<Mutation> mutation, const CalledNames* called,
      std::unique_lock<internal::RwLock>& write);
  // Whether the next transition may hold active_mx_ for writing from its
  // creation through its activation, one hold instead of a read and then a
  // write: nothing it calls out to in between can be there to read the
  // machine (no handler, tracer of the phases, custom resolver, step or log
  // line at the ops level). Whatever appears meanwhile makes it give the hold up first,
  // as the two separate holds would have.
  bool HoldsWholeTransition() const;
  // The states to set, as positions, into `out`.
  void StatesToSet(machine::Transition& tx, MutationType type, const std::vector<int>& called,
                   std::vector<int>& out);
  // The target (tx->target_indexes), the predicted ticks and the acceptance
  // for the called positions; the states to set are left in
  // scratch_.to_set.
  // With handlers bound, the target is also published on the transition
  // for the remove short cut of callers on other threads.
  void CalculateTarget(const std::shared_ptr<machine::Transition>& tx,
                       const std::vector<int>& called);
  void ComputeTarget(const std::shared_ptr<machine::Transition>& tx,
                     const std::vector<int>& called);
  // Withdraws the published target (drainer only).
  void Unpublish();
  // Whether removing `states` now changes nothing: a drain runs with an
  // empty queue, none of them is active and the transition in progress
  // cannot activate any of them.
  bool RemoveChangesNothing(std::span<const std::string> states) const;
  void SetupAccepted(machine::Transition& tx, const std::vector<int>& called,
                     const std::vector<int>& target);
  // CleanCache for the drainer's own transition, without the stores of
  // caches the engine never set on it.
  void CleanTransition(machine::Transition& tx);
  bool IsLogSteps(const machine::Transition& tx) const;
  void AddStep(machine::Transition& tx, StepType type, const std::string& from,
               const std::string& to, Relation rel = Relation{0});
  // active_mx_ held for writing.
  S SetActiveStates(machine::Transition& tx, const S& called, const S& target, bool is_auto);
  // The same on positions of index_; true when a tick moved. active_mx_
  // held for writing.
  bool SetActivePositions(machine::Transition& tx, const std::vector<int>& called,
                          const std::vector<int>& target, bool is_auto);
  // The "[state] +added -removed kept" line of a transition; the kept
  // states only at the most detailed level.
  void LogStateChanges(const machine::Transition& tx, bool is_auto, const S& added,
                       const S& removed, const S& kept) const;
  // Whether every position is active (false for -1); active_mx_ held.
  bool AllActiveLocked(const std::vector<int>& positions) const;
  bool NoneActiveLocked(const std::vector<int>& positions) const;

  // ---- machine_emit.cpp ----
  // `write`: active_mx_ held for writing since the transition's creation,
  // or not held; given up by the activation at the latest.
  Result EmitEvents(const std::shared_ptr<machine::Transition>& tx,
                    std::unique_lock<internal::RwLock>& write);
  void SetupExitEnter(machine::Transition& tx);
  // The transition's exit and enter names from SetupExitEnter's positions,
  // when it left them out (nothing would have read them then).
  void EnsureExitEnterNames(machine::Transition& tx);
  // time_after: the ticks before, bumped as the target will move them.
  void PredictTicks(machine::Transition& tx, const std::vector<int>& called);
  void EnsurePrediction(machine::Transition& tx);
  internal::HandlerReturn Negotiate(const std::shared_ptr<machine::Transition>& tx);
  internal::HandlerReturn EmitExitEvents(const std::shared_ptr<machine::Transition>& tx);
  internal::HandlerReturn EmitEnterEvents(const std::shared_ptr<machine::Transition>& tx);
  // The handler list and its pair table for `tx`'s self and state-to-state
  // dispatches; no table when those must go by name (see machine_emit.cpp).
  std::pair<std::shared_ptr<const internal::BindingList>, std::shared_ptr<internal::StatePairs>>
  StatePairsOf(const machine::Transition& tx) const;
  internal::HandlerReturn EmitSelfEvents(const std::shared_ptr<machine::Transition>& tx);
  internal::HandlerReturn EmitStateStateEvents(const std::shared_ptr<machine::Transition>& tx);
  internal::HandlerReturn EmitFinalEvents(const std::shared_ptr<machine::Transition>& tx);
  internal::HandlerReturn EmitHandler(const std::shared_ptr<machine::Transition>& tx,
                                      const std::string& source, const std::string& target,
                                      bool is_final, bool is_enter, const std::string& name);
  void ProcessSubscriptions(machine::Transition& tx);
  // Closes the queue waits the queue tick has reached: after a mutation
  // that made no accepted transition (canceled, an eval, a check), which
  // moves the tick without ProcessSubscriptions.
  void ProcessQueueWaits();
  // Records that the mutation popped last has run with its handlers (both
  // of the above begin with it), for WhenQueue.
  void FinishQueueTick();

  // ---- machine_handlers.cpp ----
  base::Result<std::string> BindBinding(std::shared_ptr<internal::Binding> binding, BindOpts opts);
  internal::HandlerReturn Handle(const std::shared_ptr<machine::Transition>& tx,
                                 const std::string& state, const std::string& name, bool is_final,
                                 bool is_enter, bool is_self);
  internal::HandlerReturn ProcessHandlers(const std::shared_ptr<machine::Transition>& tx,
                                          const std::string& state, const std::string& name);
  // The call of `method` on `binding`, or null. The dispatch's `event` (for
  // the handler name `name`) is made here, once a binding has the method.
  std::shared_ptr<internal::HandlerCall> FindHandler(
      internal::Binding& binding, std::shared_ptr<Event>& event, const std::string& name,
      const std::string& method, const std::shared_ptr<machine::Transition>& tx);

  // ---- handler_thread.cpp ----
  // Makes the machine's lane (its hand-over to the shared handler pool)
  // once; later calls do nothing.
  void StartHandlerLoop();
  // A worker's turn on a machine's lane: serves offered calls one by one
  // while they keep coming.
  static void ServeLane(std::weak_ptr<Machine> weak, std::shared_ptr<internal::HandlerLink> link);
  // Puts the lane on a worker unless one serves it already.
  void ScheduleLane();
  enum class Served { kNext, kEnd, kAbandoned };
  // Serves one taken call: kNext to go on, kEnd when the lane is closed,
  // kAbandoned when a deadline gave the call up meanwhile (the worker's
  // thread then ends; the lane is no longer its own).
  Served ServeCall(uint64_t seq, const std::shared_ptr<internal::HandlerCall>& call,
                   uint64_t generation);
  // Starts disposal when the parent context has ended and sees it end
  // within twice DisposeTimeout; `self` goes once disposal has started.
  static void GracefulShutdown(std::shared_ptr<Machine> self);
  void HandlerLoopDone();
  // The dispatch's side of one call: hand-over, timeout, deadline, panic.
  void AwaitCall(const std::shared_ptr<machine::Transition>& tx, internal::Binding& binding,
                 const std::shared_ptr<internal::HandlerCall>& call,
                 std::shared_ptr<internal::HandlerReturn>& answer, bool& timed_out);
  void RecoverToErr(const std::shared_ptr<machine::Transition>& tx, const std::string& err,
                    const std::string& stack, const std::shared_ptr<Event>& event);
  void RecoverFinalPhase(machine::Transition& tx);
  bool IsNestedEval(std::string_view source);

  // ---- machine_dispose.cpp ----
  void DoDispose(bool force);
  // DoDispose in two steps around its pause: false when disposal had
  // started already (nothing to finish).
  bool BeginDispose(bool force);
  // The signals that close once disposal has settled, in this order; they
  // outlive the machine, so a task may let go of it before closing them.
  struct DisposeEnd {
    base::Signal disposed;
    base::Signal handlers_idle;  // the handler lane has closed and is idle
    base::Signal handlers_ended;
    void Close() const;
  };
  void FinishDispose();
  // The disposing task's end: `self` is dropped before the signals close.
  static void FinishDispose(std::shared_ptr<Machine> self);
  DisposeEnd SettleDispose();

  // ---- identity; written during construction only ----
  std::string id_;
  std::string parent_id_;
  base::Context ctx_;
  base::Context ctx_parent_;
  base::CancelFunc cancel_;
  std::shared_ptr<RelationsResolver> resolver_;
  // resolver_ when it is the built-in one (its positions fast path), else null.
  DefaultRelationsResolver* default_resolver_ = nullptr;
  // The internal error channel, made when first asked for or written to:
  // most machines never need it, and it holds a buffer of its own.
  ErrorChannel ErrChannel() const;
  mutable std::mutex err_internal_mx_;
  mutable std::optional<ErrorChannel> err_internal_;  // guarded by err_internal_mx_
  bool detect_eval_ = false;

  // Flags; each publishes only itself.
  std::atomic<bool> panic_caught_{false};
  std::atomic<bool> states_verified_{false};
  std::atomic<bool> disposing_{false};
  std::atomic<bool> disposed_{false};
  std::atomic<bool> unlock_disposed_{false};
  std::atomic<int64_t> last_handler_deadline_ns_{0};  // steady clock; 0: never
  // Read by other threads (a network graph's push task): a SharedCell, which
  // ThreadSanitizer can see through.
  base::SharedCell<const std::vector<std::string>> tags_;
  // Bumped after each store of tags_ (StoreTags), released to TagsVersion.
  std::atomic<uint64_t> tags_version_{0};
  std::atomic<std::shared_ptr<const base::Error>> err_;
  // The transition of the drain under way, or null. Only the drainer
  // writes it, under t_mx_; other threads copy it under t_mx_, the drainer
  // reads it without. Its record is reused from transition to transition
  // while nobody else holds it (see PublishTransition).
  mutable internal::SpinLock t_mx_;
  std::shared_ptr<machine::Transition> t_;
  std::atomic<bool> has_transition_{false};  // t_ is set; written with it by the drainer
  // The target of the transition in progress, published by the drainer
  // while handlers are bound, for the remove short cut of other callers;
  // withdrawn before the next transition, a narrowed target and the end of
  // the drain. Behind a plain mutex (a leaf; nothing is called under it).
  struct PublishedTarget {
    std::shared_ptr<const internal::StateIndex> index;
    std::vector<int> positions;
  };
  mutable std::mutex published_mx_;
  std::shared_ptr<const PublishedTarget> published_;  // guarded by published_mx_
  bool published_set_ = false;                        // drainer only: whether published_ may be set
  std::atomic<std::shared_ptr<const HandlerError>> on_error_;
  std::atomic<std::shared_ptr<const HandlerChange>> on_change_;
  std::atomic<bool> has_on_change_{false};  // on_change_ is set; read before loading it
  std::atomic<std::shared_ptr<const std::string>> current_handler_;
  std::atomic<std::shared_ptr<const std::string>> current_eval_;

  // Schema, state order, groups, machine tick: guarded by schema_mx_. The
  // schema and the order are immutable snapshots replaced whole, so a
  // transition keeps the ones it started with.
  mutable internal::RwLock schema_mx_{internal::LockRank::kSchema};
  std::shared_ptr<const machine::Schema> schema_;
  std::shared_ptr<const S> state_names_;
  // Derived from schema_ and state_names_ whenever either changes (same
  // locks as state_names_).
  std::shared_ptr<const internal::StateIndex> index_;
  // index_ again, for IndexSnapshot without the schema lock; stored with it.
  std::atomic<std::shared_ptr<const internal::StateIndex>> index_published_;
  // The same index by address, stored with it: whether an index held
  // elsewhere is the current one, without taking a count of it.
  std::atomic<const internal::StateIndex*> index_now_{nullptr};
  StateGroups groups_;
  // Written under schema_mx_; MachineTick reads it without the lock.
  std::atomic<uint32_t> machine_tick_{0};

  // Active states and ticks: guarded by active_mx_. `ticks_` is by state
  // index (the order of state_names_); `clock_` holds the same ticks by name
  // and is read in place by the waits registry, which the machine calls
  // under this lock. state_names_ is replaced only while both active_mx_ and
  // schema_mx_ are held for writing, so either lock suffices to read it.
  // The clock is made with the first registration (clock_made_): only the
  // registry reads it, and most machines wait on nothing, so an idle one
  // holds no map entry per state.
  mutable internal::RwLock active_mx_{internal::LockRank::kActiveStates};
  S active_states_;
  std::vector<int> active_idx_;         // active_states_ as positions of index_, same order
  std::vector<uint64_t*> clock_slots_;  // by position: the entry of clock_, or null
  // Bumped (under active_mx_ held for writing) on every change of the active
  // states or of index_; the drainer compares it with the value it saw to
  // reuse its own lists instead of reading the active states again.
  std::atomic<uint64_t> active_version_{0};
  std::vector<uint64_t> ticks_;
  uint64_t tick_sum_ = 0;  // the sum of ticks_, kept with it
  machine::Clock clock_;
  bool clock_made_ = false;
  // The time sum at each state's last activation, by position of index_;
  // empty until the first activation (an idle machine holds none).
  std::vector<uint64_t> activated_at_;
  void SetActivatedAt(int position, uint64_t sum);

  // The queue: guarded by queue_mx_ (queue_len_ is written under it too).
  mutable internal::RwLock queue_mx_{internal::LockRank::kQueue};
  internal::MutationQueue queue_;  // front first, behind front_ when it stands there
  // The drainer's own mutation while tracers of queue calls hear of it
  // (MutateDraining): it stands at the queue's front, ahead of queue_,
  // while front_queued_ is set, so the usual announced mutation costs no
  // push and pop of queue_. Only the drainer writes front_; readers copy it
  // under queue_mx_ while front_queued_ is set, and the tracers read it
  // meanwhile. front_queued_ is guarded by queue_mx_: a prepend clears it
  // (putting a copy of front_ into queue_ first), and so does DropQueue.
  std::shared_ptr<Mutation> front_;
  bool front_queued_ = false;
  // The queue as readers see it, front first: front_ when it stands there,
  // then queue_. queue_mx_ held.
  size_t QueuedLocked() const { return queue_.size() + (front_queued_ ? 1 : 0); }
  const std::shared_ptr<Mutation>& QueuedAtLocked(size_t i) const {
    if (!front_queued_) return queue_[i];
    return i == 0 ? front_ : queue_[i - 1];
  }
  // Written under queue_mx_; QueueTick reads it without the lock (a tracer
  // asks for it at each transition's end).
  std::atomic<uint64_t> queue_tick_{1};
  // The queue tick as it was when the last popped mutation had run with
  // its handlers: the tick moves as a mutation is popped, so a queue wait
  // compares with this one. Sequentially consistent, against a new queue
  // wait's registration (see WhenQueue).
  std::atomic<uint64_t> queue_tick_done_{1};
  uint64_t queue_ticks_pending_ = 0;
  std::atomic<uint64_t> queue_token_{0};
  // The drain's two flags in one word, so a drain's end clears both with
  // one store: kDraining, taken by compare-and-swap by the caller that
  // drains, and kRunning, set while it works through mutations (only ever
  // with kDraining). Sequentially consistent where a drain ends: the
  // callers that append (queue_len_, then the flag) and register waits on
  // the queue's end (the registry, then the flag) each see the other side.
  static constexpr uint8_t kDraining = 1;
  static constexpr uint8_t kRunning = 2;
  std::atomic<uint8_t> queue_flags_{0};
  bool TakeDrainFlag() {
    uint8_t idle = 0;
    return queue_flags_.compare_exchange_strong(idle, kDraining);
  }
  bool QueueRunning() const { return (queue_flags_.load() & kRunning) != 0; }
  std::atomic<uint32_t> queue_len_{0};

  // Handlers: guarded by handlers_mx_; the binding list is copied on write
  // and dispatches walk a snapshot.
  mutable internal::RwLock handlers_mx_{internal::LockRank::kHandlers};
  std::shared_ptr<const internal::BindingList> handlers_;
  std::vector<HandlerDispose> dispose_handlers_;
  std::vector<HandlerDispose> dispose_fns_;  // BeginDispose's copy for FinishDispose
  int next_handler_num_ = 0;
  std::shared_ptr<internal::HandlerLink> link_;  // the handler thread's hand-over
  std::atomic<bool> handler_loop_running_{false};
  base::Subscription parent_watch_;  // the graceful shutdown when ctx_parent_ ends
  std::atomic<int64_t> handler_thread_num_{0};

  // Tracers: an immutable list replaced whole under tracers_mx_ (writers:
  // bind and detach, which replace none once disposal began) and read
  // without it; tracers_gen_ moves with each replacement, so a call holding
  // a counted copy (the spare, a mutation call's held list) can tell
  // whether it is still the bound one.
  mutable internal::RwLock tracers_mx_{internal::LockRank::kTracers};
  base::SharedCell<const std::vector<std::shared_ptr<Tracer>>> tracers_;
  std::atomic<uint64_t> tracers_gen_{0};
  // The list a finished tracer call outside a transition or a mutation
  // call's held list gave back, with its generation: the next such call
  // takes it instead of loading tracers_ (no lock, no count). A list of
  // an older generation is never kept, and a bind or detach empties it
  // after moving tracers_gen_, so it never keeps a detached tracer alive
  // while the machine idles.
  mutable std::atomic_flag spare_tracers_lock_ = ATOMIC_FLAG_INIT;
  // The list tracers_ holds, for the drainer's calls about a transition,
  // which read it without a count: a list replaced while a drain holds the
  // flag stays in retired_tracers_ until the drainer lets it go
  // (DropRetiredTracers, the flag still held) after the mutation it was
  // replaced in, when no call reads a list in place, or at the drain's
  // end; so a detached tracer goes by the end of the transition it was
  // detached in, and a drain that never runs dry holds no more than the
  // lists of one mutation. One replaced while no drain holds the flag goes
  // at once. Sequentially consistent: the replacing writer stores this,
  // then reads queue_flags_, while a drainer takes the flag, then reads
  // this, so either the writer sees the flag or the drainer sees the new
  // list. tracers_retired_ says that retired_tracers_ holds a list; a
  // drainer reads it after giving the flag back and takes the flag again
  // to let the lists go, so none stays while the machine idles. A drain that stops for the disposal
  // lets the lists go as it stops (no list is replaced once disposal began); one replaced while a
  // disposal races a bind or detach stays until the machine is destroyed.
  std::atomic<const std::vector<std::shared_ptr<Tracer>>*> tracers_now_{nullptr};
  std::vector<std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>>>
      retired_tracers_;  // guarded by tracers_mx_
  std::atomic<bool> tracers_retired_{false};
  mutable std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> spare_tracers_;  // its lock
  mutable uint64_t spare_tracers_gen_ = 0;  // guarded by spare_tracers_lock_
  std::atomic<int> tracer_count_{0};
  // Of them, those that take the queue calls, the phase calls, and that read
  // the transition lists (TracerUses); set with the list.
  std::atomic<int> tracer_queue_count_{0};
  std::atomic<int> tracer_phase_count_{0};
  std::atomic<int> tracer_lists_count_{0};
  std::atomic<int> tracer_started_count_{0};

  // Leaves.
  struct Breakpoint {
    S added;
    S removed;
    bool strict = false;
  };
  mutable internal::Mutex breakpoints_mx_{internal::LockRank::kBreakpoints};
  std::vector<Breakpoint> breakpoints_;  // guarded by breakpoints_mx_
  std::atomic<bool> has_breakpoints_{false};
  mutable internal::Mutex log_entries_mx_{internal::LockRank::kLogEntries};
  mutable std::vector<std::shared_ptr<LogEntry>> log_entries_;  // guarded by log_entries_mx_
  // Whether log_entries_ may hold lines (set under log_entries_mx_); lets a
  // transition skip the lock when nothing was logged.
  mutable std::atomic<bool> has_log_entries_{false};
  internal::Mutex pool_mx_{internal::LockRank::kPool};
  std::map<std::string, std::shared_ptr<std::atomic<int32_t>>> pools_;  // guarded by pool_mx_
  std::map<std::string, int32_t> pool_limits_;                          // guarded by pool_mx_
  std::atomic<int32_t> pool_global_{0};
  int32_t pool_global_limit_ = kDefaultPoolGlobalLimit;  // guarded by pool_mx_

  // Working lists of the drainer (drain_scratch_internal.h).
  using Scratch = internal::DrainScratch;
  // Made with the machine's first transition: an idle machine that never
  // changed holds none.
  std::unique_ptr<Scratch> scratch_;
  // The record of the last drain's final transition, taken out of t_ at
  // the drain's end and kept for the next drain (drainer only). While
  // nobody else holds it, the next transition resets and fills it again
  // instead of allocating a record and its lists, and its mutation is the
  // record a caller draining at once fills.
  std::shared_ptr<machine::Transition> spare_tx_;
  // Whether only the machine holds `tx` (its slot, and the built-in
  // resolver's note of the last transition); drainer only.
  bool HeldByMachineOnly(const std::shared_ptr<machine::Transition>& tx) const;
  // Makes `mutation`'s transition the current one (t_): t_'s own record
  // reset in place when only the machine holds it, else spare_tx_'s or a
  // new one. `id` is the new transition's id. active_mx_ held.
  machine::Transition& PublishTransition(std::shared_ptr<Mutation> mutation, std::string_view id);
  // At the end of a drain: t_ is cleared, its record becomes spare_tx_,
  // and a spare nobody else holds drops its mutation's arguments, so an
  // idle machine keeps none alive.
  void RetireCurrent();
  // A finished mutation nobody else holds, reset, kept for the next caller
  // that queues one (its called list keeps its capacity). Guarded by
  // spare_busy_, which is only ever tried, never waited for: a caller that
  // finds it taken allocates as usual.
  std::atomic<bool> spare_busy_{false};
  std::shared_ptr<Mutation> spare_mutation_;
  std::shared_ptr<Mutation> TakeSpareMutation();
  void RecycleMutation(std::shared_ptr<Mutation> mutation);
  // A reset mutation for a caller that drains at once (it holds the drain
  // flag): spare_tx_'s own when nobody else holds it, else a spare or a
  // new one.
  std::shared_ptr<Mutation> TakeDrainerMutation();

  std::unique_ptr<MachineSemLogger> sem_logger_;
  base::Signal when_disposed_;
  base::Signal when_handlers_ended_;
  Subscriptions subs_{this, &clock_};
};

template <typename G>
void Machine::SetGroups(const G* groups, const States* states) {
  StateGroups out;
  S names = StateNames();
  if constexpr (base::DescribedRecord<G>) {
    // Own fields first, then embedded records: outer groups win.
    auto walk = [&](auto& self, const auto& record) -> void {
      base::ForEachField(record, [&](const base::FieldInfo& info, const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, S>) {
          std::string name(info.name);
          if (out.groups.contains(name)) return;
          out.groups[name] = StatesToIndex(names, field);
          out.order.push_back(name);
        }
      });
      base::ForEachField(record, [&](const base::FieldInfo& info, const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (base::DescribedRecord<F>) {
          if (info.embedded) self(self, field);
        }
      });
    };
    if (groups != nullptr) walk(walk, *groups);
  }
  if (states != nullptr) {
    auto [map, order] = states->StateGroups();
    for (const std::string& name : order) {
      out.groups[name] = map[name];
      out.order.push_back(name);
    }
  }
  SetGroupsLocked(std::move(out));
}

}  // namespace morvex::machine
