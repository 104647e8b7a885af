#include "morvex/pkg/telemetry/prometheus/metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/testing/fake_server.h"
#include "base/text/base64.h"
#include "base/timex/fast_clock.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::telemetry::prometheus {
namespace metrics_test {

using machine::S;
using namespace std::chrono_literals;

std::shared_ptr<machine::Machine> NewMach(const std::string& id,
                                          std::shared_ptr<machine::Api> parent = nullptr,
                                          std::vector<std::string> tags = {}) {
  machine::Schema schema{{"Exception", {.multi = true}},
                         {"A", {.require = S{}, .add = S{"B"}}},
                         {"B", {.remove = S{"C"}}},
                         {"C", {}}};
  machine::Opts opts;
  opts.tags = std::move(tags);
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema,
                                          {"Exception", "A", "B", "C"}, &opts, {}, parent));
}

// A transition made by hand: `before` and `after` ticks, queue length and type.
std::shared_ptr<machine::Transition> Tx(machine::MutationType type, machine::Time before,
                                        machine::Time after, uint16_t queue, bool accepted = true) {
  auto tx = std::make_shared<machine::Transition>();
  tx->mutation = std::make_shared<machine::Mutation>(type, std::vector<int>{1});
  tx->time_before = std::move(before);
  tx->time_after = std::move(after);
  tx->queue_len = queue;
  tx->is_accepted = accepted;
  return tx;
}

TEST(Prometheus, NamesAndSchemaGauges) {
  EXPECT_EQ(MetricName(Gauge::kTransitionsCount, "My Mach-1.x"), "sm_transitions_my_mach_1_x");
  EXPECT_EQ(MetricName(Gauge::kTxTime, "a--b"), "sm_tx_time_a_b");
  EXPECT_EQ(GaugeHelp(Gauge::kTxTime), "Average transition human time taken (μs)");
  auto mach = NewMach("schema");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  EXPECT_EQ(m->Value(Gauge::kStatesAmount), 4);
  // A: require (empty) and add; B: remove.
  EXPECT_EQ(m->Value(Gauge::kRelAmount), 3);
  EXPECT_EQ(m->Value(Gauge::kRefStatesAmount), 2);
  EXPECT_TRUE(m->Tracer()->TracerId().starts_with("prom"));
  mach->Dispose();
}

TEST(Prometheus, AveragesAndCountsOfAnInterval) {
  auto mach = NewMach("avg");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  PromTracer& tracer = *m->Tracer();
  // An interval with no transitions publishes zeros.
  Sync(*m);
  for (size_t i = 3; i < kGaugeCount; ++i) EXPECT_EQ(m->Value(static_cast<Gauge>(i)), 0) << i;

  // Queue lengths 1, 2, 4: 7 / 3 rounds down to 2.
  struct Step {
    machine::MutationType type;
    machine::Time before, after;
    uint16_t queue;
    bool accepted;
  };
  for (const Step& step : std::initializer_list<Step>{
           {machine::MutationType::kAdd, {0, 0, 0, 0}, {0, 1, 1, 0}, 1, true},     // +A +B
           {machine::MutationType::kRemove, {0, 1, 1, 0}, {0, 2, 1, 0}, 2, true},  // -A
           {machine::MutationType::kEval, {0, 2, 1, 0}, {0, 2, 1, 0}, 4, true},
           {machine::MutationType::kAdd, {0, 2, 1, 0}, {0, 3, 1, 0}, 60, false},  // canceled
       }) {
    auto tx = Tx(step.type, step.before, step.after, step.queue, step.accepted);
    tracer.TransitionInit(tx);
    tracer.TransitionEnd(tx);
  }
  Sync(*m);
  EXPECT_EQ(m->Value(Gauge::kTransitionsCount), 3);
  EXPECT_EQ(m->Value(Gauge::kQueueSize), 2);
  // Added: only the add counts (2); removed: only the remove (1).
  EXPECT_EQ(m->Value(Gauge::kStatesAdded), 2);
  EXPECT_EQ(m->Value(Gauge::kStatesRemoved), 1);
  // Time growth: 2 (from 0), 1, 0: 1.
  EXPECT_EQ(m->Value(Gauge::kTxTick), 1);
  // Active before: 0, 2, 1 of 4 states.
  EXPECT_EQ(m->Value(Gauge::kStatesActiveAmount), 1);
  EXPECT_EQ(m->Value(Gauge::kStatesInactiveAmount), 3);
  EXPECT_EQ(m->Value(Gauge::kExceptionsCount), 0);
  // The next interval starts from nothing.
  Sync(*m);
  EXPECT_EQ(m->Value(Gauge::kTransitionsCount), 0);
  EXPECT_EQ(m->Value(Gauge::kQueueSize), 0);
  mach->Dispose();
}

// Added, removed, active and inactive states of a set transition whose
// ticks before and after differ in length (a position past the end of one
// list reads as tick 0 there), and the machine's time after it (the first
// transition's tick growth).
TEST(Prometheus, StateCountsOverTicksOfEitherLength) {
  struct Case {
    const char* name;
    machine::Time before, after;
    double added, removed, active, inactive, tick;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"same length", {1, 0, 0, 2}, {1, 1, 0, 3}, 2, 0, 1, 3, 5},
           {"entered again, active and not", {1, 3, 2}, {3, 3, 4}, 2, 0, 2, 1, 10},
           {"removed", {1, 3, 0}, {2, 3, 0}, 0, 1, 2, 1, 5},
           {"after longer", {1, 1}, {2, 1, 1}, 1, 1, 2, 0, 4},
           {"before longer", {1, 3, 5}, {1}, 0, 2, 3, 0, 1},
           {"nothing before", {}, {1, 0}, 1, 0, 0, 0, 1},
           {"nothing after", {2, 4}, {}, 2, 0, 0, 2, 0},
       }) {
    SCOPED_TRACE(c.name);
    auto mach = NewMach(std::string("counts_") + std::to_string(c.before.size()) + "_" +
                        std::to_string(c.after.size()));
    std::shared_ptr<Metrics> m = BindMach(*mach);
    m->Tracer()->TransitionEnd(Tx(machine::MutationType::kSet, c.before, c.after, 0));
    Sync(*m);
    EXPECT_EQ(m->Value(Gauge::kStatesAdded), c.added);
    EXPECT_EQ(m->Value(Gauge::kStatesRemoved), c.removed);
    EXPECT_EQ(m->Value(Gauge::kStatesActiveAmount), c.active);
    EXPECT_EQ(m->Value(Gauge::kStatesInactiveAmount), c.inactive);
    EXPECT_EQ(m->Value(Gauge::kTxTick), c.tick);
    mach->Dispose();
  }
}

// A transition's time runs from the start it carries, else from the
// tracer's TransitionInit (a machine that makes every call), else it is 0.
TEST(Prometheus, TransitionTimeFromTheStartItCarries) {
  using std::chrono::steady_clock;
  constexpr double kMinuteUs = 60e6;
  struct Case {
    const char* name;
    bool carries_start;
    bool init;
  };
  for (const Case& c :
       {Case{"carried", true, false}, Case{"init", false, true}, Case{"none", false, false}}) {
    SCOPED_TRACE(c.name);
    auto mach = NewMach(std::string("time_") + c.name);
    std::shared_ptr<Metrics> m = BindMach(*mach);
    PromTracer& tracer = *m->Tracer();
    EXPECT_TRUE(tracer.Uses().started);
    EXPECT_FALSE(tracer.Uses().phases);
    auto tx = Tx(machine::MutationType::kAdd, {0, 0, 0, 0}, {0, 1, 0, 0}, 0);
    // The engine's start comes from the fast clock; the figure is right to
    // the microsecond (20 ms, plus what this test spent up to the end).
    steady_clock::time_point begin = steady_clock::now();
    if (c.carries_start) tx->started = base::FastSteadyNow() - std::chrono::milliseconds(20);
    if (c.init) tracer.TransitionInit(tx);
    tracer.TransitionEnd(tx);
    auto spent_us =
        std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - begin).count();
    Sync(*m);
    double took = m->Value(Gauge::kTxTime);
    if (c.carries_start) {
      EXPECT_GE(took, 20000);
      EXPECT_LE(took, 20000 + spent_us + 1);
    }
    if (c.init) {
      EXPECT_LE(took, spent_us + 1);
    }
    if (!c.carries_start && !c.init) {
      EXPECT_EQ(took, 0);
    }
    // Never from the clock's epoch.
    EXPECT_LT(took, kMinuteUs);
    mach->Dispose();
  }
}

TEST(Prometheus, RealTransitionsAndExceptions) {
  auto mach = NewMach("real");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  mach->Add1("A");  // also adds B
  mach->AddErr(base::Error::New("boom"));
  mach->Add1("C");  // canceled? C is removed by B only when B is added
  Sync(*m);
  EXPECT_GE(m->Value(Gauge::kTransitionsCount), 2);
  EXPECT_EQ(m->Value(Gauge::kExceptionsCount), 1);
  EXPECT_GE(m->Value(Gauge::kStatesActiveAmount), 0);
  // The machine's disposal closes the set: all gauges 0, no more figures.
  mach->Dispose();
  mach->WhenDisposed().Wait();
  EXPECT_TRUE(m->Closed());
  EXPECT_EQ(m->Value(Gauge::kStatesAmount), 0);
  Sync(*m);
  EXPECT_EQ(m->Value(Gauge::kTransitionsCount), 0);
}

// Intervals published while transitions run lose none of them and mix no
// two transitions' figures: the counts of all intervals add up to the
// transitions made, and every average stays within what one could give.
TEST(Prometheus, IntervalsSyncedWhileTransitionsRunLoseNone) {
  auto mach = NewMach("busy");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  Sync(*m);
  constexpr int kToggles = 2000;
  std::atomic<bool> done{false};
  double counted = 0;
  std::thread syncer([&] {
    while (!done.load()) {
      Sync(*m);
      counted += m->Value(Gauge::kTransitionsCount);
      // Four states: an average of states active before is never above it.
      EXPECT_LE(m->Value(Gauge::kStatesActiveAmount), 4);
      EXPECT_LE(m->Value(Gauge::kStatesInactiveAmount), 4);
    }
  });
  for (int i = 0; i < kToggles; ++i) {
    mach->Add1("C");
    mach->Remove1("C");
  }
  done.store(true);
  syncer.join();
  Sync(*m);
  counted += m->Value(Gauge::kTransitionsCount);
  EXPECT_EQ(counted, 2 * kToggles);
  mach->Dispose();
}

TEST(Prometheus, ASetGoesOnceItsMachineLetsTheTracerGo) {
  auto mach = NewMach("released");
  std::weak_ptr<Metrics> weak_set;
  std::weak_ptr<PromTracer> weak_tracer;
  {
    std::shared_ptr<Metrics> m = BindMach(*mach);
    weak_set = m;
    weak_tracer = m->Tracer();
  }
  // The machine's tracer keeps the set while the caller holds none.
  ASSERT_FALSE(weak_set.expired());
  mach->Add1("A");
  ASSERT_FALSE(mach->DetachTracer(weak_tracer.lock()->TracerId()));
  EXPECT_TRUE(weak_tracer.expired());
  EXPECT_TRUE(weak_set.expired());
  mach->Dispose();
}

// A set and its pusher or registry hold each other (the set to bind its
// submachines, the pusher or registry to collect the set): the machine's
// end lets go of the set's side, so neither outlives its last outside hold.
TEST(Prometheus, ASetAndItsPusherAndRegistryGoAfterTheMachineEnds) {
  std::weak_ptr<Metrics> weak_set;
  std::weak_ptr<Pusher> weak_pusher;
  std::weak_ptr<Registry> weak_registry;
  {
    auto mach = NewMach("pushed-and-served");
    std::shared_ptr<Pusher> pusher = MUST(Pusher::New("http://127.0.0.1:9", "job"));
    auto registry = std::make_shared<Registry>();
    std::shared_ptr<Metrics> m = BindMach(*mach);
    BindToPusher(*m, pusher);
    EXPECT_FALSE(BindToRegistry(*m, registry));
    weak_set = m;
    weak_pusher = pusher;
    weak_registry = registry;
    mach->Add1("A");
    mach->Dispose();
    mach->WhenDisposed().Wait();
    EXPECT_TRUE(m->Closed());
  }
  EXPECT_TRUE(weak_pusher.expired());
  EXPECT_TRUE(weak_registry.expired());
  EXPECT_TRUE(weak_set.expired());
}

// A machine that ends takes its gauges out of the registry's text and the
// pushes, submachines as well as top-level ones, and a machine with the
// same normalised id can take its names after it.
TEST(Prometheus, AClosedSetLeavesItsRegistryAndPusherAndFreesItsNames) {
  auto gateway = MUST(base::FakeServer::Start());
  gateway->SetResponder(
      [](const base::RecordedRequest&) { return base::FakeReply::Json("", 200); });
  auto pusher = MUST(Pusher::New(gateway->Url(), "job"));
  auto registry = std::make_shared<Registry>();
  // The registry's text and the body of a fresh push, after a flush of `m`.
  auto published = [&](Metrics& m) {
    Sync(m);
    EXPECT_FALSE(pusher->Push());
    std::vector<base::RecordedRequest> puts = gateway->Requests();
    return registry->Text() + "\n--- pushed ---\n" + (puts.empty() ? "" : puts.back().body);
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };

  auto parent = NewMach("Parent.Mach");
  std::shared_ptr<Metrics> m = BindMach(*parent);
  BindToPusher(*m, pusher);
  ASSERT_FALSE(BindToRegistry(*m, registry));
  auto child = NewMach("kid", parent);
  child->Add1("A");
  std::string text = published(*m);
  EXPECT_EQ(count(text, "sm_transitions_kid 1"), 2u) << text;  // served and pushed

  // The submachine ends: its gauges go, and a new one of the same id takes
  // its names in both.
  std::weak_ptr<Metrics> weak_child = m->Children().at(0);
  child->Dispose();
  child->WhenDisposed().Wait();
  child.reset();
  text = published(*m);
  EXPECT_EQ(count(text, "_kid"), 0u) << text;
  EXPECT_EQ(count(text, "sm_transitions_parent_mach 0"), 2u) << text;
  EXPECT_TRUE(weak_child.expired());
  auto again = NewMach("KID", parent);
  EXPECT_FALSE(again->IsErr()) << again->Err().Message();
  again->Add1("A");
  again->Add1("B");
  text = published(*m);
  EXPECT_EQ(count(text, "sm_transitions_kid 2"), 2u) << text;
  EXPECT_EQ(m->Children().size(), 1u);
  again->Dispose();
  again->WhenDisposed().Wait();
  again.reset();

  // The top-level machine ends: nothing of it is served or pushed, and
  // neither the registry nor the pusher keeps its set.
  std::weak_ptr<Metrics> weak_set = m;
  parent->Dispose();
  parent->WhenDisposed().Wait();
  parent.reset();
  text = published(*m);
  EXPECT_EQ(count(text, "sm_"), 0u) << text;
  m.reset();
  EXPECT_TRUE(weak_set.expired());

  // Its names are free: a new machine with the same normalised id is
  // served and pushed, and the push reports no clash.
  auto successor = NewMach("parent-mach");
  std::shared_ptr<Metrics> next = BindMach(*successor);
  BindToPusher(*next, pusher);
  EXPECT_FALSE(BindToRegistry(*next, registry));
  successor->Add1("A");
  text = published(*next);
  EXPECT_EQ(count(text, "sm_transitions_parent_mach 1"), 2u) << text;
  successor->Dispose();
  successor->WhenDisposed().Wait();
  // A set that closed before it was bound is not added.
  BindToPusher(*next, pusher);
  EXPECT_FALSE(BindToRegistry(*next, registry));
  EXPECT_EQ(count(published(*next), "sm_"), 0u);
}

TEST(Prometheus, SubmachinesHangUnderTheirParent) {
  auto registry = std::make_shared<Registry>();
  auto parent = NewMach("parent");
  std::shared_ptr<Metrics> m = BindMach(*parent);
  EXPECT_FALSE(BindToRegistry(*m, registry));
  auto child = NewMach("child", parent);
  auto rpc = NewMach("rpc-child", parent, {"rpc-worker"});
  auto relay = NewMach("relay-child", parent, {"relay"});
  ASSERT_EQ(m->Children().size(), 1u);
  EXPECT_EQ(m->Children()[0]->MachId(), "child");
  bool marked = false;
  for (const auto& tracer : child->Tracers()) marked |= tracer->TracerId() == "prominherit";
  EXPECT_TRUE(marked);
  child->Add1("A");
  Sync(*m);
  EXPECT_EQ(m->Children()[0]->Value(Gauge::kTransitionsCount), 1);
  std::string text = registry->Text();
  EXPECT_NE(text.find("sm_transitions_child 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("rpc_child"), std::string::npos);
  {
    helpers::ScopedEnvSetting debug("SM_RPC_DBG", "1");
    auto traced = NewMach("rpc-traced", parent, {"rpc-x"});
    EXPECT_EQ(m->Children().size(), 2u);
    traced->Dispose();
  }
  for (auto* mach : {child.get(), rpc.get(), relay.get(), parent.get()}) mach->Dispose();
}

TEST(Prometheus, ASecondSetWithTheSameIdIsAnErrorNotAnException) {
  auto registry = std::make_shared<Registry>();
  auto one = NewMach("Same.Id");
  auto two = NewMach("same-id");
  EXPECT_FALSE(BindToRegistry(*BindMach(*one), registry));
  base::Error err = BindToRegistry(*BindMach(*two), registry);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("sm_"), std::string::npos) << err.Message();
  // A submachine whose id is taken gets the error as its own.
  auto parent = NewMach("p2");
  std::shared_ptr<Metrics> m = BindMach(*parent);
  EXPECT_FALSE(BindToRegistry(*m, registry));
  auto clash = NewMach("same_id", parent);
  EXPECT_TRUE(clash->IsErr());
  for (auto* mach : {one.get(), two.get(), clash.get(), parent.get()}) mach->Dispose();
}

TEST(Prometheus, TheEndpointServesTheTextOnLoopbackOnly) {
  auto registry = std::make_shared<Registry>();
  auto mach = NewMach("served");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  ASSERT_FALSE(BindToRegistry(*m, registry));
  mach->Add1("A");
  Sync(*m);
  auto server = MUST(ServeMetrics(registry, {}));
  std::string url = "http://127.0.0.1:" + std::to_string(server->Port());
  base::http::Client client;
  base::http::Response got = MUST(client.Get(base::Background(), url + "/metrics"));
  EXPECT_EQ(got.status, 200);
  EXPECT_NE(got.body.find("# TYPE sm_transitions_served gauge"), std::string::npos) << got.body;
  EXPECT_NE(got.body.find("sm_transitions_served 1"), std::string::npos);
  EXPECT_EQ(MUST(client.Get(base::Background(), url + "/other")).status, 404);
  base::http::Headers evil;
  evil.Set("Host", "attacker.example");
  EXPECT_EQ(MUST(client.Get(base::Background(), url + "/metrics", evil)).status, 403);
  mach->Dispose();
}

// An address of this machine other than loopback, or "" when it has none.
std::string NonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// Served on an address other than loopback (SM_PROM_METRICS_ADDR), the
// endpoint answers a scrape that names that address, as one from another
// machine does, and still no other name.
TEST(Prometheus, TheEndpointAnswersTheAddressItListensOn) {
  std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "no address beside loopback";
  auto registry = std::make_shared<Registry>();
  base::http::ServerOptions options;
  options.host = address;
  auto server = MUST(ServeMetrics(registry, options));
  std::string url = "http://" + address + ":" + std::to_string(server->Port()) + "/metrics";
  base::http::Client client;
  EXPECT_EQ(MUST(client.Get(base::Background(), url)).status, 200);
  base::http::Headers evil;
  evil.Set("Host", "attacker.example");
  EXPECT_EQ(MUST(client.Get(base::Background(), url, evil)).status, 403);
}

TEST(Prometheus, PushesPutTheJobsGroup) {
  auto gateway = MUST(base::FakeServer::Start());
  gateway->SetResponder(
      [](const base::RecordedRequest&) { return base::FakeReply::Json("", 200); });
  auto pusher = MUST(Pusher::New(gateway->Url(), "my_job"));
  auto mach = NewMach("pushed");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  BindToPusher(*m, pusher);
  mach->Add1("A");
  Sync(*m);
  EXPECT_FALSE(pusher->Push());
  ASSERT_EQ(gateway->Requests().size(), 1u);
  base::RecordedRequest put = gateway->Requests()[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/metrics/job/my_job");
  EXPECT_NE(put.body.find("sm_transitions_pushed 1"), std::string::npos) << put.body;
  // A duplicate set is reported at the next push.
  auto twin = NewMach("pushed");
  BindToPusher(*BindMach(*twin), pusher);
  EXPECT_TRUE(pusher->Push());
  EXPECT_FALSE(Pusher::New("http://host:port", "job").ok());
  EXPECT_FALSE(Pusher::New("http://host:1", "").ok());
  twin->Dispose();
  mach->Dispose();
}

// A push ends with the gateway's answer; one that never comes ends it at
// the push's time limit or its context's end, so the ticker goes on (and
// stops with its machine) instead of waiting for good.
TEST(Prometheus, APushEndsWithItsAnswerOrItsContext) {
  struct Case {
    const char* name;
    base::FakeReply reply;
    std::string want;  // "" for success
  };
  base::FakeReply stalled;
  stalled.stall = true;
  for (const Case& c : std::initializer_list<Case>{
           {"answered", base::FakeReply::Json("", 200), ""},
           {"refused", base::FakeReply::Json("no", 500), "prometheus push: status 500"},
           {"never answered", stalled, "prometheus push: context deadline exceeded"},
       }) {
    SCOPED_TRACE(c.name);
    auto gateway = MUST(base::FakeServer::Start());
    gateway->Push(c.reply);
    auto pusher = MUST(Pusher::New(gateway->Url(), "job"));
    auto mach = NewMach("stalled");
    std::shared_ptr<Metrics> m = BindMach(*mach);
    BindToPusher(*m, pusher);
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
    base::Signal done;
    base::Error err;
    std::thread push([&, ctx = ctx] {
      err = pusher->Push(ctx);
      done.Close();
    });
    bool ended = done.WaitFor(60s);
    gateway.reset();  // lets a push that is still waiting go
    push.join();
    cancel();
    EXPECT_TRUE(ended);
    EXPECT_EQ(err ? err.Message() : "", c.want);
    mach->Dispose();
  }
}

// A gateway address may carry user information for basic authentication:
// its colon is no port's, it reaches the gateway, and an error about the
// address never shows it.
TEST(Prometheus, GatewayUserInformationIsUsedAndNeverShown) {
  auto gateway = MUST(base::FakeServer::Start());
  gateway->SetResponder(
      [](const base::RecordedRequest&) { return base::FakeReply::Json("", 200); });
  std::string port = gateway->Url().substr(gateway->Url().rfind(':') + 1);
  auto pusher = MUST(Pusher::New("http://me:pw-SECRET@127.0.0.1:" + port, "job"));
  EXPECT_FALSE(pusher->Push());
  ASSERT_EQ(gateway->Requests().size(), 1u);
  EXPECT_EQ(gateway->Requests()[0].headers.Get("Authorization").value_or(""),
            "Basic " + base::EncodeBase64("me:pw-SECRET"));
  EXPECT_EQ(gateway->Requests()[0].target, "/metrics/job/job");
  // Without a port the default one is meant, not the password's text.
  EXPECT_TRUE(Pusher::New("http://me:pw-SECRET@gateway.invalid", "job").ok());
  for (std::string_view bad : {"http://me:pw-SECRET@gateway.invalid:x", "me:pw-SECRET@"}) {
    SCOPED_TRACE(bad);
    base::Result<std::shared_ptr<Pusher>> refused = Pusher::New(bad, "job");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().Message().find("pw-SECRET"), std::string::npos)
        << refused.error().Message();
  }
}

TEST(Prometheus, EnvironmentBindingIsForTopLevelMachinesWithBothKeys) {
  {
    helpers::ScopedEnvSetting url("SM_PROM_PUSH_URL", "http://127.0.0.1:1");
    helpers::ScopedEnvSetting service("SM_SERVICE", std::nullopt);
    auto mach = NewMach("nokeys");
    EXPECT_EQ(MachMetricsEnv(mach), nullptr);
    mach->Dispose();
  }
  helpers::ScopedEnvSetting url("SM_PROM_PUSH_URL", "http://127.0.0.1:1");
  helpers::ScopedEnvSetting service("SM_SERVICE", "Svc");
  auto parent = NewMach("top");
  auto child = NewMach("sub", parent);
  EXPECT_EQ(MachMetricsEnv(child), nullptr);
  std::shared_ptr<Metrics> m = MachMetricsEnv(parent);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->MachId(), "top");
  child->Dispose();
  parent->Dispose();
}

// The address of the process's endpoint: the first binding makes it and it
// lives until exit, so every run of a test in this process (a repeat
// included) asks for the same free address, found once.
const std::string& ProcessEndpointAddr() {
  static const std::string addr = [] {
    auto probe = MUST(base::FakeServer::Start());
    return "127.0.0.1:" + probe->Url().substr(probe->Url().rfind(':') + 1);
  }();
  return addr;
}

TEST(Prometheus, TheEnvironmentEndpointServesEveryBoundMachine) {
  const std::string& addr = ProcessEndpointAddr();
  helpers::ScopedEnvSetting served(std::string(kEnvMetricsAddr), addr);
  helpers::ScopedEnvSetting url("SM_PROM_PUSH_URL", std::nullopt);
  helpers::ScopedEnvSetting service("SM_SERVICE", "svc");
  auto one = NewMach("env-one");
  auto two = NewMach("env-two");
  ASSERT_NE(MachMetricsEnv(one), nullptr);
  ASSERT_NE(MachMetricsEnv(two), nullptr);
  EXPECT_FALSE(one->IsErr()) << one->Err().Message();
  EXPECT_FALSE(two->IsErr()) << two->Err().Message();
  base::http::Client client;
  std::string text = MUST(client.Get(base::Background(), "http://" + addr + "/metrics")).body;
  EXPECT_NE(text.find("sm_transitions_env_one 0"), std::string::npos) << text;
  EXPECT_NE(text.find("sm_transitions_env_two 0"), std::string::npos) << text;
  // Ended, their gauges leave the process's endpoint, so a repeated run can
  // register the same names there.
  one->Dispose();
  two->Dispose();
  one->WhenDisposed().Wait();
  two->WhenDisposed().Wait();
}

}  // namespace metrics_test
}  // namespace morvex::telemetry::prometheus
