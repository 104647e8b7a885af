#include "base/http/outbound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_server.h"
#include "base/testing/run_program.h"

namespace base::http {
namespace outbound_test {

TEST(HttpOutbound, EventStreamReaderJoinsDataLinesPerEvent) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {{"data: a\n\n"}, {"a"}},
           {{"da", "ta: a\r", "\n\r\n"}, {"a"}},
           {{": comment\nevent: x\ndata: one\ndata: two\n\ndata:three\n\n"}, {"one\ntwo", "three"}},
           {{"data: [DONE]\n\n", "data: after\n\n"}, {"[DONE]", "after"}},
           {{"data: cut at the end"}, {"cut at the end"}},
           {{"\n\n"}, {}},
       }) {
    EventStreamReader reader(1024);
    std::vector<std::string> got;
    auto collect = [&](std::string_view data) {
      got.emplace_back(data);
      return true;
    };
    for (const std::string& piece : c.pieces) ASSERT_TRUE(MUST(reader.Feed(piece, collect)));
    reader.Finish(collect);
    EXPECT_EQ(got, c.want);
  }
  EventStreamReader small(8);
  auto ignore = [](std::string_view) { return true; };
  EXPECT_FALSE(small.Feed("data: 0123456789\n", ignore).ok());
}

TEST(HttpOutbound, ReplyLargerThanTheLimitFails) {
  auto fake = MUST(FakeServer::Start());
  fake->Push(FakeReply::Json(std::string(5000, 'x')));
  OutboundOptions options;
  options.max_reply_bytes = 1000;
  base::Result<std::string> got =
      PostJson(base::Background(), {.url = fake->Url() + "/", .body = "{}"}, options);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), ErrTransport));
}

// An error reply is shown by its status and the start of its body, so a
// body longer than the reply limit (a proxy's error page answering a small
// call) still gives the status, not a size error.
TEST(HttpOutbound, AnErrorWithALongBodyKeepsItsStatus) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "whole reply");
    auto fake = MUST(FakeServer::Start());
    fake->Push(FakeReply::Json(std::string(3 * kMaxErrorBodyBytes, 'x'), 502));
    OutboundOptions options;
    options.max_reply_bytes = 1000;
    OutboundRequest request{.url = fake->Url() + "/", .body = "{}"};
    base::Error err;
    if (stream) {
      base::Result<void> got = PostEventStream(base::Background(), request, options,
                                               [](std::string_view) { return true; });
      if (!got.ok()) err = got.error();
    } else {
      base::Result<std::string> got = PostJson(base::Background(), request, options);
      if (!got.ok()) err = got.error();
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(base::Is(err, ErrHttpStatus)) << err.Message();
    const StatusError* api = base::As<StatusError>(err);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->status, 502);
    EXPECT_EQ(api->body, std::string(kMaxErrorBodyBytes, 'x'));
  }
}

TEST(HttpOutbound, EventStreamLongerThanTheLimitFailsAfterItsEarlierEvents) {
  struct Case {
    size_t max_stream_bytes;
    size_t want_events;
    bool fails;
  };
  // Ten events of 108 bytes each ("data: ", 100 bytes and two line feeds).
  for (const Case& c : std::initializer_list<Case>{{2000, 10, false}, {500, 4, true}}) {
    SCOPED_TRACE(c.max_stream_bytes);
    auto fake = MUST(FakeServer::Start());
    fake->Push(FakeReply::Events(std::vector<std::string>(10, std::string(100, 'e'))));
    OutboundOptions options;
    options.max_stream_bytes = c.max_stream_bytes;
    size_t events = 0;
    base::Result<void> got =
        PostEventStream(base::Background(), {.url = fake->Url() + "/", .body = "{}"}, options,
                        [&](std::string_view) {
                          ++events;
                          return true;
                        });
    EXPECT_EQ(got.ok(), !c.fails);
    if (c.fails) {
      EXPECT_TRUE(base::Is(got.error(), ErrTransport));
      EXPECT_EQ(got.error().Message(), "HTTP transport error: event stream longer than 500 bytes");
      EXPECT_LE(events, c.want_events);
    } else {
      EXPECT_EQ(events, c.want_events);
    }
  }
}

// Redirects are not followed, so a redirect answers nothing that was
// asked: it fails the call with its status, whole reply or stream alike,
// instead of handing its body on as the reply (a POST the peer redirected
// away was never acted on).
TEST(HttpOutbound, ARedirectFailsWithItsStatus) {
  for (int status : {301, 302, 303, 307, 308}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::to_string(status) + (stream ? " stream" : " whole reply"));
      auto fake = MUST(FakeServer::Start());
      FakeReply reply =
          stream ? FakeReply::Events({R"({"moved":true})"}) : FakeReply::Json(R"({"moved":true})");
      reply.status = status;
      fake->Push(reply);
      OutboundRequest request{.url = fake->Url() + "/", .body = "{}"};
      std::vector<std::string> events;
      base::Error err;
      if (stream) {
        base::Result<void> got =
            PostEventStream(base::Background(), request, {}, [&](std::string_view data) {
              events.emplace_back(data);
              return true;
            });
        if (!got.ok()) err = got.error();
      } else {
        base::Result<std::string> got = PostJson(base::Background(), request, {});
        if (!got.ok()) err = got.error();
      }
      ASSERT_TRUE(err);
      EXPECT_TRUE(base::Is(err, ErrHttpStatus)) << err.Message();
      const StatusError* api = base::As<StatusError>(err);
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->status, status);
      EXPECT_TRUE(events.empty());
    }
  }
}

// Sets an environment variable for the life of the guard, then puts back
// what was there. Each test runs in a process of its own.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A proxy from the environment carries calls to other hosts, never to this
// machine's own (a local model server, a metrics gateway): it could not
// reach them, and the call's key would pass through it.
TEST(HttpOutbound, AProxyFromTheEnvironmentIsNotUsedForThisMachine) {
  struct Case {
    std::string host;  // of the URL, with the target's port after it
    bool via_proxy;
  };
  auto proxy = MUST(FakeServer::Start());
  auto target = MUST(FakeServer::Start());
  std::string port = target->Url().substr(target->Url().rfind(':'));
  ScopedEnv http_proxy("http_proxy", proxy->Url());
  ScopedEnv no_proxy("no_proxy", "");
  for (const Case& c : std::vector<Case>{{"127.0.0.1", false},
                                         {"localhost", false},
                                         {"LocalHost", false},
                                         {"127.9.9.9", false},
                                         {"[::1]", false},
                                         {"example.invalid", true}}) {
    SCOPED_TRACE(c.host);
    size_t proxied = proxy->Requests().size(), direct = target->Requests().size();
    target->Push(FakeReply::Json(R"({"direct":true})"));
    proxy->Push(FakeReply::Json(R"({"proxied":true})"));
    std::string url = "http://" + c.host + port + "/";
    OutboundOptions options;
    options.connect_timeout = std::chrono::milliseconds(2000);
    base::Result<std::string> got =
        PostJson(base::Background(), {.url = url, .body = "{}"}, options);
    EXPECT_EQ(proxy->Requests().size() - proxied, c.via_proxy ? 1u : 0u);
    if (!c.via_proxy && c.host.starts_with("127.0.0.1")) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, R"({"direct":true})");
      EXPECT_EQ(target->Requests().size() - direct, 1u);
    }
    if (c.via_proxy) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, R"({"proxied":true})");
    }
  }
}

TEST(HttpOutbound, ContextCancelsAStalledCall) {
  auto fake = MUST(FakeServer::Start());
  FakeReply stall;
  stall.stall = true;
  fake->Push(stall);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(100));
  base::Result<std::string> got = PostJson(ctx, {.url = fake->Url() + "/", .body = "{}"}, {});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded)) << got.error().Message();
}

// A call waiting on a silent peer, or on a stream that opened and then went
// quiet, ends with the context's error when another thread cancels it.
TEST(HttpOutbound, CancellingFromAnotherThreadEndsAWaitingCall) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "whole reply");
    auto fake = MUST(FakeServer::Start());
    FakeReply reply;
    if (stream) {
      reply = FakeReply::Events({"first"});
      reply.chunks.push_back({"data: never\n\n", base::Signal()});  // never closed
    } else {
      reply.stall = true;
    }
    fake->Push(reply);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Signal waiting;
    std::vector<std::string> events;
    base::Error err;
    std::thread call([&, ctx = ctx] {
      if (stream) {
        base::Result<void> got = PostEventStream(ctx, {.url = fake->Url() + "/", .body = "{}"}, {},
                                                 [&](std::string_view data) {
                                                   events.emplace_back(data);
                                                   waiting.Close();
                                                   return true;
                                                 });
        if (!got.ok()) err = got.error();
      } else {
        base::Result<std::string> got = PostJson(ctx, {.url = fake->Url() + "/", .body = "{}"}, {});
        if (!got.ok()) err = got.error();
      }
    });
    if (!stream) {
      for (int i = 0; i < 3000 && fake->Requests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      waiting.Close();
    }
    waiting.Wait();
    cancel();
    call.join();
    EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
    EXPECT_EQ(events, stream ? std::vector<std::string>{"first"} : std::vector<std::string>{});
  }
}

// A listener that completes TCP connections (through its backlog) but never
// speaks: the TLS handshake runs out of time.
TEST(HttpOutbound, SilentPeerGivesATlsHandshakeTimeout) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  OutboundOptions options;
  options.total_timeout = std::chrono::milliseconds(300);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  base::Result<std::string> got = PostJson(base::Background(), {.url = url, .body = "{}"}, options);
  close(listener);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), ErrTransport));
  EXPECT_NE(got.error().Message().find("TLS handshake timeout"), std::string::npos)
      << got.error().Message();
}

// An HTTPS peer whose certificate no trusted authority signed: openssl's
// own test server with a fresh self-signed certificate.
TEST(HttpOutbound, UnknownCertificateAuthorityIsRefused) {
  char dir_template[] = "/tmp/outbound_tls_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::filesystem::path dir = dir_template;
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  base::ProgramResult made =
      base::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert},
                       {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(made.status, 0) << made.error << made.err;
  // A free port: bind 0 through a short-lived fake, then reuse its number.
  uint16_t port;
  {
    auto probe = MUST(FakeServer::Start());
    port = static_cast<uint16_t>(std::stoi(probe->Url().substr(probe->Url().rfind(':') + 1)));
  }
  base::ChildProgram server = base::ChildProgram::Start({"openssl", "s_server", "-quiet", "-accept",
                                                         "127.0.0.1:" + std::to_string(port),
                                                         "-cert", cert, "-key", key, "-www"});
  ASSERT_TRUE(server.ok()) << server.error();
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  base::Result<std::string> got = base::Error::New("not run");
  for (int attempt = 0; attempt < 100; ++attempt) {
    got = PostJson(base::Background(), {.url = url, .body = "{}"}, {});
    if (got.ok() || got.error().Message().find("onnect") == std::string::npos) break;
    usleep(50000);  // the server is still starting
  }
  server.Kill(SIGTERM);
  server.Wait();
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), ErrTransport));
  EXPECT_NE(got.error().Message().find("certificate"), std::string::npos) << got.error().Message();
}

}  // namespace outbound_test
}  // namespace base::http
