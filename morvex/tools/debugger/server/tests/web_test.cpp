/*
 * Drives the web side over real HTTP and WebSocket connections to a server on loopback. Each
 * fixture builds its own output directory and owner machine, and takes both servers down at its
 * end. The first test walks a table of requests against an owner without diagram states, the
 * second gives the owner such a state and a tracer that plays the debugger, and the third sends
 * telemetry through the feed and reads it back from the owner's recorder.
 */
#include "morvex/tools/debugger/server/web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/http/client.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/telemetry/dbg/client.h"
#include "morvex/tools/debugger/server/tests/feed_fixture.h"
#include "morvex/tools/debugger/server/tests/web_fixture.h"

namespace morvex::tools::debugger::server {
namespace web_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each row is one request with its expected status, a piece of the body and, for redirects, the
// exact Location. The client must not follow redirects, or the 301 rows would see the status of
// the target.
TEST(TelemetryWeb, RoutesAnswerAndGuardLocalData) {
  WebFixture web;
  // The "/\sub" row needs a directory whose name starts with a backslash: without it the path
  // would not resolve and the answer would be 404 instead of the redirect.
  fs::create_directory(web.dir.path() / "\\sub");
  base::http::Client client;
  struct Case {
    std::string method, path;
    base::http::Headers headers;
    int status;
    std::string contains;
    std::string location = "";  // of a redirect
  };
  // The connection still goes to the loopback address; only the Host header differs, and that
  // alone must turn the 200 of "/" into 403.
  base::http::Headers evil_host;
  evil_host.Set("Host", "evil.example");
  std::vector<Case> cases = {
      {"GET", "/", {}, 200, "&lt;img src=x onerror=alert(1)&gt;"},
      {"GET", "/", {}, 200, "<li><a href=\"/viewer/state\">State Diagram</a></li>"},
      {"GET", "/", {}, 200, "<li><a href=\"sub/\">sub/</a></li>"},
      {"GET", "/a.txt", {}, 200, "hello"},
      {"GET", "/sub/", {}, 200, "inner.txt"},
      {"GET", "/sub", {}, 301, "", "/sub/"},
      // Never "//sub/" or "/\sub/": a browser would take "sub" for a host.
      {"GET", "//sub", {}, 301, "", "/sub/"},
      {"GET", "/\\sub", {}, 301, "", "/%5Csub/"},
      {"GET", "/out/passwd", {}, 404, ""},
      {"GET", "/..%2f..%2fetc%2fpasswd", {}, 404, ""},
      {"GET", "/", evil_host, 403, ""},
      {"OPTIONS", "/viewer/state", {}, 200, ""},
      {"GET", "/viewer/state", {}, 503, ""},  // no debugger to answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    base::Result<base::http::Response> response =
        client.Do(base::Background(), c.method, web.base_url + c.path, c.headers);
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status, c.status);
    // An empty string is found at position 0 of any body, so rows with "" check only the status.
    EXPECT_NE(response->body.find(c.contains), std::string::npos) << response->body;
    EXPECT_FALSE(response->headers.Get("Access-Control-Allow-Origin").has_value());
    if (!c.location.empty()) {
      EXPECT_EQ(response->headers.Value("Location"), c.location);
    }
  }
  // Diagram requests leave no state behind when refused.
  EXPECT_FALSE(web.owner.mach->Is1("Exception"));
}

// The debugger's side of diagram requests: answers each, or holds it.
class DiagAnswers : public machine::TracerNoOp {
 public:
  explicit DiagAnswers(bool answer) : answer_(answer) { id = "diag-answers"; }
  void TransitionEnd(const std::shared_ptr<machine::Transition>& tx) override {
    // Canceled transitions carry requests that the web side refuses by itself, so only accepted
    // ones are answered here.
    if (!tx->is_accepted.load() || !tx->mutation) return;
    auto [args, found] = machine::ParseArgsCheck<A>(tx->mutation->args);
    if (!found || !args->HttpResponseWriter) return;
    std::lock_guard lock(mu_);
    if (answer_) {
      args->HttpResponseWriter->Send(base::http::Response::Text(200, "diagram " + args->DiagType));
      args->DoneChan.Close();
    }
    // Answered arguments are kept as well, so in both modes the responder and the signal outlive
    // the transition.
    held_.push_back(args);  // a held request is never answered
  }

 private:
  const bool answer_;
  std::mutex mu_;
  std::vector<std::shared_ptr<A>> held_;
};

// The owner now has the WebReqDiag state, so requests pass the check that gave 503 above and reach
// the tracer. With an answer the handler returns the tracer's 200; without one it gives up after
// 300ms with 504.
TEST(TelemetryWeb, DiagramRequestsWaitForTheDebuggerWithinALimit) {
  machine::Schema debugger{{std::string(kWebReqDiag), {.multi = true}}};
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    WebFixture web(debugger, 300ms);
    MUST(web.owner.mach->BindTracer(std::make_shared<DiagAnswers>(answer)));
    base::http::Client client;
    base::Result<base::http::Response> response =
        client.Get(base::Background(), web.base_url + "/viewer/steps.svg");
    ASSERT_TRUE(response.ok()) << response.error().Message();
    EXPECT_EQ(response->status, answer ? 200 : 504);
    if (answer) {
      EXPECT_EQ(response->body, "diagram steps");
    } else {
      // The 504 is built by the web side itself and must carry the no-cache headers too, or a
      // cache could repeat it once the debugger answers again.
      EXPECT_EQ(response->headers.Get("Cache-Control").value_or(""),
                "no-cache, no-store, must-revalidate");
    }
  }
}

TEST(TelemetryWeb, FeedOverWebSocketLikeTcp) {
  WebFixture web;
  // A page of another origin may not open the feed.
  base::http::WebSocketOptions foreign;
  // The fixture sets no AllowedOrigins, so only the server's own origin and loopback ones pass;
  // this one is refused before the upgrade.
  foreign.headers.Set("Origin", "http://evil.example");
  EXPECT_FALSE(base::http::DialWebSocket(base::Background(),
                                         "ws://" + web.server->Web()->Addr() + "/dbg.ws", foreign)
                   .ok());

  auto client =
      MUST(telemetry::dbg::DbgClient::Dial(base::Background(), web.server->Web()->Addr(), true));
  MUST(client->SendMsgSchema(telemetry::dbg::DbgMsgStruct{.ID = "ws-mach", .StatesIndex = {"A"}}));
  for (int i = 1; i <= 3; ++i) {
    MUST(client->SendMsgTx(telemetry::dbg::DbgMsgTx{
        .MachineID = "ws-mach", .ID = "t" + std::to_string(i), .Clocks = {uint64_t(i)}}));
  }
  client->Close();
  // The feed is handled on the server's side while the client goes on, so wait until all three
  // transitions and the disconnect are recorded before reading.
  ASSERT_TRUE(web.owner.recorder->WaitFor([](const std::vector<Seen>& seen) {
    return Count(seen, "DisconnectEvent") == 1 && Txs(seen).size() == 3;
  }));
  std::vector<Seen> seen = web.owner.recorder->All();
  // Just one connect: the refused dial of the foreign page must not have reached the owner.
  EXPECT_EQ(Count(seen, "ConnectEvent"), 1u);
  EXPECT_EQ(Txs(seen)[2].ID, "t3");
}

}  // namespace web_test
}  // namespace morvex::tools::debugger::server
