#include "base/http/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/client.h"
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

TEST(WebSocket, ASocketHeldPastItsRequestDoesNotHoldTheServersClose) {
  // The handler reads once (the stream's idle timer is then armed) and
  // hands the socket to a holder that outlives the request, as a client
  // made over it keeps its connection. Close fails the socket and must not
  // wait for that timer (minutes away) before its I/O threads end.
  auto held = std::make_shared<std::optional<WebSocket>>();
  Signal stored;
  Router router;
  router.Handle("GET /ws", [held, stored](Request& request, Responder responder) {
    WebSocket socket = MUST(responder.AcceptWebSocket());
    if (!socket.Read(request.context).ok()) return;
    held->emplace(std::move(socket));
    stored.Close();
  });
  Server server = MUST(Server::Start(router.AsHandler()));
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  WebSocket socket = MUST(DialWebSocket(Background(), url));
  MUST(socket.Write(Background(), Message::Text("ready")));
  ASSERT_TRUE(stored.WaitFor(30s));
  Signal closed;
  std::thread closer([&server, closed] {
    server.Close();
    closed.Close();
  });
  EXPECT_TRUE(closed.WaitFor(30s));
  closer.join();
  EXPECT_TRUE((*held)->Closed().IsClosed());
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

// Threads of this process, from /proc.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(WebSocket, IdleWebSocketsLeavePlainRequestsAThreadAndHaveTheirOwnCap) {
  // Each WebSocket handler keeps its thread while it reads; twice as many
  // of them as handler threads must neither starve plain requests nor pass
  // their own cap, and their threads go again once they end.
  constexpr size_t kHandlerThreads = 4;
  constexpr size_t kWebSockets = 2 * kHandlerThreads;
  std::atomic<size_t> reading{0}, ended{0};
  Signal all_reading, one_ended, all_ended;
  Router router;
  router.Handle("GET /plain", [](Request&) { return Response::Text(200, "plain"); });
  router.Handle("GET /ws", [&](Request& request, Responder responder) {
    Result<WebSocket> socket = responder.AcceptWebSocket();
    if (!socket.ok()) return;
    if (++reading == kWebSockets) all_reading.Close();
    while (socket->Read(request.context).ok()) {
    }
    // The socket's place is free once it is closed, before its read ends.
    one_ended.Close();
    if (++ended == kWebSockets) all_ended.Close();
  });
  ServerOptions options;
  options.max_handler_threads = kHandlerThreads;
  options.max_websockets = kWebSockets;
  // Sockets handed over leave the count of connections: one plain client
  // connection at a time fits beside all of them.
  options.max_connections = 2;
  Server server = MUST(Server::Start(router.AsHandler(), options));
  std::string url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws";
  Client client;
  auto plain_get = [&] {
    CancellableContext guard = WithTimeout(Background(), 30s);
    Result<Response> got = client.Get(guard.ctx, server.Url() + "/plain");
    guard.cancel();
    return got.ok() ? got->body : got.error().Message();
  };
  ASSERT_EQ(plain_get(), "plain");
  int threads_before = ProcessThreads();

  std::vector<WebSocket> sockets;
  for (size_t i = 0; i < kWebSockets; ++i)
    sockets.push_back(MUST(DialWebSocket(Background(), url)));
  EXPECT_EQ(plain_get(), "plain");
  Result<WebSocket> over = DialWebSocket(Background(), url);
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(Is(over.error(), ErrHandshake));
  EXPECT_NE(over.error().Message().find("503"), std::string::npos) << over.error().Message();
  EXPECT_EQ(plain_get(), "plain");
  ASSERT_TRUE(all_reading.WaitFor(30s));
  int threads_held = ProcessThreads();
  EXPECT_GE(threads_held, threads_before + static_cast<int>(kWebSockets));

  // A closed WebSocket frees its place.
  sockets.back().Abort();
  sockets.pop_back();
  ASSERT_TRUE(one_ended.WaitFor(30s));
  Result<WebSocket> again = DialWebSocket(Background(), url);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  sockets.push_back(std::move(*again));

  // Threads held by WebSockets do not stay once their handlers end: at most
  // the handler threads' limit stays (and the client's I/O thread came).
  for (WebSocket& socket : sockets) socket.Abort();
  ASSERT_TRUE(all_ended.WaitFor(30s));
  const int bound = threads_before + static_cast<int>(kHandlerThreads) + 1;
  int threads_after = ProcessThreads();
  for (int tries = 0; threads_after > bound && tries < 1000; ++tries) {
    EXPECT_EQ(plain_get(), "plain");  // each request joins the threads that ended
    threads_after = ProcessThreads();
  }
  EXPECT_LE(threads_after, bound);
}

// Serves one WebSocket with `options` and hands it to the test.
struct HeldSocket {
  explicit HeldSocket(WebSocketOptions options) {
    router.Handle("GET /ws", [this, options](Request&, Responder responder) {
      Result<WebSocket> accepted = responder.AcceptWebSocket(options);
      if (!accepted.ok()) return;
      socket.emplace(std::move(*accepted));
      ready.Close();
    });
    server.emplace(MUST(Server::Start(router.AsHandler())));
    // A peer that never reads: what the server sends stays in the buffers.
    peer.emplace(MUST(
        DialWebSocket(Background(), "ws://127.0.0.1:" + std::to_string(server->Port()) + "/ws")));
    EXPECT_TRUE(ready.WaitFor(30s));
  }
  Router router;
  std::optional<Server> server;
  Signal ready;
  std::optional<WebSocket> socket;  // written before ready closes
  std::optional<WebSocket> peer;
};

TEST(WebSocket, SendQueueRefusesPastItsByteLimit) {
  constexpr size_t kMessageBytes = 64 << 10;
  WebSocketOptions options;
  options.max_queued_bytes = 4 * kMessageBytes;
  HeldSocket held(options);
  ASSERT_TRUE(held.socket);
  // The socket buffers take some; then four messages wait and the fifth is
  // refused, long before the count limit.
  Result<void> sent = Ok();
  size_t count = 0;
  while (sent.ok() && count < options.max_queued_messages) {
    sent = held.socket->Send(Message::Binary(std::string(kMessageBytes, 'q')));
    ++count;
  }
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(Is(sent.error(), ErrSendQueueFull)) << sent.error().Message();
  EXPECT_LT(count, options.max_queued_messages);
  EXPECT_FALSE(held.socket->Closed().IsClosed());  // refused, not closed
}

TEST(WebSocket, MessageNotOnTheWireByTheWriteDeadlineClosesTheSocket) {
  // The limit is the socket's, or one given to Send for its message alone;
  // the socket's own limit there is longer than the test may wait.
  struct Case {
    std::string_view name;
    std::chrono::nanoseconds socket_limit;
    std::optional<std::chrono::nanoseconds> message_limit;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"socket's limit", 200ms, std::nullopt},
           {"message's limit", std::chrono::hours(1), 200ms},
       }) {
    SCOPED_TRACE(c.name);
    WebSocketOptions options;
    options.write_timeout = c.socket_limit;
    options.max_queued_bytes = 8 << 20;
    HeldSocket held(options);
    ASSERT_TRUE(held.socket);
    struct Outcome {
      std::mutex mu;
      Error err;
    };
    auto outcome = std::make_shared<Outcome>();
    Result<void> sent = Ok();
    while (sent.ok()) {
      sent = held.socket->Send(
          Message::Binary(std::string(1 << 20, 'w')),
          [outcome](Error err) {
            std::lock_guard lock(outcome->mu);
            if (err && !outcome->err) outcome->err = err;
          },
          c.message_limit);
    }
    ASSERT_TRUE(held.socket->Closed().WaitFor(30s));
    std::lock_guard lock(outcome->mu);
    EXPECT_TRUE(Is(outcome->err, ErrWriteTimeout)) << outcome->err.Message();
    EXPECT_TRUE(Is(outcome->err, ErrWebSocketClosed)) << outcome->err.Message();
    Result<void> after = held.socket->Send(Message::Text("late"));
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(Is(after.error(), ErrWebSocketClosed));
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
