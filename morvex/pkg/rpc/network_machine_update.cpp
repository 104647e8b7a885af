// Applying clocks to a network replica: the update itself, its handlers,
// tracers and released waits; handler and tracer bindings; disposal.
#include <algorithm>
#include <regex>
#include <set>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/internal/utils/utils.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/tracer.h"
#include "morvex/pkg/rpc/network_machine.h"

namespace morvex::rpc {

using machine::S;

struct NetworkMachine::Binding {
  std::string id;
  int num = 0;
  std::mutex mx;  // held while one of the binding's handlers is looked up and run
  bool is_map = false;
  machine::HandlerRecord record;
  machine::BindOpts opts;
  std::map<std::string, machine::HandlerNegotiation> negotiations;  // kept, never consulted
  std::map<std::string, machine::HandlerFinal> finals;
  std::map<std::string, machine::HandlerMethod, std::less<>> method_cache;  // guarded by mx
  std::set<std::string, std::less<>> missing_cache;                         // guarded by mx
};

// ---- the owner's handle ----

void NetMachInternal::Lock() { replica_->clock_mx_.lock(); }
void NetMachInternal::Unlock() { replica_->clock_mx_.unlock(); }

void NetMachInternal::UpdateClock(machine::Time time, uint64_t queue_tick, uint32_t mach_tick) {
  NetworkMachine& nm = *replica_;
  // The names change only under clock_mx_, which the caller holds.
  size_t names = nm.state_names_.size();
  if (time.size() != names) {
    nm.clock_mx_.unlock();
    nm.LogAt(machine::LogLevel::kOps, "[update] refused: %d ticks for %d states",
             machine::MakeLogValues(time.size(), names));
    return;
  }
  nm.UpdateClockLocked(std::move(time), queue_tick, mach_tick);
}

void NetMachInternal::SetStatesSchema(const std::optional<machine::Schema>& schema,
                                      const machine::S& names, machine::Time time,
                                      uint64_t queue_tick) {
  NetworkMachine& nm = *replica_;
  std::unique_lock clock_lock(nm.clock_mx_);
  std::unique_lock schema_lock(nm.schema_mx_);
  if (schema) nm.schema_ = *schema;
  nm.state_names_ = names;
  nm.queue_tick_ = queue_tick;
  nm.mach_time_ = std::move(time);
  nm.mach_time_.resize(names.size(), 0);
  nm.mach_clock_.clear();
  for (size_t i = 0; i < names.size(); ++i) nm.mach_clock_[names[i]] = nm.mach_time_[i];
  nm.subs_->SetClock(&nm.mach_clock_);
}

void NetMachInternal::SetRemoteId(std::string id) {
  replica_->remote_id_.store(std::make_shared<const std::string>(std::move(id)));
}

void NetMachInternal::SetPanicReporter(std::function<void(base::Error)> report) {
  std::lock_guard lock(replica_->handlers_mx_);
  replica_->panic_reporter_ = std::move(report);
}

// ---- the update ----

S NetworkMachine::ActivateRequired(const S& states) const {
  std::shared_lock lock(schema_mx_);
  if (!schema_ || schema_->empty()) return states;
  // Most states require nothing: then the list stands as it is.
  bool any_require = false;
  for (const std::string& state : states) {
    auto found = schema_->find(state);
    if (found != schema_->end() && found->second.require && !found->second.require->empty()) {
      any_require = true;
      break;
    }
  }
  if (!any_require) return states.Unique();
  // Depth first, each state visited once: a required state is listed, then
  // what it requires, before the next state its requirer names. The walk
  // keeps its own stack, since the schema is the remote machine's and its
  // chains of requirements may be as long as its list of states.
  struct Step {
    const S* required;  // the schema's list, alive under schema_mx_
    size_t next = 0;
  };
  S result = states;
  std::set<std::string, std::less<>> visited;
  std::vector<Step> walk;
  auto enter = [&](const std::string& state) {
    if (!visited.insert(state).second) return;
    auto found = schema_->find(state);
    if (found != schema_->end() && found->second.require) walk.push_back({&*found->second.require});
  };
  for (const std::string& state : states) {
    enter(state);
    while (!walk.empty()) {
      Step& step = walk.back();
      if (step.next == step.required->size()) {
        walk.pop_back();
        continue;
      }
      const std::string& required = (*step.required)[step.next++];
      result.push_back(required);
      enter(required);  // may move `step`
    }
  }
  return result.Unique();
}

void NetworkMachine::UpdateClockLocked(machine::Time time, uint64_t queue_tick,
                                       uint32_t mach_tick) {
  // Entered holding clock_mx_ for writing. The names and the schema are
  // replaced only under clock_mx_ as well (SetStatesSchema), so they are
  // read in place.
  std::unique_lock tracers_lock(tracers_mx_);
  updating_thread_.store(std::this_thread::get_id(), std::memory_order_release);
  const S& names = state_names_;

  // Old and new activity, as lists.
  std::shared_ptr<const S> old_active = Active();
  S odd;
  for (size_t i = 0; i < names.size() && i < time.size(); ++i) {
    if (time[i] % 2 == 1) odd.push_back(names[i]);
  }
  auto new_active = std::make_shared<const S>(ActivateRequired(odd));
  S activated, deactivated;
  for (const std::string& state : *new_active) {
    if (!old_active->Has(state)) activated.push_back(state);
  }
  for (const std::string& state : *old_active) {
    if (!new_active->Has(state)) deactivated.push_back(state);
  }

  // The handlers this update runs: taken once, so the transition record
  // below exists whenever one of them runs.
  std::vector<std::shared_ptr<Binding>> bindings;
  {
    std::lock_guard lock(handlers_mx_);
    bindings = handlers_;
  }
  bool handled =
      std::any_of(bindings.begin(), bindings.end(),
                  [](const std::shared_ptr<Binding>& binding) { return binding != nullptr; });
  // The transition record the tracers and handlers see; an update nobody
  // watches skips it (its id, its lists and their allocations).
  std::shared_ptr<machine::Transition> tx;
  if (!tracers_.empty() || handled) {
    tx = std::make_shared<machine::Transition>();
    tx->id = utils::RandId(8);
    tx->mach_api = this;
    tx->time_before = mach_time_;  // still the ticks before
    tx->time_after = time;
    auto mutation = std::make_shared<machine::Mutation>();
    mutation->type = machine::MutationType::kSet;
    for (const std::string& state : *new_active) {
      int index = Index1(state);
      mutation->called.push_back(index);
      tx->target_indexes.push_back(index);
    }
    tx->mutation = std::move(mutation);
    {
      std::lock_guard lock(log_entries_mx_);
      tx->log_entries = std::move(log_entries_);
      log_entries_.clear();
    }
    tx->is_completed.store(true);
    tx->is_accepted.store(true);
    tx->is_settled.store(true);
    transition_.store(tx, std::memory_order_release);
    for (const auto& tracer : tracers_) tracer->TransitionInit(tx);
    for (const auto& tracer : tracers_) tracer->TransitionStart(tx);
  } else {
    // The entries would have gone with the unwatched record.
    std::lock_guard lock(log_entries_mx_);
    log_entries_.clear();
  }

  // The new clock; the clock by name changes where a tick moved.
  for (size_t i = 0; i < names.size() && i < time.size(); ++i) {
    if (i >= mach_time_.size() || mach_time_[i] != time[i]) mach_clock_[names[i]] = time[i];
  }
  machine::Time before = std::move(mach_time_);
  mach_time_ = std::move(time);
  mach_tick_.store(mach_tick, std::memory_order_release);
  if (queue_tick < queue_tick_) {
    LogAt(machine::LogLevel::kOps, "[queueTick] flushing (%d to %s)",
          machine::MakeLogValues(queue_tick_, queue_tick));
    subs_->QueueFlush();
  }
  queue_tick_ = queue_tick;
  active_states_.store(new_active, std::memory_order_release);

  if (handled && (!activated.empty() || !deactivated.empty())) {
    ProcessHandlers(bindings, activated, deactivated);
  }
  // The waits that became true are collected while the clock lock is still
  // held (the tracer lock is never held while taking the clock lock), and
  // released after the tracers saw the end of the update.
  Released released = CollectSubscriptions(activated, deactivated, names, before);
  updating_thread_.store(std::thread::id(), std::memory_order_release);
  clock_mx_.unlock();

  for (const auto& tracer : tracers_) tracer->TransitionEnd(tx);
  for (const base::CancelFunc& cancel : released.cancels) cancel();
  for (const base::Signal& signal : released.signals) signal.Close();
  if (tx) transition_.store(nullptr, std::memory_order_release);
}

NetworkMachine::Released NetworkMachine::CollectSubscriptions(const S& activated,
                                                              const S& deactivated, const S& names,
                                                              const machine::Time& before) {
  Released released;
  // Nothing registered: no lock of the registry on the update's path.
  if (subs_->IdleAfterTransition()) return released;
  released.cancels = subs_->ProcessStateCtx(activated, deactivated);
  auto append = [&](std::vector<base::Signal> more) {
    released.signals.insert(released.signals.end(), more.begin(), more.end());
  };
  append(subs_->ProcessWhen(activated, deactivated));
  append(subs_->ProcessWhenTime(names, before, mach_time_));
  append(subs_->ProcessWhenTimeSum());
  append(subs_->ProcessWhenQueue(queue_tick_));
  append(subs_->ProcessWhenQuery());
  return released;
}

// ---- handlers ----

void NetworkMachine::ProcessHandlers(const std::vector<std::shared_ptr<Binding>>& bindings,
                                     const S& activated, const S& deactivated) {
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (!bindings[i]) continue;
    for (const std::string& state : activated) Handle(*bindings[i], i, state, "State");
    for (const std::string& state : deactivated) Handle(*bindings[i], i, state, "End");
    Handle(*bindings[i], i, "Any", "State");
  }
}

void NetworkMachine::Handle(Binding& binding, size_t position, const std::string& state,
                            std::string_view suffix) {
  std::lock_guard lock(binding.mx);
  std::string name = state + std::string(suffix);
  std::string handler_id = std::to_string(position) + ":" + binding.id;
  if (log_level_.load() >= machine::LogLevel::kEverything.value) {
    std::string label = handler_id.size() > 15 ? handler_id.substr(0, 12) + "..." : handler_id;
    for (char& c : label) {
      if (c == ' ') c = '_';
    }
    label.resize(15, '_');
    LogAt(machine::LogLevel::kEverything, "[handle:%s] %s", machine::MakeLogValues(label, name));
  }
  std::function<void(machine::Event*)> call;
  if (binding.is_map) {
    auto found = binding.finals.find(name);
    if (found == binding.finals.end() || !found->second) return;
    call = found->second;
  } else {
    if (binding.missing_cache.count(name) != 0) return;
    auto cached = binding.method_cache.find(name);
    if (cached == binding.method_cache.end()) {
      std::optional<machine::HandlerMethod> found = binding.record.Find(name);
      if (!found || !*found) {
        binding.missing_cache.insert(name);
        return;
      }
      cached = binding.method_cache.emplace(name, std::move(*found)).first;
    }
    machine::HandlerMethod method = cached->second;
    call = [method](machine::Event* event) { (void)method(event); };
  }

  LogAt(machine::LogLevel::kOps, "[handler:%d] %s", machine::MakeLogValues(binding.num, name));
  std::shared_ptr<machine::Transition> tx = Transition();
  for (const auto& tracer : tracers_) tracer->HandlerStart(tx, handler_id, name);
  machine::Event event;
  event.name = name;
  event.machine_id = RemoteId();
  event.BindMachine(nullptr, this);
  // A handler that throws must not leave the update's locks held.
  base::Result<void> run =
      base::RunCatchingPanics("replica handler " + name, [&] { call(&event); });
  if (!run.ok()) {
    std::function<void(base::Error)> report;
    {
      std::lock_guard handlers_lock(handlers_mx_);
      report = panic_reporter_;
    }
    if (report) {
      report(run.error());
    } else {
      LogAt(machine::LogLevel::kExternal, "[handler:panic] %s: %s",
            machine::MakeLogValues(name, run.error()));
    }
  }
  for (const auto& tracer : tracers_) tracer->HandlerEnd(tx, handler_id, name);
}

namespace {
std::string BindingId(const machine::BindOpts& opts) {
  if (opts.id.empty()) return "anon" + utils::RandId(4);
  static const std::regex kNotAllowed("[^a-zA-Z0-9_-]+");
  return std::regex_replace(opts.id, kNotAllowed, "");
}
}  // namespace

base::Result<std::string> NetworkMachine::HandlersBind(machine::HandlerRecord record,
                                                       machine::BindOpts opts) {
  if (!record.Valid()) return base::Error::New("BindHandlers expects a pointer to a struct");
  auto binding = std::make_shared<Binding>();
  binding->id = BindingId(opts);
  binding->record = std::move(record);
  binding->opts = opts;
  size_t position;
  {
    std::lock_guard lock(handlers_mx_);
    binding->num = next_handler_num_++;
    position = handlers_.size();
    handlers_.push_back(binding);
  }
  LogAt(machine::LogLevel::kOps, "[handlers] bind %d:%s",
        machine::MakeLogValues(position, binding->id));
  return binding->id;
}

base::Result<std::string> NetworkMachine::BindHandlers(machine::HandlerRecord record,
                                                       machine::BindOpts opts) {
  return HandlersBind(std::move(record), std::move(opts));
}

base::Result<std::string> NetworkMachine::HandlersBindMaps(
    std::map<std::string, machine::HandlerNegotiation> negotiations,
    std::map<std::string, machine::HandlerFinal> finals, machine::BindOpts opts) {
  auto binding = std::make_shared<Binding>();
  binding->id = BindingId(opts);
  binding->is_map = true;
  binding->opts = opts;
  binding->negotiations = std::move(negotiations);
  binding->finals = std::move(finals);
  {
    std::lock_guard lock(handlers_mx_);
    binding->num = next_handler_num_++;
    handlers_.push_back(binding);
  }
  LogAt(machine::LogLevel::kOps, "[handlers] bind %d:%s",
        machine::MakeLogValues(binding->num, binding->id));
  return binding->id;
}

base::Error NetworkMachine::HandlersDetach(const std::string& id) {
  std::lock_guard lock(handlers_mx_);
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if ((*it)->id == id) {
      handlers_.erase(it);
      return base::Error();
    }
  }
  return base::Error::New("handlers not bound");
}

base::Error NetworkMachine::DetachHandlers(const std::string& id) { return HandlersDetach(id); }

std::vector<std::string> NetworkMachine::Handlers() const {
  std::lock_guard lock(handlers_mx_);
  std::vector<std::string> ids;
  for (const auto& binding : handlers_) ids.push_back(binding->id);
  return ids;
}

// ---- tracers ----

base::Result<std::string> NetworkMachine::TracerBind(std::shared_ptr<machine::Tracer> tracer) {
  if (!tracer) return base::Error::New("BindTracer expects a pointer to a struct");
  if (OnUpdatingThread()) return base::Error::New("BindTracer called from a replica handler");
  std::string id = tracer->TracerId();
  {
    std::unique_lock lock(tracers_mx_);
    tracers_.push_back(std::move(tracer));
  }
  LogAt(machine::LogLevel::kOps, "[tracers] bind %s", machine::MakeLogValues(id));
  return id;
}

base::Result<std::string> NetworkMachine::BindTracer(std::shared_ptr<machine::Tracer> tracer) {
  return TracerBind(std::move(tracer));
}

base::Error NetworkMachine::TracerDetach(const std::string& id) {
  if (OnUpdatingThread()) return base::Error::New("DetachTracer called from a replica handler");
  {
    std::unique_lock lock(tracers_mx_);
    auto found = std::find_if(tracers_.begin(), tracers_.end(),
                              [&](const auto& tracer) { return tracer->TracerId() == id; });
    if (found == tracers_.end()) return base::Error::New("tracer not bound");
    tracers_.erase(found);
  }
  LogAt(machine::LogLevel::kOps, "[tracers] detach %s", machine::MakeLogValues(id));
  return base::Error();
}

base::Error NetworkMachine::DetachTracer(const std::string& id) { return TracerDetach(id); }

std::vector<std::shared_ptr<machine::Tracer>> NetworkMachine::Tracers() const {
  if (OnUpdatingThread()) return tracers_;
  std::shared_lock lock(tracers_mx_);
  return tracers_;
}

// ---- disposal ----

void NetworkMachine::OnDispose(machine::HandlerDispose fn) {
  std::lock_guard lock(handlers_mx_);
  dispose_handlers_.push_back(std::move(fn));
}

void NetworkMachine::Dispose() {
  if (disposed_.exchange(true, std::memory_order_acq_rel)) return;
  // Tracers are told outside tracers_mx_: one may read the clock (a history
  // records the machine's tick), and clock_mx_ is never taken under it.
  std::vector<std::shared_ptr<machine::Tracer>> tracers = Tracers();
  for (const auto& tracer : tracers) tracer->MachineDispose(id_);
  std::vector<machine::HandlerDispose> handlers;
  {
    std::lock_guard handlers_lock(handlers_mx_);
    handlers = dispose_handlers_;
  }
  for (const auto& handler : handlers) {
    if (handler) handler(id_, ctx_);
  }
  when_disposed_.Close();
}

}  // namespace morvex::rpc
