#pragma once
// FIXME: not built yet: needs Event, Tracer, Api and SemLogger, and the engine
// sources (queue, transitions, handlers, waits, disposal, export) that use it.
// `Machine`: one state machine — its schema and state order, active states
// and ticks, the mutation queue that callers drain in turn, the relations
// resolver, handler records found by name and run on one handler thread
// under timeouts, waits, tasks, tracers, export and disposal.
//
//   Schema schema{{"A", State{.add = S{"B"}}}, {"B", {}}, {"C", State{.remove = S{"A"}}}};
//   std::shared_ptr<Machine> mach = Machine::New(ctx, schema);
//   mach->Add1("A");                       // Executed
//   mach->String();                        // "(A:1 B:1)"
//   base::Signal c = mach->When1("C", std::nullopt);
//   mach->Add1("C");                       // c is closed now
//   mach->Dispose();
//
// Machines are always held by std::shared_ptr: the handler thread, tasks and
// disposal keep the machine alive while they run, so a thread abandoned
// after a handler deadline never touches freed memory.
//
// Lock order (locks_internal.h has the whole table): active states, queue,
// schema, handlers, tracers, the waits registry, then leaves. No machine lock
// is held while a handler, tracer, logger, callback or disposal function
// runs, except that tracers' TransitionInit runs under the active-states
// read lock and query predicates under the registry's lock.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/locks_internal.h"
#include "morvex/pkg/machine/resolver.h"
#include "morvex/pkg/machine/subscriptions.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::machine {

using Duration = std::chrono::nanoseconds;

// Called when an error is recorded on the machine.
using HandlerError = std::function<void(Machine* machine, const base::Error& err)>;
// Called after every transition that is not a check, with the ticks before and after.
using HandlerChange = std::function<void(Machine* machine, const Time& before, const Time& after)>;
// Run on disposal with the machine id and the machine's context.
using HandlerDispose = std::function<void(const std::string& id, const base::Context& ctx)>;

// Options of New and NewCommon; zero values keep the defaults.
struct Opts {
  std::string id;
  Duration handler_timeout{0};
  Duration handler_deadline{0};
  bool dont_log_stack_trace = false;
  bool dont_panic_to_exception = false;
  bool dont_log_id = false;
  std::shared_ptr<RelationsResolver> resolver;
  LogLevel log_level = LogLevel::kNothing;
  std::vector<std::shared_ptr<Tracer>> tracers;
  LogArgsMapperFn log_args;
  std::shared_ptr<Api> parent;
  std::string parent_id;
  std::vector<std::string> tags;
  uint16_t queue_limit = 0;
  bool detect_eval = false;
  Duration handler_backoff{0};
};

// Where IsQueued looks.
enum class Position : uint8_t { kAny = 0, kFront = 1, kLast = 2 };

// The answer of IsQueued.
struct QueuedMatch {
  bool found = false;
  uint16_t index = 0;
  uint64_t queue_tick = 0;
};

class Machine final : public Api,
                      public SubscriptionsOwner,
                      public std::enable_shared_from_this<Machine> {
 public:
  // Never fails: a schema conflict becomes an active Exception.
  static std::shared_ptr<Machine> New(const base::Context& ctx, const Schema& schema,
                                      std::optional<Opts> opts = std::nullopt);
  // Environment tweaks, New, VerifyStates and binding of the handler record.
  template <typename H = void>
  static base::Result<std::shared_ptr<Machine>> NewCommon(
      const base::Context& ctx, const std::string& id, const Schema& schema, const S& names,
      Opts* opts = nullptr, H* handlers = nullptr, std::shared_ptr<Api> parent = nullptr);
  ~Machine() override;

  // Public settings (defaults set by New). Set them before the machine is
  // shared with other threads.
  uint16_t QueueLimit = 1000;
  Duration HandlerTimeout = std::chrono::milliseconds(100);
  Duration HandlerDeadline = std::chrono::seconds(10);
  Duration HandlerBackoff = std::chrono::seconds(3);
  Duration EvalTimeout = std::chrono::seconds(1);
  Duration DisposeTimeout = std::chrono::seconds(1);
  bool LogStackTrace = true;
  bool PanicToException = true;

  // ---- identity and state order (machine.cpp) ----
  std::string Id() const override { return id_; }
  std::string ParentId() const override { return parent_id_; }
  std::vector<std::string> Tags() const override;
  void SetTags(const std::vector<std::string>& tags) override;
  base::Context Context() const override { return ctx_; }
  base::Context ContextParent() const override { return ctx_parent_; }
  std::shared_ptr<Transition> Transition() const override;
  bool IsLocal() const override { return true; }
  ErrorChannel ErrInternal() const override { return err_internal_; }
  base::Error VerifyStates(const S& states);
  bool StatesVerified() const override { return states_verified_.load(); }
  S StateNames() const override;
  int SchemaVer() const;
  Schema GetSchema() const override;
  S ParseStates(const S& states) const override;
  std::vector<int> Index(const S& states) const override;
  int Index1(const std::string& state) const override;
  std::shared_ptr<RelationsResolver> Resolver() const { return resolver_; }
  std::shared_ptr<Event> EvSource(const std::string& transition_id) const;
  void OnError(HandlerError fn);
  void OnChange(HandlerChange fn);
  const base::Signal& Closed() const { return subs_.Closed(); }

  // ---- queries (queries.cpp) ----
  bool Is(const S& states) const override;
  bool Is1(const std::string& state) const override;
  bool Not(const S& states) const override;
  bool Not1(const std::string& state) const override;
  bool Any(std::initializer_list<S> lists) const override;
  bool Any1(std::initializer_list<std::string> states) const override;
  bool Has(const S& states) const override;
  bool Has1(const std::string& state) const override;
  bool IsErr() const override;
  base::Error Err() const override;
  uint64_t Tick(const std::string& state) const override;
  Time GetTime(const std::optional<S>& states) const override;
  Clock GetClock(const std::optional<S>& states) const override;
  uint64_t ActivatedAt(const std::string& state) const;
  bool IsClock(const Clock& clock) const override;
  bool WasClock(const Clock& clock) const override;
  bool IsTime(const Time& time, const std::optional<S>& states) const override;
  bool WasTime(const Time& time, const std::optional<S>& states) const override;
  S ActiveStates(const std::optional<S>& states) const override;
  std::string Switch(std::initializer_list<S> lists) const override;
  uint32_t MachineTick() const override;
  uint64_t QueueTick() const override;
  std::string String() const override;
  std::string StringAll() const override;
  std::string Inspect(const std::optional<S>& states) const override;
  std::string Url(bool with_time) const;

  // ---- mutations and the queue (queue.cpp) ----
  Result Add(const S& states, const A* args = nullptr) override;
  Result Add1(const std::string& state, const A* args = nullptr) override;
  Result Remove(const S& states, const A* args = nullptr) override;
  Result Remove1(const std::string& state, const A* args = nullptr) override;
  Result Set(const S& states, const A* args = nullptr) override;
  Result Toggle(const S& states, const A* args = nullptr) override;
  Result Toggle1(const std::string& state, const A* args = nullptr) override;
  Result EvAdd(Event* event, const S& states, const A* args = nullptr) override;
  Result EvAdd1(Event* event, const std::string& state, const A* args = nullptr) override;
  Result EvRemove(Event* event, const S& states, const A* args = nullptr) override;
  Result EvRemove1(Event* event, const std::string& state, const A* args = nullptr) override;
  Result EvToggle(Event* event, const S& states, const A* args = nullptr) override;
  Result EvToggle1(Event* event, const std::string& state, const A* args = nullptr) override;
  Result PrependMut(std::shared_ptr<Mutation> mutation);
  QueuedMatch IsQueued(MutationType type, const S& states, bool without_args_only,
                       bool exact_states, uint64_t min_tick, bool is_check,
                       Position position) const;
  bool IsQueuedAbove(int threshold, MutationType type, const S& states, bool without_args_only,
                     bool exact_states, uint64_t min_tick) const;
  bool WillBe(const S& states, Position position = Position::kAny) const;
  bool WillBe1(const std::string& state, Position position = Position::kAny) const;
  bool WillBeRemoved(const S& states, Position position = Position::kAny) const;
  bool WillBeRemoved1(const std::string& state, Position position = Position::kAny) const;
  bool WillBeAny(const S& states) const;
  uint16_t QueueLen() const override;
  std::vector<std::shared_ptr<Mutation>> Queue() const;
  bool Backoff() const;

  // ---- checks, errors and evals (checks.cpp) ----
  Result AddErr(const base::Error& err, const A* args = nullptr) override;
  Result AddErrState(const std::string& state, const base::Error& err,
                     const A* args = nullptr) override;
  Result EvAddErr(Event* event, const base::Error& err, const A* args = nullptr) override;
  Result EvAddErrState(Event* event, const std::string& state, const base::Error& err,
                       const A* args = nullptr) override;
  Result CanAdd(const S& states, const A* args = nullptr) override;
  Result CanAdd1(const std::string& state, const A* args = nullptr) override;
  Result CanRemove(const S& states, const A* args = nullptr) override;
  Result CanRemove1(const std::string& state, const A* args = nullptr) override;
  bool Eval(const std::string& source, std::function<void()> fn,
            const std::optional<base::Context>& ctx = std::nullopt);

  // ---- handlers (handlers.cpp) ----
  // Binds a handler record that lists its methods with LARIMO_METHODS. The
  // record must outlive its binding (detach it, or dispose the machine).
  template <typename H>
  base::Result<std::string> HandlersBind(H* handlers, const BindOpts& opts = {});
  template <typename H>
  base::Result<std::string> BindHandlers(H* handlers, const BindOpts& opts = {}) {
    return HandlersBind(handlers, opts);
  }
  base::Result<std::string> HandlersBindMaps(std::map<std::string, HandlerNegotiation> negotiations,
                                             std::map<std::string, HandlerFinal> finals,
                                             const BindOpts& opts = {}) override;
  base::Result<std::string> HandlersBindMapsPartial(
      std::map<std::string, HandlerNegotiation> negotiations,
      std::map<std::string, HandlerNegotiationPartial> partials,
      std::map<std::string, HandlerFinal> finals, const BindOpts& opts = {});
  base::Error HandlersDetach(const std::string& id) override;
  base::Error DetachHandlers(const std::string& id) override { return HandlersDetach(id); }
  std::vector<std::string> Handlers() const override;
  // Binds a lookup of handler names made by a caller (the template above
  // makes one from a record's method table).
  base::Result<std::string> BindLookup(std::shared_ptr<HandlerLookup> lookup, const BindOpts& opts);

  // ---- waits and state contexts (waits.cpp) ----
  base::Signal When(const S& states, const std::optional<base::Context>& ctx) override;
  base::Signal When1(const std::string& state, const std::optional<base::Context>& ctx) override;
  base::Signal WhenNot(const S& states, const std::optional<base::Context>& ctx) override;
  base::Signal WhenNot1(const std::string& state, const std::optional<base::Context>& ctx) override;
  base::Signal WhenErr(const std::optional<base::Context>& ctx) override;
  base::Signal WhenTime(const S& states, const Time& ticks,
                        const std::optional<base::Context>& ctx) override;
  base::Signal WhenTime1(const std::string& state, uint64_t tick,
                         const std::optional<base::Context>& ctx) override;
  base::Signal WhenTicks(const std::string& state, int count,
                         const std::optional<base::Context>& ctx) override;
  base::Signal WhenNextActive(const std::string& state,
                              const std::optional<base::Context>& ctx) override;
  base::Signal WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx);
  base::Signal WhenQuery(ClockQuery query, const std::optional<base::Context>& ctx) override;
  base::Signal WhenArgs(const std::string& state, const A& args,
                        const std::optional<base::Context>& ctx) override;
  base::Signal WhenQueue(Result tick) override;
  base::Signal WhenQueueEnds();
  base::Signal WhenDisposed() override { return when_disposed_; }
  base::Context NewStateCtx(const std::string& state, Event* event = nullptr) override;
  base::Context NewStateCtxActive(const std::string& state, Event* event = nullptr);

  // ---- disposal and tasks (disposal.cpp) ----
  void OnDispose(HandlerDispose fn) override;
  void Dispose() override;
  void DisposeForce();
  bool IsDisposed() const override { return disposed_.load(); }
  void Go(const base::Context& ctx, std::function<void()> fn);
  void GoAfter(const base::Context& ctx, Duration delay, std::function<void()> fn);
  void Fork(const base::Context& ctx, Event* event, std::function<void()> fn);
  bool PoolFork(const base::Context& ctx, Event* event, std::function<void()> fn);
  void PoolSetLimit(const std::string& handler_name, int32_t limit);
  void PoolSetLimitGlobal(int32_t limit);
  // Catches the exception being handled (call from a catch block) and adds
  // it as an error state; see handler_thread.cpp.
  void PanicToErr(std::exception_ptr panic, const A* args = nullptr);
  void PanicToErrState(std::exception_ptr panic, const std::string& state, const A* args = nullptr);

  // ---- tracers, breakpoints, groups, log (log.cpp) ----
  base::Result<std::string> TracerBind(std::shared_ptr<Tracer> tracer) override;
  base::Result<std::string> BindTracer(std::shared_ptr<Tracer> tracer) override {
    return TracerBind(std::move(tracer));
  }
  base::Error TracerDetach(const std::string& id) override;
  base::Error DetachTracer(const std::string& id) override { return TracerDetach(id); }
  std::vector<std::shared_ptr<Tracer>> Tracers() const override;
  void AddBreakpoint(const S& added, const S& removed, bool strict) override;
  void AddBreakpoint1(const std::string& added, const std::string& removed, bool strict) override;
  void SetGroupsString(const std::map<std::string, S>& groups,
                       const std::vector<std::string>& order);
  std::pair<std::map<std::string, std::vector<int>>, std::vector<std::string>> Groups()
      const override;
  void Log(std::string_view text) override;
  void LogEv(Event* event, std::string_view text);
  SemLogger* GetSemLogger() override;

  // ---- schema changes, export and import (export.cpp) ----
  base::Error SetSchema(const Schema& schema, const S& names);
  base::Result<std::pair<Serialized, Schema>> Export() const override;
  base::Error Import(const Serialized& data);

  // ---- SubscriptionsOwner ----
  std::string OwnerId() const override { return id_; }
  base::Context OwnerContext() const override { return ctx_; }
  bool OwnerIs(const S& states) const override { return IsLocked(states); }
  bool OwnerNot(const S& states) const override { return NotLocked(states); }
  bool OwnerLogs(LogLevel level) const override { return Logs(level); }
  void OwnerLog(LogLevel level, std::string text) override { LogText(level, std::move(text)); }

 private:
  friend class Transition;
  friend class DefaultRelationsResolver;
  friend class SemLoggerImpl;
  struct HandlerLink;
  struct Binding;
  struct HandlerCall;
  struct HandlerReturn;
  struct Breakpoint;

  Machine();

  // machine.cpp
  void Construct(const base::Context& ctx, const Schema& schema, Opts opts);
  S MustParseStates(const S& states) const;
  std::shared_ptr<const Schema> SchemaSnapshot() const;
  std::shared_ptr<const S> StateNamesSnapshot() const;
  bool IsDisposing() const { return disposing_.load(std::memory_order_acquire); }
  void SendInternalError(base::Error err);
  void SetErr(base::Error err);

  // queries.cpp; the caller holds active_mx_.
  bool IsLocked(const S& states) const;
  bool NotLocked(const S& states) const;
  Time TimeLocked(const std::optional<S>& states) const;
  uint64_t TickLocked(const std::string& state) const;

  // log.cpp
  bool Logs(LogLevel level) const;
  void LogText(LogLevel level, std::string text);
  template <typename... Args>
  void LogEv(LogLevel level, std::string_view tmpl, const Args&... args) {
    if (!Logs(level)) return;
    LogText(level, base::Sprintf(tmpl, args...));
  }
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> TracersSnapshot() const;
  template <typename Fn>
  void ForTracers(Fn&& fn, bool stop_on_disposing = true) {
    if (tracer_count_.load(std::memory_order_acquire) == 0) return;
    auto tracers = TracersSnapshot();
    for (const auto& tracer : *tracers) {
      if (stop_on_disposing && IsDisposing()) return;
      fn(*tracer);
    }
  }
  void CheckBreakpoint(const S& added, const S& removed);

  // queue.cpp
  Result Mutate(MutationType type, Event* event, const S& states, const A* args, bool check_backoff,
                bool exception_exempt);
  uint64_t QueueMutation(MutationType type, const S& states, const A* args, Event* event);
  Result ProcessQueue();
  bool DetectQueueDuplicates(MutationType type, const S& states, bool is_check) const;
  std::string ArgsText(const Mutation& mutation) const;

  // transition.cpp / emit.cpp
  std::shared_ptr<machine::Transition> NewTransition(std::shared_ptr<Mutation> mutation);
  Result EmitEvents(machine::Transition& tx);
  S SetActiveStates(machine::Transition& tx, const S& called, const S& target, bool is_auto);
  void ProcessSubscriptions(machine::Transition& tx);
  void RecoverFinalPhase(machine::Transition& tx);

  // handlers.cpp / handler_thread.cpp
  HandlerReturn Handle(machine::Transition& tx, const std::string& state, const std::string& name,
                       bool is_final, bool is_enter, bool is_self);
  HandlerReturn ProcessHandlers(machine::Transition& tx, const std::string& state,
                                std::shared_ptr<Event> event);
  void StartHandlerLoop();
  static void HandlerLoop(std::weak_ptr<Machine> weak, std::shared_ptr<HandlerLink> link,
                          int32_t generation);
  void RecoverToErr(machine::Transition& tx, Binding& binding, const std::string& err,
                    const std::string& stack, Event* event);

  // disposal.cpp
  void DoDispose(bool force);

  // ---- fields ----
  std::atomic<bool> panic_caught_{false};
  std::atomic<bool> log_id_{true};
  std::atomic<bool> states_verified_{false};
  std::string id_;
  base::Context ctx_;
  base::Context ctx_parent_;
  std::string parent_id_;
  base::CancelFunc cancel_;
  std::atomic<bool> disposing_{false};
  std::atomic<bool> disposed_{false};
  std::atomic<bool> unlock_disposed_{false};
  std::atomic<std::shared_ptr<const std::vector<std::string>>> tags_;
  std::atomic<std::shared_ptr<const base::Error>> err_;
  std::atomic<std::shared_ptr<machine::Transition>> t_;
  ErrorChannel err_internal_;
  bool detect_eval_ = false;

  // Schema, state order, groups, machine tick: guarded by schema_mx_. The
  // schema and the order are immutable snapshots swapped whole, so a
  // transition keeps the ones it started with.
  mutable internal::RwLock schema_mx_{internal::LockRank::kSchema};
  std::shared_ptr<const Schema> schema_;
  std::shared_ptr<const S> state_names_;
  std::atomic<int> schema_ver_{0};
  std::map<std::string, std::vector<int>> groups_;
  std::vector<std::string> groups_order_;
  uint32_t machine_tick_ = 0;
  std::shared_ptr<RelationsResolver> resolver_;

  // Active states and ticks: guarded by active_mx_. `ticks_` is by state
  // index; `clock_` the same ticks by name, read in place by the waits
  // registry (which the machine calls under this lock).
  mutable internal::RwLock active_mx_{internal::LockRank::kActiveStates};
  S active_states_;
  std::vector<uint64_t> ticks_;
  Clock clock_;
  std::unordered_map<std::string, uint64_t> activated_at_;

  // The queue: guarded by queue_mx_.
  mutable internal::RwLock queue_mx_{internal::LockRank::kQueue};
  std::vector<std::shared_ptr<Mutation>> queue_;  // front first
  uint64_t queue_tick_ = 1;
  uint64_t queue_ticks_pending_ = 0;
  std::atomic<uint64_t> queue_token_{0};
  std::atomic<bool> queue_processing_{false};
  std::atomic<bool> queue_running_{false};
  std::atomic<uint32_t> queue_len_{0};
  std::atomic<std::shared_ptr<const Time>> time_last_;
  std::atomic<std::shared_ptr<const std::string>> current_eval_;
  std::atomic<int64_t> last_handler_deadline_ns_{0};  // steady clock; 0 = never

  // Handlers: guarded by handlers_mx_.
  mutable internal::RwLock handlers_mx_{internal::LockRank::kHandlers};
  std::shared_ptr<const std::vector<std::shared_ptr<Binding>>> handlers_;
  std::vector<HandlerDispose> dispose_handlers_;
  int next_handler_num_ = 0;
  std::shared_ptr<HandlerLink> link_;  // the handler thread's hand-over
  std::atomic<bool> handler_loop_running_{false};
  std::atomic<int32_t> handler_loop_ver_{0};
  std::atomic<int64_t> handler_thread_id_{0};
  std::atomic<std::shared_ptr<const std::string>> current_handler_;

  // Tracers: guarded by tracers_mx_; the list is copied on write and
  // notifications walk a snapshot outside the lock.
  mutable internal::RwLock tracers_mx_{internal::LockRank::kTracers};
  std::shared_ptr<const std::vector<std::shared_ptr<Tracer>>> tracers_;
  std::atomic<int> tracer_count_{0};

  // Breakpoints, log entries, pools: leaves.
  mutable internal::Mutex breakpoints_mx_{internal::LockRank::kBreakpoints};
  std::vector<Breakpoint> breakpoints_;
  std::atomic<bool> has_breakpoints_{false};
  internal::Mutex log_entries_mx_{internal::LockRank::kLogEntries};
  std::vector<std::shared_ptr<LogEntry>> log_entries_;
  internal::Mutex pool_mx_{internal::LockRank::kPool};
  std::map<std::string, std::shared_ptr<std::atomic<int32_t>>> pools_;
  std::map<std::string, int32_t> pool_limits_;
  std::atomic<int32_t> pool_global_{0};
  int32_t pool_global_limit_ = 1000;

  // Logger settings; swapped whole, read lock-free.
  std::atomic<int64_t> log_level_{0};
  std::atomic<std::shared_ptr<const LoggerFn>> logger_;
  std::atomic<std::shared_ptr<const LogArgsMapperFn>> log_args_;
  std::unique_ptr<SemLogger> sem_logger_;
  std::atomic<std::shared_ptr<const HandlerError>> on_error_;
  std::atomic<std::shared_ptr<const HandlerChange>> on_change_;

  base::Signal when_disposed_;
  Subscriptions subs_{this, &clock_};
};

}  // namespace morvex::machine

#include "morvex/pkg/machine/machine_templates.h"  // IWYU pragma: export
