#include "morvex/pkg/telemetry/prometheus/metrics.h"

#include <prometheus/collectable.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/http/host_port.h"
#include "base/http/outbound.h"
#include "base/http/server.h"
#include "base/task/task.h"
#include "base/timex/fast_clock.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/transition.h"
#include "morvex/pkg/telemetry/loki.h"

namespace morvex::telemetry::prometheus {

namespace metrics_detail {

struct GaugeInfo {
  std::string_view stem;
  std::string_view help;
};

constexpr std::array<GaugeInfo, kGaugeCount> kGauges{{
    {"states_", "Number of registered states"},
    {"relations_", "Number of relations for all states"},
    {"ref_states_", "Number of states referenced by relations"},
    {"queue_size_", "Average queue size"},
    {"tx_ticks_", "Average transition machine time taken (ticks)"},
    {"exceptions_", "Number of transitions with Exception active"},
    {"transitions_", "Number of transitions"},
    {"states_added_", "Average amount of states added"},
    {"states_removed_", "Average amount of states removed"},
    {"states_touched_", "Average amount of states touched"},
    {"steps_", "Average amount of steps per transition"},
    {"handlers_", "Average amount of executed handlers per tx"},
    {"tx_time_", "Average transition human time taken (μs)"},
    {"states_active_", "Average amount of active states"},
    {"states_inactive_", "Average amount of inactive states"},
}};

// The order in which gauges go to a pusher or registry.
constexpr std::array<Gauge, kGaugeCount> kAddOrder{Gauge::kTransitionsCount,
                                                   Gauge::kQueueSize,
                                                   Gauge::kTxTick,
                                                   Gauge::kStepsAmount,
                                                   Gauge::kHandlersAmount,
                                                   Gauge::kStatesAdded,
                                                   Gauge::kStatesRemoved,
                                                   Gauge::kStatesTouched,
                                                   Gauge::kStatesAmount,
                                                   Gauge::kRelAmount,
                                                   Gauge::kRefStatesAmount,
                                                   Gauge::kStatesActiveAmount,
                                                   Gauge::kStatesInactiveAmount,
                                                   Gauge::kTxTime,
                                                   Gauge::kExceptionsCount};

constexpr std::array<Gauge, 10> kAverages{Gauge::kQueueSize,          Gauge::kTxTick,
                                          Gauge::kStatesAdded,        Gauge::kStatesRemoved,
                                          Gauge::kStatesTouched,      Gauge::kStepsAmount,
                                          Gauge::kHandlersAmount,     Gauge::kTxTime,
                                          Gauge::kStatesActiveAmount, Gauge::kStatesInactiveAmount};

size_t At(Gauge gauge) { return static_cast<size_t>(gauge); }

// Submachines the tracers leave out: tagged "rpc-..." or "relay", unless
// SM_RPC_DBG is set.
bool LeftOut(const machine::Api& child) {
  if (!helpers::EnvSetting("SM_RPC_DBG").empty()) return false;
  for (const std::string& tag : child.Tags()) {
    if (tag.starts_with("rpc-") || tag == "relay") return true;
  }
  return false;
}

// Counts the states a transition activated (or entered again) and
// deactivated, as GetTransitionStates lists them, and the distinct states
// its steps name.
// Also the states active before the transition (odd ticks before), and the
// sum of the ticks after (the machine's time), read in the same pass.
struct StateCounts {
  uint64_t added = 0;
  uint64_t removed = 0;
  uint64_t touched = 0;
  uint64_t active_before = 0;
  uint64_t sum_after = 0;
};
uint64_t TouchedStates(const machine::Transition& tx);

StateCounts CountStates(const machine::Transition& tx) {
  const machine::Time& before = tx.time_before;
  const machine::Time& after = tx.time_after;
  StateCounts counts;
  // Over the common positions first, where both lists have ticks. A tick
  // that moved means the state was removed (active before, not after) or
  // else added (it became active, or was entered again); most stay as they
  // were. Summed in locals: stores through `counts` could alias the ticks.
  size_t common = std::min(before.size(), after.size());
  uint64_t active_before = 0, sum_after = 0, added = 0, removed = 0;
  for (size_t i = 0; i < common; ++i) {
    uint64_t b = before[i];
    uint64_t a = after[i];
    active_before += b & 1;
    sum_after += a;
    if (b == a) continue;
    if ((b & 1) == 1 && (a & 1) == 0) {
      ++removed;
    } else {
      ++added;
    }
  }
  counts.active_before = active_before;
  counts.sum_after = sum_after;
  counts.added = added;
  counts.removed = removed;
  // Then the longer list's rest, where the other list reads as tick 0 (and
  // an empty list as no states at all).
  bool has_before = !before.empty();
  bool has_after = !after.empty();
  auto count = [&](uint64_t b, uint64_t a) {
    bool was = has_before && b % 2 == 1;
    bool is = has_after && a % 2 == 1;
    counts.active_before += b % 2;
    if (was && !is) {
      ++counts.removed;
    } else if (!was && is) {
      ++counts.added;
    } else if (has_before && b != a) {
      ++counts.added;
    }
  };
  for (size_t i = common; i < before.size(); ++i) count(before[i], 0);
  for (size_t i = common; i < after.size(); ++i) {
    count(0, after[i]);
    counts.sum_after += after[i];
  }
  if (!tx.steps.empty()) counts.touched = TouchedStates(tx);
  return counts;
}

// The distinct states a transition's steps name; kept out of CountStates,
// whose callers mostly have no steps.
[[gnu::noinline]] uint64_t TouchedStates(const machine::Transition& tx) {
  std::set<std::string> named;
  auto name = [&](const std::string& state, int index) {
    if (!state.empty())
      named.insert(state);
    else if (index >= 0)
      named.insert("#" + std::to_string(index));
  };
  for (const std::shared_ptr<machine::Step>& step : tx.steps) {
    if (!step) continue;
    name(step->from_state, step->from_state_idx);
    name(step->to_state, step->to_state_idx);
  }
  return named.size();
}

// The sets of submachines that ended: a closed set takes no more figures
// and is flushed no more, so its parent lets it go.
void DropClosed(std::vector<std::shared_ptr<Metrics>>& children) {
  std::erase_if(children, [](const std::shared_ptr<Metrics>& child) { return child->Closed(); });
}

base::Error PushError(int status) { return base::Errorf("prometheus push: status %d", status); }

// The exposition format the endpoint serves and pushes carry.
constexpr std::string_view kTextFormat = "text/plain; version=0.0.4; charset=utf-8";
// A gateway answers a push with a short text at most.
constexpr size_t kMaxPushReplyBytes = 64 << 10;

}  // namespace metrics_detail

std::string_view GaugeStem(Gauge gauge) {
  return metrics_detail::kGauges[metrics_detail::At(gauge)].stem;
}
std::string_view GaugeHelp(Gauge gauge) {
  return metrics_detail::kGauges[metrics_detail::At(gauge)].help;
}

std::string MetricName(Gauge gauge, std::string_view mach_id) {
  return std::string(kNamespace) + "_" + std::string(GaugeStem(gauge)) + NormalizeId(mach_id);
}

// ---- the tracer ----

PromTracer::PromTracer(std::shared_ptr<Metrics> m) : m_(std::move(m)) {
  id = "prom" + helpers::RandId(4);
}

void PromTracer::MachineDispose(std::string_view) { Close(*m_); }

void PromTracer::TransitionInit(const std::shared_ptr<machine::Transition>&) {
  tx_start_ = base::FastSteadyNow();
}

void PromTracer::TransitionEnd(const std::shared_ptr<machine::Transition>& tx) {
  if (!tx->is_accepted.load()) return;
  // A transition whose start is unknown (the tracer was bound while it
  // ran) counts as taking no time.
  std::chrono::steady_clock::time_point start = tx->started;
  if (start == std::chrono::steady_clock::time_point{}) start = tx_start_;
  std::chrono::nanoseconds took{0};
  if (start != std::chrono::steady_clock::time_point{}) took = base::FastSteadyNow() - start;
  m_->Accumulate(*tx, took, prev_time_);
}

void PromTracer::NewSubmachine(machine::Api& parent, machine::Api& child) {
  if (metrics_detail::LeftOut(child)) return;
  std::shared_ptr<Metrics> child_set = BindMach(child);
  std::shared_ptr<Pusher> pusher;
  std::shared_ptr<Registry> registry;
  {
    std::lock_guard lock(m_->mx_);
    pusher = m_->pusher_;
    registry = m_->registry_;
  }
  if (pusher) BindToPusher(*child_set, pusher);
  if (registry) {
    if (base::Error err = BindToRegistry(*child_set, registry)) (void)child.AddErr(err);
  }
  base::Result<std::string> bound =
      child.BindTracer(std::make_shared<PromInheritTracer>(child_set));
  if (!bound.ok()) {
    (void)child.AddErr(bound.error());
    return;
  }
  std::lock_guard lock(m_->mx_);
  metrics_detail::DropClosed(m_->children_);
  m_->children_.push_back(std::move(child_set));
}

// ---- the set ----

Metrics::~Metrics() = default;

void Metrics::Accumulate(const machine::Transition& tx, std::chrono::nanoseconds took,
                         uint64_t& prev_time) {
  using metrics_detail::At;
  metrics_detail::StateCounts counts = metrics_detail::CountStates(tx);
  uint64_t time_growth = counts.sum_after - prev_time;
  prev_time = counts.sum_after;
  uint64_t steps = tx.steps.size();
  uint64_t handlers = 0;
  for (const auto& step : tx.steps) {
    if (step && step->type == machine::StepType::kHandler) ++handlers;
  }
  uint64_t active = counts.active_before;
  uint64_t inactive = tx.time_before.size() - active;
  machine::MutationType type = tx.mutation ? tx.mutation->type : machine::MutationType::kEval;
  bool exception =
      exception_index_ >= 0 && std::find(tx.target_indexes.begin(), tx.target_indexes.end(),
                                         exception_index_) != tx.target_indexes.end();
  // At the transition's end; a transition made outside a machine carries its own.
  uint16_t queue = tx.mach_api != nullptr ? tx.mach_api->QueueLen() : tx.queue_len;

  if (closed_.load(std::memory_order_relaxed)) return;
  // Odd while the totals change (the fence keeps their stores after it).
  uint64_t sequence = written_.load(std::memory_order_relaxed);
  written_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  averages_[At(Gauge::kQueueSize)].Add(queue);
  averages_[At(Gauge::kStepsAmount)].Add(steps);
  averages_[At(Gauge::kTxTime)].Add(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  averages_[At(Gauge::kHandlersAmount)].Add(handlers);
  if (type == machine::MutationType::kAdd || type == machine::MutationType::kSet) {
    averages_[At(Gauge::kStatesAdded)].Add(counts.added);
  }
  if (type == machine::MutationType::kRemove || type == machine::MutationType::kSet) {
    averages_[At(Gauge::kStatesRemoved)].Add(counts.removed);
  }
  averages_[At(Gauge::kStatesTouched)].Add(counts.touched);
  averages_[At(Gauge::kTxTick)].Add(time_growth);
  averages_[At(Gauge::kStatesActiveAmount)].Add(active);
  averages_[At(Gauge::kStatesInactiveAmount)].Add(inactive);
  if (exception) exceptions_count_.Add(1);
  transitions_count_.Add(1);
  written_.store(sequence + 2, std::memory_order_release);
}

Metrics::Reading Metrics::ReadTotals() const {
  Reading reading;
  while (true) {
    uint64_t before = written_.load(std::memory_order_acquire);
    if (before % 2 == 0) {
      for (size_t i = 0; i < kGaugeCount; ++i) {
        reading.sums[i] = averages_[i].sum.Read();
        reading.counts[i] = averages_[i].count.Read();
      }
      reading.exceptions = exceptions_count_.Read();
      reading.transitions = transitions_count_.Read();
      // The totals' loads stay before the second look at the sequence.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (written_.load(std::memory_order_relaxed) == before) return reading;
    }
    // The tracer is amid one transition's figures.
    std::this_thread::yield();
  }
}

double Metrics::Value(Gauge gauge) const { return gauges_[metrics_detail::At(gauge)]->Value(); }

bool Metrics::Closed() const {
  std::lock_guard lock(mx_);
  return closed_;
}

std::vector<std::shared_ptr<Metrics>> Metrics::Children() const {
  std::lock_guard lock(mx_);
  return children_;
}

std::vector<::prometheus::MetricFamily> Metrics::Collect() const { return own_->Collect(); }

std::shared_ptr<Metrics> BindMach(machine::Api& mach) {
  using metrics_detail::At;
  std::shared_ptr<Metrics> m(new Metrics());
  m->mach_id_ = mach.Id();
  m->own_ = std::make_shared<::prometheus::Registry>();
  for (size_t i = 0; i < kGaugeCount; ++i) {
    auto gauge = static_cast<Gauge>(i);
    auto& family = ::prometheus::BuildGauge()
                       .Name(MetricName(gauge, m->mach_id_))
                       .Help(std::string(GaugeHelp(gauge)))
                       .Register(*m->own_);
    m->gauges_[i] = &family.Add({});
  }
  mach.Log("[bind] prometheus metrics", {});
  m->exception_index_ = mach.Index1("Exception");

  // The schema: states, relation lists set (even if empty) and their lengths.
  machine::Schema schema = mach.Schema();
  uint64_t relations = 0;
  uint64_t referenced = 0;
  for (const auto& [name, state] : schema) {
    for (const std::optional<machine::S>* list :
         {&state.require, &state.add, &state.remove, &state.after}) {
      if (!*list) continue;
      relations += 1;
      referenced += (*list)->size();
    }
  }
  m->gauges_[At(Gauge::kStatesAmount)]->Set(static_cast<double>(mach.StateNames().size()));
  m->gauges_[At(Gauge::kRelAmount)]->Set(static_cast<double>(relations));
  m->gauges_[At(Gauge::kRefStatesAmount)]->Set(static_cast<double>(referenced));

  auto tracer = std::make_shared<PromTracer>(m);
  m->tracer_ = tracer;
  (void)mach.BindTracer(std::move(tracer));
  return m;
}

void BindToPusher(Metrics& m, const std::shared_ptr<Pusher>& pusher) {
  {
    std::lock_guard lock(m.mx_);
    m.pusher_ = pusher;
  }
  pusher->Add(m.shared_from_this());
}

base::Error BindToRegistry(Metrics& m, const std::shared_ptr<Registry>& registry) {
  {
    std::lock_guard lock(m.mx_);
    m.registry_ = registry;
  }
  return registry->Add(m.shared_from_this());
}

void SetPusher(Metrics& m, std::shared_ptr<Pusher> pusher) {
  std::lock_guard lock(m.mx_);
  m.pusher_ = std::move(pusher);
}

void SetRegistry(Metrics& m, std::shared_ptr<Registry> registry) {
  std::lock_guard lock(m.mx_);
  m.registry_ = std::move(registry);
}

void Sync(Metrics& m) {
  using metrics_detail::At;
  std::lock_guard lock(m.mx_);
  if (m.closed_.load()) return;
  // The interval's figures: what the totals grew by since the last Sync.
  Metrics::Reading now = m.ReadTotals();
  const Metrics::Reading& last = m.synced_;
  for (Gauge gauge : metrics_detail::kAverages) {
    size_t i = At(gauge);
    uint64_t count = now.counts[i] - last.counts[i];
    uint64_t sum = now.sums[i] - last.sums[i];
    m.gauges_[i]->Set(count == 0 ? 0.0 : static_cast<double>(sum / count));
  }
  m.gauges_[At(Gauge::kExceptionsCount)]->Set(
      static_cast<double>(now.exceptions - last.exceptions));
  m.gauges_[At(Gauge::kTransitionsCount)]->Set(
      static_cast<double>(now.transitions - last.transitions));
  m.synced_ = now;
  metrics_detail::DropClosed(m.children_);
  for (const std::shared_ptr<Metrics>& child : m.children_) Sync(*child);
}

// What a Collection holds; a set keeps it weakly, to leave it on close.
struct CollectionState : public ::prometheus::Collectable {
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Metrics>> sets;  // guarded by mu
  std::set<std::string> names;                 // guarded by mu

  std::vector<::prometheus::MetricFamily> Collect() const override {
    std::vector<std::shared_ptr<Metrics>> copy;
    {
      std::lock_guard lock(mu);
      copy = sets;
    }
    std::vector<::prometheus::MetricFamily> out;
    for (const std::shared_ptr<Metrics>& m : copy) {
      std::vector<::prometheus::MetricFamily> families = m->Collect();
      out.insert(out.end(), std::make_move_iterator(families.begin()),
                 std::make_move_iterator(families.end()));
    }
    return out;
  }

  // Takes `m` and its names out; its reference goes to `removed`, for the
  // caller to drop after its locks. The caller holds m.mx_.
  void Remove(const Metrics& m, std::vector<std::shared_ptr<Metrics>>& removed) {
    std::lock_guard lock(mu);
    auto found = std::find_if(sets.begin(), sets.end(),
                              [&](const std::shared_ptr<Metrics>& set) { return set.get() == &m; });
    if (found == sets.end()) return;
    removed.push_back(std::move(*found));
    sets.erase(found);
    for (size_t i = 0; i < kGaugeCount; ++i) {
      names.erase(MetricName(static_cast<Gauge>(i), m.MachId()));
    }
  }
};

void Close(Metrics& m) {
  // Released after the lock, as they may hold the last references to sets
  // (this one too) and to collections.
  std::shared_ptr<Pusher> pusher;
  std::shared_ptr<Registry> registry;
  std::vector<std::shared_ptr<CollectionState>> collections;
  std::vector<std::shared_ptr<Metrics>> removed;
  std::lock_guard lock(m.mx_);
  if (m.closed_.load()) return;
  m.closed_.store(true);
  for (::prometheus::Gauge* gauge : m.gauges_) gauge->Set(0);
  // A closed set is neither served nor pushed, and its names are free for
  // a new machine with the same id.
  for (const std::weak_ptr<CollectionState>& held : m.held_by_) {
    if (std::shared_ptr<CollectionState> collection = held.lock()) {
      collection->Remove(m, removed);
      collections.push_back(std::move(collection));
    }
  }
  m.held_by_.clear();
  // The set held them only to bind submachines, which a closed set no
  // longer gets.
  pusher = std::move(m.pusher_);
  registry = std::move(m.registry_);
}

// ---- collections and pushing ----

Collection::Collection() : state_(std::make_shared<CollectionState>()) {}
Collection::~Collection() = default;

base::Error Collection::Add(const std::shared_ptr<Metrics>& m) {
  // Under the set's lock, so that it cannot close between joining and
  // noting where it joined.
  std::lock_guard set_lock(m->mx_);
  if (m->closed_.load()) return {};
  std::lock_guard lock(state_->mu);
  for (size_t i = 0; i < kGaugeCount; ++i) {
    std::string name = MetricName(static_cast<Gauge>(i), m->MachId());
    if (state_->names.count(name)) {
      return base::Errorf("prometheus: metric %s registered twice (machine %q)", name, m->MachId());
    }
  }
  for (Gauge gauge : metrics_detail::kAddOrder) {
    state_->names.insert(MetricName(gauge, m->MachId()));
  }
  state_->sets.push_back(m);
  m->held_by_.push_back(state_);
  return {};
}

std::string Collection::Text() const {
  return ::prometheus::TextSerializer().Serialize(state_->Collect());
}

base::Result<std::shared_ptr<Pusher>> Pusher::New(std::string_view url, std::string job) {
  std::string full(url);
  if (!full.starts_with("http://") && !full.starts_with("https://")) full = "http://" + full;
  size_t authority = full.find("//") + 2;
  size_t path = full.find('/', authority);
  std::string_view whole =
      std::string_view(full).substr(authority, path == std::string::npos ? path : path - authority);
  // User information ("user:password@") may come before the host: its colon
  // is no port's, and an error never shows it.
  size_t at = whole.rfind('@');
  std::string_view user_info = at == std::string_view::npos ? "" : whole.substr(0, at + 1);
  std::string_view host_port = whole.substr(user_info.size());
  size_t colon = host_port.rfind(':');
  bool bracketed = host_port.find(']') != std::string_view::npos;
  if (host_port.empty() || (bracketed && colon < host_port.find(']'))) colon = std::string::npos;
  std::string host =
      full.substr(0, authority) + std::string(user_info) + std::string(host_port.substr(0, colon));
  std::string port = colon == std::string::npos ? (full.starts_with("https") ? "443" : "80")
                                                : std::string(host_port.substr(colon + 1));
  if (host_port.empty() || port.empty() ||
      port.find_first_not_of("0123456789") != std::string::npos || job.empty()) {
    return base::Errorf("prometheus: bad push gateway %q",
                        full.substr(0, authority) + std::string(host_port));
  }
  std::shared_ptr<Pusher> pusher(new Pusher());
  pusher->push_url_ = host + ":" + port + "/metrics/job/" + job;
  return pusher;
}

Pusher::~Pusher() = default;

void Pusher::Add(const std::shared_ptr<Metrics>& m) {
  base::Error err = collection_.Add(m);
  std::lock_guard lock(mu_);
  if (err && !first_err_) first_err_ = err;
}

base::Error Pusher::Push(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (first_err_) return first_err_;
  }
  base::http::OutboundOptions options;
  options.connect_timeout = kPushTimeout;
  options.total_timeout = kPushTimeout;
  options.max_reply_bytes = metrics_detail::kMaxPushReplyBytes;
  base::Result<std::string> pushed =
      base::http::Fetch(ctx,
                        {.method = "PUT",
                         .url = push_url_,
                         .headers = {{"Content-Type", std::string(metrics_detail::kTextFormat)}},
                         .body = collection_.Text()},
                        options);
  if (pushed.ok()) return {};
  if (const base::http::StatusError* status = base::As<base::http::StatusError>(pushed.error())) {
    return metrics_detail::PushError(status->status);
  }
  return base::Errorf("prometheus push: %w", pushed.error());
}

// ---- the environment and the endpoint ----

namespace metrics_detail {

// The process's endpoint of SM_PROM_METRICS_ADDR: made by the first binding
// that asks for it, for every later one to register in.
struct Endpoint {
  std::mutex mu;
  std::string addr;                            // guarded by mu
  std::shared_ptr<Registry> registry;          // guarded by mu
  std::unique_ptr<base::http::Server> server;  // guarded by mu
};

Endpoint& ProcessEndpoint() {
  static Endpoint* endpoint = new Endpoint();
  return *endpoint;
}

base::Result<std::shared_ptr<Registry>> EndpointRegistry(const std::string& addr) {
  Endpoint& endpoint = ProcessEndpoint();
  std::lock_guard lock(endpoint.mu);
  if (endpoint.registry) {
    if (endpoint.addr != addr) {
      return base::Errorf("prometheus: metrics served on %s already, not on %s", endpoint.addr,
                          addr);
    }
    return endpoint.registry;
  }
  auto [host, port] = TRY(base::http::SplitHostPort(addr));
  auto registry = std::make_shared<Registry>();
  base::http::ServerOptions options;
  options.host = host;
  options.port = port;
  endpoint.server = TRY(ServeMetrics(registry, options));
  endpoint.addr = addr;
  endpoint.registry = registry;
  return registry;
}

}  // namespace metrics_detail

std::shared_ptr<Metrics> MachMetricsEnv(const std::shared_ptr<machine::Api>& mach) {
  if (!mach->ParentId().empty()) return nullptr;
  std::string url = helpers::EnvSetting("SM_PROM_PUSH_URL");
  std::string addr = helpers::EnvSetting(kEnvMetricsAddr);
  std::string service = helpers::EnvSetting("SM_SERVICE");
  if ((url.empty() && addr.empty()) || service.empty()) return nullptr;
  std::shared_ptr<Pusher> pusher;
  if (!url.empty()) {
    base::Result<std::shared_ptr<Pusher>> made = Pusher::New(url, NormalizeId(service));
    if (!made.ok()) {
      (void)mach->AddErr(made.error());
      return nullptr;
    }
    pusher = *made;
  }
  std::shared_ptr<Metrics> m = BindMach(*mach);
  if (pusher) BindToPusher(*m, pusher);
  if (!addr.empty()) {
    base::Result<std::shared_ptr<Registry>> registry = metrics_detail::EndpointRegistry(addr);
    base::Error err = registry.ok() ? BindToRegistry(*m, *registry) : registry.error();
    if (err) (void)mach->AddErr(err);
  }
  std::weak_ptr<machine::Api> weak = mach;
  base::Context ctx = mach->Context();
  base::Go("prom-push", [m, pusher, weak, ctx] {
    while (base::SleepFor(ctx, kPushInterval).ok()) {
      Sync(*m);
      if (!pusher) continue;
      if (base::Error err = pusher->Push(ctx)) {
        if (std::shared_ptr<machine::Api> held = weak.lock()) (void)held->AddErr(err);
      }
    }
  });
  return m;
}

base::Result<std::unique_ptr<base::http::Server>> ServeMetrics(
    std::shared_ptr<Registry> registry, const base::http::ServerOptions& options,
    std::vector<std::string> allowed_hosts) {
  // The address it listens on answers too, when it names one: a scrape from
  // another machine names it (a wildcard address names none).
  if (!options.host.empty() && options.host != "0.0.0.0" && options.host != "::") {
    allowed_hosts.push_back(options.host);
  }
  auto handler = [registry, allowed_hosts](base::http::Request& request,
                                           base::http::Responder responder) {
    if (!base::http::HostAllowed(request.headers.Get("Host").value_or(""), allowed_hosts)) {
      responder.Send(base::http::Response::Text(403, "forbidden\n"));
      return;
    }
    if (request.method != "GET" ||
        request.target.substr(0, request.target.find('?')) != "/metrics") {
      responder.Send(base::http::Response::Text(404, "not found\n"));
      return;
    }
    base::http::Response response;
    response.status = 200;
    response.headers.Set("Content-Type", std::string(metrics_detail::kTextFormat));
    response.body = registry->Text();
    responder.Send(std::move(response));
  };
  base::http::Server server = TRY(base::http::Server::Start(handler, options));
  return std::make_unique<base::http::Server>(std::move(server));
}

}  // namespace morvex::telemetry::prometheus
