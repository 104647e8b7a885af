// The application's dashboard, beside weft encoding its tree, in this one
// program so the ratio comes from one run:
//
//   BM_DashboardRefresh       one counter of the agent changes ("AI requests
//                             total"); timed is the dashboard's refresh on
//                             the agent machine: its render, the diff
//                             against the mounted tree and the queued patch
//                             (a tab is connected and gets every patch,
//                             outside the timing)
//   BM_DashboardRefreshToTab  the same change timed from the mutation until
//                             the patch reaches the connected tab (the
//                             transition, the thread hops, the socket)
//   BM_DashboardEncodeOnce    the dashboard's mounted tree in that state
//                             encoded to HTML once (what a full push would
//                             send); the refresh should cost at most twice
//                             this
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "bot/states/rimo_states.h"
#include "bot/web/agent_ui.h"
#include "bot/web/dashboard.h"
#include "bot/web/pages.h"
#include "bot/web/tests/web_fixture.h"
#include "weft/pkg/app/node_manager.h"

namespace bot::web {
namespace {

// The four browsers, Chromium installed: the same tiles on every machine.
std::vector<desktop::Browser> Browsers() {
  std::vector<desktop::Browser> out;
  for (const shared::BrowserType& type : shared::BrowserTypes()) {
    desktop::Browser browser;
    browser.Type = type;
    browser.Name = type.Value;
    browser.LogoUrl = type.Value + ".svg";
    browser.Available = type == shared::BrowserTypeChromium;
    if (browser.Available) browser.CmdPath = "/usr/bin/chromium";
    out.push_back(browser);
  }
  return out;
}

// An agent that started and made a few requests.
std::shared_ptr<testing::AppModel> StartedModel() {
  auto model = std::make_shared<testing::AppModel>();
  model->Mach()->Add1(states::RimoStates.Start);
  for (int i = 0; i < 5; ++i) model->Mach()->Add1(states::RimoStates.RequestingAI);
  for (int i = 0; i < 3; ++i) model->Mach()->Add1(states::RimoStates.RequestedAI);
  return model;
}

// The dashboard with its refresh handler timed.
class TimedDashboard : public Dashboard {
 public:
  using Dashboard::Dashboard;
  void AnyState(morvex::machine::Event* event) {
    auto start = std::chrono::steady_clock::now();
    Dashboard::AnyState(event);
    last_ns.store((std::chrono::steady_clock::now() - start).count());
    refreshes.fetch_add(1);
  }
  LARIMO_METHODS(TimedDashboard, LARIMO_METHOD(AnyState), LARIMO_INHERIT(Dashboard))

  std::atomic<int64_t> last_ns{0};
  std::atomic<int64_t> refreshes{0};
};

// The two pages of a started agent on a loopback server, with one tab
// connected to the dashboard that has read its first whole page.
struct Served {
  std::shared_ptr<testing::AppModel> model = (ApplyPageSettings(), StartedModel());
  std::shared_ptr<TimedDashboard> dash = std::make_shared<TimedDashboard>(model, false, Browsers());
  std::shared_ptr<AgentUI> agent = std::make_shared<AgentUI>(model);
  std::shared_ptr<vantic::web::browser::Pages<TimedDashboard, AgentUI>> pages;
  base::http::Router router;
  std::optional<base::http::Server> server;
  std::optional<base::http::WebSocket> ws;

  Served() {
    // A debounce of 1 µs: the push follows the render at once.
    pages = MUST((vantic::web::browser::NewPagesCustom<TimedDashboard, AgentUI>(
        base::Background(), model, dash, agent, "", "", std::chrono::microseconds(1))));
    pages->Mount(router);
    server.emplace(MUST(base::http::Server::Start(router.AsHandler())));
    ws.emplace(MUST(base::http::DialWebSocket(
        base::Background(), "ws://127.0.0.1:" + std::to_string(server->Port()) + "/ws")));
    (void)MUST(ws->Read(base::Background()));  // the first whole page
  }
  ~Served() {
    ws->Abort();
    server->Close();
    pages->Dispose();
  }
  // One more AI request, and its patch read by the tab.
  size_t Change() {
    model->Mach()->Add1(states::RimoStates.RequestingAI);
    return MUST(ws->Read(base::Background())).data.size();
  }
};

void BM_DashboardRefresh(benchmark::State& state) {
  Served served;
  size_t bytes = 0;
  for (auto _ : state) {
    int64_t before = served.dash->refreshes.load();
    bytes += served.Change();
    while (served.dash->refreshes.load() == before) std::this_thread::yield();
    state.SetIterationTime(static_cast<double>(served.dash->last_ns.load()) * 1e-9);
  }
  state.counters["bytes_per_push"] =
      benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_DashboardRefresh)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_DashboardRefreshToTab(benchmark::State& state) {
  Served served;
  size_t bytes = 0;
  for (auto _ : state) bytes += served.Change();
  state.counters["bytes_per_push"] =
      benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_DashboardRefreshToTab)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DashboardEncodeOnce(benchmark::State& state) {
  Served served;
  // The tree the page shows; nothing renders while the agent is idle.
  weft::app::UIPtr tree = served.dash->Root();
  size_t bytes = 0;
  for (auto _ : state) {
    weft::app::NodeManager nodes;
    weft::app::Context ctx;
    std::string html;
    if (!nodes.Encode(html, tree, ctx).ok()) state.SkipWithError("encoding failed");
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DashboardEncodeOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace bot::web

BENCHMARK_MAIN();
