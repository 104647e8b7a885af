#include "morvex/pkg/rpc/network_machine.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <unordered_set>

#include "base/format/format.h"
#include "morvex/internal/utils/stack_trace.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/rpc/replica_sem_logger.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {

using machine::Result;
using machine::S;

namespace {
std::string JoinNames(const S& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}
}  // namespace

// ---- locking helpers ----

class NetworkMachine::ClockRead {
 public:
  explicit ClockRead(const NetworkMachine& nm) : nm_(nm), locked_(!nm.OnUpdatingThread()) {
    if (locked_) nm_.clock_mx_.lock_shared();
  }
  ~ClockRead() {
    if (locked_) nm_.clock_mx_.unlock_shared();
  }

 private:
  const NetworkMachine& nm_;
  bool locked_;
};

class NetworkMachine::ClockWrite {
 public:
  explicit ClockWrite(const NetworkMachine& nm) : nm_(nm), locked_(!nm.OnUpdatingThread()) {
    if (locked_) nm_.clock_mx_.lock();
  }
  ~ClockWrite() {
    if (locked_) nm_.clock_mx_.unlock();
  }

 private:
  const NetworkMachine& nm_;
  bool locked_;
};

bool NetworkMachine::OnUpdatingThread() const {
  return updating_thread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

// ---- construction ----

base::Result<NetworkMachine::Made> NetworkMachine::New(
    const base::Context& ctx, std::string id, std::shared_ptr<NetMachConn> conn,
    std::optional<machine::Schema> schema, S names, std::shared_ptr<machine::Api> parent,
    std::vector<std::string> tags, bool filter_mutations) {
  (void)ctx;  // the replica lives in its parent's context
  if (schema && !schema->empty() && schema->size() != names.size()) {
    return base::Error::New("schema and stateNames must have the same length");
  }
  if (!parent) return base::Error::New("parent cannot be nil");
  RegisterTypes();
  if (tags.empty()) tags = {"rpc-mux", "src-id"};

  std::shared_ptr<NetworkMachine> nm(new NetworkMachine());
  nm->conn_ = std::move(conn);
  nm->id_ = std::move(id);
  nm->ctx_ = parent->Context();
  nm->schema_ = std::move(schema);
  nm->state_names_ = std::move(names);
  nm->mach_time_ = machine::Time(nm->state_names_.size(), 0);
  for (const std::string& name : nm->state_names_) nm->mach_clock_[name] = 0;
  nm->parent_id_ = parent->Id();
  nm->filter_mutations_ = filter_mutations;
  nm->StoreTags(std::move(tags));
  nm->remote_id_.store(std::make_shared<const std::string>());
  nm->err_.store(std::make_shared<const base::Error>());
  nm->active_states_.store(std::make_shared<const S>());
  nm->err_internal_.Close();
  nm->sem_logger_ = std::make_unique<ReplicaSemLogger>(nm.get());
  nm->subs_ = std::make_unique<machine::Subscriptions>(nm.get(), &nm->mach_clock_);

  std::weak_ptr<NetworkMachine> weak = nm;
  parent->OnDispose([weak](const std::string&, const base::Context&) {
    if (auto self = weak.lock()) self->Dispose();
  });
  Made made;
  made.internal = std::make_shared<NetMachInternal>(nm);
  made.replica = std::move(nm);
  return made;
}

NetworkMachine::~NetworkMachine() = default;

// ---- identity and names ----

std::string NetworkMachine::RemoteId() const { return *remote_id_.load(); }

machine::S NetworkMachine::StateNames() const {
  std::shared_lock lock(schema_mx_);
  return state_names_;
}

int NetworkMachine::IndexLocked(std::string_view state) const {
  for (size_t i = 0; i < state_names_.size(); ++i) {
    if (state_names_[i] == state) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> NetworkMachine::Index(const S& states) const {
  std::shared_lock lock(schema_mx_);
  std::vector<int> indexes;
  for (const std::string& state : states) indexes.push_back(IndexLocked(state));
  return indexes;
}

int NetworkMachine::Index1(std::string_view state) const {
  std::shared_lock lock(schema_mx_);
  return IndexLocked(state);
}

S NetworkMachine::MustParseStates(const S& states) const {
  std::shared_lock lock(schema_mx_);
  S parsed;
  std::unordered_set<std::string_view> seen;
  for (const std::string& state : states) {
    if (IndexLocked(state) < 0) {
      throw machine::Panic(
          base::Sprintf("state %s is not defined for %s (via %s)", state, RemoteId(), id_));
    }
    if (seen.insert(state).second) parsed.push_back(state);
  }
  return parsed;
}

S NetworkMachine::ParseStates(const S& states) const {
  std::shared_lock lock(schema_mx_);
  S parsed;
  std::unordered_set<std::string_view> seen;
  for (const std::string& state : states) {
    if (IndexLocked(state) >= 0 && seen.insert(state).second) parsed.push_back(state);
  }
  return parsed;
}

machine::Schema NetworkMachine::Schema() const {
  std::shared_lock lock(schema_mx_);
  return schema_ ? *schema_ : machine::Schema();
}

bool NetworkMachine::Has(const S& states) const {
  std::shared_lock lock(schema_mx_);
  for (const std::string& state : states) {
    if (IndexLocked(state) < 0) return false;
  }
  return true;
}

bool NetworkMachine::Has1(std::string_view state) const { return Has(S{std::string(state)}); }

void NetworkMachine::SetTags(const std::vector<std::string>& tags) {
  StoreTags(tags);
  sem_logger_->SetTags();
}

void NetworkMachine::StoreTags(std::vector<std::string> tags) {
  tags_.store(std::make_shared<const std::vector<std::string>>(std::move(tags)));
  // After the store: a reader that sees the new number reads these tags or
  // later ones.
  tags_version_.fetch_add(1, std::memory_order_release);
}

std::vector<std::string> NetworkMachine::Tags() const { return *tags_.load(); }

std::shared_ptr<machine::Transition> NetworkMachine::Transition() const {
  return transition_.load(std::memory_order_acquire);
}

base::Error NetworkMachine::Err() const { return *err_.load(); }

// ---- activity reads (lock-free) ----

bool NetworkMachine::Is(const S& states) const {
  S parsed = MustParseStates(states);
  return OwnerIs(parsed);
}

bool NetworkMachine::Is1(std::string_view state) const { return Is(S{std::string(state)}); }

bool NetworkMachine::IsErr() const { return Is(S{"Exception"}); }

bool NetworkMachine::OwnerIs(const S& states) const {
  std::shared_ptr<const S> active = Active();
  for (const std::string& state : states) {
    if (!active->Has(state)) return false;
  }
  return true;
}

bool NetworkMachine::OwnerNot(const S& states) const {
  std::shared_ptr<const S> active = Active();
  for (const std::string& state : states) {
    if (active->Has(state)) return false;
  }
  return true;
}

bool NetworkMachine::Not(const S& states) const {
  S parsed = MustParseStates(states);
  ClockRead lock(*this);
  return OwnerNot(parsed);
}

bool NetworkMachine::Not1(std::string_view state) const { return Not(S{std::string(state)}); }

bool NetworkMachine::Any(const std::vector<S>& lists) const {
  for (const S& list : lists) {
    if (OwnerIs(list)) return true;
  }
  return false;
}

bool NetworkMachine::Any1(const S& states) const {
  std::shared_ptr<const S> active = Active();
  for (const std::string& state : states) {
    if (active->Has(state)) return true;
  }
  return false;
}

std::string NetworkMachine::Switch(const std::vector<S>& lists) const {
  std::shared_ptr<const S> active = Active();
  for (const S& list : lists) {
    for (const std::string& state : list) {
      if (active->Has(state)) return state;
    }
  }
  return "";
}

S NetworkMachine::ActiveStates() const { return *Active(); }

S NetworkMachine::ActiveStates(const S& states) const {
  std::shared_ptr<const S> active = Active();
  S result;
  for (const std::string& state : states) {
    if (active->Has(state)) result.push_back(state);
  }
  return result;
}

// ---- clock reads ----

uint64_t NetworkMachine::TickLocked(std::string_view state) const {
  auto found = mach_clock_.find(state);
  return found == mach_clock_.end() ? 0 : found->second;
}

uint64_t NetworkMachine::Tick(std::string_view state) const {
  MustParseStates(S{std::string(state)});
  ClockRead lock(*this);
  return TickLocked(state);
}

machine::Clock NetworkMachine::Clock() const { return Clock(StateNames()); }

machine::Clock NetworkMachine::Clock(const S& states) const {
  ClockRead lock(*this);
  machine::Clock clock;
  for (const std::string& state : states) clock[state] = TickLocked(state);
  return clock;
}

machine::Time NetworkMachine::Time() const {
  ClockRead lock(*this);
  return mach_time_;
}

machine::Time NetworkMachine::Time(const S& states) const {
  ClockRead lock(*this);
  machine::Time time;
  for (const std::string& state : states) time.push_back(TickLocked(state));
  return time;
}

bool NetworkMachine::IsClock(const machine::Clock& clock) const {
  ClockRead lock(*this);
  for (const auto& [state, tick] : clock) {
    if (TickLocked(state) != tick) return false;
  }
  return true;
}

bool NetworkMachine::WasClock(const machine::Clock& clock) const {
  ClockRead lock(*this);
  for (const auto& [state, tick] : clock) {
    if (TickLocked(state) < tick) return false;
  }
  return true;
}

bool NetworkMachine::IsTime(const machine::Time& time) const { return IsTime(time, StateNames()); }

bool NetworkMachine::IsTime(const machine::Time& time, const S& states) const {
  S parsed = MustParseStates(states);
  ClockRead lock(*this);
  for (size_t i = 0; i < time.size(); ++i) {
    if (i >= states.size() || TickLocked(states[i]) != time[i]) return false;
  }
  return true;
}

bool NetworkMachine::WasTime(const machine::Time& time) const {
  return WasTime(time, StateNames());
}

bool NetworkMachine::WasTime(const machine::Time& time, const S& states) const {
  S parsed = MustParseStates(states);
  ClockRead lock(*this);
  for (size_t i = 0; i < time.size(); ++i) {
    if (i >= states.size() || TickLocked(states[i]) < time[i]) return false;
  }
  return true;
}

uint64_t NetworkMachine::QueueTick() const {
  ClockRead lock(*this);
  return queue_tick_;
}

uint32_t NetworkMachine::MachineTick() const { return mach_tick_.load(std::memory_order_acquire); }

uint64_t NetworkMachine::ActivatedAt(std::string_view) const {
  if (IsDisposed()) return 0;
  throw machine::Panic("not implemented yet");
}

// ---- printed forms ----

std::string NetworkMachine::EntriesLocked(bool active) const {
  std::shared_ptr<const S> active_states = Active();
  std::shared_lock lock(schema_mx_);
  std::string out;
  for (size_t i = 0; i < state_names_.size(); ++i) {
    if (active_states->Has(state_names_[i]) != active) continue;
    if (!out.empty()) out += ' ';
    out += base::Sprintf("%s:%d", state_names_[i], i < mach_time_.size() ? mach_time_[i] : 0);
  }
  return out;
}

std::string NetworkMachine::String() const {
  ClockRead lock(*this);
  return "(" + EntriesLocked(true) + ")";
}

std::string NetworkMachine::StringAll() const {
  ClockRead lock(*this);
  return "(" + EntriesLocked(true) + ") [" + EntriesLocked(false) + "]";
}

std::string NetworkMachine::Inspect() const { return Inspect(StateNames()); }

std::string NetworkMachine::Inspect(const S& states) const {
  std::shared_ptr<const S> active = Active();
  ClockRead lock(*this);
  std::shared_lock schema_lock(schema_mx_);
  std::string out;
  for (const std::string& state : states) {
    int index = IndexLocked(state);
    uint64_t tick =
        index >= 0 && static_cast<size_t>(index) < mach_time_.size() ? mach_time_[index] : 0;
    out += base::Sprintf("%s %s\n    |Tick     %d\n", active->Has(state) ? "1" : "0", state, tick);
    if (!schema_) continue;
    auto found = schema_->find(state);
    if (found == schema_->end()) continue;
    const machine::State& entry = found->second;
    if (entry.auto_) out += "    |Auto     true\n";
    if (entry.multi) out += "    |Multi    true\n";
    auto list = [&](const char* label, const std::optional<S>& names) {
      if (names) out += std::string(label) + JoinNames(*names, " ") + "\n";
    };
    list("    |Add      ", entry.add);
    list("    |Require  ", entry.require);
    list("    |Remove   ", entry.remove);
    list("    |After    ", entry.after);
  }
  return out;
}

base::Result<machine::Exported> NetworkMachine::Export() const {
  ClockRead lock(*this);
  std::shared_lock schema_lock(schema_mx_);
  LogAt(machine::LogLevel::kChanges, "[import] exported at %d ticks",
        machine::MakeLogValues(mach_time_.Sum()));
  machine::Exported exported;
  exported.data.id = id_;
  exported.data.state_names = state_names_;
  exported.data.time = mach_time_;
  exported.data.queue_tick = queue_tick_;
  exported.data.machine_tick = mach_tick_.load(std::memory_order_relaxed);
  if (schema_) {
    for (const auto& [name, state] : *schema_) exported.schema[name] = state.Clone();
  }
  return exported;
}

// ---- mutations ----

Result NetworkMachine::Forward(std::string_view method, machine::Event* event, const S& states,
                               machine::A args) {
  if (!conn_ || IsDisposed()) return Result::kCanceled;
  MustParseStates(states);
  if (OnUpdatingThread()) {
    // The answer's clock update would wait for this very update to end.
    LogAt(machine::LogLevel::kExternal, "[%s] canceled: called from a handler of %s",
          machine::MakeLogValues(std::string(method), id_));
    return Result::kCanceled;
  }
  MsgCliMutation request;
  {
    std::shared_lock lock(schema_mx_);
    for (const std::string& state : states) request.States.push_back(IndexLocked(state));
  }
  request.Args = std::move(args);
  if (event != nullptr) {
    std::shared_ptr<machine::Event> exported = event->Export();
    request.Event = WireEvent{.Name = exported->name,
                              .MachineId = exported->machine_id,
                              .TransitionId = exported->transition_id,
                              .IsCheck = exported->is_check};
  }
  if (method == kServerAddNS) {
    return conn_->Notify(ctx_, method, request) ? Result::kExecuted : Result::kCanceled;
  }
  MsgSrvMutation response;
  if (!conn_->Call(ctx_, method, request, response)) return Result::kCanceled;
  return Result{response.Result};
}

Result NetworkMachine::Add(const S& states, machine::A args) {
  return Forward(kServerAdd, nullptr, states, std::move(args));
}
Result NetworkMachine::Add1(std::string_view state, machine::A args) {
  return Add(S{std::string(state)}, std::move(args));
}
Result NetworkMachine::Remove(const S& states, machine::A args) {
  return Forward(kServerRemove, nullptr, states, std::move(args));
}
Result NetworkMachine::Remove1(std::string_view state, machine::A args) {
  return Remove(S{std::string(state)}, std::move(args));
}
Result NetworkMachine::Set(const S& states, machine::A args) {
  return Forward(kServerSet, nullptr, states, std::move(args));
}
Result NetworkMachine::EvAdd(machine::Event* event, const S& states, machine::A args) {
  return Forward(kServerAdd, event, states, std::move(args));
}
Result NetworkMachine::EvAdd1(machine::Event* event, std::string_view state, machine::A args) {
  return EvAdd(event, S{std::string(state)}, std::move(args));
}
Result NetworkMachine::EvRemove(machine::Event* event, const S& states, machine::A args) {
  return Forward(kServerRemove, event, states, std::move(args));
}
Result NetworkMachine::EvRemove1(machine::Event* event, std::string_view state, machine::A args) {
  return EvRemove(event, S{std::string(state)}, std::move(args));
}
Result NetworkMachine::AddNS(const S& states, machine::A args) {
  return Forward(kServerAddNS, nullptr, states, std::move(args));
}
Result NetworkMachine::Add1NS(std::string_view state, machine::A args) {
  return AddNS(S{std::string(state)}, std::move(args));
}
Result NetworkMachine::Toggle(const S& states, machine::A args) {
  return Is(states) ? Remove(states, std::move(args)) : Add(states, std::move(args));
}
Result NetworkMachine::Toggle1(std::string_view state, machine::A args) {
  return Toggle(S{std::string(state)}, std::move(args));
}
Result NetworkMachine::EvToggle(machine::Event* event, const S& states, machine::A args) {
  return Is(states) ? EvRemove(event, states, std::move(args))
                    : EvAdd(event, states, std::move(args));
}
Result NetworkMachine::EvToggle1(machine::Event* event, std::string_view state, machine::A args) {
  return EvToggle(event, S{std::string(state)}, std::move(args));
}

Result NetworkMachine::AddErr(base::Error err, machine::A args) {
  return AddErrState("Exception", std::move(err), std::move(args));
}
Result NetworkMachine::EvAddErr(machine::Event* event, base::Error err, machine::A args) {
  return EvAddErrState(event, "Exception", std::move(err), std::move(args));
}
Result NetworkMachine::AddErrState(std::string_view state, base::Error err, machine::A args) {
  return ErrState(nullptr, state, std::move(err), std::move(args));
}
Result NetworkMachine::EvAddErrState(machine::Event* event, std::string_view state, base::Error err,
                                     machine::A args) {
  return ErrState(event, state, std::move(err), std::move(args));
}

Result NetworkMachine::ErrState(machine::Event* event, std::string_view state, base::Error err,
                                machine::A args) {
  if (!conn_ || IsDisposed()) return Result::kCanceled;
  if (base::Is(err, base::ErrCanceled)) return Result::kCanceled;
  err_.store(std::make_shared<const base::Error>(err));
  if (log_stack_trace.load()) {
    LogAt(machine::LogLevel::kChanges, "ERROR: %s\nTrace:\n%s",
          machine::MakeLogValues(err, utils::CaptureStackTrace()));
  }
  machine::AException exception;
  exception.err = err;
  args.insert_or_assign(machine::ArgIndex(exception), base::Any(exception));
  S states{std::string(state), "Exception"};
  if (Has1(states::StateSourceStates.ErrOnClient)) {
    states.push_back(states::StateSourceStates.ErrOnClient);
  }
  return event != nullptr ? EvAdd(event, states, std::move(args)) : Add(states, std::move(args));
}

// ---- waits ----

base::Signal NetworkMachine::When(const S& states, const std::optional<base::Context>& ctx) {
  if (IsDisposed()) return subs_->Closed();
  ClockWrite lock(*this);
  S parsed = MustParseStates(states);
  return subs_->When(parsed, ctx);
}

base::Signal NetworkMachine::When1(std::string_view state,
                                   const std::optional<base::Context>& ctx) {
  return When(S{std::string(state)}, ctx);
}

base::Signal NetworkMachine::WhenErr(const std::optional<base::Context>& ctx) {
  return When(S{"Exception"}, ctx);
}

base::Signal NetworkMachine::WhenNot(const S& states, const std::optional<base::Context>& ctx) {
  if (IsDisposed()) {
    base::Signal closed;
    closed.Close();
    return closed;
  }
  ClockWrite lock(*this);
  S parsed = MustParseStates(states);
  return subs_->WhenNot(parsed, ctx);
}

base::Signal NetworkMachine::WhenNot1(std::string_view state,
                                      const std::optional<base::Context>& ctx) {
  return WhenNot(S{std::string(state)}, ctx);
}

base::Signal NetworkMachine::WhenTime(const S& states, const machine::Time& ticks,
                                      const std::optional<base::Context>& ctx) {
  if (IsDisposed()) return subs_->Closed();
  if (states.size() != ticks.size()) {
    AddErr(base::Errorf("whenTime: states and times must have the same length (%s)",
                        JoinNames(states, " ")));
    return subs_->Closed();
  }
  ClockWrite lock(*this);
  return subs_->WhenTime(states, ticks, ctx);
}

base::Signal NetworkMachine::WhenTime1(std::string_view state, uint64_t tick,
                                       const std::optional<base::Context>& ctx) {
  return WhenTime(S{std::string(state)}, machine::Time{tick}, ctx);
}

base::Signal NetworkMachine::WhenTicks(std::string_view state, int count,
                                       const std::optional<base::Context>& ctx) {
  return WhenTime(S{std::string(state)}, machine::Time{Tick(state) + count}, ctx);
}

base::Signal NetworkMachine::WhenNextActive(std::string_view state,
                                            const std::optional<base::Context>& ctx) {
  return WhenTicks(state, Tick(state) % 2 == 1 ? 2 : 1, ctx);
}

base::Signal NetworkMachine::WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx) {
  if (IsDisposed() || Time().Sum() >= sum) return subs_->Closed();
  ClockWrite lock(*this);
  return subs_->WhenTimeSum(sum, ctx);
}

base::Signal NetworkMachine::WhenQuery(machine::ClockQuery query,
                                       const std::optional<base::Context>& ctx) {
  ClockWrite lock(*this);
  return subs_->WhenQuery(std::move(query), ctx);
}

base::Signal NetworkMachine::WhenQueue(Result tick) {
  ClockWrite lock(*this);
  if (queue_tick_ < tick.value) return subs_->WhenQueue(tick.value);
  return subs_->Closed();
}

base::Signal NetworkMachine::WhenArgs(std::string_view, const machine::A&,
                                      const std::optional<base::Context>&) {
  return subs_->Closed();  // arguments never reach a replica
}

base::Context NetworkMachine::NewStateCtx(std::string_view state, const machine::Event* event) {
  ClockWrite lock(*this);
  const char* debug = std::getenv("SM_DEBUG");
  base::Context ctx =
      subs_->NewStateCtx(std::string(state), debug != nullptr && *debug ? &mach_time_ : nullptr);
  if (event != nullptr) ctx = machine::EvToCtx(ctx, event);
  return ctx;
}

// ---- log ----

void NetworkMachine::LogAt(machine::LogLevel level, std::string_view format,
                           machine::LogValues values) const {
  if (log_level_.load(std::memory_order_relaxed) < level.value) return;
  std::string prefixed(format);
  if (log_id_.load(std::memory_order_relaxed)) {
    prefixed = "[" + id_.substr(0, 5) + "] " + prefixed;
  }
  std::string text = machine::SprintfValues(prefixed, values);
  std::shared_ptr<const machine::LoggerFn> logger = logger_.load();
  if (logger && *logger) {
    (*logger)(level, prefixed, values);
  } else {
    std::printf("%s\n", text.c_str());
  }
  std::lock_guard lock(log_entries_mx_);
  log_entries_.push_back(std::make_shared<machine::LogEntry>(machine::LogEntry{level, text}));
}

void NetworkMachine::Log(std::string_view format, machine::LogValues values) {
  LogAt(machine::LogLevel::kExternal, format, std::move(values));
}

bool NetworkMachine::OwnerLogs(machine::LogLevel level) const {
  return log_level_.load(std::memory_order_relaxed) >= level.value;
}

void NetworkMachine::OwnerLog(machine::LogLevel level, std::string text) {
  LogAt(level, "%s", machine::MakeLogValues(text));
}

base::Context NetworkMachine::OwnerStateValue(const base::Context& parent, const std::string& state,
                                              uint64_t tick, uint64_t mach_time) const {
  return base::WithValue(
      parent, machine::CtxKey,
      machine::CtxValue{.id = id_, .state = state, .tick = tick, .mach_time = mach_time});
}

machine::SemLogger& NetworkMachine::SemLogger() { return *sem_logger_; }

}  // namespace morvex::rpc
