#include "morvex/pkg/machine/subscriptions.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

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

bool CtxEnded(const std::optional<base::Context>& ctx) { return ctx && ctx->Done().IsClosed(); }

// A copy of one name's list, in registration order: removing a binding
// edits the list (and may delete it) while the copy is walked.
template <typename B>
std::vector<std::shared_ptr<B>> InOrder(const std::map<uint64_t, std::shared_ptr<B>>& list) {
  std::vector<std::shared_ptr<B>> out;
  out.reserve(list.size());
  for (const auto& [seq, binding] : list) out.push_back(binding);
  return out;
}

// Takes `seq` out of the list of `name`, deleting the list once empty.
template <typename Index>
void EraseFrom(Index& index, const std::string& name, uint64_t seq) {
  auto it = index.find(name);
  if (it == index.end()) return;
  it->second.erase(seq);
  if (it->second.empty()) index.erase(it);
}

}  // namespace

// The kinds whose expired bindings the Done callbacks queue. Query waits
// are not among them: their processing visits every one anyway.
enum class Subscriptions::Kind : uint8_t { kWhen, kWhenTime, kWhenTimeSum, kWhenArgs };
constexpr size_t kExpiringKinds = 4;

// What every binding shares. `seq`, `ch`, `ctx` and `done` are fixed before
// the binding is listed; `on_end` and `live` are guarded by mx_.
struct Subscriptions::Binding {
  uint64_t seq = 0;  // registration order; unique within the registry
  base::Signal ch;
  std::optional<base::Context> ctx;
  std::optional<base::Signal> done;  // ctx's Done: compared and checked without a copy
  base::Subscription on_end;         // the callback on `done`; cancelled on removal
  bool live = true;                  // false once the binding has left every index

  bool SameCtx(const std::optional<base::Signal>& other) const {
    if (done.has_value() != other.has_value()) return false;
    return !done || *done == *other;
  }
  bool Ended() const { return done && done->IsClosed(); }
};

struct Subscriptions::WhenBinding : Binding {
  bool negation = false;
  std::vector<std::pair<std::string, bool>> states;  // watched state, active when last seen
  int matched = 0;
  int total = 0;
  size_t last_visit = 0;  // scratch of ProcessWhen
};

struct Subscriptions::WhenTimeBinding : Binding {
  S states;                     // by position in the request
  Time times;                   // wanted tick by position
  std::vector<bool> completed;  // by position
  int matched = 0;
  int total = 0;
};

struct Subscriptions::WhenTimeSumBinding : Binding {
  uint64_t sum = 0;
};

struct Subscriptions::WhenArgsBinding : Binding {
  std::string handler;
  A args;
};

struct Subscriptions::WhenQueryBinding : Binding {
  ClockQuery fn;
};

// Bindings whose caller context ended, queued by the contexts' Done
// callbacks until the next processing step of their kind. The callbacks
// hold this by shared_ptr and the bindings weakly, so a callback that runs
// after the binding or the registry is gone does no harm.
struct Subscriptions::Expired {
  std::mutex mu;  // a leaf: nothing is locked or called under it
  std::array<std::vector<std::weak_ptr<Binding>>, kExpiringKinds> lists;  // guarded by mu
  // The length of each list, read without `mu` so that a step with nothing
  // expired takes no lock. Written under `mu` after the push; a step that
  // reads a stale zero leaves the entry to the next step.
  std::array<std::atomic<size_t>, kExpiringKinds> counts{};

  void Push(Kind kind, std::weak_ptr<Binding> binding) {
    auto k = static_cast<size_t>(kind);
    std::lock_guard lock(mu);
    lists[k].push_back(std::move(binding));
    counts[k].store(lists[k].size(), std::memory_order_release);
  }

  std::vector<std::weak_ptr<Binding>> Take(Kind kind) {
    auto k = static_cast<size_t>(kind);
    if (counts[k].load(std::memory_order_acquire) == 0) return {};
    std::lock_guard lock(mu);
    counts[k].store(0, std::memory_order_relaxed);
    return std::exchange(lists[k], {});
  }
};

Subscriptions::Subscriptions(SubscriptionsOwner* owner, const Clock* clock)
    : owner_(owner),
      closed_(base::Signal::Closed()),
      expired_(std::make_shared<Expired>()),
      clock_(clock) {}

// No other thread reaches the registry any more; only context callbacks
// may still run, and they touch nothing but `expired_`.
Subscriptions::~Subscriptions() {
  // Long-lived caller contexts would otherwise keep our callbacks.
  UnwatchAll();
}

void Subscriptions::Log(const char* tmpl, const std::string& text) {
  if (!owner_->OwnerLogs(LogLevel::kOps)) return;
  owner_->OwnerLog(LogLevel::kOps, base::Sprintf(tmpl, text));
}

uint64_t Subscriptions::ClockTick(const std::string& state) const {
  auto it = clock_->find(state);
  return it == clock_->end() ? 0 : it->second;
}

uint64_t Subscriptions::ClockSum() const {
  uint64_t sum = 0;
  for (const auto& [state, tick] : *clock_) sum += tick;
  return sum;
}

// ---- caller contexts ----

// Numbers the binding and, when it has a caller context, has the context's
// end queue it as expired. Runs the callback at once (on this thread, under
// mx_) when the context has already ended; the callback only takes the
// expiry list's leaf lock.
void Subscriptions::Watch(const std::shared_ptr<Binding>& binding, Kind kind) {
  binding->seq = next_seq_++;
  if (!binding->ctx) return;
  binding->done = binding->ctx->Done();
  std::weak_ptr<Binding> weak = binding;
  binding->on_end = binding->done->OnClose(
      [expired = expired_, weak = std::move(weak), kind] { expired->Push(kind, weak); });
}

void Subscriptions::Unwatch(Binding& binding) {
  binding.live = false;
  binding.on_end.Cancel();
}

// The bindings of `kind` whose context ended and that are still listed.
template <typename B>
std::vector<std::shared_ptr<B>> Subscriptions::TakeExpired(Kind kind) {
  std::vector<std::shared_ptr<B>> out;
  for (const std::weak_ptr<Binding>& weak : expired_->Take(kind)) {
    std::shared_ptr<Binding> binding = weak.lock();
    if (binding != nullptr && binding->live) out.push_back(std::static_pointer_cast<B>(binding));
  }
  return out;
}

// ---- state waits ----

base::Signal Subscriptions::When(const S& states, const std::optional<base::Context>& ctx) {
  if (owner_->OwnerIs(states)) return closed_;
  if (CtxEnded(ctx)) return closed_;
  std::optional<base::Signal> done;
  if (ctx) done = ctx->Done();
  std::lock_guard lock(mx_);
  if (auto it = when_.find(states[0]); it != when_.end()) {
    for (const auto& [seq, binding] : it->second) {
      if (binding->negation || !binding->SameCtx(done)) continue;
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
  Watch(binding, Kind::kWhen);
  for (const std::string& state : states) when_[state].emplace(binding->seq, binding);
  AddPending(1);
  return binding->ch;
}

base::Signal Subscriptions::WhenNot(const S& states, const std::optional<base::Context>& ctx) {
  if (owner_->OwnerNot(states)) return closed_;
  if (CtxEnded(ctx)) return closed_;
  std::optional<base::Signal> done;
  if (ctx) done = ctx->Done();
  std::lock_guard lock(mx_);
  if (auto it = when_.find(states[0]); it != when_.end()) {
    for (const auto& [seq, binding] : it->second) {
      if (!binding->negation || !binding->SameCtx(done)) continue;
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
  Watch(binding, Kind::kWhen);
  for (const std::string& state : states) when_[state].emplace(binding->seq, binding);
  AddPending(1);
  Log("[whenNot:new] %s", Join(states, " "));
  return binding->ch;
}

void Subscriptions::RemoveWhen(WhenBinding& binding) {
  Unwatch(binding);
  S names;
  for (const auto& [state, active] : binding.states) {
    names.push_back(state);
    EraseFrom(when_, state, binding.seq);
  }
  AddPending(-1);
  Log(binding.negation ? "[whenNot:match] %s" : "[when:match] %s", Join(names, " "));
}

std::vector<base::Signal> Subscriptions::ProcessWhen(const S& activated, const S& deactivated) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : TakeExpired<WhenBinding>(Kind::kWhen)) {
    RemoveWhen(*binding);
    out.push_back(binding->ch);
  }
  // First every changed state updates the bindings that watch it, then the
  // bindings are judged: one watching a state activated and another
  // deactivated by this transition must not close half-way through.
  std::vector<std::shared_ptr<WhenBinding>> touched;  // in visit order, repeats kept
  auto visit = [&](const std::string& state) {
    auto it = when_.find(state);
    if (it == when_.end()) return;
    bool now_active = Contains(activated, state);
    for (const auto& [seq, binding] : it->second) {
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
      binding->last_visit = touched.size();
      touched.push_back(binding);
    }
  };
  for (const std::string& state : activated) visit(state);
  for (const std::string& state : deactivated) visit(state);
  // Met bindings close in the order of their last visit.
  for (size_t i = 0; i < touched.size(); i++) {
    WhenBinding& binding = *touched[i];
    if (binding.last_visit != i || binding.matched < binding.total) continue;
    RemoveWhen(binding);
    out.push_back(binding.ch);
  }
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
  std::optional<base::Signal> done;
  if (ctx) done = ctx->Done();
  std::lock_guard lock(mx_);
  if (auto it = when_time_.find(states[0]); it != when_time_.end()) {
    for (const auto& [seq, binding] : it->second) {
      if (binding->times.size() != ticks.size() || !binding->SameCtx(done)) continue;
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
  Watch(binding, Kind::kWhenTime);
  for (const std::string& state : states) when_time_[state].emplace(binding->seq, binding);
  AddPending(1);
  return binding->ch;
}

void Subscriptions::RemoveWhenTime(WhenTimeBinding& binding) {
  Unwatch(binding);
  for (const std::string& state : binding.states) EraseFrom(when_time_, state, binding.seq);
  AddPending(-1);
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTime:match] %s %v",
                                                   Join(binding.states, " "), binding.times));
  }
}

// Visits the tick waits on `state`, whose tick changed to `tick`.
void Subscriptions::TickChanged(const std::string& state, uint64_t tick,
                                std::vector<base::Signal>& out) {
  auto it = when_time_.find(state);
  if (it == when_time_.end()) return;
  for (const auto& binding : InOrder(it->second)) {
    for (size_t i = 0; i < binding->states.size(); i++) {
      if (binding->states[i] != state || binding->completed[i]) continue;
      if (tick >= binding->times[i]) {
        binding->completed[i] = true;
        binding->matched++;
      }
    }
    if (binding->matched >= binding->total || binding->Ended()) {
      RemoveWhenTime(*binding);
      out.push_back(binding->ch);
    }
  }
}

std::vector<base::Signal> Subscriptions::ProcessWhenTime(const Clock& before) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : TakeExpired<WhenTimeBinding>(Kind::kWhenTime)) {
    RemoveWhenTime(*binding);
    out.push_back(binding->ch);
  }
  if (when_time_.empty()) return out;
  // Both maps are sorted by name: one merged walk finds the changed ticks.
  auto was = before.begin();
  for (const auto& [state, tick] : *clock_) {
    while (was != before.end() && was->first < state) ++was;
    uint64_t tick_before = was != before.end() && was->first == state ? was->second : 0;
    if (tick_before != tick) TickChanged(state, tick, out);
  }
  return out;
}

std::vector<base::Signal> Subscriptions::ProcessWhenTime(const S& names, const Time& before,
                                                         const Time& after) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : TakeExpired<WhenTimeBinding>(Kind::kWhenTime)) {
    RemoveWhenTime(*binding);
    out.push_back(binding->ch);
  }
  if (when_time_.empty()) return out;
  // Run over the common length with plain pointers, then the rest; the
  // vectors are the caller's and do not change while we visit.
  const size_t count = names.size();
  const size_t common = std::min({count, before.size(), after.size()});
  const uint64_t* ticks_before = before.data();
  const uint64_t* ticks_after = after.data();
  for (size_t i = 0; i < common; i++) {
    if (ticks_before[i] != ticks_after[i]) TickChanged(names[i], ClockTick(names[i]), out);
  }
  for (size_t i = common; i < count; i++) {
    uint64_t tick_before = i < before.size() ? before[i] : 0;
    uint64_t tick_after = i < after.size() ? after[i] : 0;
    if (tick_before != tick_after) TickChanged(names[i], ClockTick(names[i]), out);
  }
  return out;
}

// ---- machine-time waits ----

base::Signal Subscriptions::WhenTimeSum(uint64_t sum, const std::optional<base::Context>& ctx) {
  std::lock_guard lock(mx_);
  if (auto it = when_time_sum_.find(sum); it != when_time_sum_.end()) return it->second->ch;
  if (ClockSum() >= sum) return closed_;
  auto binding = std::make_shared<WhenTimeSumBinding>();
  binding->sum = sum;
  binding->ctx = ctx;
  if (owner_->OwnerLogs(LogLevel::kOps))
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTimeSum:new] %d", sum));
  Watch(binding, Kind::kWhenTimeSum);
  when_time_sum_.emplace(sum, binding);
  AddPending(1);
  return binding->ch;
}

void Subscriptions::RemoveWhenTimeSum(WhenTimeSumBinding& binding) {
  Unwatch(binding);
  when_time_sum_.erase(binding.sum);
  AddPending(-1);
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenTimeSum:match] %d", binding.sum));
  }
}

std::vector<base::Signal> Subscriptions::ProcessWhenTimeSum() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : TakeExpired<WhenTimeSumBinding>(Kind::kWhenTimeSum)) {
    RemoveWhenTimeSum(*binding);
    out.push_back(binding->ch);
  }
  if (when_time_sum_.empty()) return out;
  uint64_t now = ClockSum();
  // Smallest target first: stop at the first one not reached.
  while (!when_time_sum_.empty() && when_time_sum_.begin()->first <= now) {
    std::shared_ptr<WhenTimeSumBinding> binding = when_time_sum_.begin()->second;
    RemoveWhenTimeSum(*binding);
    out.push_back(binding->ch);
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
    for (const auto& entry_pair : it->second) {
      const auto& binding = entry_pair.second;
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
  Watch(binding, Kind::kWhenArgs);
  when_args_[handler].emplace(binding->seq, binding);
  args_count_.fetch_add(1, std::memory_order_acq_rel);
  return binding->ch;
}

void Subscriptions::RemoveWhenArgs(WhenArgsBinding& binding) {
  Unwatch(binding);
  EraseFrom(when_args_, binding.handler, binding.seq);
  args_count_.fetch_sub(1, std::memory_order_acq_rel);
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    S keys;
    for (const auto& [key, value] : binding.args) keys.push_back(key);
    std::string state = binding.handler.substr(0, binding.handler.size() - 5);
    owner_->OwnerLog(LogLevel::kOps,
                     base::Sprintf("[whenArgs:match] %s (%s)", state, Join(keys, ",")));
  }
}

std::vector<base::Signal> Subscriptions::ProcessWhenArgs(const std::string& handler_name,
                                                         const A& args) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  for (const auto& binding : TakeExpired<WhenArgsBinding>(Kind::kWhenArgs)) {
    RemoveWhenArgs(*binding);
    out.push_back(binding->ch);
  }
  auto it = when_args_.find(handler_name);
  if (it == when_args_.end()) return out;
  for (const auto& binding : InOrder(it->second)) {
    bool matches = std::all_of(binding->args.begin(), binding->args.end(), [&](const auto& entry) {
      auto found = args.find(entry.first);
      return found != args.end() && found->second == entry.second;
    });
    if (matches || binding->Ended()) {
      RemoveWhenArgs(*binding);
      out.push_back(binding->ch);
    }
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
  if (ctx) binding->done = ctx->Done();
  binding->seq = next_seq_++;
  if (owner_->OwnerLogs(LogLevel::kOps)) {
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQuery:new] %d", when_query_.size()));
  }
  when_query_.push_back(binding);
  AddPending(1);
  return binding->ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQuery() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  if (when_query_.empty()) return out;
  // Each removal logs the position the binding has once the ones removed
  // before it are gone; the list is compacted at the end (also when a
  // predicate throws, so no removed binding stays listed).
  struct Compact {
    std::vector<std::shared_ptr<WhenQueryBinding>>& list;
    ~Compact() {
      std::erase_if(list, [](const auto& binding) { return !binding->live; });
    }
  } compact{when_query_};
  auto remove = [&](WhenQueryBinding& binding, size_t position) {
    binding.live = false;
    AddPending(-1);
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQuery:match] %d", position));
    }
    out.push_back(binding.ch);
  };
  // The predicates cannot reach the registry (they would wait for mx_), so
  // the list stays as it is while they run.
  auto walk = [&](auto done) {
    size_t position = 0;
    for (const auto& binding : when_query_) {
      if (!binding->live) continue;
      if (done(*binding)) {
        remove(*binding, position);
      } else {
        position++;
      }
    }
  };
  // Ended contexts first, then predicates.
  walk([](const WhenQueryBinding& binding) { return binding.Ended(); });
  walk([&](const WhenQueryBinding& binding) { return binding.Ended() || binding.fn(*clock_); });
  return out;
}

// ---- queue waits ----

base::Signal Subscriptions::WhenQueue(uint64_t tick) {
  std::lock_guard lock(mx_);
  base::Signal ch;
  if (owner_->OwnerLogs(LogLevel::kOps))
    owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQueue:new] %d", tick));
  when_queue_.emplace_back(tick, ch);
  when_queue_min_ = std::min(when_queue_min_, tick);
  AddPending(1);
  return ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQueue(uint64_t queue_tick) {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  if (queue_tick < when_queue_min_) return out;
  uint64_t min = UINT64_MAX;
  for (size_t i = 0; i < when_queue_.size();) {
    if (when_queue_[i].first > queue_tick) {
      min = std::min(min, when_queue_[i].first);
      i++;
      continue;
    }
    if (owner_->OwnerLogs(LogLevel::kOps)) {
      owner_->OwnerLog(LogLevel::kOps, base::Sprintf("[whenQueue:match] %d", when_queue_[i].first));
    }
    out.push_back(when_queue_[i].second);
    when_queue_.erase(when_queue_.begin() + static_cast<std::ptrdiff_t>(i));
    AddPending(-1);
  }
  when_queue_min_ = min;
  return out;
}

base::Signal Subscriptions::WhenQueueEnds() {
  std::lock_guard lock(mx_);
  base::Signal ch;
  when_queue_ends_.push_back(ch);
  // Sequentially consistent: the owner looks at its drain flag after this
  // store, and the drainer looks here after clearing that flag.
  queue_end_count_.store(static_cast<int>(when_queue_ends_.size()), std::memory_order_seq_cst);
  return ch;
}

std::vector<base::Signal> Subscriptions::ProcessWhenQueueEnds() {
  std::lock_guard lock(mx_);
  std::vector<base::Signal> out;
  out.swap(when_queue_ends_);
  queue_end_count_.store(0, std::memory_order_release);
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

// ---- disposal ----

void Subscriptions::UnwatchAll() {
  auto each = [](auto& index) {
    for (auto& [name, list] : index) {
      for (auto& [seq, binding] : list) Unwatch(*binding);
    }
  };
  each(when_);
  each(when_time_);
  each(when_args_);
  for (auto& [sum, binding] : when_time_sum_) Unwatch(*binding);
  for (auto& binding : when_query_) Unwatch(*binding);
}

SubscriptionsRelease Subscriptions::DisposeLocked() {
  SubscriptionsRelease out;
  UnwatchAll();
  for (auto& [state, entry] : state_ctx_) out.cancels.push_back(entry.cancel);
  state_ctx_.clear();
  // A binding over several states is met once per state; the owner skips
  // signals that are already closed.
  auto take = [&](auto& index) {
    for (const auto& [name, list] : index) {
      for (const auto& [seq, binding] : list) out.signals.push_back(binding->ch);
    }
    index.clear();
  };
  take(when_);
  take(when_time_);
  take(when_args_);
  for (const base::Signal& ch : when_queue_ends_) out.signals.push_back(ch);
  when_queue_ends_.clear();
  queue_end_count_.store(0, std::memory_order_release);
  for (const auto& [tick, ch] : when_queue_) out.signals.push_back(ch);
  when_queue_.clear();
  when_queue_min_ = UINT64_MAX;
  // Machine-time and query waits are released too: a waiter without a
  // context of its own would otherwise never wake on a disposed machine.
  for (const auto& [sum, binding] : when_time_sum_) out.signals.push_back(binding->ch);
  when_time_sum_.clear();
  for (const auto& binding : when_query_) out.signals.push_back(binding->ch);
  when_query_.clear();
  pending_.store(0, std::memory_order_release);
  args_count_.store(0, std::memory_order_release);
  return out;
}

}  // namespace morvex::machine
