// Round trips through base/http on loopback: a keep-alive request answered
// by a plain handler, and a WebSocket echo.
#include <benchmark/benchmark.h>

#include <string>

#include "base/http/client.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/websocket.h"

namespace {

using namespace base::http;

Server StartBenchServer() {
  Router router;
  router.Handle("POST /echo", [](Request& request) { return Response::Json(200, request.body); });
  router.Handle("GET /ws", [](Request& request, Responder responder) {
    WebSocket socket = MUST(responder.AcceptWebSocket());
    for (;;) {
      base::Result<Message> message = socket.Read(request.context);
      if (!message.ok() || !socket.Write(request.context, std::move(*message)).ok()) return;
    }
  });
  return MUST(Server::Start(router.AsHandler()));
}

void BM_HttpKeepAliveRoundTrip(benchmark::State& state) {
  Server server = StartBenchServer();
  Client client;
  std::string url = server.Url() + "/echo";
  std::string body(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    Response response = MUST(client.Post(base::Background(), url, body));
    if (response.body.size() != body.size()) state.SkipWithError("short answer");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpKeepAliveRoundTrip)->Arg(64)->Arg(16 << 10)->UseRealTime();

void BM_HttpWebSocketEcho(benchmark::State& state) {
  Server server = StartBenchServer();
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

}  // namespace

BENCHMARK_MAIN();
