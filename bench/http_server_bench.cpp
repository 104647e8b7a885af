// Round trips through base/http on loopback: a keep-alive request answered
// by a plain handler, a WebSocket echo, and a plain request beside many idle
// WebSockets whose handlers each keep a thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/signal/signal.h"

namespace {

using namespace base::http;

// The handlers capture nothing, so no local of this function has to outlive the return. The echo
// benchmark's handler stays in its loop for the life of its socket.
Server StartBenchServer() {
  Router router;
  router.Handle("POST /echo", [](Request& request) { return Response::Json(200, request.body); });
  router.Handle("GET /ws", [](Request& request, Responder responder) {
    WebSocket socket = MUST(responder.AcceptWebSocket());
    for (;;) {
      base::Result<Message> message = socket.Read(request.context);
      // The short circuit keeps the dereference behind the ok() test, and the message is moved
      // whole into the write, so what was read goes back unaltered. A failed read or write ends
      // the handler.
      if (!message.ok() || !socket.Write(request.context, std::move(*message)).ok()) return;
    }
  });
  return MUST(Server::Start(router.AsHandler()));
}

void BM_HttpKeepAliveRoundTrip(benchmark::State& state) {
  Server server = StartBenchServer();
  Client client;
  std::string url = server.Url() + "/echo";
  // 64 or 16384 bytes of 'x'. The handler passes them through as the answer's body without parsing
  // them.
  std::string body(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Response response = MUST(client.Post(base::Background(), url, body));
    // Compares lengths, not contents, which keeps the check's cost the same for both body sizes.
    if (response.body.size() != body.size()) state.SkipWithError("short answer");
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, because part of each round trip runs on threads other than the one the library
// measures for CPU time.
BENCHMARK(BM_HttpKeepAliveRoundTrip)->Arg(64)->Arg(16 << 10)->UseRealTime();

void BM_HttpWebSocketEcho(benchmark::State& state) {
  Server server = StartBenchServer();
  // Dialled once before the loop, so the handshake is not timed and each iteration is one message
  // out and one back.
  WebSocket socket = MUST(
      DialWebSocket(base::Background(), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws"));
  std::string payload(static_cast<size_t>(state.range(0)), 'y');
  for (auto _ : state) {
    MUST(socket.Write(base::Background(), Message::Text(payload)));
    Message echo = MUST(socket.Read(base::Background()));
    if (echo.data.size() != payload.size()) state.SkipWithError("short echo");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpWebSocketEcho)->Arg(64)->UseRealTime();

// Threads and resident bytes of this process, from /proc.
struct ProcessUse {
  double threads = 0;
  double rss_bytes = 0;
};
// substr drops the label (8 or 6 characters) and stod skips the blanks and stops at the unit.
// VmRSS is in kB, so "VmRSS: 2048 kB" becomes 2048 * 1024 = 2097152. A figure that is not found
// stays 0.
ProcessUse MeasureProcess() {
  ProcessUse use;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) use.threads = std::stod(line.substr(8));
    if (line.starts_with("VmRSS:")) use.rss_bytes = std::stod(line.substr(6)) * 1024;
  }
  return use;
}

// A good client's plain request while range(0) WebSockets sit idle, their
// handlers each blocked in a read: the plain request still finds a handler
// thread. Counters: what each idle WebSocket costs the process.
void BM_HttpPlainGetBesideIdleWebSockets(benchmark::State& state) {
  const size_t idle = static_cast<size_t>(state.range(0));
  // The /ws handler holds references to these locals. They are declared before the server so that
  // they are destroyed after it.
  std::atomic<size_t> reading{0};
  base::Signal all_reading;
  Router router;
  router.Handle("GET /plain", [](Request&) { return Response::Text(200, "plain"); });
  router.Handle("GET /ws", [&](Request& request, Responder responder) {
    base::Result<WebSocket> socket = responder.AcceptWebSocket();
    if (!socket.ok()) return;
    // The increment hands each handler its own number, so exactly one of them sees the total and
    // closes the signal: with 1000 sockets, the thousandth.
    if (++reading == idle) all_reading.Close();
    while (socket->Read(request.context).ok()) {
    }
  });
  Server server = MUST(Server::Start(router.AsHandler()));
  Client client;
  std::string url = server.Url() + "/plain";
  // A first request ahead of the measurements, so that what the plain path sets up is already in
  // the baseline.
  MUST(client.Get(base::Background(), url));
  std::vector<WebSocket> sockets;
  // The client side's I/O thread comes with the first dial.
  if (idle > 0)
    sockets.push_back(MUST(DialWebSocket(base::Background(), "ws://" + server.Address() + "/ws")));
  // Taken with one socket open, so the difference to the second measurement covers idle - 1
  // sockets, 999 of 1000.
  ProcessUse before = MeasureProcess();
  while (sockets.size() < idle) {
    sockets.push_back(MUST(DialWebSocket(base::Background(), "ws://" + server.Address() + "/ws")));
  }
  // With no sockets nothing would close the signal, so the wait is skipped for Arg(0).
  if (idle > 0 && !all_reading.WaitFor(std::chrono::seconds(60)))
    state.SkipWithError("not reading");
  ProcessUse after = MeasureProcess();
  for (auto _ : state) {
    Response response = MUST(client.Get(base::Background(), url));
    if (response.status != 200) state.SkipWithError("plain request refused");
  }
  state.SetItemsProcessed(state.iterations());
  // Below two sockets there is no difference to divide: one would give a divisor of 0, and none
  // would wrap the unsigned subtraction. With 1000 sockets, 999 more threads read as 1.0 per
  // socket.
  if (idle > 1) {
    double count = static_cast<double>(idle - 1);
    state.counters["threads_per_websocket"] = (after.threads - before.threads) / count;
    state.counters["rss_bytes_per_websocket"] = (after.rss_bytes - before.rss_bytes) / count;
  }
  // The /ws handlers loop until a read fails, so the sockets are dropped here, before the server
  // goes out of scope.
  for (WebSocket& socket : sockets) socket.Abort();
}
BENCHMARK(BM_HttpPlainGetBesideIdleWebSockets)->Arg(0)->Arg(1000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
