// Handler binding and dispatch: records and maps are bound and detached,
// handler names are looked up per binding (and cached), and each dispatch
// hands the calls to the handler thread and combines their answers.
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"

namespace morvex::machine {

using internal::Binding;
using internal::HandlerCall;
using internal::HandlerReturn;

namespace internal {

HandlerReturn HandlerCall::Exec() const {
  HandlerReturn answer;
  if (method) {
    HandlerAnswer got = method(event.get());
    if (!got.returned) {
      answer.ret_bool = true;
    } else if (got.ret_bool) {
      answer.ret_bool = *got.ret_bool;
    } else if (got.ret_states) {
      answer.ret_states = std::move(*got.ret_states);
      answer.partial_neg = true;
    }
  } else if (negotiation) {
    answer.ret_bool = negotiation(event.get());
  } else if (negotiation_partial) {
    answer.ret_states = negotiation_partial(event.get());
    answer.partial_neg = true;
  } else if (final) {
    final(event.get());
  } else {
    throw Panic("invalid handler call " + name);
  }
  answer.called = true;
  return answer;
}

}  // namespace internal

// ---- binding ----

base::Result<std::string> Machine::HandlersBind(HandlerRecord record, BindOpts opts) {
  if (!record.Valid()) return base::Error::New("BindHandlers expects a pointer to a struct");
  if (IsDisposing()) return std::string();
  auto binding = std::make_shared<Binding>();
  binding->record = std::move(record);
  return BindBinding(std::move(binding), std::move(opts));
}

base::Result<std::string> Machine::HandlersBindMaps(
    std::map<std::string, HandlerNegotiation> negotiations,
    std::map<std::string, HandlerFinal> finals, BindOpts opts) {
  return HandlersBindMapsPartial(std::move(negotiations), {}, std::move(finals), std::move(opts));
}

base::Result<std::string> Machine::HandlersBindMapsPartial(
    std::map<std::string, HandlerNegotiation> negotiations,
    std::map<std::string, HandlerNegotiationPartial> partials,
    std::map<std::string, HandlerFinal> finals, BindOpts opts) {
  if (IsDisposing()) return std::string();
  auto binding = std::make_shared<Binding>();
  binding->is_map = true;
  binding->negotiations.insert(negotiations.begin(), negotiations.end());
  binding->partials.insert(partials.begin(), partials.end());
  binding->finals.insert(finals.begin(), finals.end());
  return BindBinding(std::move(binding), std::move(opts));
}

base::Result<std::string> Machine::BindBinding(std::shared_ptr<Binding> binding, BindOpts opts) {
  if (IsDisposing()) return std::string();
  bool idle = false;
  bool started = handler_loop_running_.compare_exchange_strong(idle, true);
  if (started) StartHandlerLoop();
  std::string id;
  int num;
  {
    std::unique_lock lock(handlers_mx_);
    id = !opts.id.empty() ? SanitizeBindingId(opts.id)
                          : "anon:" + internal::FastRandId(kAnonBindingIdLength);
    num = next_handler_num_++;
    binding->id = id;
    binding->num = num;
    binding->opts = std::move(opts);
    auto list = std::make_shared<std::vector<std::shared_ptr<Binding>>>(*handlers_);
    list->push_back(std::move(binding));
    handlers_ = std::move(list);
  }
  LogAt(LogLevel::kOps, "[handlers] bind %d:%s", num, id);
  // An exception raised before any handler was bound is handled now.
  if (started && Is1("Exception")) (void)AddErrState("Exception", Err());
  return id;
}

base::Error Machine::HandlersDetach(const std::string& id) {
  if (IsDisposing()) return {};
  {
    std::unique_lock lock(handlers_mx_);
    auto list = std::make_shared<std::vector<std::shared_ptr<Binding>>>(*handlers_);
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const std::shared_ptr<Binding>& b) { return b->id == id; });
    if (it == list->end()) return base::Error::New("handlers not bound");
    list->erase(it);
    handlers_ = std::move(list);
  }
  LogAt(LogLevel::kOps, "[handlers] detach %s", id);
  return {};
}

std::vector<std::string> Machine::Handlers() const {
  std::shared_lock lock(handlers_mx_);
  std::vector<std::string> ids;
  for (const std::shared_ptr<Binding>& binding : *handlers_) ids.push_back(binding->id);
  return ids;
}

// ---- dispatch ----

HandlerReturn Machine::Handle(const std::shared_ptr<machine::Transition>& tx,
                              const std::string& state, const std::string& name, bool is_final,
                              bool is_enter, bool is_self) {
  if (IsDisposing()) return HandlerReturn{.canceled = true};
  tx->latest_handler_is_enter = is_enter;
  tx->latest_handler_is_final = is_final;
  HandlerReturn answer = ProcessHandlers(tx, state, name);
  if (panic_caught_.exchange(false)) answer = HandlerReturn{.canceled = true};
  if (is_final) return answer;
  if (answer.canceled) {
    if (Logs(LogLevel::kOps)) {
      LogAt(LogLevel::kOps, "[cancel%s] (%s) by %s", is_self ? ":self" : "",
            internal::JoinStates(tx->TargetStates()), name);
    }
  } else if (answer.partially_accepted) {
    LogAt(LogLevel::kOps, "[rejected] (%s) by %s", internal::JoinStates(answer.rejected), name);
  }
  return answer;
}

std::shared_ptr<HandlerCall> Machine::FindHandler(Binding& binding, std::shared_ptr<Event>& event,
                                                  const std::string& name,
                                                  const std::string& method,
                                                  const std::shared_ptr<machine::Transition>& tx) {
  // Looked up first: most names of a transition have no handler, and those
  // cost no call record and no event.
  HandlerCall found;
  {
    std::lock_guard lock(binding.mx);
    if (!binding.is_map) {
      if (binding.missing_cache.contains(method)) return nullptr;
      auto cached = binding.method_cache.find(method);
      if (cached != binding.method_cache.end()) {
        found.method = cached->second;
      } else {
        std::optional<HandlerMethod> looked_up = binding.record.Find(method);
        if (!looked_up) {
          binding.missing_cache.insert(method);
          return nullptr;
        }
        binding.method_cache.emplace(method, *looked_up);
        found.method = std::move(*looked_up);
      }
    } else {
      bool is_final_name = method.ends_with("State") || method.ends_with("End");
      if (is_final_name) {
        auto it = binding.finals.find(method);
        if (it == binding.finals.end() || !it->second) return nullptr;
        found.final = it->second;
      } else if (auto it = binding.negotiations.find(method);
                 it != binding.negotiations.end() && it->second) {
        found.negotiation = it->second;
      } else if (auto partial = binding.partials.find(method);
                 partial != binding.partials.end() && partial->second) {
        found.negotiation_partial = partial->second;
      } else {
        return nullptr;
      }
    }
  }
  if (event == nullptr) {
    event = std::make_shared<Event>();
    event->name = name;
    event->args = tx->mutation->args;
    event->transition_id = tx->id;
    event->machine_id = id_;
    event->BindMachine(this, this);
  }
  auto call = std::make_shared<HandlerCall>(std::move(found));
  call->event = event;
  LogAt(LogLevel::kOps, "[handler:%d] %s", binding.num, method);
  current_handler_.store(std::make_shared<const std::string>(method));
  ForTracers(*tx, TracerCall::kPhase, TracerStop::kNever,
             [&](Tracer& tracer) { tracer.HandlerStart(tx, binding.id, method); });
  call->name = method;
  call->binding_id = binding.id;
  return call;
}

HandlerReturn Machine::ProcessHandlers(const std::shared_ptr<machine::Transition>& tx,
                                       const std::string& state, const std::string& name) {
  if (IsDisposing()) return HandlerReturn{.canceled = true};
  std::shared_ptr<const std::vector<std::shared_ptr<Binding>>> bindings;
  {
    std::shared_lock lock(handlers_mx_);
    bindings = handlers_;
  }
  std::optional<HandlerReturn> answer;
  std::shared_ptr<Event> event;  // made once a binding has the method (FindHandler)
  bool is_final = name.ends_with("State") || name.ends_with("End");
  for (const std::shared_ptr<Binding>& binding : *bindings) {
    if (IsDisposing()) break;
    if (binding == nullptr || !name.starts_with(binding->opts.state_prefix)) continue;
    // Without a prefix the method is the name: no copy per binding and name
    // (most names have no handler in most bindings).
    std::string prefixed;
    if (!binding->opts.state_prefix.empty()) {
      prefixed = name.substr(binding->opts.state_prefix.size());
    }
    const std::string& method = binding->opts.state_prefix.empty() ? name : prefixed;
    if (sem_logger_->Level() == LogLevel::kEverything) {
      LogAt(LogLevel::kEverything, "[handle:%s] %s", binding->id, method);
    }
    std::shared_ptr<HandlerCall> call = FindHandler(*binding, event, name, method, tx);
    if (call == nullptr) continue;

    std::shared_ptr<HandlerReturn> got;
    bool timed_out = false;
    AwaitCall(tx, *binding, call, got, timed_out);
    current_handler_.store(nullptr);
    ForTracers(*tx, TracerCall::kPhase, TracerStop::kNever,
               [&](Tracer& tracer) { tracer.HandlerEnd(tx, binding->id, method); });
    if (timed_out) return HandlerReturn{.timeout = true, .canceled = true};
    if (is_final || got == nullptr) {
      if (got != nullptr) answer = *got;
      continue;
    }
    HandlerReturn& ret = *got;
    if (ret.called) {
      if (!ret.partial_neg && !ret.ret_bool) {
        // A plain no cancels, except from an auto state's own handler in an
        // auto mutation: that drops only this state.
        std::shared_ptr<const machine::Schema> schema = tx->cache_schema.load();
        if (schema == nullptr) schema = tx->live_index->SchemaPtr();
        bool auto_state = !state.empty() && schema != nullptr && schema->contains(state) &&
                          schema->at(state).auto_;
        if (!tx->mutation->is_auto || !auto_state) {
          ret.canceled = true;
          return ret;
        }
        ret.canceled = false;
        ret.partial_neg = true;
        ret.ret_states = tx->CalledStates().Sub1(state);
      }
      if (ret.partial_neg) {
        if (ret.ret_states.empty()) {
          ret.canceled = true;
          return ret;
        }
        S called = tx->CalledStates();
        for (const std::string& kept : ret.ret_states) {
          if (!called.Has(kept)) {
            LogAt(LogLevel::kOps, "[accept:error] handler states outside of called states");
            ret.canceled = true;
            return ret;
          }
        }
        S rejected = SAdd(called.Sub(ret.ret_states),
                          ret.rejected_implied.Sub(tx->rejected).Sub(tx->StatesBefore()));
        ret.rejected = rejected;
        if (!rejected.empty()) {
          tx->rejected = SAdd(tx->rejected, rejected);
          tx->is_partial = true;
          ret.partially_accepted = true;
          std::vector<int> narrowed;
          for (const std::string& kept : ret.ret_states) {
            narrowed.push_back(tx->live_index->Find(kept));
          }
          CalculateTarget(tx, narrowed);
          return ret;
        }
      }
    }
    answer = ret;
  }

  // Every binding was asked: argument waits see this dispatch.
  if (subs_.HasWhenArgs()) {
    std::vector<base::Signal> matched;
    {
      std::shared_lock active(active_mx_);
      matched = subs_.ProcessWhenArgs(name, tx->mutation->args);
    }
    for (const base::Signal& signal : matched) signal.Close();
  }
  return answer.value_or(HandlerReturn{});
}

}  // namespace morvex::machine
