// Handler binding and dispatch: records and maps are bound and detached,
// handler names are looked up per binding (and cached), and each dispatch
// hands the calls to the handler thread and combines their answers.
#include <algorithm>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/handler_link_internal.h"
#include "morvex/pkg/machine/ids.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/machine_internal.h"
#include "morvex/pkg/machine/machine_tracers_internal.h"
#include "morvex/pkg/machine/state_index_internal.h"

namespace morvex::machine {

using internal::Binding;
using internal::BindingList;
using internal::HandlerCall;
using internal::HandlerReturn;

namespace internal {

// Exactly one of the function members is expected to be set, as Lookup leaves it; the first one
// present decides the kind of answer. A throwing handler gives no answer at all, because `answer`
// is local and `called` is set only at the end.
HandlerReturn HandlerCall::Exec() const {
  HandlerReturn answer;
  if (method) {
    HandlerAnswer got = method(event.get());
    if (!got.returned) {
      // A method without a return value counts as a yes.
      answer.ret_bool = true;
    } else if (got.ret_bool) {
      answer.ret_bool = *got.ret_bool;
    } else if (got.ret_states) {
      // A list of states is a partial answer: the states the handler keeps out of the called ones.
      // ret_bool stays false here, so ProcessHandlers has to test partial_neg before it reads a
      // no.
      answer.ret_states = std::move(*got.ret_states);
      answer.partial_neg = true;
    }
  } else if (negotiation) {
    answer.ret_bool = negotiation(event.get());
  } else if (negotiation_partial) {
    answer.ret_states = negotiation_partial(event.get());
    answer.partial_neg = true;
  } else if (final) {
    // A final handler has no say, so ret_bool stays false; ProcessHandlers never reads it for
    // final names.
    final(event.get());
  } else {
    throw Panic("invalid handler call " + name);
  }
  answer.called = true;
  return answer;
}

}  // namespace internal

// ---- binding ----

namespace binding_names_detail {

// The handler names a binding answers for its methods `names`: each with
// the state prefix before it, once.
std::vector<std::string> Prefixed(const std::string& prefix, std::vector<std::string> names) {
  // With prefix "Db", the names AState, AEnter, AState become DbAEnter, DbAState. Dropping repeats
  // matters: BindingList would otherwise index the binding twice under one name and a dispatch
  // would call its handler twice.
  for (std::string& name : names) name.insert(0, prefix);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace binding_names_detail

base::Result<std::string> Machine::HandlersBind(HandlerRecord record, BindOpts opts) {
  if (!record.Valid()) return base::Error::New("BindHandlers expects a pointer to a struct");
  // Binding to a disposing machine is no error; the caller gets an empty id.
  if (IsDisposing()) return std::string();
  auto binding = std::make_shared<Binding>();
  // The names are read before the record is moved into the binding.
  binding->names = binding_names_detail::Prefixed(opts.state_prefix, record.Names());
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
  // One name may stand in more than one map; Prefixed folds the repeats.
  std::vector<std::string> names;
  for (const auto& [name, unused] : binding->negotiations) names.push_back(name);
  for (const auto& [name, unused] : binding->partials) names.push_back(name);
  for (const auto& [name, unused] : binding->finals) names.push_back(name);
  binding->names = binding_names_detail::Prefixed(opts.state_prefix, std::move(names));
  return BindBinding(std::move(binding), std::move(opts));
}

// Shared end of all bind calls. The binding must arrive with its names set, as the new list
// indexes them while it is built.
base::Result<std::string> Machine::BindBinding(std::shared_ptr<Binding> binding, BindOpts opts) {
  if (IsDisposing()) return std::string();
  bool idle = false;
  // Of several first binds at once, only the one that flips the flag from false to true starts the
  // loop.
  bool started = handler_loop_running_.compare_exchange_strong(idle, true);
  if (started) StartHandlerLoop();
  std::string id;
  int num;
  {
    // Held from the copy of the old list until the new one is in place; two binds copying the same
    // list would otherwise lose one of the bindings.
    std::unique_lock lock(handlers_mx_);
    // A caller's id is stored in its sanitized form, so detaching needs the id returned from here
    // rather than the one passed in.
    id = !opts.id.empty() ? SanitizeBindingId(opts.id)
                          : "anon:" + internal::FastRandId(kAnonBindingIdLength);
    num = next_handler_num_++;
    binding->id = id;
    binding->num = num;
    // The options go in before the binding is listed, because a dispatch strips the state prefix
    // with them. This also has to follow the reading of opts.id above.
    binding->opts = std::move(opts);
    std::vector<std::shared_ptr<Binding>> bindings = handlers_->Bindings();
    bindings.push_back(std::move(binding));
    handlers_ = std::make_shared<const BindingList>(std::move(bindings));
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
    std::vector<std::shared_ptr<Binding>> bindings = handlers_->Bindings();
    // Ids are not required to differ: the earliest binding under the id is removed, and another
    // call takes the next.
    auto it = std::find_if(bindings.begin(), bindings.end(),
                           [&](const std::shared_ptr<Binding>& b) { return b->id == id; });
    if (it == bindings.end()) return base::Error::New("handlers not bound");
    bindings.erase(it);
    // A dispatch that took its snapshot earlier still holds the old list and may go on to call the
    // detached binding.
    handlers_ = std::make_shared<const BindingList>(std::move(bindings));
  }
  LogAt(LogLevel::kOps, "[handlers] detach %s", id);
  return {};
}

std::vector<std::string> Machine::Handlers() const {
  std::shared_lock lock(handlers_mx_);
  std::vector<std::string> ids;
  for (const std::shared_ptr<Binding>& binding : handlers_->Bindings()) {
    ids.push_back(binding->id);
  }
  return ids;
}

// ---- dispatch ----

HandlerReturn Machine::Handle(const std::shared_ptr<machine::Transition>& tx,
                              const std::string& state, const std::string& name, bool is_final,
                              bool is_enter, bool is_self) {
  if (IsDisposing()) return HandlerReturn{.canceled = true};
  // Set before the handlers run, so that the transition describes the dispatch in progress.
  tx->latest_handler_is_enter = is_enter;
  tx->latest_handler_is_final = is_final;
  HandlerReturn answer = ProcessHandlers(tx, state, name);
  // A panic caught during the dispatch overrides whatever the handlers answered. The exchange also
  // clears the flag, so that one panic cancels one dispatch.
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

bool Binding::Lookup(const std::string& method, HandlerCall& found) {
  // Held across the record's own lookup too, so that a method is searched for and cached once even
  // when threads ask together.
  std::lock_guard lock(mx);
  if (!is_map) {
    if (missing_cache.contains(method)) return false;
    auto cached = method_cache.find(method);
    if (cached != method_cache.end()) {
      found.method = cached->second.method;
      found.quick = cached->second.quick;
      return true;
    }
    std::optional<HandlerMethod> looked_up = record.Find(method);
    if (!looked_up) {
      missing_cache.insert(method);
      return false;
    }
    found.quick = record.IsQuick(method);
    // The cache takes a copy first; the line after moves the method out.
    method_cache.emplace(method, CachedMethod{*looked_up, found.quick});
    found.method = std::move(*looked_up);
    return true;
  }
  // The suffix alone picks the map: "AState" is searched only in the finals, "AEnter" only in the
  // negotiations and then the partials. A key in the wrong map is listed among the names but never
  // found.
  bool is_final_name = method.ends_with("State") || method.ends_with("End");
  if (is_final_name) {
    auto it = finals.find(method);
    // An empty function under a key counts as no handler.
    if (it == finals.end() || !it->second) return false;
    found.final = it->second;
  } else if (auto it = negotiations.find(method); it != negotiations.end() && it->second) {
    // A negotiation wins over a partial one with the same key; an empty one lets the partial be
    // tried.
    found.negotiation = it->second;
  } else if (auto partial = partials.find(method); partial != partials.end() && partial->second) {
    found.negotiation_partial = partial->second;
  } else {
    return false;
  }
  return true;
}

namespace {

// The method a binding is asked for under the handler name `name`, or none
// when the name is not one of the binding's (its state prefix). Without a
// prefix it is the name: no copy per binding and name.
const std::string* MethodOf(const Binding& binding, const std::string& name,
                            std::string& prefixed) {
  const std::string& prefix = binding.opts.state_prefix;
  if (!name.starts_with(prefix)) return nullptr;
  if (prefix.empty()) return &name;
  // Prefix "Db" turns "DbAEnter" into "AEnter". The result points into the caller's buffer and
  // holds until that buffer is used for the next binding.
  prefixed = name.substr(prefix.size());
  return &prefixed;
}

}  // namespace

BindingList::BindingList(std::vector<std::shared_ptr<Binding>> bindings)
    : bindings_(std::move(bindings)) {
  for (size_t i = 0; i < bindings_.size(); ++i) {
    // A null entry keeps its position but gets no names, so WithHandler never leads to it.
    if (bindings_[i] == nullptr) continue;
    for (const std::string& name : bindings_[i]->names) {
      // Positions are added in rising order, which keeps binding order within each name.
      by_name_[name].push_back(static_cast<uint32_t>(i));
    }
  }
}

const std::vector<uint32_t>& BindingList::WithHandler(const std::string& name) const {
  static const std::vector<uint32_t> kNone;
  auto found = by_name_.find(name);
  return found != by_name_.end() ? found->second : kNone;
}

// The size is read from index_, not from the moved parameter, so the members must stay declared in
// this order. Three states give 9 entries, and the pair (1, 2) sits in slot 1 * 3 + 2 = 5. All
// entries start at zero, which is kUnknown.
internal::StatePairs::StatePairs(std::shared_ptr<const internal::StateIndex> index)
    : index_(std::move(index)),
      size_(static_cast<size_t>(index_->Size())),
      kinds_(std::make_unique<std::atomic<uint8_t>[]>(size_ * size_)) {}

std::shared_ptr<internal::StatePairs> BindingList::PairsFor(
    const std::shared_ptr<const internal::StateIndex>& index) const {
  if (index == nullptr || index->Size() > internal::kMaxStatePairsStates) return nullptr;
  std::lock_guard lock(mx);
  // Indexes are compared by address, not content. A replaced table lives on for transitions that
  // still hold it.
  if (pairs == nullptr || &pairs->Index() != index.get()) {
    pairs = std::make_shared<internal::StatePairs>(index);
  }
  return pairs;
}

uint8_t BindingList::LearnPair(internal::StatePairs& pairs, int from, int to) const {
  const S& names = pairs.Index().Names();
  const std::string& first = names[static_cast<size_t>(from)];
  const std::string& second = names[static_cast<size_t>(to)];
  // kKnown is always included, so a learned pair never reads as unknown: 1 for different names
  // without a handler, 7 for the same name twice with one.
  uint8_t kind = internal::StatePairs::kKnown;
  if (first == second) kind |= internal::StatePairs::kSameName;
  const std::string name = first + second;
  std::string prefixed;
  HandlerCall unused;
  for (uint32_t position : WithHandler(name)) {
    Binding& binding = *bindings_[position];
    // MethodOf can't give null here: the binding is listed under `name` only because its prefix
    // was put before one of its names.
    if (binding.Lookup(*MethodOf(binding, name, prefixed), unused)) {
      kind |= internal::StatePairs::kHandler;
      break;
    }
  }
  // Threads learning the same pair at once store the same value, so no lock is needed.
  pairs.Set(from, to, kind);
  return kind;
}

std::shared_ptr<HandlerCall> Machine::FindHandler(Binding& binding, std::shared_ptr<Event>& event,
                                                  const std::string& name,
                                                  const std::string& method,
                                                  const std::shared_ptr<machine::Transition>& tx) {
  // Looked up first: most names of a transition have no handler, and those
  // cost no call record and no event.
  HandlerCall found;
  if (!binding.Lookup(method, found)) return nullptr;
  // Bindings asked in the same dispatch share this event. It carries the full handler name, while
  // the call, the log and the tracers get the name without the prefix.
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
  // ProcessHandlers clears this again once the call is over.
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
  std::shared_ptr<const BindingList> list;
  {
    // Held only to take the snapshot, so handlers run without this lock and the positions used
    // below stay valid when the bound list is replaced.
    std::shared_lock lock(handlers_mx_);
    list = handlers_;
  }
  std::optional<HandlerReturn> answer;
  std::shared_ptr<Event> event;  // made once a binding has the method (FindHandler)
  bool is_final = name.ends_with("State") || name.ends_with("End");
  if (sem_logger_->Level() == LogLevel::kEverything) {
    for (const std::shared_ptr<Binding>& binding : list->Bindings()) {
      if (binding != nullptr && name.starts_with(binding->opts.state_prefix)) {
        LogAt(LogLevel::kEverything, "[handle:%s] %s", binding->id,
              name.substr(binding->opts.state_prefix.size()));
      }
    }
  }
  // Only the bindings that have a handler for the name are asked.
  std::string prefixed;
  for (uint32_t position : list->WithHandler(name)) {
    if (IsDisposing()) break;
    const std::shared_ptr<Binding>& binding = list->Bindings()[position];
    const std::string& method = *MethodOf(*binding, name, prefixed);
    std::shared_ptr<HandlerCall> call = FindHandler(*binding, event, name, method, tx);
    // Being listed under a name only means the binding may have a handler; Lookup has the last
    // word.
    if (call == nullptr) continue;

    std::shared_ptr<HandlerReturn> got;
    bool timed_out = false;
    AwaitCall(tx, *binding, call, got, timed_out);
    current_handler_.store(nullptr);
    ForTracers(*tx, TracerCall::kPhase, TracerStop::kNever,
               [&](Tracer& tracer) { tracer.HandlerEnd(tx, binding->id, method); });
    // Checked after HandlerEnd is reported, so tracers see an end for each start even on a
    // timeout.
    if (timed_out) return HandlerReturn{.timeout = true, .canceled = true};
    if (is_final || got == nullptr) {
      // For final names nothing is judged; the last binding that answered gives the result.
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
        // An empty or unknown state is not an auto state, so a no for it cancels.
        bool auto_state = !state.empty() && schema != nullptr && schema->contains(state) &&
                          schema->at(state).auto_;
        if (!tx->mutation->is_auto || !auto_state) {
          ret.canceled = true;
          return ret;
        }
        ret.canceled = false;
        ret.partial_neg = true;
        // The no is rewritten as a partial answer and judged below. With A, B and C called and B
        // refusing, A and C are kept; if B was the only called state, nothing is left and the
        // dispatch cancels.
        ret.ret_states = tx->CalledStates().Sub1(state);
      }
      if (ret.partial_neg) {
        if (ret.ret_states.empty()) {
          ret.canceled = true;
          return ret;
        }
        S called = tx->CalledStates();
        // An answer may only narrow the called states, never add to them.
        for (const std::string& kept : ret.ret_states) {
          if (!called.Has(kept)) {
            LogAt(LogLevel::kOps, "[accept:error] handler states outside of called states");
            ret.canceled = true;
            return ret;
          }
        }
        // Called A, B, C with A, C kept rejects B. Implied states are added unless they were
        // already rejected or were active before the transition.
        S rejected = SAdd(called.Sub(ret.ret_states),
                          ret.rejected_implied.Sub(tx->rejected).Sub(tx->StatesBefore()));
        ret.rejected = rejected;
        // Keeping every called state rejects nothing, and the next binding is asked.
        if (!rejected.empty()) {
          tx->rejected = SAdd(tx->rejected, rejected);
          tx->is_partial = true;
          ret.partially_accepted = true;
          std::vector<int> narrowed;
          for (const std::string& kept : ret.ret_states) {
            narrowed.push_back(tx->live_index->Find(kept));
          }
          // The target is worked out again from the kept states alone, given as index positions.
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
    // Closed after the active-states lock is released.
    for (const base::Signal& signal : matched) signal.Close();
  }
  // With no handler called, the default answer lets the transition pass: canceled is false.
  // ret_bool is false as well, so it doesn't tell acceptance here.
  return answer.value_or(HandlerReturn{});
}

}  // namespace morvex::machine
