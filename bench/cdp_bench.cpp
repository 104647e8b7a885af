// Runtime.evaluate("1+1") in headless Chromium, three ways in one run: our
// DevTools client, the same frames over a bare WebSocket (the floor), and
// puppeteer-core under node as a child process. Each iteration is a batch
// of evaluations, so the peer's pipe round trip counts once per batch.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "base/cdp/cdp.h"
#include "base/cdp/message.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/websocket.h"
#include "base/testing/run_program.h"

namespace {

constexpr int kBatch = 200;
const char* const kParams = R"({"expression":"1+1","returnByValue":true,"awaitPromise":true})";

struct Fixture {
  base::cdp::HeadlessChromium chromium;
  base::cdp::TargetInfo page;

  Fixture() {
    if (!chromium.ok()) {
      std::fprintf(stderr, "%s\n", chromium.error().c_str());
      std::abort();
    }
    page = *base::cdp::Endpoint(chromium.Address()).NewTarget(base::Background(), "about:blank");
    // A browser just started is slow for a while (its helper processes
    // still start); whichever benchmark ran first would pay for that.
    std::unique_ptr<base::cdp::Conn> conn =
        *base::cdp::Conn::Dial(base::Background(), page.webSocketDebuggerUrl);
    for (int i = 0; i < 1000; ++i) (void)base::cdp::Evaluate(base::Background(), *conn, "1+1");
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CdpEvaluate(benchmark::State& state) {
  Fixture& f = Shared();
  std::unique_ptr<base::cdp::Conn> conn =
      *base::cdp::Conn::Dial(base::Background(), f.page.webSocketDebuggerUrl);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      base::Result<std::string> value = base::cdp::Evaluate(base::Background(), *conn, "1+1");
      if (!value.ok() || *value != "2") state.SkipWithError("evaluate failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CdpEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CdpRawWebSocket(benchmark::State& state) {
  Fixture& f = Shared();
  base::http::WebSocketOptions options;
  options.max_message_bytes = base::cdp::kMaxMessageBytes;
  base::http::WebSocket socket =
      *base::http::DialWebSocket(base::Background(), f.page.webSocketDebuggerUrl, options);
  int64_t id = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      std::string frame = base::cdp::EncodeCall(++id, "Runtime.evaluate", kParams);
      if (!socket.Write(base::Background(), base::http::Message::Text(std::move(frame))).ok()) {
        state.SkipWithError("write failed");
      }
      base::Result<base::http::Message> answer = socket.Read(base::Background());
      if (!answer.ok()) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CdpRawWebSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PuppeteerEvaluate(benchmark::State& state) {
  Fixture& f = Shared();
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::string dir =
      std::string(source != nullptr ? source : LARIMO_SOURCE_DIR) + "/base/cdp/tests/js";
  base::ChildProgram node = base::ChildProgram::Start(
      {"node", dir + "/evaluate_peer.mjs", f.chromium.BrowserUrl(), "about:blank#puppeteer"},
      {.pipe_input = true, .pipe_output = true});
  if (!node.ok() || node.ReadLine() != "ready") {
    state.SkipWithError("puppeteer peer did not start (scripts/deps installs it)");
    return;
  }
  for (auto _ : state) {
    std::fprintf(node.in(), "%d\n", kBatch);
    std::fflush(node.in());
    if (node.ReadLine() != "done") state.SkipWithError("puppeteer peer failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PuppeteerEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
