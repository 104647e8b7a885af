#include "base/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/http/tests/endless_chunked.h"
#include "base/signal/signal.h"

namespace base::http {
namespace client_test {

// Long enough never to fire in a healthy run; it only keeps a broken test
// from hanging.
constexpr std::chrono::seconds kGuard{30};

// A listening socket on 127.0.0.1 and its port, for peers that answer what
// no server of ours would.
int ListenLoopback(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "listen on loopback";
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The body is bounded by its own limit, but a chunk's size line (with its
// extensions) and the trailer block are read whole before they are parsed:
// one that never ends must fail the request near the header limit instead
// of being read on until the time-out.
TEST(HttpClient, EndlessChunkLineOrTrailerFailsTheRequest) {
  constexpr size_t kOffered = 64 << 20;  // far past any bound the client keeps
  for (const EndlessChunked& c : kEndlessChunked) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    size_t sent = 0;
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      (void)recv(fd, request, sizeof request, 0);
      std::string head =
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(c.start);
      (void)send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      sent = SendUntilClosed(fd, c.filler, kOffered, kGuard);
      close(fd);
    });
    Client client({.timeout = kGuard});
    Result<Response> response =
        client.Get(Background(), "http://127.0.0.1:" + std::to_string(port) + "/");
    peer.join();
    close(listener);
    EXPECT_FALSE(response.ok());
    if (!response.ok()) {
      EXPECT_TRUE(Is(response.error(), ErrRequest));
    }
    EXPECT_LT(sent, kOffered);
  }
}

// Reads one request (its header block and a Content-Length body) from `fd`
// into "METHOD /target", leaving what follows in `pending`; "" when the
// connection ends first.
std::string ReadRequest(int fd, std::string& pending) {
  auto fill = [&] {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return "";
  }
  std::string head = pending.substr(0, end);
  size_t body = 0;
  if (size_t at = head.find("Content-Length: "); at != std::string::npos) {
    body = std::stoul(head.substr(at + 16));
  }
  while (pending.size() < end + 4 + body) {
    if (!fill()) return "";
  }
  pending.erase(0, end + 4 + body);
  std::string line = head.substr(0, head.find("\r\n"));
  return line.substr(0, line.rfind(' '));
}

// A kept connection may fail because the peer closed it meanwhile, but also
// because the peer took the request and went away before answering: only a
// request that may be made twice is sent again then, on a fresh connection.
// The peer answers every request but the second, on whose connection it
// hangs up, and ends once it has answered a GET of /check.
TEST(HttpClient, OnlyASafeRequestIsSentAgainAfterItsAnswerIsLost) {
  struct Case {
    std::string_view method;
    bool answered;                  // the second call succeeds
    std::vector<std::string> seen;  // by the peer, in order
  };
  const std::vector<Case> cases = {
      {"GET", true, {"GET /a", "GET /b", "GET /b", "GET /check"}},
      {"POST", false, {"POST /a", "POST /b", "GET /check"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    uint16_t port = 0;
    int listener = ListenLoopback(port);
    ASSERT_GE(listener, 0);
    std::vector<std::string> seen;
    std::thread peer([&] {
      constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      bool done = false;
      while (!done) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string pending;
        while (!done) {
          std::string request = ReadRequest(fd, pending);
          if (request.empty()) break;
          seen.push_back(request);
          if (seen.size() == 2) break;  // taken, never answered
          (void)send(fd, kOk.data(), kOk.size(), MSG_NOSIGNAL);
          done = request == "GET /check";
        }
        close(fd);
      }
    });
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    Client client({.timeout = kGuard});
    Result<Response> first = client.Do(Background(), c.method, base + "/a", {}, "x");
    Result<Response> second = client.Do(Background(), c.method, base + "/b", {}, "x");
    Result<Response> check = client.Get(Background(), base + "/check");
    peer.join();
    close(listener);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    EXPECT_EQ(second.ok(), c.answered);
    if (!second.ok()) {
      EXPECT_TRUE(Is(second.error(), ErrRequest));
    }
    ASSERT_TRUE(check.ok()) << check.error().Message();
    EXPECT_EQ(seen, c.seen);
  }
}

// A kept connection that the peer closed while it was idle is not used: the
// next request, of any method, goes out once on a fresh connection.
TEST(HttpClient, AConnectionClosedWhileIdleIsReplacedBeforeTheRequest) {
  uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::vector<std::string> seen;
  Signal first_closed;
  std::thread peer([&] {
    constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (int i = 0; i < 2; ++i) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string pending;
      std::string request = ReadRequest(fd, pending);
      if (!request.empty()) {
        seen.push_back(request);
        (void)send(fd, kOk.data(), kOk.size(), MSG_NOSIGNAL);
      }
      close(fd);
      if (i == 0) first_closed.Close();
    }
  });
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Client client({.timeout = kGuard});
  Result<Response> first = client.Post(Background(), base + "/a", "{}");
  first_closed.Wait();
  Result<Response> second = client.Post(Background(), base + "/b", "{}");
  if (!second.ok()) {
    // Unblocks the peer's second accept so the test ends.
    (void)client.Get(Background(), base + "/unblock");
  }
  peer.join();
  close(listener);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->body, "ok");
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /a", "POST /b"}));
}

// A peer on `listener` that takes one connection and answers its requests
// with `answers`, one each, then waits until the client lets go.
std::thread AnswerInTurn(int listener, std::vector<std::string> answers) {
  return std::thread([listener, answers = std::move(answers)] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string pending;
    for (const std::string& answer : answers) {
      if (ReadRequest(fd, pending).empty()) break;
      (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    char byte;
    (void)recv(fd, &byte, 1, 0);
    close(fd);
  });
}

std::string OkAnswer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Interim answers (1xx) may come before the answer even unasked; the
// client reads past them, so the answer is not left on the connection for
// the next request to take.
TEST(HttpClient, InterimAnswersAreReadPast) {
  uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n";
  std::thread peer =
      AnswerInTurn(listener, {interim + OkAnswer("first"), interim + OkAnswer("second")});
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Client client({.timeout = kGuard});
  Result<Response> first = client.Post(Background(), base + "/a", "{}");
  Result<Response> second = client.Post(Background(), base + "/b", "{}");
  client.CloseIdle();
  peer.join();
  close(listener);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "first");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->body, "second");
}

// Bytes the peer sent past an answer, unasked, are no answer to the next
// request: the connection they came on is not used again, so the next
// request gets its own answer on a fresh one. The peer puts a second answer
// right behind the first, in the same write.
TEST(HttpClient, BytesPastAnAnswerAreNotTakenAsTheNextAnswer) {
  uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::vector<std::string> seen;
  std::thread peer([&] {
    bool done = false;
    while (!done) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string pending;
      while (!done) {
        std::string request = ReadRequest(fd, pending);
        if (request.empty()) break;
        seen.push_back(request);
        std::string answer = request == "GET /a" ? OkAnswer("first") + OkAnswer("unasked")
                                                 : OkAnswer(request.substr(request.rfind('/') + 1));
        (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        done = request == "GET /second";
      }
      close(fd);
    }
  });
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  Client client({.timeout = kGuard});
  Result<Response> first = client.Get(Background(), base + "/a");
  Result<Response> second = client.Get(Background(), base + "/second");
  client.CloseIdle();
  peer.join();
  close(listener);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->body, "first");
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->body, "second");
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /a", "GET /second"}));
}

// Interim answers without end fail the request: past the client's bound
// (16 of them) it stops reading instead of waiting for the time-out.
TEST(HttpClient, EndlessInterimAnswersFailTheRequest) {
  uint16_t port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::string answer;
  for (int i = 0; i < 17; ++i) answer += "HTTP/1.1 100 Continue\r\n\r\n";
  std::thread peer = AnswerInTurn(listener, {answer + OkAnswer("ok")});
  Client client({.timeout = kGuard});
  Result<Response> reply =
      client.Post(Background(), "http://127.0.0.1:" + std::to_string(port) + "/", "{}");
  client.CloseIdle();
  peer.join();
  close(listener);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(Is(reply.error(), ErrRequest)) << reply.error().Message();
}

}  // namespace client_test
}  // namespace base::http
