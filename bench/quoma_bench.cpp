// Live page round trips over loopback, with a Beast WebSocket client in the
// same process:
//
//   BM_ClickToPatchCounter   a click on the counter page until its patch is
//                            back (p50_us, p99_us)
//   BM_ClickToPatchTable10k  the same on a 10,000-row table where the click
//                            changes one cell
//   BM_WebSocketEcho         a bare echo round trip on the same server
//   BM_PageHtmlTable10k      one render of the table page's HTML (the part
//                            of a click spent encoding for the hash)
//   BM_StructureHashTable10k the structure hash of that HTML (the parse)
//   BM_MemoryPerClient       resident bytes added per connected client,
//                            both ends in this process
//   BM_MemoryPerClientServerOnly  the same with Python clients in a child
//                            process: the server's share alone
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"
#include "quoma/page.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace quoma {
namespace {

using base::http::Message;
using base::http::WebSocket;
using morvex::machine::Machine;
using namespace weft::app;

std::shared_ptr<Machine> NewMachine() {
  return Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
}

struct Counter : quoma::Compo {
  int count = 0;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(P().Body(Span().Text("Count: "), Span().Text(count)),
                      Button().OnClick([this](Context&, Event&) { ++count; }).Text("+"));
  }
};

struct Row : Component<Row> {
  int index = 0;
  int value = 0;
  LARIMO_RECORD(Row, "bench.QuomaRow", LARIMO_FIELD(index), LARIMO_FIELD(value))
  UIPtr Render() override {
    return Tr().Body(Td().Text(index), Td().Text(value), Td().Text("static"));
  }
};

struct Table : quoma::Compo {
  std::vector<int> values = std::vector<int>(10000, 0);
  int clicks = 0;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(
        Button()
            .OnClick([this](Context&, Event&) { ++values[(clicks++ * 7919) % values.size()]; })
            .Text("+"),
        weft::app::Table().Body(TBody().Body(Range(values).Slice([this](int i) {
          auto row = std::make_shared<Row>();
          row->index = i;
          row->value = values[i];
          return row;
        }))));
  }
};

template <class C>
struct Served {
  std::shared_ptr<C> compo = std::make_shared<C>();
  std::shared_ptr<Page<C>> page;
  base::http::Server server;

  Served() : server(Start()) {}
  base::http::Server Start() {
    page = MUST(New(base::Background(), compo, {.DiffDom = true, .Prefix = "/app"}));
    base::http::Router router;
    router.Handle("/app/", page->NewHandler());
    // The bare echo beside the page, on the same server.
    router.Handle("GET /echo", [](base::http::Request&, base::http::Responder responder) {
      base::Result<WebSocket> ws = responder.AcceptWebSocket();
      if (!ws.ok()) return;
      for (;;) {
        base::Result<Message> m = ws->Read(base::Background());
        if (!m.ok() || !ws->Write(base::Background(), std::move(*m)).ok()) return;
      }
    });
    return MUST(base::http::Server::Start(router.AsHandler()));
  }
  std::string Url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + std::string(path);
  }
};

std::string HandlerId(const std::string& text) {
  std::smatch match;
  static const std::regex pattern(R"(data-quoma-click=\\?"([0-9a-f]{8})\\?")");
  if (!std::regex_search(text, match, pattern)) return "";
  return match[1];
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <class C>
void ClickToPatch(benchmark::State& state) {
  Served<C> s;
  base::http::WebSocketOptions options;
  options.max_message_bytes = 64 << 20;  // the 10,000-row page as one html message
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.Url("/app/ws"), options));
  Message first = MUST(ws.Read(base::Background()));
  std::string click = R"({"type":"click","handler":")" + HandlerId(first.data) + R"(","button":0})";
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    MUST(ws.Write(base::Background(), Message::Text(click)));
    Message patch = MUST(ws.Read(base::Background()));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(patch);
  }
  ReportPercentiles(state, micros);
  ws.Abort();
}

void BM_ClickToPatchCounter(benchmark::State& state) { ClickToPatch<Counter>(state); }
BENCHMARK(BM_ClickToPatchCounter)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_ClickToPatchTable10k(benchmark::State& state) { ClickToPatch<Table>(state); }
BENCHMARK(BM_ClickToPatchTable10k)->Iterations(10000)->Unit(benchmark::kMillisecond);

void BM_WebSocketEcho(benchmark::State& state) {
  Served<Counter> s;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.Url("/echo")));
  std::string text = R"({"type":"click","handler":"0123abcd","button":0})";
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    MUST(ws.Write(base::Background(), Message::Text(text)));
    Message echoed = MUST(ws.Read(base::Background()));
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    benchmark::DoNotOptimize(echoed);
  }
  ReportPercentiles(state, micros);
  ws.Abort();
}
BENCHMARK(BM_WebSocketEcho)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_PageHtmlTable10k(benchmark::State& state) {
  auto table = std::make_shared<Table>();
  auto page = MUST(New(base::Background(), table, {.DiffDom = true}));
  for (auto _ : state) benchmark::DoNotOptimize(page->HTML());
}
BENCHMARK(BM_PageHtmlTable10k)->Unit(benchmark::kMillisecond);

void BM_StructureHashTable10k(benchmark::State& state) {
  auto table = std::make_shared<Table>();
  auto page = MUST(New(base::Background(), table, {.DiffDom = true}));
  std::string html = *page->HTML();
  for (auto _ : state) benchmark::DoNotOptimize(DomHashHtml(html));
}
BENCHMARK(BM_StructureHashTable10k)->Unit(benchmark::kMillisecond);

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_MemoryPerClient(benchmark::State& state) {
  Served<Counter> s;
  constexpr int kClients = 100;
  for (auto _ : state) {
    size_t before = ResidentBytes();
    std::vector<WebSocket> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(MUST(base::http::DialWebSocket(base::Background(), s.Url("/app/ws"))));
      MUST(clients.back().Read(base::Background()));
    }
    size_t after = ResidentBytes();
    state.counters["bytes_per_client"] =
        static_cast<double>(after > before ? after - before : 0) / kClients;
    for (WebSocket& ws : clients) ws.Abort();
  }
}
BENCHMARK(BM_MemoryPerClient)->Iterations(1)->Unit(benchmark::kMillisecond);

// Python's websockets clients in a child process: opens N sockets, reads each
// one's page, prints "ready", and stays until the server closes them.
constexpr const char* kPythonClients = R"(
import asyncio, sys, websockets
async def main():
    url, n = sys.argv[1], int(sys.argv[2])
    sockets = [await websockets.connect(url, max_size=None) for _ in range(n)]
    for ws in sockets:
        await ws.recv()
    print("ready", flush=True)
    await asyncio.gather(*(ws.wait_closed() for ws in sockets))
asyncio.run(main())
)";

// The same with the clients in another process: only the server's share
// (each client's socket, buffers, handler thread and page state).
void BM_MemoryPerClientServerOnly(benchmark::State& state) {
  constexpr int kClients = 100;
  for (auto _ : state) {
    Served<Counter> s;
    size_t before = ResidentBytes();
    base::ChildProgram clients = base::ChildProgram::Start(
        {"/usr/bin/python3", "-c", kPythonClients, s.Url("/app/ws"), std::to_string(kClients)},
        {.pipe_output = true});
    bool ready = clients.ok() && clients.ReadLine() == "ready";
    size_t after = ResidentBytes();
    state.counters["bytes_per_client"] =
        static_cast<double>(after > before ? after - before : 0) / kClients;
    // Disposing the page closes its clients; the child then exits.
    s.page->Dispose();
    clients.Wait();
    if (!ready) state.SkipWithError("python clients failed");
  }
}
BENCHMARK(BM_MemoryPerClientServerOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quoma

BENCHMARK_MAIN();
