#include "base/http/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/http/tests/endless_chunked.h"
#include "base/testing/loopback.h"
#include "base/testing/run_program.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;

// Long enough never to fire in a healthy run; it only keeps a broken test
// from hanging.
constexpr auto kGuard = 30s;

Server StartServer(Handler handler, ServerOptions options = {}) {
  return MUST(Server::Start(std::move(handler), std::move(options)));
}

// A raw client socket, for what curl and our client do not do.
int Connect(uint16_t port) {
  int fd = base::ConnectLoopback(port);
  EXPECT_GE(fd, 0);
  return fd;
}

void SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    text.remove_prefix(n);
  }
}

// Reads until `want` appears in what was read or the peer closes.
std::string ReadUntil(int fd, std::string_view want) {
  std::string got;
  char buffer[4096];
  while (got.find(want) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, n);
  }
  return got;
}

// Sends `request` on a fresh connection and reads until `want` appears or
// the server closes; a read that waits kGuard in vain ends it too.
std::string Exchange(uint16_t port, std::string_view request, std::string_view want) {
  int fd = Connect(port);
  timeval guard{.tv_sec = std::chrono::seconds(kGuard).count(), .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  SendAll(fd, request);
  std::string got = ReadUntil(fd, want);
  close(fd);
  return got;
}

TEST(HttpServer, ListensOnLoopbackPortZeroAndAnswersCurl) {
  Server server = StartServer(Adapt([](Request& request) {
    return Response::Text(200, request.method + " " + request.target + " " + request.body);
  }));
  EXPECT_NE(server.Port(), 0);
  EXPECT_EQ(server.Address(), "127.0.0.1:" + std::to_string(server.Port()));
  auto got =
      base::RunProgram({"curl", "-s", "-i", "--data-binary", "payload", server.Url() + "/a?b=1"},
                       {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with("HTTP/1.1 200 OK\r\n")) << got.out;
  EXPECT_TRUE(got.out.ends_with("\r\n\r\nPOST /a?b=1 payload")) << got.out;
}

TEST(HttpServer, KeepsConnectionAliveAcrossRequests) {
  std::mutex mu;
  std::vector<std::string> remotes;
  Server server = StartServer(Adapt([&](Request& request) {
    std::lock_guard lock(mu);
    remotes.push_back(request.remote_address);
    return Response::Text(200, "ok");
  }));
  Client client;
  for (int i = 0; i < 3; ++i) {
    Response reply = MUST(client.Get(Background(), server.Url() + "/"));
    EXPECT_EQ(reply.body, "ok");
  }
  auto got = base::RunProgram({"curl", "-s", server.Url() + "/1", server.Url() + "/2"},
                              {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "okok");
  std::lock_guard lock(mu);
  ASSERT_EQ(remotes.size(), 5u);
  EXPECT_EQ(remotes[0], remotes[1]);
  EXPECT_EQ(remotes[1], remotes[2]);
  EXPECT_EQ(remotes[3], remotes[4]);
  EXPECT_NE(remotes[2], remotes[3]);
}

TEST(HttpServer, RefusesOversizedRequestsWithTheirStatus) {
  ServerOptions options;
  options.max_body_bytes = 1000;
  options.max_header_bytes = 2000;
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request& request) {
                                ++handled;
                                return Response::Text(200, std::to_string(request.body.size()));
                              }),
                              options);
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string input;
    std::string want;
  };
  std::string big(1001, 'x');
  for (const Case& c : std::vector<Case>{
           {"body at the limit", {"--data-binary", "@-"}, std::string(1000, 'x'), "200"},
           {"body past the limit", {"--data-binary", "@-"}, big, "413"},
           {"chunked body past the limit",
            {"-H", "Transfer-Encoding: chunked", "--data-binary", "@-"},
            big,
            "413"},
           {"header past the limit", {"-H", "X-Big: " + std::string(3000, 'h')}, "", "431"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    argv.push_back(server.Url() + "/");
    auto got = base::RunProgram(argv, {.input = c.input, .stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(got.out, c.want) << got.err;
  }
  EXPECT_EQ(handled.load(), 1);
}

// A header block within its byte limit can still hold thousands of empty
// fields, each of which costs far more held than sent: their count has a
// limit of its own, and a chunked body's trailer counts with its header.
TEST(HttpServer, HeaderFieldsPastTheirCountGet431) {
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request& request) {
    ++handled;
    return Response::Text(200, std::to_string(request.headers.Size()));
  }));
  auto repeat = [](size_t count, std::string_view field) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += field;
    return out;
  };
  // Two fields besides the repeated ones.
  const std::string head = "Host: 127.0.0.1\r\nConnection: close\r\n";
  const size_t max = kDefaultMaxHeaderFields;
  struct Case {
    std::string name, request, want;
  };
  for (const Case& c : std::vector<Case>{
           {"at the limit", "GET / HTTP/1.1\r\n" + head + repeat(max - 2, "a:\r\n") + "\r\n",
            "HTTP/1.1 200 OK"},
           {"one past the limit", "GET / HTTP/1.1\r\n" + head + repeat(max - 1, "a:\r\n") + "\r\n",
            "HTTP/1.1 431"},
           {"as many as the byte limit holds",
            "GET / HTTP/1.1\r\n" + head + repeat(16000, "a:\r\n") + "\r\n", "HTTP/1.1 431"},
           {"a trailer that takes the count past the limit",
            "POST / HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" +
                repeat(max, "t:\r\n") + "\r\n",
            "HTTP/1.1 431"},
       }) {
    SCOPED_TRACE(c.name);
    std::string got = Exchange(server.Port(), c.request, "<the end of the stream>");
    EXPECT_TRUE(got.starts_with(c.want)) << got.substr(0, 200);
  }
  EXPECT_EQ(handled.load(), 1);
}

// The body is bounded by its own limit, but a chunk's size line (with its
// extensions) and the trailer block are read whole before they are parsed:
// one that never ends must be cut off near the header limit, not buffered
// until the body time-out.
TEST(HttpServer, EndlessChunkLineOrTrailerIsCutOff) {
  ServerOptions options;
  options.max_header_bytes = 2000;
  options.body_timeout = kGuard;
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request& request) {
                                ++handled;
                                return Response::Text(200, std::to_string(request.body.size()));
                              }),
                              options);
  // Bodies far larger than the buffer still arrive whole, in either framing.
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    std::vector<std::string> argv = {"curl", "-s", "--data-binary", "@-"};
    if (chunked) argv.insert(argv.end(), {"-H", "Transfer-Encoding: chunked"});
    argv.push_back(server.Url() + "/");
    auto got = base::RunProgram(
        argv, {.input = std::string(3 << 20, 'b'), .stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(got.out, std::to_string(3 << 20)) << got.err;
  }
  constexpr size_t kOffered = 16 << 20;  // far past any limit the server keeps
  const std::string head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const EndlessChunked& c : kEndlessChunked) {
    SCOPED_TRACE(c.name);
    int fd = Connect(server.Port());
    SendAll(fd, head + std::string(c.start));
    size_t sent = SendUntilClosed(fd, c.filler, kOffered, kGuard);
    close(fd);
    EXPECT_LT(sent, kOffered);
  }
  EXPECT_EQ(handled.load(), 2);
}

TEST(HttpServer, ExpectContinueBodyArrives) {
  Server server = StartServer(Adapt(
      [](Request& request) { return Response::Text(200, std::to_string(request.body.size())); }));
  // curl asks for 100-continue on bodies this large and waits for it.
  auto got = base::RunProgram(
      {"curl", "-s", "-H", "Expect: 100-continue", "--data-binary", "@-", server.Url() + "/"},
      {.input = std::string(5000, 'y'), .stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "5000") << got.err;
}

// HTTP/1.0 has no interim answers: its client would take "100 Continue"
// for the answer itself, so the expectation is ignored and the body read.
TEST(HttpServer, ExpectContinueFromHttp10GetsOnlyTheAnswer) {
  Server server = StartServer(
      Adapt([](Request& request) { return Response::Text(200, "got " + request.body); }));
  std::string got = Exchange(server.Port(),
                             "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                             "Content-Length: 3\r\n\r\nabc",
                             "got abc");
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK")) << got;
  EXPECT_EQ(got.find("100 Continue"), std::string::npos) << got;
}

TEST(HttpServer, BlockingHandlerDoesNotStallOtherConnections) {
  Signal release;
  Signal blocked;
  Server server = StartServer(Adapt([&](Request& request) {
    if (request.target == "/block") {
      blocked.Close();
      release.WaitFor(kGuard);
      return Response::Text(200, "released");
    }
    return Response::Text(200, "fast");
  }));
  std::string slow_body;
  std::thread slow([&] {
    Client client;
    slow_body = MUST(client.Get(Background(), server.Url() + "/block")).body;
  });
  ASSERT_TRUE(blocked.WaitFor(kGuard));
  Client client;
  EXPECT_EQ(MUST(client.Get(Background(), server.Url() + "/fast")).body, "fast");
  EXPECT_FALSE(release.IsClosed());
  release.Close();
  slow.join();
  EXPECT_EQ(slow_body, "released");
}

TEST(HttpServer, ClientHangUpCancelsTheRequestContext) {
  Signal started;
  Signal cancelled;
  Server server = StartServer([&](Request& request, Responder responder) {
    started.Close();
    if (request.context.Done().WaitFor(kGuard) && responder.ClientGone().IsClosed()) {
      cancelled.Close();
    }
  });
  int fd = Connect(server.Port());
  SendAll(fd, "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(started.WaitFor(kGuard));
  close(fd);
  EXPECT_TRUE(cancelled.WaitFor(kGuard));
}

TEST(HttpServer, AnswersForHandlersThatThrowOrForget) {
  Server server = StartServer([](Request& request, Responder responder) {
    if (request.target == "/throw") throw std::runtime_error("boom");
    if (request.target == "/twice") {
      EXPECT_TRUE(responder.Send(Response::Text(201, "first")));
      EXPECT_FALSE(responder.Send(Response::Text(202, "second")));
    }
    // "/forget" sends nothing.
  });
  Client client;
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  for (const Case& c : std::initializer_list<Case>{{"/throw", 500, "Internal Server Error\n"},
                                                   {"/forget", 500, "handler sent no response\n"},
                                                   {"/twice", 201, "first"}}) {
    SCOPED_TRACE(c.target);
    Response reply = MUST(client.Get(Background(), server.Url() + c.target));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

// What the wire cannot carry as the handler gave it never stops the server:
// a status that has no body goes without it, and a status or header field
// that cannot be written at all becomes a 500, for a plain answer as for
// one whose body is streamed.
TEST(HttpServer, AnswersThatCannotBeWrittenAsGivenKeepTheServerUp) {
  const std::string huge(70 << 10, 'x');  // past a field's 64 KiB
  Server server = StartServer([&huge](Request& request, Responder responder) {
    Response response = Response::Text(200, "fine");
    if (request.target == "/no-content") response = Response::Status(204);
    if (request.target == "/not-modified") response = Response::Text(304, "stale");
    if (request.target == "/four-digits") response.status = 1000;
    if (request.target == "/negative") response.status = -1;
    if (request.target == "/huge-field") response.headers.Set("X-Huge", huge);
    if (request.target.starts_with("/stream")) {
      Headers headers;
      if (request.target == "/stream-huge-field") headers.Set("X-Huge", huge);
      int status = request.target == "/stream-four-digits" ? 1000 : 200;
      Result<BodyWriter> writer = responder.StartStream(status, headers);
      if (writer.ok()) {
        (void)writer->Write("streamed");
        (void)writer->Finish();
      } else {
        EXPECT_TRUE(Is(writer.error(), ErrBadResponse)) << writer.error().Message();
      }
      return;
    }
    responder.Send(std::move(response));
  });
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"/no-content", 204, ""},
                                   {"/not-modified", 304, ""},
                                   {"/four-digits", 500, "Internal Server Error\n"},
                                   {"/negative", 500, "Internal Server Error\n"},
                                   {"/huge-field", 500, "Internal Server Error\n"},
                                   {"/stream-four-digits", 500, "Internal Server Error\n"},
                                   {"/stream-huge-field", 500, "Internal Server Error\n"},
                                   {"/stream", 200, "streamed"},
                                   {"/", 200, "fine"}}) {
    SCOPED_TRACE(c.target);
    Client client({.timeout = kGuard});
    Result<Response> reply = client.Get(Background(), server.Url() + c.target);
    ASSERT_TRUE(reply.ok()) << reply.error().Message();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
  }
}

TEST(HttpServer, AnswersLaterFromAnotherThread) {
  std::mutex mu;
  std::vector<Responder> waiting;
  Signal parked;
  Server server = StartServer([&](Request&, Responder responder) {
    std::lock_guard lock(mu);
    waiting.push_back(responder);
    if (waiting.size() == 2) parked.Close();
  });
  std::vector<std::string> bodies(2);
  std::vector<std::thread> clients;
  for (int i = 0; i < 2; ++i) {
    clients.emplace_back([&, i] {
      Client client;
      bodies[i] = MUST(client.Get(Background(), server.Url() + "/")).body;
    });
  }
  ASSERT_TRUE(parked.WaitFor(kGuard));
  {
    std::lock_guard lock(mu);
    for (Responder& responder : waiting) responder.Send(Response::Text(200, "later"));
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(bodies, (std::vector<std::string>{"later", "later"}));
}

TEST(HttpServer, StreamedBodyPiecesArriveBeforeTheNextIsWritten) {
  Signal first_seen;
  Server server = StartServer([&](Request& request, Responder responder) {
    if (request.method == "HEAD") {
      responder.Send(Response::Text(200, "after"));
      return;
    }
    Headers headers;
    headers.Set("Content-Type", "text/event-stream");
    BodyWriter body = MUST(responder.StartStream(200, headers));
    Result<void> wrote = body.Write("data: one\n\n");
    ASSERT_TRUE(wrote.ok()) << wrote.error().Message();
    ASSERT_TRUE(first_seen.WaitFor(kGuard));
    ASSERT_TRUE(body.Write("data: two\n\n").ok());
    ASSERT_TRUE(body.Finish().ok());
  });
  int fd = Connect(server.Port());
  SendAll(fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string got = ReadUntil(fd, "data: one\n\n");
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  EXPECT_EQ(got.find("two"), std::string::npos);
  first_seen.Close();
  got += ReadUntil(fd, "0\r\n\r\n");
  EXPECT_NE(got.find("data: two\n\n\r\n0\r\n\r\n"), std::string::npos) << got;
  // The connection stays usable after the stream.
  SendAll(fd, "HEAD /again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(ReadUntil(fd, "Content-Length: 5").find("200 OK"), std::string::npos);
  close(fd);
  auto curled = base::RunProgram({"curl", "-s", "-N", server.Url() + "/events"},
                                 {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(curled.out, "data: one\n\ndata: two\n\n");
}

TEST(HttpServer, StreamingHandlerLearnsThatTheClientLeft) {
  Signal noticed;
  Server server = StartServer([&](Request& request, Responder responder) {
    BodyWriter body = MUST(responder.StartStream(200, {}));
    ASSERT_TRUE(body.Write("first").ok());
    if (request.context.Done().WaitFor(kGuard) && responder.ClientGone().IsClosed()) {
      noticed.Close();
    }
    body.Abort();
  });
  int fd = Connect(server.Port());
  SendAll(fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ReadUntil(fd, "first");
  close(fd);
  EXPECT_TRUE(noticed.WaitFor(kGuard));
}

TEST(HttpServer, HeadAnswersWithLengthButNoBody) {
  Server server = StartServer(Adapt([](Request&) { return Response::Text(200, "twelve bytes"); }));
  int fd = Connect(server.Port());
  SendAll(fd,
          "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
          "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string got = ReadUntil(fd, "\r\n\r\ntwelve bytes");
  close(fd);
  // The HEAD answer carries the length; the pipelined GET's body follows it.
  EXPECT_NE(got.find("Content-Length: 12\r\n"), std::string::npos) << got;
  size_t first_end = got.find("\r\n\r\n");
  EXPECT_TRUE(got.substr(first_end + 4).starts_with("HTTP/1.1 200 OK")) << got;
}

// A streamed answer to HEAD sends its header and nothing of its body: the
// pieces the handler writes would be read as the start of the next answer
// on the connection.
// A streamed answer that has no body, to HEAD or by its status (204, 304),
// sends its header and nothing else: the pieces the handler writes would
// be read as the start of the next answer on the connection.
TEST(HttpServer, StreamedAnswersWithoutABodySendOnlyTheirHeader) {
  Server server = StartServer([](Request& request, Responder responder) {
    if (request.target == "/plain") {
      responder.Send(Response::Text(200, "plain"));
      return;
    }
    int status = std::stoi(request.target.substr(1));
    BodyWriter body = MUST(responder.StartStream(status, {}));
    EXPECT_TRUE(body.Write("piece").ok());
    EXPECT_TRUE(body.Finish().ok());
  });
  struct Case {
    std::string request;
    std::string status_line;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"HEAD /200 HTTP/1.1", "HTTP/1.1 200 OK"},
           {"GET /204 HTTP/1.1", "HTTP/1.1 204 No Content"},
           {"GET /304 HTTP/1.1", "HTTP/1.1 304 Not Modified"},
       }) {
    SCOPED_TRACE(c.request);
    std::string got =
        Exchange(server.Port(),
                 c.request +
                     "\r\nHost: 127.0.0.1\r\n\r\n"
                     "GET /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                 "\r\n\r\nplain");
    size_t first_end = got.find("\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << got;
    EXPECT_TRUE(got.starts_with(c.status_line)) << got;
    EXPECT_TRUE(got.substr(first_end + 4).starts_with("HTTP/1.1 200 OK")) << got;
    EXPECT_EQ(got.find("piece"), std::string::npos) << got;
  }
}

// An HTTP/1.0 client knows no chunked coding: its streamed answer is the
// bytes as written, and the connection's end ends the body.
TEST(HttpServer, StreamedAnswerToHttp10IsPlainAndEndsWithTheConnection) {
  Server server = StartServer([](Request&, Responder responder) {
    BodyWriter body = MUST(responder.StartStream(200, {}));
    EXPECT_TRUE(body.Write("one,").ok());
    EXPECT_TRUE(body.Write("two").ok());
    EXPECT_TRUE(body.Finish().ok());
  });
  // Read to the connection's end: a body that does not end with it would
  // hold the read until the guard.
  std::string got = Exchange(
      server.Port(), "GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n",
      "<the end of the stream>");
  size_t end = got.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << got;
  std::string head = got.substr(0, end);
  EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK")) << got;
  EXPECT_EQ(head.find("chunked"), std::string::npos) << got;
  EXPECT_EQ(got.substr(end + 4), "one,two") << got;
}

TEST(HttpServer, SlowHeaderIsCutOff) {
  ServerOptions options;
  options.header_timeout = 100ms;
  Server server = StartServer(Adapt([](Request&) { return Response::Text(200, "ok"); }), options);
  int fd = Connect(server.Port());
  SendAll(fd, "GET / HTTP/1.1\r\nHost: 127");
  std::string got = ReadUntil(fd, "never");
  close(fd);
  EXPECT_EQ(got, "");  // closed without an answer
}

// At the descriptor limit an accept fails while the connection stays
// queued; the acceptor waits instead of trying again at once, and takes the
// connection once descriptors are back.
TEST(HttpServer, AcceptBacksOffWhenOutOfDescriptors) {
  Server server = StartServer(Adapt([](Request&) { return Response::Text(200, "ok"); }));
  auto cpu_now = [] {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  // Use up the descriptors but one, which the client's socket takes; the
  // server's accept then finds none.
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> fillers;
  while (true) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  fillers.pop_back();
  int fd = Connect(server.Port());
  auto cpu_before = cpu_now();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a window to measure the CPU in
  auto cpu_used = cpu_now() - cpu_before;
  for (int filler : fillers) ::close(filler);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
  EXPECT_LT(cpu_used, std::chrono::milliseconds(100));
  ASSERT_GE(fd, 0);
  SendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string got = ReadUntil(fd, "never");
  close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
}

TEST(HttpServer, ConnectionsPastTheCapGet503UntilOneCloses) {
  ServerOptions options;
  options.max_connections = 2;
  Server server = StartServer(Adapt([](Request&) { return Response::Text(200, "ok"); }), options);
  constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Two keep-alive connections, each answered once and left open.
  int held[2];
  for (int& fd : held) {
    fd = Connect(server.Port());
    SendAll(fd, kGet);
    ASSERT_NE(ReadUntil(fd, "\r\n\r\nok").find("200 OK"), std::string::npos);
  }
  // The third is refused at once and closed, whatever it sends.
  int over = Connect(server.Port());
  std::string refused = ReadUntil(over, "never sent");
  close(over);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(refused.ends_with("\r\n\r\ntoo many connections\n")) << refused;
  // A closed connection frees its place (once the server has seen it go).
  close(held[0]);
  std::string got;
  for (auto deadline = std::chrono::steady_clock::now() + kGuard;
       got.find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
    int fd = Connect(server.Port());
    SendAll(fd, kGet);
    got = ReadUntil(fd, "\r\n\r\nok");
    close(fd);
  }
  EXPECT_NE(got.find("200 OK"), std::string::npos) << got;
  close(held[1]);
}

TEST(HttpServer, MalformedRequestGets400) {
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request&) {
    ++handled;
    return Response::Text(200, "ok");
  }));
  for (std::string_view request : {
           "NOT A REQUEST\r\n\r\n",
           // Two Host lines: a guard would check one, a handler use the other.
           "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: evil.example\r\nhost: 127.0.0.1\r\n\r\n",
           // A body whose last coding is not chunked has no length to find.
           "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
           "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n"
           "3\r\nxyz\r\n0\r\n\r\n",
       }) {
    SCOPED_TRACE(request);
    int fd = Connect(server.Port());
    SendAll(fd, request);
    std::string got = ReadUntil(fd, "never");
    close(fd);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request")) << got;
  }
  EXPECT_EQ(handled.load(), 0);
}

// Chunked is the one transfer coding the server undoes. A body coded with
// another one as well (gzip, deflate, ...) is refused with 501, rather than
// handed to the handler still coded as if it were the body that was sent.
TEST(HttpServer, TransferCodingsBesidesChunkedGet501) {
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request& request) {
    ++handled;
    return Response::Text(200, request.body);
  }));
  struct Case {
    std::string_view name, codings, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"chunked alone", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 200 OK"},
           {"chunked in capitals", "Transfer-Encoding: CHUNKED\r\n", "HTTP/1.1 200 OK"},
           {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n", "HTTP/1.1 501"},
           {"deflate before chunked", "Transfer-Encoding: deflate,chunked\r\n", "HTTP/1.1 501"},
           {"identity before chunked", "Transfer-Encoding: identity, chunked\r\n", "HTTP/1.1 501"},
           {"gzip on a line of its own",
            "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 501"},
       }) {
    SCOPED_TRACE(c.name);
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          std::string(c.codings) + "\r\n3\r\nabc\r\n0\r\n\r\n";
    std::string got = Exchange(server.Port(), request, "<the end of the stream>");
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
  EXPECT_EQ(handled.load(), 2);
}

// HTTP/1.0 has no transfer codings: a request that names one is framed in
// a way another server on the path may read otherwise, so it is answered
// and its connection closed; what follows it is never taken for a request.
TEST(HttpServer, Http10RequestWithATransferCodingEndsItsConnection) {
  std::atomic<int> handled{0};
  Server server = StartServer(Adapt([&](Request& request) {
    ++handled;
    return Response::Text(200, request.target);
  }));
  std::string got = Exchange(server.Port(),
                             "POST /first HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                             "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                             "<the end of the stream>");
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK")) << got;
  EXPECT_NE(got.find("/first"), std::string::npos) << got;
  EXPECT_EQ(got.find("/second"), std::string::npos) << got;
  EXPECT_EQ(handled.load(), 1);
}

// A chunked body's trailer is no part of the request's header: a field
// there (a second Host, a key, an origin) is never handed to the handler,
// so no check made on the header block is passed by one sent after it.
TEST(HttpServer, TrailerFieldsAreNotMergedIntoTheHeader) {
  std::mutex mu;
  std::vector<std::string> hosts;
  bool injected = true;
  std::string body;
  Server server = StartServer(Adapt([&](Request& request) {
    std::lock_guard lock(mu);
    for (std::string_view host : request.headers.Values("Host")) hosts.emplace_back(host);
    injected = request.headers.Has("X-Injected");
    body = request.body;
    return Response::Text(200, "ok");
  }));
  std::string got = Exchange(server.Port(),
                             "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n3\r\nabc\r\n0\r\n"
                             "Host: evil.example\r\nX-Injected: 1\r\n\r\n",
                             "\r\n\r\nok");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
  std::lock_guard lock(mu);
  EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1"});
  EXPECT_FALSE(injected);
  EXPECT_EQ(body, "abc");
}

TEST(HttpServer, CloseEndsWaitingHandlersAndConnections) {
  Signal started;
  std::atomic<bool> saw_cancel{false};
  auto server = std::make_unique<Server>(StartServer([&](Request& request, Responder responder) {
    started.Close();
    saw_cancel = request.context.Done().WaitFor(kGuard);
  }));
  std::thread client([&] {
    Client client;
    (void)client.Get(Background(), server->Url() + "/");
  });
  ASSERT_TRUE(started.WaitFor(kGuard));
  server->Close();
  client.join();
  EXPECT_TRUE(saw_cancel);
}

TEST(HttpServer, ListeningOnABusyPortFails) {
  Server first = StartServer(Adapt([](Request&) { return Response::Status(204); }));
  ServerOptions options;
  options.port = first.Port();
  Result<Server> second =
      Server::Start(Adapt([](Request&) { return Response::Status(204); }), options);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrListen));
}

}  // namespace
}  // namespace base::http
