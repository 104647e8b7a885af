#include "base/http/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/http/guard.h"
#include "base/http/router.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;

// An echo endpoint: checks Origin, then answers every message with its
// kind and text until the peer closes.
Server StartEchoServer(WebSocketOptions options = {}) {
  Router router;
  router.Handle("GET /ws", [options](Request& request, Responder responder) {
    if (!OriginAllowed(request, {})) {
      responder.Send(Response::Text(403, "forbidden origin\n"));
      return;
    }
    Result<WebSocket> accepted = responder.AcceptWebSocket(options);
    if (!accepted.ok()) return;
    WebSocket socket = std::move(*accepted);
    for (;;) {
      Result<Message> message = socket.Read(request.context);
      if (!message.ok()) return;
      std::string prefix = message->kind == MessageKind::kText ? "text:" : "binary:";
      if (!socket.Write(request.context, {message->kind, prefix + message->data}).ok()) return;
    }
  });
  return MUST(Server::Start(router.AsHandler()));
}

// Python's websockets client: sends each argument after the URL (b: prefix
// for binary), prints each answer, then closes normally and prints the
// close code.
constexpr const char* kPythonClient = R"(
import asyncio, sys, websockets
async def main():
    url, origin, messages = sys.argv[1], sys.argv[2], sys.argv[3:]
    headers = {"Origin": origin} if origin else {}
    try:
        async with websockets.connect(url, extra_headers=headers, max_size=None) as ws:
            for m in messages:
                if m.startswith("big:"):
                    await ws.send("x" * int(m[4:]))
                elif m.startswith("b:"):
                    await ws.send(m[2:].encode())
                else:
                    await ws.send(m)
                try:
                    answer = await ws.recv()
                except websockets.ConnectionClosed as closed:
                    print("closed", closed.rcvd.code if closed.rcvd else None)
                    return
                print(repr(answer))
            await ws.close()
            print("closed", ws.close_code)
    except websockets.InvalidStatusCode as refused:
        print("refused", refused.status_code)
asyncio.run(main())
)";

TEST(WebSocket, ServerEchoesPythonClientTextAndBinary) {
  Server server = StartEchoServer();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  auto got =
      base::RunProgram({"/usr/bin/python3", "-c", kPythonClient, url, "", "hello", "b:bytes", "é✓"},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "'text:hello'\nb'binary:bytes'\n'text:é✓'\nclosed 1000\n") << got.err;
}

TEST(WebSocket, ServerRefusesForeignOriginAndAdmitsLoopback) {
  Server server = StartEchoServer();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  auto foreign =
      base::RunProgram({"/usr/bin/python3", "-c", kPythonClient, url, "http://evil.example", "x"},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(foreign.out, "refused 403\n") << foreign.err;
  auto loopback =
      base::RunProgram({"/usr/bin/python3", "-c", kPythonClient, url, "http://localhost:8000", "x"},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(loopback.out, "'text:x'\nclosed 1000\n") << loopback.err;
}

TEST(WebSocket, MessagePastTheLimitClosesWith1009) {
  WebSocketOptions options;
  options.max_message_bytes = 1000;
  Server server = StartEchoServer(options);
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  auto got =
      base::RunProgram({"/usr/bin/python3", "-c", kPythonClient, url, "", "big:1000", "big:1001"},
                       {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "'text:" + std::string(1000, 'x') + "'\nclosed 1009\n") << got.err;
}

TEST(WebSocket, OurClientTalksToOurServer) {
  Server server = StartEchoServer();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  WebSocket socket = MUST(DialWebSocket(Background(), url));
  ASSERT_TRUE(socket.Write(Background(), Message::Text("one")).ok());
  ASSERT_TRUE(socket.Write(Background(), Message::Binary(std::string("\0\1", 2))).ok());
  EXPECT_EQ(MUST(socket.Read(Background())), Message::Text("text:one"));
  EXPECT_EQ(MUST(socket.Read(Background())), Message::Binary(std::string("binary:\0\1", 9)));
  ASSERT_TRUE(socket.Close(Background(), 1000, "bye").ok());
  EXPECT_TRUE(socket.Closed().IsClosed());
  Result<Message> after = socket.Read(Background());
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(Is(after.error(), ErrWebSocketClosed));
}

TEST(WebSocket, ManyWritersNeverInterleaveFrames) {
  Server server = StartEchoServer();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  WebSocket socket = MUST(DialWebSocket(Background(), url));
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&socket, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string text = std::to_string(t) + "-" + std::to_string(i) + std::string(2000, 'p');
        EXPECT_TRUE(socket.Write(Background(), Message::Text(text)).ok());
      }
    });
  }
  std::set<std::string> seen;
  for (int i = 0; i < kThreads * kEach; ++i) {
    Message message = MUST(socket.Read(Background()));
    ASSERT_TRUE(message.data.starts_with("text:"));
    ASSERT_TRUE(message.data.ends_with(std::string(2000, 'p')));
    seen.insert(message.data.substr(5, message.data.size() - 2005));
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(WebSocket, ClientSeesRefusalAndServerClose) {
  Router router;
  router.Handle("GET /refuse", [](Request&) { return Response::Text(401, "no\n"); });
  router.Handle("GET /bye", [](Request& request, Responder responder) {
    WebSocket socket = MUST(responder.AcceptWebSocket());
    (void)socket.Close(request.context, 4001, "done here");
  });
  Server server = MUST(Server::Start(router.AsHandler()));
  std::string base = "ws://127.0.0.1:" + std::to_string(server.Port());
  Result<WebSocket> refused = DialWebSocket(Background(), base + "/refuse");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrHandshake));
  EXPECT_NE(refused.error().Message().find("401"), std::string::npos) << refused.error().Message();

  WebSocket socket = MUST(DialWebSocket(Background(), base + "/bye"));
  Result<Message> read = socket.Read(Background());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(socket.CloseCode(), 4001);
  EXPECT_EQ(socket.CloseReason(), "done here");
}

TEST(WebSocket, CloseFromAnotherThreadReachesThePeerWhileAReadIsPending) {
  // The handler reads on its own thread while another thread closes with
  // 1001: the close frame must reach the peer, and the pending read must end
  // with the peer's answer rather than a broken connection.
  struct Outcome {
    std::mutex mu;
    Error close_err, read_err;
    int code = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  Signal done;
  Router router;
  router.Handle("GET /ws", [outcome, done](Request& request, Responder responder) {
    WebSocket socket = MUST(responder.AcceptWebSocket());
    Result<Message> first = socket.Read(request.context);  // the peer is ready
    ASSERT_TRUE(first.ok());
    std::thread closer([&socket, outcome] {
      Result<void> closed = socket.Close(Background(), 1001, "going away");
      std::lock_guard lock(outcome->mu);
      if (!closed.ok()) outcome->close_err = closed.error();
    });
    Result<Message> pending = socket.Read(request.context);
    closer.join();
    std::lock_guard lock(outcome->mu);
    if (!pending.ok()) outcome->read_err = pending.error();
    outcome->code = socket.CloseCode();
    done.Close();
  });
  Server server = MUST(Server::Start(router.AsHandler()));
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  WebSocket socket = MUST(DialWebSocket(Background(), url));
  MUST(socket.Write(Background(), Message::Text("ready")));
  Result<Message> read = socket.Read(Background());
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), ErrWebSocketClosed)) << read.error().Message();
  EXPECT_EQ(socket.CloseCode(), 1001) << read.error().Message();
  EXPECT_EQ(socket.CloseReason(), "going away");
  ASSERT_TRUE(done.WaitFor(30s));
  std::lock_guard lock(outcome->mu);
  EXPECT_FALSE(outcome->close_err) << outcome->close_err.Message();
  EXPECT_TRUE(Is(outcome->read_err, ErrWebSocketClosed)) << outcome->read_err.Message();
  EXPECT_EQ(outcome->code, 1001);  // the peer's answer echoes the status
}

TEST(WebSocket, HandshakeStartedWhileTheServerClosesNeverOutlivesIt) {
  // The handler takes the WebSocket just as Close begins (its request's
  // context ends first) and then reads with a context of its own, so only
  // the server can end that read. Close must return with the handler done,
  // however the handshake and Close's look for open WebSockets interleave;
  // a hang is the failure (it came within a few rounds before the fix).
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    Signal entered, finished;
    Router router;
    router.Handle("GET /ws", [entered, finished](Request& request, Responder responder) {
      entered.Close();
      request.context.Done().Wait();
      Result<WebSocket> socket = responder.AcceptWebSocket();
      if (socket.ok()) (void)socket->Read(Background());
      finished.Close();
    });
    Server server = MUST(Server::Start(router.AsHandler()));
    std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
    // The client keeps its end open until the server has closed.
    std::optional<Result<WebSocket>> dialed;
    std::thread client([url, &dialed] { dialed.emplace(DialWebSocket(Background(), url)); });
    ASSERT_TRUE(entered.WaitFor(30s));
    server.Close();
    EXPECT_TRUE(finished.IsClosed());
    client.join();
    dialed.reset();
  }
}

TEST(WebSocket, ReadStartedAsTheServerClosesEndsWithIt) {
  // The handler holds an idle WebSocket, and starts reading with a context
  // of its own only once Close has begun: by then nothing may be pending on
  // the server's I/O threads, which must still be there to run the read
  // until Close has ended it.
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    Signal accepted, finished;
    Router router;
    router.Handle("GET /ws", [accepted, finished](Request& request, Responder responder) {
      Result<WebSocket> socket = responder.AcceptWebSocket();
      accepted.Close();
      request.context.Done().Wait();
      if (socket.ok()) (void)socket->Read(Background());
      finished.Close();
    });
    Server server = MUST(Server::Start(router.AsHandler()));
    std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
    Result<WebSocket> client = DialWebSocket(Background(), url);
    ASSERT_TRUE(client.ok()) << client.error().Message();
    ASSERT_TRUE(accepted.WaitFor(30s));
    server.Close();
    EXPECT_TRUE(finished.IsClosed());
  }
}

TEST(WebSocket, ReadGivesUpWhenTheContextEnds) {
  Server server = StartEchoServer();
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  WebSocket socket = MUST(DialWebSocket(Background(), url));
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([cancel = cancel] { cancel(); });
  Result<Message> read = socket.Read(ctx);
  canceller.join();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), ErrCanceled));
  EXPECT_TRUE(socket.Closed().WaitFor(30s));
}

}  // namespace
}  // namespace base::http
