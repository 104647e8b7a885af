#pragma once
// Prometheus gauges of machines: 15 per machine, three that describe its
// schema, two counts and ten averages over the transitions of the last flush
// interval, named "sm_" + stem + NormalizeId(machine id), without labels. A
// tracer accumulates the figures at each accepted transition; Sync turns
// them into gauge values and starts a new interval, for the machine and the
// submachines whose sets hang under it.
//
//   std::shared_ptr<Metrics> m = BindMach(*mach);
//   auto registry = std::make_shared<Registry>();
//   TRY(BindToRegistry(*m, registry));
//   auto server = TRY(ServeMetrics(registry, {}));  // GET /metrics on 127.0.0.1
//   Sync(*m);                                      // publish the interval
//
// MachMetricsEnv binds a top-level machine from SM_SERVICE and
// SM_PROM_PUSH_URL, pushing every kPushInterval (PUT, the job's whole
// group), and from SM_PROM_METRICS_ADDR, serving the process's machines at
// "/metrics" on that address for Prometheus to scrape.
//
// Lock order: a set's mx_, then its children's (Sync goes down the tree);
// a set's mx_, then a Collection's lock (a set joins and leaves collections
// under its own mx_). A Collection's lock is a leaf. The tracer accumulates without a lock: it
// alone writes the running totals, and Sync reads them whole (a sequence
// count tells it when to read again) and reports their growth.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/tracer.h"

namespace prometheus {
class Gauge;
class Registry;
struct MetricFamily;
}  // namespace prometheus

namespace base::http {
class Server;
struct ServerOptions;
}  // namespace base::http

namespace morvex::telemetry::prometheus {

inline constexpr std::string_view kNamespace = "sm";
// "host:port" of the process's metrics endpoint (loopback unless told).
inline constexpr std::string_view kEnvMetricsAddr = "SM_PROM_METRICS_ADDR";
// Between two flushes and pushes of MachMetricsEnv.
inline constexpr std::chrono::seconds kPushInterval{15};
// One push may take this long.
inline constexpr std::chrono::seconds kPushTimeout{10};

// The gauges in creation order.
enum class Gauge {
  kStatesAmount,
  kRelAmount,
  kRefStatesAmount,
  kQueueSize,
  kTxTick,
  kExceptionsCount,
  kTransitionsCount,
  kStatesAdded,
  kStatesRemoved,
  kStatesTouched,
  kStepsAmount,
  kHandlersAmount,
  kTxTime,
  kStatesActiveAmount,
  kStatesInactiveAmount,
};
inline constexpr size_t kGaugeCount = 15;

// The name stem ("transitions_") and help text of a gauge.
std::string_view GaugeStem(Gauge gauge);
std::string_view GaugeHelp(Gauge gauge);
// "sm_" + stem + NormalizeId(machine id).
std::string MetricName(Gauge gauge, std::string_view mach_id);

class Collection;
struct CollectionState;  // a Collection's sets and names
class Pusher;
using Registry = Collection;

class Metrics;

// The tracer of a machine's set; "prom" and 4 hex digits.
class PromTracer final : public machine::TracerNoOp {
 public:
  explicit PromTracer(std::shared_ptr<Metrics> m);

  // The transition's start comes with it (Transition::started): no phase
  // calls.
  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false, .started = true};
  }
  void MachineDispose(std::string_view mach_id) override;
  void NewSubmachine(machine::Api& parent, machine::Api& child) override;
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override;
  // Only for machines that make every call and leave Transition::started
  // unset.
  void TransitionInit(const std::shared_ptr<machine::Transition>& tx) override;

  const std::shared_ptr<Metrics>& Set() const { return m_; }

 private:
  std::shared_ptr<Metrics> m_;
  // Written and read only by the machine's queue thread; the default time
  // point until a TransitionInit.
  std::chrono::steady_clock::time_point tx_start_;
  uint64_t prev_time_ = 0;
};

// Marks a submachine whose metrics hang under its parent's: "prominherit".
class PromInheritTracer final : public machine::TracerNoOp {
 public:
  explicit PromInheritTracer(std::shared_ptr<Metrics> m) : m_(std::move(m)) { id = "prominherit"; }
  machine::TracerUses Uses() const override {
    return {.queue = false, .phases = false, .lists = false};
  }

 private:
  std::shared_ptr<Metrics> m_;
};

// One machine's gauges and the figures of the current interval. The
// machine's tracer holds the set; the set only points back at the tracer, so
// both go once the machine drops its tracers and no caller keeps the set.
// The collections that serve or push the set hold it until it closes: then
// it leaves every one of them, and its names are free for another set.
class Metrics : public std::enable_shared_from_this<Metrics> {
 public:
  ~Metrics();

  const std::string& MachId() const { return mach_id_; }
  // The gauge's current value.
  double Value(Gauge gauge) const;
  bool Closed() const;
  // Empty once the machine let its tracer go.
  std::shared_ptr<PromTracer> Tracer() const { return tracer_.lock(); }
  std::vector<std::shared_ptr<Metrics>> Children() const;
  // The families of the 15 gauges.
  std::vector<::prometheus::MetricFamily> Collect() const;

 private:
  friend class PromTracer;
  friend class Collection;
  friend struct CollectionState;
  friend std::shared_ptr<Metrics> BindMach(machine::Api& mach);
  friend void BindToPusher(Metrics& m, const std::shared_ptr<Pusher>& pusher);
  friend base::Error BindToRegistry(Metrics& m, const std::shared_ptr<Registry>& registry);
  friend void SetPusher(Metrics& m, std::shared_ptr<Pusher> pusher);
  friend void SetRegistry(Metrics& m, std::shared_ptr<Registry> registry);
  friend void Sync(Metrics& m);
  friend void Close(Metrics& m);
  friend std::shared_ptr<Metrics> MachMetricsEnv(const std::shared_ptr<machine::Api>& mach);

  Metrics() = default;
  // `prev_time`: the machine's time after the transition before (the tick
  // gauge counts the growth), set to this one's.
  void Accumulate(const machine::Transition& tx, std::chrono::nanoseconds took,
                  uint64_t& prev_time);

  // A running total, written by the tracer alone (a load and a store, no
  // read-modify-write), read by Sync.
  struct Total {
    std::atomic<uint64_t> value{0};
    void Add(uint64_t amount) {
      value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }
    uint64_t Read() const { return value.load(std::memory_order_relaxed); }
  };
  // One average: the sum and count of every transition so far.
  struct Average {
    Total sum, count;
    void Add(uint64_t value) {
      sum.Add(value);
      count.Add(1);
    }
  };
  // The totals as Sync read them last: its figures are the growth since.
  struct Reading {
    std::array<uint64_t, kGaugeCount> sums{}, counts{};
    uint64_t exceptions = 0, transitions = 0;
  };
  // The totals read whole, again while the tracer writes them.
  Reading ReadTotals() const;

  std::string mach_id_;
  int exception_index_ = -1;  // of "Exception" in the state list
  std::weak_ptr<PromTracer> tracer_;
  // The gauges' own registry (they live in it); what a Collection collects.
  std::shared_ptr<::prometheus::Registry> own_;
  std::array<::prometheus::Gauge*, kGaugeCount> gauges_{};  // owned by own_

  mutable std::mutex mx_;
  std::atomic<bool> closed_{false};  // set under mx_; read without it by the tracer
  // Written by the thread running the machine's transition (one at a time),
  // the sequence odd while the totals change.
  std::atomic<uint64_t> written_{0};
  std::array<Average, kGaugeCount> averages_{};  // by Gauge
  Total exceptions_count_, transitions_count_;
  Reading synced_;                                  // guarded by mx_
  std::shared_ptr<Pusher> pusher_;                  // guarded by mx_
  std::shared_ptr<Registry> registry_;              // guarded by mx_
  std::vector<std::shared_ptr<Metrics>> children_;  // guarded by mx_
  // The collections holding the set, which Close takes it out of.
  std::vector<std::weak_ptr<CollectionState>> held_by_;  // guarded by mx_
};

// Gauge sets collected together: what a registry serves and a pusher
// sends. Each metric name may be added once; a set that closes leaves the
// collection, and its names may be added again.
class Collection {
 public:
  Collection();
  ~Collection();
  // Fails, adding nothing, when one of the set's names is there already
  // (a second machine with the same normalised id). A closed set is not
  // added: there is nothing of it left to collect.
  base::Error Add(const std::shared_ptr<Metrics>& m);
  // The text exposition format (version 0.0.4) of every set.
  std::string Text() const;

 private:
  // Shared with the sets it holds, which keep it weakly to leave it.
  std::shared_ptr<CollectionState> state_;
};

// A push gateway client for one job: PUT replaces the job's group.
class Pusher {
 public:
  // `url` is "http(s)://host[:port]" (a URL without a scheme gets "http://").
  static base::Result<std::shared_ptr<Pusher>> New(std::string_view url, std::string job);
  ~Pusher();
  // Adds the set; the first error is kept and reported by the next Push.
  void Add(const std::shared_ptr<Metrics>& m);
  // PUTs every set added, in the text format. A gateway that does not
  // answer ends the push with an error after kPushTimeout, or once `ctx`
  // ends.
  base::Error Push(const base::Context& ctx = base::Background());

 private:
  Pusher() = default;
  std::mutex mu_;
  base::Error first_err_;  // guarded by mu_
  Collection collection_;
  std::string push_url_;  // "<scheme>://host:port/metrics/job/<job>"
};

// Creates the gauges of `mach`, fills the schema gauges and binds a
// PromTracer.
std::shared_ptr<Metrics> BindMach(machine::Api& mach);
void BindToPusher(Metrics& m, const std::shared_ptr<Pusher>& pusher);
// Registers the set; an error when its names are taken in the registry.
base::Error BindToRegistry(Metrics& m, const std::shared_ptr<Registry>& registry);
void SetPusher(Metrics& m, std::shared_ptr<Pusher> pusher);
void SetRegistry(Metrics& m, std::shared_ptr<Registry> registry);
// Publishes the interval's figures and starts a new one, then the
// children's. Nothing once closed.
void Sync(Metrics& m);
// Sets all 15 gauges to 0; the set takes no more figures and leaves every
// collection (registry or pusher) that holds it.
void Close(Metrics& m);

// For a top-level machine with SM_SERVICE and SM_PROM_PUSH_URL or
// SM_PROM_METRICS_ADDR set: the set, flushed every kPushInterval until the
// machine's context ends, pushed (job NormalizeId(SM_SERVICE)) and served;
// a failed push or registration becomes an error of the machine. None
// otherwise.
std::shared_ptr<Metrics> MachMetricsEnv(const std::shared_ptr<machine::Api>& mach);

// Serves GET /metrics with the registry's text on `options` (loopback
// unless told otherwise; requests must name a loopback host, the host
// `options` names or one of `allowed_hosts`).
base::Result<std::unique_ptr<base::http::Server>> ServeMetrics(
    std::shared_ptr<Registry> registry, const base::http::ServerOptions& options,
    std::vector<std::string> allowed_hosts = {});

}  // namespace morvex::telemetry::prometheus
