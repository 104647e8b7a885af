// The application's dashboard, beside weft encoding its tree, in this one
// program so the ratio comes from one run:
//
//   BM_DashboardRefresh     one counter of the agent changes ("AI requests
//                           total"): the transition, the dashboard's
//                           render, the diff against the tab's tree and the
//                           queued patch, until it reaches a connected tab
//   BM_DashboardEncodeOnce  the dashboard's tree in that state encoded to
//                           HTML once (what a full push would send); the
//                           refresh should cost at most twice this
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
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

const auto& ss = states::RimoStates;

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
  model->Mach()->Add1(ss.Start);
  for (int i = 0; i < 5; ++i) model->Mach()->Add1(ss.RequestingAI);
  for (int i = 0; i < 3; ++i) model->Mach()->Add1(ss.RequestedAI);
  return model;
}

void BM_DashboardRefresh(benchmark::State& state) {
  ApplyPageSettings();
  std::shared_ptr<testing::AppModel> model = StartedModel();
  auto dash = std::make_shared<Dashboard>(model, false, Browsers());
  auto agent = std::make_shared<AgentUI>(model);
  // A debounce of 1 µs: the push follows the render at once.
  auto pages = MUST((vantic::web::browser::NewPagesCustom<Dashboard, AgentUI>(
      base::Background(), model, dash, agent, "", "", std::chrono::microseconds(1))));
  base::http::Router router;
  pages->Mount(router);
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  base::http::WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws"));
  (void)MUST(ws.Read(base::Background()));  // the first whole page
  size_t bytes = 0;
  for (auto _ : state) {
    model->Mach()->Add1(ss.RequestingAI);
    base::http::Message patch = MUST(ws.Read(base::Background()));
    bytes += patch.data.size();
  }
  state.counters["bytes_per_push"] =
      benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(1, state.iterations()));
  ws.Abort();
  server.Close();
  pages->Dispose();
}
BENCHMARK(BM_DashboardRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DashboardEncodeOnce(benchmark::State& state) {
  ApplyPageSettings();
  std::shared_ptr<testing::AppModel> model = StartedModel();
  auto dash = std::make_shared<Dashboard>(model, false, Browsers());
  weft::app::UIPtr tree = dash->Render();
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
