#include "morvex/pkg/machine/subscriptions.h"

#include <algorithm>
#include <mutex>

#include "base/format/format.h"

namespace morvex::machine {
namespace {

std::string Join(const S& states, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < states.size(); i++) {
    if (i > 0) out += separator;
    out += states[i];
  }
  return out;
}

bool Contains(const S& states, std::string_view name) {
  return std::find(states.begin(), states.end(), name) != states.end();
}

// Two optional caller contexts are the same when both are absent or both
// are cancelled by one canceller (their Done signals are one signal).
bool SameCtx(const std::optional<base::Context>& a, const std::optional<base::Context>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->Done() == b->Done();
}

bool CtxEnded(const std::optional<base::Context>& ctx) { return ctx && ctx->Done().IsClosed(); }

template <typename T>
void EraseOne(std::vector<T>& list, const T& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

struct Subscriptions::WhenBinding {
  base::Signal ch;
  bool negation = false;
  std::vector<std::pair<std::string, bool>> states;  // watched state, active when last seen
  int matched = 0;
  int total = 0;
  std::optional<base::Context> ctx;
};

struct Subscriptions::WhenTimeBinding {
  base::Signal ch;
  S states;                     // by position in the request
  Time times;                   // wanted tick by position
  std::vector<bool> completed;  // by position
  int matched = 0;
  int total = 0;
  std::optional<base::Context> ctx;
};

struct Subscriptions::WhenTimeSumBinding {
  base::Signal ch;
  uint64_t sum = 0;
  std::optional<base::Context> ctx;
};

struct Subscriptions::WhenArgsBinding {
  base::Signal ch;
  std::string handler;
  A args;
  std::optional<base::Context> ctx;
};

struct Subscriptions::WhenQueryBinding {
  base::Signal ch;
  ClockQuery fn;
  std::optional<base::Context> ctx;
};

// Bindings of one kind grouped by caller context. Contexts are told apart
// by their Done signal; there are few distinct ones, so a list suffices.
template <typename Binding>
struct Subscriptions::ByContext {
  struct Entry {
    base::Signal done;
    std::vector<std::shared_ptr<Binding>> bindings;
  };
  std::vector<Entry> entries;

  void Add(const std::shared_ptr<Binding>& binding) {
    if (!binding->ctx) return;
    base::Signal done = binding->ctx->Done();
    for (Entry& entry : entries) {
      if (entry.done == done) {
        entry.bindings.push_back(binding);
        return;
      }
    }
    entries.push_back(Entry{done, {binding}});
  }

  void Remove(const std::shared_ptr<Binding>& binding) {
    if (!binding->ctx) return;
    base::Signal done = binding->ctx->Done();
    for (size_t i = 0; i < entries.size(); i++) {
      if (!(entries[i].done == done)) continue;
      EraseOne(entries[i].bindings, binding);
      if (entries[i].bindings.empty()) entries.erase(entries.begin() + i);
      return;
    }
  }

  // Takes out the bindings whose context has ended.
  std::vector<std::shared_ptr<Binding>> Expire() {
    std::vector<std::shared_ptr<Binding>> ended;
    for (size_t i = 0; i < entries.size();) {
      if (!entries[i].done.IsClosed()) {
        i++;
        continue;
      }
      for (auto& binding : entries[i].bindings) ended.push_back(binding);
      entries.erase(entries.begin() + i);
    }
    return ended;
  }
};

Subscriptions::Subscriptions(SubscriptionsOwner* owner, const Clock* clock)
    : owner_(owner),
      closed_(base::Signal::Closed()),
      clock_(clock),
      when_ctx_(std::make_unique<ByContext<WhenBinding>>()),
      when_time_ctx_(std::make_unique<ByContext<WhenTimeBinding>>()),
      when_time_sum_ctx_(std::make_unique<ByContext<WhenTimeSumBinding>>()),
      when_args_ctx_(std::make_unique<ByContext<WhenArgsBinding>>()),
      when_query_ctx_(std::make_unique<ByContext<WhenQueryBinding>>()) {}

Subscriptions::~Subscriptions() = default;

void Subscriptions::Log(const char* tmpl, const std::string& text) {
  if (!owner_->OwnerLogs(LogLevel::kOps)) return;
  owner_->OwnerLog(LogLevel::kOps, base::Sprintf(tmpl, text));
}

uint64_t Subscriptions::ClockTick(const std::string& state) const {
  auto it = clock_->find(state);
  return it == clock_->end() ? 0 : it->second;
}

// ---- state waits ----

base::Signal Subscriptions::When(const S& states, const std::optional<base::Context>& ctx) {
  if (owner_->OwnerIs(states)) return closed_;
  if (CtxEnded(ctx)) return closed_;
  std::lock_guard lock(mx_);
  if (auto it = when_.find(states[0]); it != when_.end()) {
    for (const auto& binding : it->second) {
      if (binding->negation || !SameCtx(binding->ctx, ctx)) continue;
      if (binding->states.size() != states.size()) continue;
      bool same = std::all_of(binding->states.begin(), binding->states.end(),
                              [&](const auto& entry) { return Contains(states, entry.first); });
      if (same) return binding->ch;
    }
  }
  auto binding = std::make_shared<WhenBinding>();
  for (const std::string& state : states) {
    bool active = owner_->OwnerIs(S{state});
    binding->states.emplace_back(state, active);
    if (active) binding->matched++;
  }
  binding->total = static_cast<int>(states.size());
  binding->ctx = ctx;
  for (const std::string& state : states) when_[state].push_back(binding);
  when_ctx_->Add(binding);
  AddPending(1);
  return binding->ch;
}

base::Signal Subscriptions::WhenNot(const S& states, const std::optional<base::Context>& ctx) {
  if (owner_->OwnerNot(states)) return closed_;
  if (CtxEnded(ctx)) return closed_;
  std::lock_guard lock(mx_);
  if (auto it = when_.find(states[0]); it != when_.end()) {
    for (const auto& binding : it->second) {
      if (!binding->negation || !SameCtx(binding->ctx, ctx)) continue;
      if (binding->states.size() != states.size()) continue;
      bool same = std::all_of(binding->states.begin(), binding->states.end(),
                              [&](const auto& entry) { return Contains(states, entry.first); });
      if (same) return binding->ch;
    }
  }
  auto binding = std::make_shared<WhenBinding>();
  binding->negation = true;
  for (const std::string& state : states) {
    bool active = owner_->OwnerIs(S{state});
    binding->states.emplace_back(state, active);
    if (!active) binding->matched++;
  }
  binding->total = static_cast<int>(states.size());
  binding->ctx = ctx;
  for (const std::string& state : states) when_[state].push_back(binding);
  when_ctx_->Add(binding);
  AddPending(1);
  Log("[whenNot:new] %s", Join(states, " "));
  return binding->ch;
}

void Subscriptions::GcWhen(const std::shared_ptr<WhenBinding>& binding, bool with_ctx) {
  if (with_ctx) when_ctx_->Remove(binding);
  S names;
  for (const auto& [state, active] : binding->states) {
    names.push_back(state);
    auto it = when_.find(state);
    if (it == when_.end()) continue;
    EraseOne(it->second, binding);
    if (it->second.empty()) when_.erase(it);
  }
  AddPending(-1);
  Log(binding->negation ? "[whenNot:match] %s" : "[when:match] %s", Join(names, " "));
}

std::vector<base::Signal> Subscriptions::ExpireWhen() {
  std::vector<base::Signal> out;
  for (const auto& binding : when_ctx_->Expire()) {
    GcWhen(binding, false);
    out.push_back(binding->ch);
  }
  return out;
}

std::vector<base::Signal> Subscriptions::ProcessWhen(const S& activated, const S& deactivated) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out = ExpireWhen();
  auto visit = [&](const std::string& state) {
    auto it = when_.find(state);
    if (it == when_.end()) return;
    std::vector<std::shared_ptr<WhenBinding>> bindings = it->second;
    bool now_active = Contains(activated, state);
    for (const auto& binding : bindings) {
      for (auto& [name, active] : binding->states) {
        if (name != state) continue;
        if (now_active && !active) {
          binding->matched += binding->negation ? -1 : 1;
          active = true;
        } else if (!now_active && active) {
          binding->matched += binding->negation ? 1 : -1;
          active = false;
        }
      }
      if (binding->matched >= binding->total) {
        GcWhen(binding, true);
        out.push_back(binding->ch);
      }
    }
  };
  for (const std::string& state : activated) visit(state);
  for (const std::string& state : deactivated) visit(state);
  return out;
}

// ---- state contexts ----

base::Context Subscriptions::NewStateCtx(const std::string& state, const Time* time) {
  std::lock_guard lock(mx_);
  if (auto it = state_ctx_.find(state); it != state_ctx_.end()) return it->second.ctx;
  uint64_t mach_time = 0;
  if (time) {
    for (uint64_t tick : *time) mach_time += tick;
  }
  auto [cancellable, cancel] = base::WithCancel(owner_->OwnerContext());
  base::Context ctx = owner_->OwnerStateValue(cancellable, state, ClockTick(state), mach_time);
  state_ctx_[state] = CtxEntry{ctx, cancel};
  AddPending(1);
  Log("[ctx:new] %s", state);
  return ctx;
}

std::vector<base::CancelFunc> Subscriptions::ProcessStateCtx(const S& activated,
                                                             const S& deactivated) {
  std::lock_guard lock(mx_);
  std::vector<base::CancelFunc> out;
  auto visit = [&](const std::string& state) {
    auto it = state_ctx_.find(state);
    if (it == state_ctx_.end()) return;
    out.push_back(it->second.cancel);
    Log("[ctx:match] %s", state);
    state_ctx_.erase(it);
    AddPending(-1);
  };
  for (const std::string& state : activated) visit(state);
  for (const std::string& state : deactivated) visit(state);
  return out;
}

// ---- tick waits ----

base::Signal Subscriptions::WhenTime(const S& states, const Time& ticks,
                                     const std::optional<base::Context>& ctx) {
  std::lock_guard lock(mx_);
  if (auto it = when_time_.find(states[0]); it != when_time_.end()) {
    for (const auto& binding : it->second) {
      if (binding->times.size() != ticks.size() || !SameCtx(binding->ctx, ctx)) continue;
      if (std::equal(binding->times.begin(), binding->times.end(), ticks.begin()) &&
          binding->states == states) {
        return binding->ch;
      }
    }
  }
  bool reached = true;
  for (size_t i = 0; i < states.size(); i++) {
    if (ClockTick(states[i]) < ticks[i]) reached = false;
  }
  if (reached || CtxEnded(ctx)) return closed_;
  auto binding = std::make_shared<WhenTimeBinding>();
  binding->states = states;
  binding->times = ticks;
  binding->completed.resize(states.size());
  for (size_t i = 0; i < states.size(); i++) {
    binding->completed[i] = ClockTick(states[i]) >= ticks[i];
    if (binding->completed[i]) binding->matched++;
  }
  binding->total = static_cast<int>(states.size());
  binding->ctx = ctx;
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps,
                     base::Sprintf("[whenTime:new] %s %v", Join(states, ","), ticks));
  }
  for (const std::string& state : states) {
    auto& list = when_time_[state];
    if (std::find(list.begin(), list.end(), binding) == list.end()) list.push_back(binding);
  }
  when_time_ctx_->Add(binding);
  AddPending(1);
  return binding->ch;
}

void Subscriptions::GcWhenTime(const std::shared_ptr<WhenTimeBinding>& binding, bool with_ctx) {
  if (with_ctx) when_time_ctx_->Remove(binding);
  for (const std::string& state : binding->states) {
    auto it = when_time_.find(state);
    if (it == when_time_.end()) continue;
    EraseOne(it->second, binding);
    if (it->second.empty()) when_time_.erase(it);
  }
  AddPending(-1);
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTime:match] %s %v",
                                                   Join(binding->states, " "), binding->times));
  }
}

std::vector<base::Signal> Subscriptions::ProcessWhenTime(const Clock& before) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : when_time_ctx_->Expire()) {
    GcWhenTime(binding, false);
    out.push_back(binding->ch);
  }
  if (when_time_.empty()) return out;
  for (const auto& [state, tick] : *clock_) {
    auto was = before.find(state);
    if ((was == before.end() ? 0 : was->second) == tick) continue;
    auto it = when_time_.find(state);
    if (it == when_time_.end()) continue;
    std::vector<std::shared_ptr<WhenTimeBinding>> bindings = it->second;
    for (const auto& binding : bindings) {
      for (size_t i = 0; i < binding->states.size(); i++) {
        if (binding->states[i] != state || binding->completed[i]) continue;
        if (tick >= binding->times[i]) {
          binding->completed[i] = true;
          binding->matched++;
        }
      }
      if (binding->matched >= binding->total || CtxEnded(binding->ctx)) {
        GcWhenTime(binding, true);
        out.push_back(binding->ch);
      }
    }
  }
  return out;
}

// ---- machine-time waits ----

base::Signal Subscriptions::WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx) {
  std::lock_guard lock(mx_);
  for (const auto& binding : when_time_sum_) {
    if (binding->sum == sum) return binding->ch;
  }
  uint64_t now = 0;
  for (const auto& [state, tick] : *clock_) now += tick;
  if (now >= sum) return closed_;
  auto binding = std::make_shared<WhenTimeSumBinding>();
  binding->sum = sum;
  binding->ctx = ctx;
  if (owner_->OwnerLogs(LogLevel::kOps))
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTimeSum:new] %d", sum));
  auto at = std::find_if(when_time_sum_.begin(), when_time_sum_.end(),
                         [&](const auto& other) { return other->sum >= sum; });
  when_time_sum_.insert(at, binding);
  when_time_sum_ctx_->Add(binding);
  AddPending(1);
  return binding->ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenTimeSum() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  auto remove = [&](const std::shared_ptr<WhenTimeSumBinding>& binding, bool with_ctx) {
    if (with_ctx) when_time_sum_ctx_->Remove(binding);
    EraseOne(when_time_sum_, binding);
    AddPending(-1);
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTimeSum:match] %d", binding->sum));
    }
    out.push_back(binding->ch);
  };
  for (const auto& binding : when_time_sum_ctx_->Expire()) remove(binding, false);
  if (when_time_sum_.empty()) return out;
  uint64_t now = 0;
  for (const auto& [state, tick] : *clock_) now += tick;
  std::vector<std::shared_ptr<WhenTimeSumBinding>> bindings = when_time_sum_;
  for (const auto& binding : bindings) {
    if (binding->sum > now) break;
    remove(binding, true);
  }
  return out;
}

// ---- argument waits ----

base::Signal Subscriptions::WhenArgs(const std::string& state, const A& args,
                                     const std::optional<base::Context>& ctx) {
  std::lock_guard lock(mx_);
  if (CtxEnded(ctx)) return closed_;
  std::string handler = state + "State";
  S keys;
  for (const auto& [key, value] : args) keys.push_back(key);
  Log("[whenArgs:new] %s", base::Sprintf("%s (%s)", state, Join(keys, ",")));
  if (auto it = when_args_.find(handler); it != when_args_.end()) {
    for (const auto& binding : it->second) {
      bool holds = std::all_of(args.begin(), args.end(), [&](const auto& entry) {
        auto found = binding->args.find(entry.first);
        return found != binding->args.end() && found->second == entry.second;
      });
      if (holds) return binding->ch;
    }
  }
  auto binding = std::make_shared<WhenArgsBinding>();
  binding->handler = handler;
  binding->args = args;
  binding->ctx = ctx;
  when_args_[handler].push_back(binding);
  when_args_ctx_->Add(binding);
  return binding->ch;
}

bool Subscriptions::HasWhenArgs() {
  std::lock_guard lock(mx_);
  return !when_args_.empty();
}

std::vector<base::Signal> Subscriptions::ProcessWhenArgs(const std::string& handler_name,
                                                         const A& args) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  auto remove = [&](const std::shared_ptr<WhenArgsBinding>& binding, bool with_ctx) {
    if (with_ctx) when_args_ctx_->Remove(binding);
    auto it = when_args_.find(binding->handler);
    if (it != when_args_.end()) {
      EraseOne(it->second, binding);
      if (it->second.empty()) when_args_.erase(it);
    }
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      S keys;
      for (const auto& [key, value] : binding->args) keys.push_back(key);
      std::string state = binding->handler.substr(0, binding->handler.size() - 5);
      owner_->OwnerLog(LogLevel::kOps,
                       base::Sprintf("[whenArgs:match] %s (%s)", state, Join(keys, ",")));
    }
    out.push_back(binding->ch);
  };
  for (const auto& binding : when_args_ctx_->Expire()) remove(binding, false);
  auto it = when_args_.find(handler_name);
  if (it == when_args_.end()) return out;
  std::vector<std::shared_ptr<WhenArgsBinding>> bindings = it->second;
  for (const auto& binding : bindings) {
    bool matches = std::all_of(binding->args.begin(), binding->args.end(), [&](const auto& entry) {
      auto found = args.find(entry.first);
      return found != args.end() && found->second == entry.second;
    });
    if (matches || CtxEnded(binding->ctx)) remove(binding, true);
  }
  return out;
}

// ---- query waits ----

base::Signal Subscriptions::WhenQuery(ClockQuery query, const std::optional<base::Context>& ctx) {
  if (CtxEnded(ctx)) return closed_;
  std::lock_guard lock(mx_);
  auto binding = std::make_shared<WhenQueryBinding>();
  binding->fn = std::move(query);
  binding->ctx = ctx;
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQuery:new] %d", when_query_.size()));
  }
  when_query_.push_back(binding);
  when_query_ctx_->Add(binding);
  AddPending(1);
  return binding->ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQuery() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  auto remove = [&](const std::shared_ptr<WhenQueryBinding>& binding, bool with_ctx) {
    if (with_ctx) when_query_ctx_->Remove(binding);
    auto it = std::find(when_query_.begin(), when_query_.end(), binding);
    if (it == when_query_.end()) return;
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      owner_->OwnerLog(LogLevel::kOps,
                       base::Sprintf("[whenQuery:match] %d", it - when_query_.begin()));
    }
    when_query_.erase(it);
    AddPending(-1);
    out.push_back(binding->ch);
  };
  for (const auto& binding : when_query_ctx_->Expire()) remove(binding, false);
  std::vector<std::shared_ptr<WhenQueryBinding>> bindings = when_query_;
  for (const auto& binding : bindings) {
    if (CtxEnded(binding->ctx) || binding->fn(*clock_)) remove(binding, true);
  }
  return out;
}

// ---- queue waits ----

base::Signal Subscriptions::WhenQueue(uint64_t tick) {
  std::lock_guard lock(mx_);
  base::Signal ch;
  if (owner_->OwnerLogs(LogLevel::kOps))
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQueue:new] %d", tick));
  when_queue_.emplace_back(tick, ch);
  AddPending(1);
  return ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQueue(uint64_t queue_tick) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (size_t i = 0; i < when_queue_.size();) {
    if (when_queue_[i].first > queue_tick) {
      i++;
      continue;
    }
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQueue:match] %d", when_queue_[i].first));
    }
    out.push_back(when_queue_[i].second);
    when_queue_.erase(when_queue_.begin() + i);
    AddPending(-1);
  }
  return out;
}

base::Signal Subscriptions::WhenQueueEnds() {
  std::lock_guard lock(mx_);
  base::Signal ch;
  when_queue_ends_.push_back(ch);
  return ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQueueEnds() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  out.swap(when_queue_ends_);
  return out;
}

void Subscriptions::QueueFlush() {
  // Documented as lock-free for the owner's queue-drop path; take the
  // registry's lock only to copy, then close outside it.
  std::vector<base::Signal> signals;
  {
    std::lock_guard lock(mx_);
    signals = when_queue_ends_;
    for (const auto& [tick, ch] : when_queue_) signals.push_back(ch);
  }
  for (const base::Signal& signal : signals) signal.Close();
}

void Subscriptions::SetClock(const Clock* clock) {
  std::lock_guard lock(mx_);
  clock_ = clock;
}

SubscriptionsRelease Subscriptions::DisposeLocked() {
  SubscriptionsRelease out;
  for (auto& [state, entry] : state_ctx_) out.cancels.push_back(entry.cancel);
  state_ctx_.clear();
  for (const auto& [state, bindings] : when_) {
    for (const auto& binding : bindings) out.signals.push_back(binding->ch);
  }
  when_.clear();
  when_ctx_->entries.clear();
  for (const auto& [state, bindings] : when_time_) {
    for (const auto& binding : bindings) out.signals.push_back(binding->ch);
  }
  when_time_.clear();
  when_time_ctx_->entries.clear();
  for (const auto& [handler, bindings] : when_args_) {
    for (const auto& binding : bindings) out.signals.push_back(binding->ch);
  }
  when_args_.clear();
  when_args_ctx_->entries.clear();
  for (const base::Signal& ch : when_queue_ends_) out.signals.push_back(ch);
  when_queue_ends_.clear();
  for (const auto& [tick, ch] : when_queue_) out.signals.push_back(ch);
  when_queue_.clear();
  // Machine-time and query waits are released too: a waiter without a
  // context of its own would otherwise never wake on a disposed machine.
  for (const auto& binding : when_time_sum_) out.signals.push_back(binding->ch);
  when_time_sum_.clear();
  when_time_sum_ctx_->entries.clear();
  for (const auto& binding : when_query_) out.signals.push_back(binding->ch);
  when_query_.clear();
  when_query_ctx_->entries.clear();
  pending_.store(0, std::memory_order_release);
  return out;
}

}  // namespace morvex::machine
