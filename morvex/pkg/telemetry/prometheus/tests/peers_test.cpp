// The real Prometheus programs as peers: the server scrapes our endpoint,
// the push gateway takes our pushes, promtool checks our text.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/telemetry/prometheus/metrics.h"

namespace morvex::telemetry::prometheus {
namespace peers_test {

using namespace std::chrono_literals;

// `B` adds `A`, so Add1("B") turns on both in one transition. The counts of 1 and 2 that the tests
// expect rest on this.
std::shared_ptr<machine::Machine> NewMach(const std::string& id) {
  machine::Schema schema{
      {"Exception", {.multi = true}}, {"A", {}}, {"B", {.add = machine::S{"A"}}}};
  return MUST(machine::Machine::NewCommon(base::Background(), id, schema, {"Exception", "A", "B"}));
}

// A loopback port that was free a moment ago, outside the range the system
// hands out to connections (and to port 0).
uint16_t FreePort() { return base::FreeLoopbackPorts(1); }

// GETs `url` until `done` accepts the answer, for at most a minute (the peer
// starts and scrapes on its own schedule).
std::string PollUntil(const std::string& url, const std::function<bool(const std::string&)>& done) {
  // Five seconds per request keep one stuck answer from using up the minute. The clock is read
  // between requests, so the whole wait can run over by about one such timeout.
  base::http::Client client({.timeout = 5s});
  std::string last;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    base::Result<base::http::Response> got = client.Get(base::Background(), url);
    // A refused connection is normal while the peer starts. `continue` still runs the loop's
    // sleep, so the next try comes 100 ms later.
    if (!got.ok()) continue;
    last = got->body;
    if (done(last)) break;
  }
  // When the minute runs out, this is the last body that `done` turned down, or empty if no
  // request got through. The tests check it again and print it on failure.
  return last;
}

// Starts a push gateway on a free loopback port and waits until it is
// ready; `url` gets its address.
base::ChildProgram StartGateway(std::string* url) {
  uint16_t port = FreePort();
  base::ChildProgram gateway = base::ChildProgram::Start(
      {"prometheus-pushgateway", "--web.listen-address=127.0.0.1:" + std::to_string(port)},
      {.stderr_to = base::StderrTo::kNull});
  *url = "http://127.0.0.1:" + std::to_string(port);
  // A gateway that did not start is returned at once, so the caller's ASSERT_TRUE shows its error
  // instead of a dead port being polled for a minute.
  if (gateway.ok()) {
    PollUntil(*url + "/-/ready", [](const std::string& body) { return !body.empty(); });
  }
  return gateway;
}

TEST(PrometheusPeersSlow, TheServerScrapesOurEndpoint) {
  base::TempDir dir("prom_scrape");
  auto registry = std::make_shared<Registry>();
  auto mach = NewMach("peer-mach");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  ASSERT_FALSE(BindToRegistry(*m, registry));
  // Adding B (with A) is one transition and removing A is a second, hence the "2" looked for
  // below.
  mach->Add1("B");
  mach->Remove1("A");
  Sync(*m);
  // The endpoint has to exist before the config is written, because the config names the port it
  // got.
  auto endpoint = MUST(ServeMetrics(registry, {}));
  uint16_t web = FreePort();
  std::string config = (dir.path() / "prometheus.yml").string();
  // The stream is a temporary, flushed and closed at the end of the statement, so the file is
  // complete before the server reads it. Prometheus scrapes once a minute by default, as long as
  // PollUntil's whole wait; one second leaves room for many scrapes.
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n"
                        << "scrape_configs:\n  - job_name: larimo\n    static_configs:\n"
                        << "      - targets: ['127.0.0.1:" << endpoint->Port() << "']\n";
  base::ChildProgram server =
      base::ChildProgram::Start({"prometheus", "--config.file=" + config,
                                 "--storage.tsdb.path=" + (dir.path() / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(web)},
                                {.stderr_to = base::StderrTo::kNull});
  ASSERT_TRUE(server.ok()) << server.error();
  // Before the first scrape the query succeeds with an empty result, so the wait looks for the
  // "value" key of a sample. The id's dash is an underscore here, since a metric name can't hold a
  // dash.
  std::string answer = PollUntil(
      "http://127.0.0.1:" + std::to_string(web) + "/api/v1/query?query=sm_transitions_peer_mach",
      [](const std::string& body) { return body.find("\"value\"") != std::string::npos; });
  // The server must have exited before `dir`, which holds its data, is removed at the end of the
  // test.
  server.Kill(SIGTERM);
  server.Wait();
  EXPECT_NE(answer.find(R"("__name__":"sm_transitions_peer_mach")"), std::string::npos) << answer;
  // A sample is a pair of time and value with the value as text, such as [1700000000.5,"2"], so
  // matching `"2"]` hits the value and not the time.
  EXPECT_NE(answer.find(R"("2"])"), std::string::npos) << answer;
  mach->Dispose();
}

TEST(PrometheusPeersSlow, PushesLandInThePushGateway) {
  std::string url;
  base::ChildProgram gateway = StartGateway(&url);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  auto pusher = MUST(Pusher::New(url, "svc"));
  auto mach = NewMach("pushed.mach");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  BindToPusher(*m, pusher);
  mach->Add1("A");
  Sync(*m);
  // The returned error tests false on success, so EXPECT_FALSE means that the push went through.
  EXPECT_FALSE(pusher->Push());
  std::string metrics = PollUntil(url + "/metrics", [](const std::string& body) {
    return body.find("sm_transitions_pushed_mach") != std::string::npos;
  });
  gateway.Kill(SIGTERM);
  gateway.Wait();
  // The job label is the name given to the pusher. The gateway adds the empty instance label
  // itself when a push brings none. One Add1 makes the value 1.
  EXPECT_NE(metrics.find(R"(sm_transitions_pushed_mach{instance="",job="svc"} 1)"),
            std::string::npos)
      << metrics;
  mach->Dispose();
}

// The push replaces the job's group, so a machine that ended leaves the
// gateway at the next push, and a new one with its id takes its place.
TEST(PrometheusPeersSlow, AnEndedMachineLeavesThePushGatewaysGroup) {
  std::string url;
  base::ChildProgram gateway = StartGateway(&url);
  ASSERT_TRUE(gateway.ok()) << gateway.error();
  auto pusher = MUST(Pusher::New(url, "svc"));
  auto stays = NewMach("stays");
  auto leaves = NewMach("leaves");
  for (auto* mach : {stays.get(), leaves.get()}) {
    // `m` ends with each pass, yet the push after the loop must still carry the machine's numbers,
    // so a binding has to outlive the caller's handle.
    std::shared_ptr<Metrics> m = BindMach(*mach);
    BindToPusher(*m, pusher);
    mach->Add1("A");
    Sync(*m);
  }
  ASSERT_FALSE(pusher->Push());
  std::string metrics = PollUntil(url + "/metrics", [](const std::string& body) {
    return body.find("sm_transitions_leaves") != std::string::npos;
  });
  EXPECT_NE(metrics.find(R"(sm_transitions_stays{instance="",job="svc"} 1)"), std::string::npos)
      << metrics;

  leaves->Dispose();
  // Disposal may still be under way when Dispose returns; a push made before it ends could carry
  // the machine once more.
  leaves->WhenDisposed().Wait();
  ASSERT_FALSE(pusher->Push());
  metrics = PollUntil(url + "/metrics", [](const std::string& body) {
    return body.find("sm_transitions_leaves") == std::string::npos;
  });
  EXPECT_EQ(metrics.find("_leaves{"), std::string::npos) << metrics;
  // An empty answer would pass the check above, so this one shows that the page was read and that
  // the live machine stayed in the group.
  EXPECT_NE(metrics.find(R"(sm_transitions_stays{instance="",job="svc"} 1)"), std::string::npos)
      << metrics;

  // "Leaves" and "leaves" give the same metric names, as ids are put in lower case. The expected 1
  // is the new machine's own count: B and the A it brings are one transition.
  auto successor = NewMach("Leaves");
  std::shared_ptr<Metrics> next = BindMach(*successor);
  BindToPusher(*next, pusher);
  successor->Add1("B");
  Sync(*next);
  EXPECT_FALSE(pusher->Push());
  metrics = PollUntil(url + "/metrics", [](const std::string& body) {
    return body.find("sm_transitions_leaves") != std::string::npos;
  });
  gateway.Kill(SIGTERM);
  gateway.Wait();
  EXPECT_NE(metrics.find(R"(sm_transitions_leaves{instance="",job="svc"} 1)"), std::string::npos)
      << metrics;
  successor->Dispose();
  stays->Dispose();
}

TEST(PrometheusPeers, PromtoolAcceptsOurText) {
  auto registry = std::make_shared<Registry>();
  auto mach = NewMach("Checked Mach");
  std::shared_ptr<Metrics> m = BindMach(*mach);
  ASSERT_FALSE(BindToRegistry(*m, registry));
  mach->Add1("B");
  Sync(*m);
  // promtool reads the text from its standard input and exits non-zero for lint complaints as well
  // as for text it can't parse. The complaints go to stderr, which is captured for the failure
  // message.
  base::ProgramResult check =
      base::RunProgram({"promtool", "check", "metrics"},
                       {.input = registry->Text(), .stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(check.status, 0) << check.error << check.out << check.err;
  mach->Dispose();
}

}  // namespace peers_test
}  // namespace morvex::telemetry::prometheus
