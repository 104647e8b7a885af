// The render browser's extension, measured against its peers in one run:
// ListWindows through the extension's tunnel against a DevTools
// Target.getTargets round trip on the same headless Chromium, and the
// object stream's JavaScript twin decoding a 200-state hello answer against
// @msgpack/msgpack decoding the same bytes as plain MessagePack, both timed
// in one node child process (js/tests/hello_decode_bench.mjs).
//
// The two parts ListWindows cannot do without, beside it: an mRPC Sync over
// the same tunnel (host to worker and back, no browser call), and
// chrome.windows.getAll awaited inside the worker, timed there.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/format/format.h"
#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bot/agent.h"
#include "bot/chrome_ext.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/config.h"
#include "bot/larimo.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/protocol.h"
#include "vantic/web/web_server.h"

namespace chrome_ext_bench {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "chrome_ext_bench: %s\n", why.c_str());
  std::abort();
}

// A DevTools connection to the extension's service worker.
std::unique_ptr<base::cdp::Conn> DialWorker(const std::string& devtools_addr) {
  base::cdp::Endpoint endpoint(devtools_addr);
  for (const base::cdp::TargetInfo& target : MUST(endpoint.Targets(base::Background()))) {
    if (target.type == "service_worker" && target.url.starts_with("chrome-extension://")) {
      return MUST(base::cdp::Conn::Dial(base::Background(), target.webSocketDebuggerUrl));
    }
  }
  Fail("the extension's service worker is not listed");
}

// An agent whose bridge serves the extension of a headless Chromium
// through the agent's web server, and a DevTools connection to the browser.
struct Browser {
  base::TempDir dir{"ext_bench"};
  std::shared_ptr<bot::Agent> agent;
  std::shared_ptr<bot::ChromeExtBridge> bridge;
  std::shared_ptr<vantic::web::WebServer> web;
  std::unique_ptr<base::cdp::HeadlessChromium> chromium;
  std::unique_ptr<base::cdp::Conn> devtools;
  std::unique_ptr<base::cdp::Conn> worker;  // the extension's service worker

  Browser() {
    fs::path runtime = dir.path() / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    std::string addr = MUST(base::ListenTcp("127.0.0.1:0"))->Addr();
    const bot::ChromeExtPrepared& ext = bot::ProcessChromeExt().Get([&] {
      return bot::PrepareChromeExt(
          [&](std::string_view key) { return key == "XDG_RUNTIME_DIR" ? runtime.string() : ""; },
          addr);
    });
    if (ext.err) Fail(ext.err.Message());
    auto cfg = std::make_shared<bot::Config>(bot::ConfigDefault());
    cfg->Agent.Dir = (dir.path() / "agent").string();
    cfg->File = (dir.path() / "larimo.kdl").string();
    cfg->Web.Addr = "-1";
    cfg->Web.LogPort = -1;
    cfg->Web.DBPort = -1;
    cfg->TUI.PortSSH = 0;
    cfg->TUI.PortWeb = -1;
    cfg->Larimo.UserBrowserAddr = "127.0.0.1:1";
    auto [ctx, cancel] = base::WithCancel(base::Background());
    agent = MUST(bot::NewAgent(ctx, cancel, cfg));
    bridge = agent->BrowserLayer()->ChromeExtShared();
    web = MUST(vantic::web::WebServer::Start(
        base::Background(), {.addr = addr,
                             .name = "ext-bench",
                             .tunnel_matchers = {bot::ChromeExtTunnelMatcher(bridge, ext.dir)}}));
    chromium = std::make_unique<base::cdp::HeadlessChromium>(bot::ChromeExtArgs(ext.dir));
    if (!chromium->ok()) Fail(chromium->error());
    cfg->Pagloom.RenderBrowserAddr = chromium->Address();
    if (!bridge->WaitReady(base::Background()) && !bridge->WaitReady(base::Background())) {
      Fail("the extension did not connect");
    }
    devtools = MUST(base::cdp::Conn::Dial(base::Background(), chromium->BrowserUrl()));
    worker = DialWorker(chromium->Address());
    // A browser just started is slow for a while; neither side pays for it.
    for (int i = 0; i < 200; ++i) {
      (void)bridge->ListWindows(base::Background());
      (void)devtools->Call(base::Background(), "Target.getTargets", "{}");
    }
  }
};

Browser* shared_browser = nullptr;

// The shared browser lives until exit, but its Chromium must not outlive the
// benchmark: left to the exit, it would run on without its parent.
void EndSharedChromium() {
  if (shared_browser != nullptr) shared_browser->chromium.reset();
}

Browser& SharedBrowser() {
  static Browser* browser = [] {
    shared_browser = new Browser();
    std::atexit(EndSharedChromium);
    return shared_browser;
  }();
  return *browser;
}

void BM_BridgeListWindows(benchmark::State& state) {
  Browser& b = SharedBrowser();
  for (auto _ : state) {
    base::Result<std::vector<bot::WindowInfo>> windows = b.bridge->ListWindows(base::Background());
    if (!windows.ok() || windows->empty()) state.SkipWithError("no windows");
    benchmark::DoNotOptimize(windows);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeListWindows)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CdpGetTargets(benchmark::State& state) {
  Browser& b = SharedBrowser();
  for (auto _ : state) {
    base::Result<std::string> targets =
        b.devtools->Call(base::Background(), "Target.getTargets", "{}");
    if (!targets.ok()) state.SkipWithError("getTargets failed");
    benchmark::DoNotOptimize(targets);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CdpGetTargets)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BridgeSyncRoundTrip(benchmark::State& state) {
  Browser& b = SharedBrowser();
  std::shared_ptr<morvex::rpc::Client> client = b.bridge->CurrentClient();
  for (auto _ : state) {
    std::optional<morvex::machine::Time> time = client->Sync();
    if (!time) state.SkipWithError("sync failed");
    benchmark::DoNotOptimize(time);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeSyncRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr int kWorkerCalls = 100;  // awaited one after another per round

void BM_WorkerWindowsGetAll(benchmark::State& state) {
  Browser& b = SharedBrowser();
  // Milliseconds for kWorkerCalls calls, by the worker's own clock.
  const std::string round = base::Sprintf(
      "(async () => { const t = performance.now();"
      " for (let i = 0; i < %d; i++) await chrome.windows.getAll({populate: true});"
      " return performance.now() - t; })()",
      kWorkerCalls);
  for (auto _ : state) {
    base::Result<std::string> ms = base::cdp::Evaluate(base::Background(), *b.worker, round);
    if (!ms.ok()) {
      state.SkipWithError("evaluation failed");
      break;
    }
    state.SetIterationTime(std::strtod(ms->c_str(), nullptr) / 1e3 / kWorkerCalls);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorkerWindowsGetAll)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(30);

// ---- the twin ----

constexpr int kHelloStates = 200;
constexpr int kRounds = 30;
constexpr int kBatch = 500;

// A hello answer of a machine of kHelloStates states, each requiring the one
// before and removing the one after, as the host's encoder writes it.
std::string HelloBytes() {
  morvex::machine::Schema schema;
  morvex::rpc::WireSerialized serialized{.ID = "bench-tabs"};
  for (int i = 0; i < kHelloStates; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "State%03d", i);
    serialized.StateNames.push_back(name);
    serialized.Time.push_back(static_cast<uint64_t>(i) * 3);
  }
  for (int i = 0; i < kHelloStates; ++i) {
    morvex::machine::State def{.multi = i % 7 == 0};
    if (i > 0) def.require = morvex::machine::S{serialized.StateNames[i - 1]};
    if (i + 1 < kHelloStates) def.remove = morvex::machine::S{serialized.StateNames[i + 1]};
    schema[serialized.StateNames[i]] = def;
  }
  morvex::rpc::MsgSrvHello hello{
      .Schema = morvex::rpc::ToWire(schema), .Serialized = serialized, .StatesCount = kHelloStates};
  base::ObjEncoder encoder;
  std::string bytes;
  if (base::Result<void> written = encoder.Encode(hello, bytes); !written.ok()) {
    Fail(written.error().Message());
  }
  return bytes;
}

// Per round, the twin's and the library's time for kBatch decodes, from
// one node process.
struct JsTimes {
  std::vector<double> twin, plain;  // seconds per decode
};

const JsTimes& SharedJsTimes() {
  static const JsTimes* times = [] {
    base::TempDir dir("ext_bench_js");
    fs::path input = dir.path() / "hello.bin";
    std::ofstream(input, std::ios::binary) << HelloBytes();
    base::ProgramResult run =
        base::RunProgram({"node", std::string(CHROME_EXT_JS_DIR) + "/tests/hello_decode_bench.mjs",
                          input.string(), std::to_string(kRounds), std::to_string(kBatch)});
    if (run.status != 0) Fail("node: " + run.error + run.out);
    auto* made = new JsTimes();
    std::istringstream lines(run.out);
    double twin_ns = 0, plain_ns = 0;
    while (lines >> twin_ns >> plain_ns) {
      made->twin.push_back(twin_ns / 1e9 / kBatch);
      made->plain.push_back(plain_ns / 1e9 / kBatch);
    }
    if (made->twin.size() != kRounds) Fail("node printed " + run.out);
    return made;
  }();
  return *times;
}

void ReportRounds(benchmark::State& state, const std::vector<double>& seconds) {
  size_t round = 0;
  for (auto _ : state) state.SetIterationTime(seconds[round++ % seconds.size()]);
  state.SetItemsProcessed(state.iterations());
}

void BM_JsTwinDecodeHello(benchmark::State& state) { ReportRounds(state, SharedJsTimes().twin); }
BENCHMARK(BM_JsTwinDecodeHello)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(kRounds);

void BM_JsMsgpackDecodeHello(benchmark::State& state) {
  ReportRounds(state, SharedJsTimes().plain);
}
BENCHMARK(BM_JsMsgpackDecodeHello)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(kRounds);

}  // namespace chrome_ext_bench

BENCHMARK_MAIN();
