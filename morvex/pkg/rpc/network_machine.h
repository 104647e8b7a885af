#pragma once
// `NetworkMachine`: the local replica of a machine that lives in another
// process. It implements the whole machine interface: reads and waits are
// answered from a copy of the remote schema, state names and clock; mutations
// go to the remote machine through a `NetMachConn` and answer its result.
// The copy changes only through the owner's `NetMachInternal::UpdateClock`,
// which then runs the replica's handlers, tracers and released waits.
//
//   auto [replica, internal] = TRY(NetworkMachine::New(ctx, "rnm-cli", conn, schema,
//                                                      names, parent, {}, false));
//   internal->Lock();
//   internal->UpdateClock(time, queue_tick, mach_tick);  // releases the lock
//   replica->Is1("Ready");
//
// Lock order: clock_mx_, then tracers_mx_, then schema_mx_ (innermost), then
// the subscriptions' own lock. An update holds clock_mx_ and tracers_mx_ for
// writing while handlers run and while it collects the waits it releases;
// it never takes clock_mx_ again under tracers_mx_. On the updating thread, reads and wait
// registrations use the locks already held instead of taking them again, and a forwarded mutation
// (which would wait for an answer that this very update blocks) answers canceled. The replica's
// locks are std::shared_mutex.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/subscriptions.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/rpc/internal/shared_cell.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::rpc {

// How a replica's mutations reach the remote machine. A false answer means
// the mutation did not arrive or its answer was lost, after the
// connection's own retries. For "Add", "Remove" and "Set" the connection
// applies the answer's clock update to the replica before returning.
class NetMachConn {
 public:
  virtual ~NetMachConn() = default;
  virtual bool Call(const base::Context& ctx, std::string_view method,
                    const MsgCliMutation& request, MsgSrvMutation& response) = 0;
  virtual bool Notify(const base::Context& ctx, std::string_view method,
                      const MsgCliMutation& request) = 0;
};

class NetworkMachine;

// The owner's handle to a replica's clock; not part of the machine interface.
class NetMachInternal {
 public:
  explicit NetMachInternal(std::shared_ptr<NetworkMachine> replica)
      : replica_(std::move(replica)) {}
  // Takes the clock lock for writing.
  void Lock();
  void Unlock();
  // Applies a clock; entered with the lock held by Lock(), releases it.
  // `time` holds one tick per state name (another length is refused).
  void UpdateClock(machine::Time time, uint64_t queue_tick, uint32_t mach_tick);
  // Replaces the schema (when given), the state names, the queue tick and
  // the clock together, under the clock lock and then the schema lock.
  void SetStatesSchema(const std::optional<machine::Schema>& schema, const machine::S& names,
                       machine::Time time, uint64_t queue_tick);
  void SetRemoteId(std::string id);
  // Where an exception thrown by one of the replica's handlers is reported
  // (by default, a log line).
  void SetPanicReporter(std::function<void(base::Error)> report);

 private:
  std::shared_ptr<NetworkMachine> replica_;
};

class NetworkMachine final : public machine::Api,
                             public machine::SubscriptionsOwner,
                             public std::enable_shared_from_this<NetworkMachine> {
 public:
  struct Made {
    std::shared_ptr<NetworkMachine> replica;
    std::shared_ptr<NetMachInternal> internal;
  };
  // `schema` may be empty (no schema yet); it must otherwise name as many
  // states as `names`. Empty `tags` become ["rpc-mux", "src-id"].
  static base::Result<Made> New(const base::Context& ctx, std::string id,
                                std::shared_ptr<NetMachConn> conn,
                                std::optional<machine::Schema> schema, machine::S names,
                                std::shared_ptr<machine::Api> parent, std::vector<std::string> tags,
                                bool filter_mutations);
  ~NetworkMachine() override;

  // When true, AddErrState logs the error with a stack trace.
  std::atomic<bool> log_stack_trace{true};

  // ---- replica only ----
  std::string RemoteId() const;
  machine::Result AddNS(const machine::S& states, machine::A args = {});
  machine::Result Add1NS(std::string_view state, machine::A args = {});
  // The given names without repeats; throws machine::Panic for an unknown one.
  machine::S MustParseStates(const machine::S& states) const;
  base::Signal WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx = std::nullopt);
  // 0 once disposed; not implemented otherwise (throws).
  uint64_t ActivatedAt(std::string_view state) const;

  // ---- machine::Api ----
  base::Context Context() const override { return ctx_; }
  base::Context ContextParent() const override { return ctx_; }
  machine::ErrorChannel ErrInternal() const override { return err_internal_; }
  base::Result<machine::Exported> Export() const override;
  std::string Id() const override { return id_; }
  std::vector<int> Index(const machine::S& states) const override;
  int Index1(std::string_view state) const override;
  bool IsLocal() const override { return false; }
  std::string ParentId() const override { return parent_id_; }
  machine::S ParseStates(const machine::S& states) const override;
  machine::Schema Schema() const override;
  void SetTags(const std::vector<std::string>& tags) override;
  uint64_t TagsVersion() const override { return tags_version_.load(std::memory_order_acquire); }
  machine::S StateNames() const override;
  bool StatesVerified() const override { return true; }
  std::vector<std::string> Tags() const override;
  std::shared_ptr<machine::Transition> Transition() const override;

  machine::S ActiveStates() const override;
  machine::S ActiveStates(const machine::S& states) const override;
  bool Any(const std::vector<machine::S>& lists) const override;
  bool Any1(const machine::S& states) const override;
  machine::Clock Clock() const override;
  machine::Clock Clock(const machine::S& states) const override;
  base::Error Err() const override;
  bool Has(const machine::S& states) const override;
  bool Has1(std::string_view state) const override;
  std::string Inspect() const override;
  std::string Inspect(const machine::S& states) const override;
  bool Is(const machine::S& states) const override;
  bool Is1(std::string_view state) const override;
  bool IsClock(const machine::Clock& clock) const override;
  bool IsErr() const override;
  bool IsTime(const machine::Time& time) const override;
  bool IsTime(const machine::Time& time, const machine::S& states) const override;
  uint32_t MachineTick() const override;
  bool Not(const machine::S& states) const override;
  bool Not1(std::string_view state) const override;
  uint64_t QueueTick() const override;
  std::string String() const override;
  std::string StringAll() const override;
  std::string Switch(const std::vector<machine::S>& lists) const override;
  uint64_t Tick(std::string_view state) const override;
  machine::Time Time() const override;
  machine::Time Time(const machine::S& states) const override;
  bool WasClock(const machine::Clock& clock) const override;
  bool WasTime(const machine::Time& time) const override;
  bool WasTime(const machine::Time& time, const machine::S& states) const override;

  machine::Result Add(const machine::S& states, machine::A args = {}) override;
  machine::Result Add1(std::string_view state, machine::A args = {}) override;
  machine::Result AddErr(base::Error err, machine::A args = {}) override;
  machine::Result AddErrState(std::string_view state, base::Error err,
                              machine::A args = {}) override;
  machine::Result CanAdd(const machine::S&, machine::A = {}) override {
    return machine::Result::kExecuted;
  }
  machine::Result CanAdd1(std::string_view, machine::A = {}) override {
    return machine::Result::kExecuted;
  }
  machine::Result CanRemove(const machine::S&, machine::A = {}) override {
    return machine::Result::kExecuted;
  }
  machine::Result CanRemove1(std::string_view, machine::A = {}) override {
    return machine::Result::kExecuted;
  }
  machine::Result EvAdd(machine::Event* event, const machine::S& states,
                        machine::A args = {}) override;
  machine::Result EvAdd1(machine::Event* event, std::string_view state,
                         machine::A args = {}) override;
  machine::Result EvAddErr(machine::Event* event, base::Error err, machine::A args = {}) override;
  machine::Result EvAddErrState(machine::Event* event, std::string_view state, base::Error err,
                                machine::A args = {}) override;
  machine::Result EvRemove(machine::Event* event, const machine::S& states,
                           machine::A args = {}) override;
  machine::Result EvRemove1(machine::Event* event, std::string_view state,
                            machine::A args = {}) override;
  machine::Result EvToggle(machine::Event* event, const machine::S& states,
                           machine::A args = {}) override;
  machine::Result EvToggle1(machine::Event* event, std::string_view state,
                            machine::A args = {}) override;
  uint16_t QueueLen() const override { return 0; }
  machine::Result Remove(const machine::S& states, machine::A args = {}) override;
  machine::Result Remove1(std::string_view state, machine::A args = {}) override;
  machine::Result Set(const machine::S& states, machine::A args = {}) override;
  machine::Result Toggle(const machine::S& states, machine::A args = {}) override;
  machine::Result Toggle1(std::string_view state, machine::A args = {}) override;

  base::Result<std::string> BindHandlers(machine::HandlerRecord record,
                                         machine::BindOpts opts = {}) override;
  base::Error DetachHandlers(const std::string& id) override;
  std::vector<std::string> Handlers() const override;
  base::Result<std::string> HandlersBind(machine::HandlerRecord record,
                                         machine::BindOpts opts = {}) override;
  base::Result<std::string> HandlersBindMaps(
      std::map<std::string, machine::HandlerNegotiation> negotiations,
      std::map<std::string, machine::HandlerFinal> finals, machine::BindOpts opts = {}) override;
  base::Error HandlersDetach(const std::string& id) override;

  base::Context NewStateCtx(std::string_view state, const machine::Event* event = nullptr) override;
  base::Signal When(const machine::S& states,
                    const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal When1(std::string_view state,
                     const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenArgs(std::string_view state, const machine::A& args,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenDisposed() const override { return when_disposed_; }
  base::Signal WhenErr(const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNextActive(std::string_view state,
                              const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNot(const machine::S& states,
                       const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenNot1(std::string_view state,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenQuery(machine::ClockQuery query,
                         const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenQueue(machine::Result tick) override;
  base::Signal WhenTicks(std::string_view state, int count,
                         const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenTime(const machine::S& states, const machine::Time& ticks,
                        const std::optional<base::Context>& ctx = std::nullopt) override;
  base::Signal WhenTime1(std::string_view state, uint64_t tick,
                         const std::optional<base::Context>& ctx = std::nullopt) override;

  void Dispose() override;
  bool IsDisposed() const override { return disposed_.load(std::memory_order_acquire); }
  void OnDispose(machine::HandlerDispose fn) override;

  void AddBreakpoint(const machine::S&, const machine::S&, bool) override {}
  void AddBreakpoint1(std::string_view, std::string_view, bool) override {}
  base::Result<std::string> BindTracer(std::shared_ptr<machine::Tracer> tracer) override;
  base::Error DetachTracer(const std::string& id) override;
  machine::StateGroups Groups() const override { return {}; }
  void Log(std::string_view format, machine::LogValues values) override;
  machine::SemLogger& SemLogger() override;
  base::Result<std::string> TracerBind(std::shared_ptr<machine::Tracer> tracer) override;
  base::Error TracerDetach(const std::string& id) override;
  std::vector<std::shared_ptr<machine::Tracer>> Tracers() const override;

  // ---- machine::SubscriptionsOwner ----
  std::string OwnerId() const override { return id_; }
  base::Context OwnerContext() const override { return ctx_; }
  bool OwnerIs(const machine::S& states) const override;
  bool OwnerNot(const machine::S& states) const override;
  bool OwnerLogs(machine::LogLevel level) const override;
  void OwnerLog(machine::LogLevel level, std::string text) override;
  base::Context OwnerStateValue(const base::Context& parent, const std::string& state,
                                uint64_t tick, uint64_t mach_time) const override;

  // The replica's leveled log (level, format, values).
  void LogAt(machine::LogLevel level, std::string_view format, machine::LogValues values) const;

 private:
  friend class NetMachInternal;
  friend class ReplicaSemLogger;
  struct Binding;

  NetworkMachine() = default;

  bool OnUpdatingThread() const;
  // Takes the lock unless this thread runs an update, which holds it already.
  class ClockRead;
  class ClockWrite;

  machine::Result Forward(std::string_view method, machine::Event* event, const machine::S& states,
                          machine::A args);
  machine::Result ErrState(machine::Event* event, std::string_view state, base::Error err,
                           machine::A args);
  // Every store of tags_: stores, then bumps tags_version_.
  void StoreTags(std::vector<std::string> tags);
  int IndexLocked(std::string_view state) const;      // schema_mx_ held
  uint64_t TickLocked(std::string_view state) const;  // clock_mx_ held
  std::string EntriesLocked(bool active) const;       // clock_mx_ held
  machine::S ActivateRequired(const machine::S& states) const;
  void UpdateClockLocked(machine::Time time, uint64_t queue_tick, uint32_t mach_tick);
  void ProcessHandlers(const std::vector<std::shared_ptr<Binding>>& bindings,
                       const machine::S& activated, const machine::S& deactivated);
  void Handle(Binding& binding, size_t position, const std::string& state, std::string_view suffix);
  struct Released {
    std::vector<base::CancelFunc> cancels;
    std::vector<base::Signal> signals;
  };
  // clock_mx_ held for writing.
  Released CollectSubscriptions(const machine::S& activated, const machine::S& deactivated,
                                const machine::S& names, const machine::Time& before);
  std::shared_ptr<const machine::S> Active() const {
    return active_states_.load(std::memory_order_acquire);
  }

  std::shared_ptr<NetMachConn> conn_;  // set once; may be empty
  internal::SharedCell<const std::string> remote_id_;
  machine::ErrorChannel err_internal_{1};
  std::unique_ptr<machine::Subscriptions> subs_;
  std::string id_;
  base::Context ctx_;
  std::atomic<bool> disposed_{false};
  internal::SharedCell<const base::Error> err_;

  mutable std::shared_mutex clock_mx_;
  mutable std::shared_mutex schema_mx_;
  std::optional<machine::Schema> schema_;  // guarded by schema_mx_
  machine::S state_names_;                 // guarded by schema_mx_
  machine::Time mach_time_;                // guarded by clock_mx_
  machine::Clock mach_clock_;              // guarded by clock_mx_; read by subs_ in place
  uint64_t queue_tick_ = 1;                // guarded by clock_mx_
  // Written under clock_mx_; read without it, so a tracer told under
  // tracers_mx_ can ask for the tick without taking clock_mx_ there.
  std::atomic<uint32_t> mach_tick_ = 0;
  // Replaced whole by every update, never edited.
  internal::SharedCell<const machine::S> active_states_;
  // The thread applying an update, while it holds clock_mx_ and tracers_mx_.
  std::atomic<std::thread::id> updating_thread_{};
  base::Signal when_disposed_;

  mutable std::shared_mutex tracers_mx_;
  std::vector<std::shared_ptr<machine::Tracer>> tracers_;  // guarded by tracers_mx_

  mutable std::mutex handlers_mx_;
  std::vector<std::shared_ptr<Binding>> handlers_;         // guarded by handlers_mx_
  int next_handler_num_ = 0;                               // guarded by handlers_mx_
  std::vector<machine::HandlerDispose> dispose_handlers_;  // guarded by handlers_mx_
  std::function<void(base::Error)> panic_reporter_;        // guarded by handlers_mx_

  std::string parent_id_;
  internal::SharedCell<const std::vector<std::string>> tags_;
  // Bumped after each store of tags_ (StoreTags), released to TagsVersion.
  std::atomic<uint64_t> tags_version_{0};
  std::atomic<int64_t> log_level_{0};
  internal::SharedCell<const machine::LoggerFn> logger_;
  mutable std::mutex log_entries_mx_;
  mutable std::vector<std::shared_ptr<machine::LogEntry>>
      log_entries_;  // guarded by log_entries_mx_
  std::atomic<bool> log_id_{true};
  std::unique_ptr<machine::SemLogger> sem_logger_;
  internal::SharedCell<machine::Transition> transition_;
  bool filter_mutations_ = false;
};

}  // namespace morvex::rpc
