/*
 * Drives quoma pages over a loopback HTTP server, with WebSocket clients that read JSON messages
 * and send clicks, and checks what reaches each of them. The usual path is to dial, read the first
 * "html" message, take a handler id from its markup, then click, or change the component and
 * refresh, and read what comes next. Component fields belong to the component's machine, so tests
 * change them inside Eval before asking for a refresh. Messages come in order, so one left unread
 * would be taken for the answer to a later step. DiffDom makes pushes arrive as "patch", DiffHtml
 * as "diff", and neither as whole "html" pages.
 */
#include "quoma/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http/client.h"
#include "base/http/server.h"
#include "base/http/websocket.h"
#include "base/slog/json_handler.h"
#include "base/testing/run_program.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "quoma/tests/page_testing.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace quoma {
namespace {

using base::http::Message;
using base::http::WebSocket;
using morvex::machine::Machine;
using namespace weft::app;
using namespace page_testing;

// This file's folder: __FILE__ is relative to the build folder, where the
// test executable lives, unless the compiler was given a full path.
std::string TestDir() {
  std::string here = __FILE__;
  if (here[0] != '/') {
    // Linux only: the link names the running executable, and its folder stands in for the build
    // folder. With __FILE__ "../q/t.cpp" and the executable /b/out/t, the path becomes
    // "/b/out/../q/t.cpp" and the function returns "/b/out/../q".
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    here = exe.substr(0, exe.rfind('/')) + "/" + here;
  }
  return here.substr(0, here.rfind('/'));
}

TEST(Page, CounterPageCarriesRootScriptsAndHandlerIdForCurl) {
  Served s({.DiffDom = true});
  auto got = base::RunProgram({"curl", "-s", "-i", s.base_url + "/"},
                              {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(got.out.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(got.out.find("<div data-quoma-root>"), std::string::npos) << got.out;
  // Matched as one string, so the order of the three tags and their place right before the closing
  // head tag are checked too. Plain script tags run in document order, which makes that order part
  // of the result.
  EXPECT_NE(
      got.out.find(R"(<script src="/app/assets/jquery.js"></script>)"
                   R"(<script src="/app/assets/idiomorph.min.js"></script>)"
                   R"(<script src="/app/assets/quoma.js" data-ws="/app/ws"></script></head>)"),
      std::string::npos)
      << got.out;
  // An id has eight characters; a click message sends it back in its "handler" field.
  EXPECT_EQ(HandlerIdIn(got.out).size(), 8u) << got.out;
}

TEST(Page, ForeignHostAndOriginAreRefusedLoopbackPasses) {
  Served s({.DiffDom = true});
  struct Case {
    std::string host;
    std::string want;
  };
  // Only the host name counts, not the port: "localhost:1" is let in although the server listens
  // elsewhere.
  for (const Case& c :
       std::vector<Case>{{"evil.example", "403"}, {"localhost:1", "200"}, {"127.0.0.1", "200"}}) {
    SCOPED_TRACE(c.host);
    auto got = base::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                 "Host: " + c.host, s.base_url + "/"},
                                {.stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(got.out, c.want);
  }
  struct OriginCase {
    std::string origin;
    bool ok;
  };
  // The same rule for the Origin header of a socket upgrade: loopback hosts pass whatever their
  // port, and the literal "null", which browsers send for an opaque origin, is refused.
  for (const OriginCase& c : std::vector<OriginCase>{{"http://evil.example", false},
                                                     {"null", false},
                                                     {"http://localhost:5000", true},
                                                     {"http://127.0.0.1:9", true},
                                                     {"", true}}) {
    SCOPED_TRACE(c.origin);
    base::http::WebSocketOptions options;
    // The empty case sends no Origin header at all, as clients other than browsers commonly do,
    // and its dial is expected to succeed.
    if (!c.origin.empty()) options.headers.Set("Origin", c.origin);
    base::Result<WebSocket> ws = base::http::DialWebSocket(base::Background(), s.WsUrl(), options);
    EXPECT_EQ(ws.ok(), c.ok);
  }
  auto got = base::RunProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Origin: http://evil.example",
       "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13",
       "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", s.WsUrl().replace(0, 2, "http")},
      {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(got.out, "403");
}

TEST(Page, OriginPatternsAdmitMatchingHosts) {
  Served s({.DiffDom = true, .OriginPatterns = {"*.trusted.example"}});
  base::http::WebSocketOptions options;
  options.headers.Set("Origin", "https://app.trusted.example");
  EXPECT_TRUE(base::http::DialWebSocket(base::Background(), s.WsUrl(), options).ok());
  // This host holds the words of the pattern but ends in another domain, so a comparison that
  // looked at only part of the name would admit it.
  options.headers.Set("Origin", "https://trusted.example.evil");
  EXPECT_FALSE(base::http::DialWebSocket(base::Background(), s.WsUrl(), options).ok());
}

TEST(Page, ClientFilesAreServedByName) {
  Served s({.DiffDom = true});
  base::http::Client client;
  struct Case {
    std::string name;
    int status;
    std::string contains;
  };
  // Each good name is paired with a string from its own file, so a mix-up between files would
  // show. The last two names must both give 404: one is unknown, the other climbs out of the
  // assets path.
  for (const Case& c : std::vector<Case>{{"jquery.js", 200, "jQuery v4.0.0"},
                                         {"idiomorph.min.js", 200, "Idiomorph"},
                                         {"quoma.js", 200, "window.__quoma"},
                                         {"nope.js", 404, ""},
                                         {"../page.h", 404, ""}}) {
    SCOPED_TRACE(c.name);
    base::http::Response r = MUST(client.Get(base::Background(), s.base_url + "/assets/" + c.name));
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_NE(r.body.find(c.contains), std::string::npos);
      EXPECT_EQ(r.headers.Value("Content-Type"), "text/javascript; charset=utf-8");
    }
  }
}

TEST(Page, TwoSocketsGetTheSamePatchWhoseHashMatchesAFreshParse) {
  Served s({.DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  nlohmann::json first = ReadJson(a);
  ASSERT_EQ(first["type"], "html");
  ASSERT_EQ(ReadJson(b)["type"], "html");
  std::string handler = HandlerIdIn(first["html"]);
  ASSERT_FALSE(handler.empty());
  Click(a, handler);
  // One click by a changes the shared component, so both sockets get a patch, and the two must be
  // equal as JSON, hash included.
  nlohmann::json pa = ReadJson(a), pb = ReadJson(b);
  EXPECT_EQ(pa, pb);
  ASSERT_EQ(pa["type"], "patch") << pa.dump();
  EXPECT_EQ(pa["ops"][0]["op"], "text");
  EXPECT_EQ(pa["ops"][0]["value"], "1");
  // Get fetches the page again and DomHashHtml computes the hash from that text alone, so the hash
  // sent with the patch is checked against one that owes nothing to the patching.
  EXPECT_EQ(pa["hash"], DomHashHtml(s.Get()));
  // The click's button and horizontal position travel in its message and reach the handler as
  // text.
  EXPECT_EQ(s.counter->last_button, "0");
  EXPECT_EQ(s.counter->last_client_x, "12.5");
}

TEST(Page, PythonWebsocketsPeerSeesEqualPatchesAndHtml5libHash) {
  Served s({.DiffDom = true});
  std::string script = TestDir() + "/page_peer.py";
  auto got = base::RunProgram({"/usr/bin/python3", script, s.base_url},
                              {.stderr_to = base::StderrTo::kCapture});
  // The script's verdict is its output: exactly "ok" and a newline. The exit status is not looked
  // at, so the script has to print something else, or nothing, to report a failure.
  EXPECT_EQ(got.out, "ok\n") << got.err;
}

TEST(Page, OversizedMessageClosesOnlyItsSocket) {
  Served s({.DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(a)["html"]);
  // Takes b's first page off the socket, so that its next read gets the patch.
  ReadJson(b);
  // Exactly 1 MiB is accepted (and dropped as no DOM event).
  MUST(b.Write(base::Background(), Message::Text(std::string(kMaxMessageBytes, 'x'))));
  // A click that still works on b shows that the message of exactly the limit left its connection
  // open.
  Click(b, handler);
  EXPECT_EQ(ReadJson(b)["type"], "patch");
  EXPECT_EQ(ReadJson(a)["type"], "patch");
  // One byte more ends that connection only.
  (void)b.Write(base::Background(), Message::Text(std::string(kMaxMessageBytes + 1, 'x')));
  // ReadJson reports a connection that has ended as an object with an "error" field, which is how
  // these tests recognise a close.
  EXPECT_TRUE(ReadJson(b).contains("error"));
  Click(a, handler);
  nlohmann::json patch = ReadJson(a);
  EXPECT_EQ(patch["type"], "patch");
  // The value is 2 because b's earlier click made it 1 and the oversized message added nothing.
  EXPECT_EQ(patch["ops"][0]["value"], "2");
}

TEST(Page, BadMessagesAreDroppedWithoutHarm) {
  Served s({.DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(a)["html"]);
  // In turn: text that is not JSON, JSON that is not an object, a number where value should be
  // text, a fraction as button, and an object without a type.
  for (std::string bad : {"not json", "[1]", R"({"type":"click","value":3,"handler":"x"})",
                          R"({"type":"click","button":1.5})", "{}"}) {
    MUST(a.Write(base::Background(), Message::Text(bad)));
  }
  MUST(a.Write(base::Background(), Message::Binary("\x01zz")));  // no multiplexer: dropped
  Click(a, handler);
  // The click was sent last on the same socket, so its patch arrives after the bad messages have
  // been dealt with, and the connection has outlived them.
  nlohmann::json patch = ReadJson(a);
  EXPECT_EQ(patch["type"], "patch");
  EXPECT_EQ(s.counter->clicks.load(), 1);
}

TEST(Page, WholePageModeAnswersIdsOfThePreviousRenderOnly) {
  Served s({.Debounce = std::chrono::milliseconds(1)});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  nlohmann::json first = ReadJson(a);
  ASSERT_EQ(first["type"], "html");
  std::string old_id = HandlerIdIn(first["html"]);
  Click(a, old_id);  // previous render's id (the sync rendered once)
  nlohmann::json next = ReadJson(a);
  ASSERT_EQ(next["type"], "html");
  EXPECT_EQ(s.counter->clicks.load(), 1);
  // Two more renders (page GETs) make old_id two generations old.
  s.Get();
  s.Get();
  MUST(a.Write(base::Background(), Message::Text(R"({"type":"redraw"})")));
  // Reads off the redraw's answer, so that the read after the next click does not take it for that
  // click's result.
  ReadJson(a);
  Click(a, old_id);
  ReadJson(a);  // the re-render is still pushed
  // Still 1: the click with old_id brought a re-render but ran no handler, since two page requests
  // and a redraw had come after the render that drew the id.
  EXPECT_EQ(s.counter->clicks.load(), 1);
}

TEST(Page, TextDiffModeSendsDiffsThatRebuildToTheHashedPage) {
  Served s({.Debounce = std::chrono::milliseconds(1), .DiffHtml = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  nlohmann::json first = ReadJson(a);
  std::string html = first["html"];
  Click(a, HandlerIdIn(html));
  nlohmann::json diff = ReadJson(a);
  ASSERT_EQ(diff["type"], "diff") << diff.dump();
  // A diff applies to the page text the client already holds, so it has to be rebuilt from the
  // exact string received before it. A base that differs in one byte could give another page.
  std::string rebuilt = ApplyDiffMessage(html, diff);
  // In this mode the hash is taken over the text of the whole page, whereas the hash of a "patch"
  // message is compared with DomHashHtml.
  EXPECT_EQ(HtmlHash(rebuilt), diff["hash"]);
  EXPECT_NE(rebuilt.find(R"(<span id="count">1</span>)"), std::string::npos) << rebuilt;
}

TEST(Page, DisposeClosesClientsWith1001AndAnswers503) {
  // The list and its mutex are declared before the server object and so are destroyed after it.
  // OnClient holds references to both and may still be called while the server goes down.
  std::vector<std::string> events;
  std::mutex mu;
  Served s({.DiffDom = true, .OnClient = [&](const std::string& id, bool connected) {
              std::lock_guard lock(mu);
              events.push_back(id + (connected ? "+" : "-"));
            }});
  // The server sees a dropped socket some time after the drop.
  auto wait_events = [&](size_t n) {
    // Gives up after about 5 s (1000 waits of 5 ms) without failing by itself; the comparison of
    // the events at the end then shows what is missing.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (events.size() >= n) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  {
    WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
    ReadJson(a);
    // Drops the connection without a closing handshake, so the server has to notice the loss on
    // its own.
    a.Abort();
  }
  // Both "1+" and "1-" must be in the list before b dials. Otherwise "2+" could be recorded ahead
  // of "1-" and the order checked at the end would depend on timing.
  wait_events(2);
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ReadJson(b);
  s.page->Dispose();
  nlohmann::json after = ReadJson(b);
  EXPECT_TRUE(after.contains("error")) << after.dump();
  // 1001 is the WebSocket code for an endpoint that is going away. The client sees it together
  // with the reason, which is the same text that later HTTP requests get as their body.
  EXPECT_EQ(b.CloseCode(), 1001) << after.dump();
  EXPECT_EQ(b.CloseReason(), "page disposed");
  base::http::Client client;
  base::http::Response r = MUST(client.Get(base::Background(), s.base_url + "/"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "page disposed");
  EXPECT_FALSE(base::http::DialWebSocket(base::Background(), s.WsUrl()).ok());
  EXPECT_EQ(s.page->Clients(), 0);
  // Must come before mu is locked below: wait_events takes the same mutex, and a std::mutex cannot
  // be locked twice by one thread.
  wait_events(4);
  std::lock_guard lock(mu);
  // Ids count up from 1 and are not used again: the second client is "2" although the first had
  // left before it came.
  EXPECT_EQ(events, (std::vector<std::string>{"1+", "1-", "2+", "2-"}));
}

TEST(Page, ClientsPastTheLimitGet503) {
  Served s({.DiffDom = true, .MaxClients = 2});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  // Once both first pages have arrived, both clients are connected and the limit of 2 is reached
  // before the third request is made.
  ReadJson(a);
  ReadJson(b);
  auto got = base::RunProgram(
      {"curl", "-s", "-w", " %{http_code}", "-H", "Connection: Upgrade", "-H", "Upgrade: websocket",
       "-H", "Sec-WebSocket-Version: 13", "-H",
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", s.WsUrl().replace(0, 2, "http")},
      {.stderr_to = base::StderrTo::kCapture});
  // The refusal is a plain HTTP answer in place of the upgrade. curl prints the body and then,
  // through -w, a space and the status.
  EXPECT_EQ(got.out, "too many clients 503");
}

TEST(Page, PendingOperationsReachOldClientsBeforeANewClientsHtml) {
  Served s({.Debounce = std::chrono::seconds(30), .DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ReadJson(a);
  // The change is rendered but its push would wait 30 s. The first page of b already shows the 1,
  // so a has to get the pending patch when b arrives. Otherwise the two would hold different
  // pages, and a later patch sent to both could not fit both.
  s.counter->mach->Eval("test", [&] {
    ++s.counter->count;
    s.page->HRefresh();  // pending, debounced for 30 s
  });
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  nlohmann::json to_b = ReadJson(b);
  EXPECT_EQ(to_b["type"], "html");
  nlohmann::json to_a = ReadJson(a);
  EXPECT_EQ(to_a["type"], "patch");
  EXPECT_EQ(to_a["ops"][0]["value"], "1");
}

TEST(Page, RefreshFromOtherThreadsPushesAfterTheDebounce) {
  Served s({.Debounce = std::chrono::milliseconds(20), .DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ReadJson(a);
  s.counter->mach->Eval("test", [&] { s.counter->count = 41; });
  // Refresh is called here from the test's own thread, outside an evaluation; code that is already
  // running on the machine calls HRefresh instead.
  s.page->Refresh(base::Background());
  nlohmann::json patch = ReadJson(a);
  EXPECT_EQ(patch["type"], "patch");
  EXPECT_EQ(patch["ops"][0]["value"], "41");
}

TEST(Page, EachDebouncedPushCarriesTheChangesMadeWhileItWaited) {
  // Two changes rendered in one evaluation, far within the debounce: both
  // ride in one patch, and the page's pusher wakes again for each round.
  Served s({.Debounce = std::chrono::milliseconds(300), .DiffDom = true});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ReadJson(a);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    s.counter->mach->Eval("test", [&] {
      for (int count : {round * 10, round * 10 + 1}) {
        s.counter->count = count;
        s.page->HRefresh();
      }
    });
    nlohmann::json patch = ReadJson(a);
    ASSERT_EQ(patch["type"], "patch");
    // Each HRefresh renders and adds its own operation, and the second does not replace the first:
    // round 2 gives "20" and then "21". The operations must stay in this order, as the last one
    // leaves the text the component has now.
    ASSERT_EQ(patch["ops"].size(), 2u);
    EXPECT_EQ(patch["ops"][0]["value"], std::to_string(round * 10));
    EXPECT_EQ(patch["ops"][1]["value"], std::to_string(round * 10 + 1));
  }
}

TEST(Page, NoPushOnceThePageContextEnded) {
  // Built by hand rather than with Served, because this test needs a page context that it can
  // cancel itself.
  auto counter = std::make_shared<Counter>();
  base::CancellableContext live = base::WithCancel(base::Background());
  auto page =
      MUST(New(live.ctx, counter,
               {.Debounce = std::chrono::milliseconds(1), .DiffDom = true, .Prefix = "/app"}));
  base::http::Server server = MUST(base::http::Server::Start(page->NewHandler()));
  WebSocket a = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/app/ws"));
  ReadJson(a);
  counter->mach->Eval("test", [&] { counter->count = 5; });
  page->Refresh(base::Background());
  EXPECT_EQ(ReadJson(a)["ops"][0]["value"], "5");
  live.cancel();
  counter->mach->Eval("test", [&] { counter->count = 6; });
  page->Refresh(base::Background());
  // Push is called directly as well, so the test does not rest on the debounced path alone:
  // neither route may send count 6.
  page->Push();
  // The read ends with the connection (closed as the page's context ended)
  // or the time limit; no patch comes first.
  EXPECT_TRUE(ReadJson(a).contains("error"));
  server.Close();
}

TEST(Page, EightClientsClickWhileThreadsRefresh) {
  Served s({.Debounce = std::chrono::milliseconds(5), .DiffDom = true});
  // 8 clients with 20 clicks each make 160, the total expected in the handler's counter and in the
  // final page.
  constexpr int kClients = 8, kClicks = 20;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) s.page->Refresh(base::Background());
    });
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
      nlohmann::json first = ReadJson(ws);
      std::string handler = HandlerIdIn(first["html"]);
      // The id from the first page has to stay good for all 20 clicks, although clicks and
      // refreshes from other threads re-render the page in between. The patches these clicks bring
      // are left unread.
      for (int i = 0; i < kClicks; ++i) Click(ws, handler);
      // The close frame follows the clicks, so the server reads them all.
      (void)ws.Close(base::Background());
    });
  }
  for (std::thread& t : clients) t.join();
  // Every click was dispatched before its connection's next read; wait for
  // the last ones to land.
  for (int i = 0; i < 2000 && s.counter->clicks.load() < kClients * kClicks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  // The refreshing threads use s by reference, so they must be joined before it goes out of scope.
  // Destroying a thread that is still joinable would end the program.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(s.counter->clicks.load(), kClients * kClicks);
  WebSocket last = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  nlohmann::json html = ReadJson(last);
  // The brackets around the number make it the whole text of an element, so 160 cannot match
  // inside a longer number. A client that connects last thus sees the result of every click.
  EXPECT_NE(html["html"].get<std::string>().find(">" + std::to_string(kClients * kClicks) + "<"),
            std::string::npos);
}

TEST(Page, StreamsRunBesideThePageAndAnUnreadOneFailsAlone) {
  // These three are captured by reference in the WsMux callback, which runs on another thread, so
  // they are declared before the server object and outlive it.
  std::shared_ptr<WsStream> unread;
  std::mutex mu;
  std::condition_variable ready;
  Served s({.DiffDom = true, .WsMux = [&](const base::Context&, std::shared_ptr<WsMux> mux) {
              {
                // Stream 9 is handed to the test, which never reads it while the data comes in.
                // The lock covers the pointer because the test's thread looks at it later.
                std::lock_guard lock(mu);
                unread = mux->Open(9);
              }
              ready.notify_all();
              std::shared_ptr<WsStream> echo = mux->Open(1);
              char buffer[256];
              for (;;) {
                // The callback stays in this loop for as long as stream 1 lasts; a failed read is
                // its way out.
                base::Result<size_t> n = echo->Read(buffer);
                if (!n.ok()) return;
                (void)echo->Write(std::string_view(buffer, *n));
              }
            }});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(a)["html"]);
  // The first byte of a binary message is the stream number and the rest is the payload: 5 bytes
  // here, stream 1 and "ping". The length is given explicitly for the whole message.
  MUST(a.Write(base::Background(), Message::Binary(std::string("\x01ping", 5))));
  base::CancellableContext limit = base::WithTimeout(base::Background(), std::chrono::seconds(10));
  // The echo writes only the payload; the multiplexer puts the stream number in front again, so
  // the message comes back the same as it went out.
  Message echoed = MUST(a.Read(limit.ctx));
  EXPECT_EQ(echoed.kind, base::http::MessageKind::kBinary);
  EXPECT_EQ(echoed.data, std::string("\x01ping", 5));
  // Stream 9 is never read: past its limit it fails, and clicks still flow.
  std::string big(4 << 20, 'y');
  big[0] = '\x09';
  // Three messages of 4 MiB bring about 12 MiB to a stream nobody reads, which is past what it may
  // hold.
  for (int i = 0; i < 3; ++i) MUST(a.Write(base::Background(), Message::Binary(big)));
  Click(a, handler);
  EXPECT_EQ(ReadJson(a)["type"], "patch");
  std::unique_lock lock(mu);
  // The wait returns at once if the pointer is already set. Holding mu is what makes a pointer
  // written by the other thread properly visible here.
  ready.wait(lock, [&] { return unread != nullptr; });
  EXPECT_TRUE(unread->Closed());
  char buffer[4];
  base::Result<size_t> n = unread->Read(buffer);
  ASSERT_FALSE(n.ok());
  // The reader is told why the stream ended: the error is the one for overflow and not a general
  // failure.
  EXPECT_TRUE(base::Is(n.error(), ErrStreamOverflow));
}

TEST(Page, TheLargestBinaryMessageReachesItsStreamWhole) {
  // Stream 2 reads one message's worth and says on stream 3 what it got.
  Served s({.DiffDom = true, .WsMux = [](const base::Context&, std::shared_ptr<WsMux> mux) {
              std::shared_ptr<WsStream> in = mux->Open(2);
              std::vector<char> buffer(1 << 16);
              size_t got = 0;
              std::string report;
              // One byte of the message is the stream number, so the payload is one less than the
              // limit. A read returns at most the 64 KiB of the buffer, so the pieces are added up
              // until the whole payload is in.
              while (got < kMaxMuxMessageBytes - 1) {
                base::Result<size_t> n = in->Read(buffer);
                if (!n.ok()) {
                  report = "failed: " + n.error().Message();
                  break;
                }
                got += *n;
              }
              // An empty report means that no read failed, so the loop ended because the full
              // count was reached.
              if (report.empty()) report = "got " + std::to_string(got);
              (void)mux->Open(3)->Write(report);
            }});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  (void)ReadJson(a);
  std::string largest(kMaxMuxMessageBytes, 'z');
  largest[0] = '\x02';
  MUST(a.Write(base::Background(), Message::Binary(largest)));
  base::CancellableContext limit = base::WithTimeout(base::Background(), std::chrono::seconds(20));
  base::Result<Message> report = a.Read(limit.ctx);
  ASSERT_TRUE(report.ok()) << report.error().Message();
  // The answer comes on stream 3, hence the leading byte. The escape ends before "got" because g
  // is not a hexadecimal digit; a text starting with a to f would be drawn into the escape.
  EXPECT_EQ(report->data, "\x03got " + std::to_string(kMaxMuxMessageBytes - 1));
}

TEST(Page, MarkRootAndHeadInjectionFollowTheShell) {
  struct Case {
    std::function<std::string(std::string_view)> shell;
    std::string want_prefix;
  };
  auto counter = std::make_shared<Counter>();
  auto page =
      MUST(New(base::Background(), counter,
               {.HtmlPage =
                    [](std::string_view html) {
                      return "<HTML><HEAD></HEAD><BODY>" + std::string(html) + "</BODY></HTML>";
                    },
                .DiffDom = true}));
  std::string html = *page->HTML();
  // The shell writes its tags in capitals, so the place before the closing head tag has to be
  // found whatever their case. Searching backwards from position 0 and expecting 0 tests that the
  // page starts with this text.
  EXPECT_EQ(html.rfind("<HTML><HEAD><script src=\"/assets/jquery.js\">", 0), 0u) << html;
  // A shell without a head gets the scripts at the very front. The prefix "/" gives "/assets/",
  // the same as no prefix at all, and not a double slash.
  auto page2 = MUST(New(base::Background(), std::make_shared<Counter>(),
                        {.HtmlPage = [](std::string_view html) { return std::string(html); },
                         .DiffDom = true,
                         .Prefix = "/"}));
  std::string bare = *page2->HTML();
  EXPECT_EQ(bare.rfind("<script src=\"/assets/jquery.js\"></script>", 0), 0u) << bare;
  EXPECT_NE(bare.find("<div data-quoma-root>"), std::string::npos);
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

TEST(Page, RequestPushNowSendsTheWholePageAtOnceDespiteTheDebounce) {
  ServedCompo<Urgent> s(std::make_shared<Urgent>(), {.Debounce = std::chrono::seconds(60)});
  // The component's handler asks for its push through this pointer, so it must be set before the
  // first click.
  s.compo->page = s.page;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string html = ReadJson(ws)["html"];
  Click(ws, HandlerIdIn(html));
  nlohmann::json next = ReadJson(ws);  // would wait a minute without the request
  ASSERT_EQ(next["type"], "html") << next.dump();
  EXPECT_NE(next["html"].get<std::string>().find("<span>1</span>"), std::string::npos);
  // A redraw request sends the whole page even when nothing changed.
  MUST(ws.Write(base::Background(), Message::Text(R"({"type":"redraw"})")));
  EXPECT_EQ(ReadJson(ws)["type"], "html");
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

TEST(Page, DisposingTheMachineDisposesThePage) {
  Served s({.DiffDom = true});
  s.counter->mach->Dispose();
  // The page is disposed some time after its machine, so the flag is polled for about 2 s (2000
  // waits of 1 ms) instead of being read once.
  for (int i = 0; i < 2000 && !s.page->Disposed.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(s.page->Disposed.load());
  base::http::Client client;
  base::http::Response r = MUST(client.Get(base::Background(), s.base_url + "/"));
  EXPECT_EQ(r.status, 503);
}

TEST(Page, ComponentWithoutMachineStopsWithImplementInSubclass) {
  // Leaves out Mach(), which the other components in these tests override.
  struct NoMachine : quoma::Compo {
    UIPtr Render() override { return Div(); }
  };
  // New must throw here, not return an error, so the result is thrown away and reaching the next
  // line is itself the failure.
  try {
    (void)New(base::Background(), std::make_shared<NoMachine>());
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "implement in subclass");
  }
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// Renders one button or none, so each flip from shown to hidden releases exactly one handler.
struct Toggle : quoma::Compo {
  bool shown = true;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(
        If(shown, [] { return Button().OnClick([](Context&, Event&) {}).Text("x"); }));
  }
};

TEST(Page, ReleasedHandlersAreKeptUpToTheLimitThenStartOver) {
  auto compo = std::make_shared<Toggle>();
  auto page =
      MUST(New(base::Background(), compo, {.Debounce = std::chrono::hours(1), .DiffDom = true}));
  auto toggle = [&] {
    compo->mach->Eval("test", [&] {
      compo->shown = !compo->shown;
      page->HRefresh();
    });
  };
  // The pair holds the handlers of the current page first and the released ones still kept second.
  // The first render has one button, hence 1 and 0.
  EXPECT_EQ(page->HandlerCounts(), std::make_pair(size_t{1}, size_t{0}));
  // The loop runs one round past kMaxPrevHandlers, and the released set is allowed to reach that
  // size. The round ends with the button shown, so the flip after the loop is a release again: it
  // finds the set over the limit, empties it and keeps only the newest, hence 0 and 1.
  for (size_t released = 1; released <= kMaxPrevHandlers + 1; ++released) {
    toggle();  // hidden: its handler is released
    ASSERT_EQ(page->HandlerCounts(), std::make_pair(size_t{0}, released));
    toggle();  // shown again with a new id
  }
  toggle();  // one more release: the full set starts over
  EXPECT_EQ(page->HandlerCounts(), std::make_pair(size_t{0}, size_t{1}));
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

TEST(Page, RefreshWithoutChangeSendsNothingInDomPatchMode) {
  Served s({.Debounce = std::chrono::milliseconds(1), .DiffDom = true});
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ReadJson(ws);
  for (int i = 0; i < 3; ++i) s.page->Refresh(base::Background());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // any push would be out
  s.counter->mach->Eval("test", [&] { s.counter->count = 7; });
  s.page->Refresh(base::Background());
  // Had one of the unchanged refreshes sent something, this read would get that message instead of
  // the 7.
  nlohmann::json next = ReadJson(ws);
  EXPECT_EQ(next["type"], "patch") << next.dump();
  EXPECT_EQ(next["ops"].size(), 1u) << next.dump();
  EXPECT_EQ(next["ops"][0]["value"], "7") << next.dump();
}

TEST(Page, EveryPatchCarriesTheHashOfAFreshParseAcrossTextAndStructureChanges) {
  // Text-only and attribute-only patches reuse the previous structure hash;
  // the steps between them move the structure.
  struct Step {
    std::string text, title;
    int items;
  };
  ServedCompo<Shapes> s(std::make_shared<Shapes>(),
                        {.Debounce = std::chrono::milliseconds(1), .DiffDom = true});
  const std::shared_ptr<Shapes>& compo = s.compo;
  const std::shared_ptr<Page<Shapes>>& page = s.page;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(ws)["type"], "html");
  // Each step differs from the one before in at least one field; an unchanged page sends no patch,
  // and the read would wait in vain. Items going from 1 to 3 changes the structure, while "t" to
  // "u" changes only the title. The bytes C2 A0 are a no-break space, which HTML does not count as
  // whitespace, unlike the plain space above.
  for (const Step& step : std::vector<Step>{{"b", "t", 1},
                                            {"b", "u", 1},
                                            {" ", "u", 1},  // blank: the paragraph goes whole
                                            {"c", "u", 1},
                                            {"c", "u", 3},
                                            {"d", "v", 3},
                                            {"\xC2\xA0", "v", 2},
                                            {"e", "v", 2}}) {
    SCOPED_TRACE(step.text + " " + step.title + " " + std::to_string(step.items));
    compo->mach->Eval("test", [&] {
      compo->text = step.text;
      compo->title = step.title;
      compo->items = step.items;
    });
    page->Refresh(base::Background());
    nlohmann::json patch = ReadJson(ws);
    ASSERT_EQ(patch["type"], "patch") << patch.dump();
    // HTML() gives the page as it is now and DomHashHtml parses it from the start, so a structure
    // hash carried over by mistake would show up at the step where it went stale.
    EXPECT_EQ(patch["hash"], DomHashHtml(*page->HTML())) << patch.dump();
  }
  page->Dispose();
}

// An input straight inside a table: the parser keeps it there only while it
// is hidden, and moves it before the table otherwise.
struct TableInput : quoma::Compo {
  std::string type = "hidden";
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(Table().Body(Input().Type(type), TBody().Body(Tr())));
  }
};

TEST(Page, AttributeThatMovesTheParsedStructureGetsAFreshHash) {
  ServedCompo<TableInput> s(std::make_shared<TableInput>(),
                            {.Debounce = std::chrono::milliseconds(1), .DiffDom = true});
  const std::shared_ptr<TableInput>& compo = s.compo;
  const std::shared_ptr<Page<TableInput>>& page = s.page;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(ws)["type"], "html");
  std::set<std::string> hashes;
  // The component starts as "hidden", so the first "text" is already a change and brings a patch.
  for (const char* type : {"text", "hidden", "text"}) {
    SCOPED_TRACE(type);
    compo->mach->Eval("test", [&] { compo->type = type; });
    page->Refresh(base::Background());
    nlohmann::json patch = ReadJson(ws);
    ASSERT_EQ(patch["type"], "patch") << patch.dump();
    ASSERT_EQ(patch["ops"].size(), 1u) << patch.dump();
    // The operation touches one attribute only, yet the parsed tree moves. Reusing the earlier
    // structure hash, as an attribute change otherwise permits, would give a wrong hash here.
    EXPECT_EQ(patch["ops"][0]["op"], "attr") << patch.dump();
    EXPECT_EQ(patch["hash"], DomHashHtml(*page->HTML())) << patch.dump();
    hashes.insert(patch["hash"].get<std::string>());
  }
  // Three patches but two hashes: the third step returns to the shape of the first and has to give
  // the same hash again.
  EXPECT_EQ(hashes.size(), 2u);  // the two shapes differ
  page->Dispose();
}

TEST(Page, RefreshWithSameHtmlSendsNothingInWholePageMode) {
  // A page without handlers: in this mode handler ids are drawn anew at
  // every render, so only such a page renders the same HTML twice.
  ServedCompo<Shapes> s(std::make_shared<Shapes>(), {.Debounce = std::chrono::milliseconds(1)});
  const std::shared_ptr<Shapes>& compo = s.compo;
  const std::shared_ptr<Page<Shapes>>& page = s.page;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(ws)["type"], "html");
  base::http::Client client;
  for (int i = 0; i < 3; ++i) {
    page->Refresh(base::Background());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the debounce
    // Serving the page waits for a push in progress.
    base::http::Response got = MUST(client.Get(base::Background(), s.base_url + "/"));
    EXPECT_EQ(got.status, 200);
  }
  // A real change comes last so that the read below has something to get. If a refresh had sent
  // the unchanged page, that message would come first and would lack the new text.
  compo->mach->Eval("test", [&] { compo->text = "changed"; });
  page->Refresh(base::Background());
  nlohmann::json next = ReadJson(ws);  // the first message after the unchanged refreshes
  ASSERT_EQ(next["type"], "html") << next.dump();
  EXPECT_NE(next["html"].get<std::string>().find(">changed<"), std::string::npos) << next.dump();
  page->Dispose();
}

// A page whose render throws while `broken` is set.
struct Breaking : quoma::Compo {
  bool broken = false;  // set on the machine
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    // The exception leaves the render itself, so the page has to catch it, log it and stay usable
    // for the next render.
    if (broken) throw std::runtime_error("no render today");
    return Div().Text("fine");
  }
};

TEST(Page, AFailingRenderIsLoggedOnceUntilOneSucceeds) {
  std::mutex mu;
  int logged = 0;  // guarded by mu
  base::slog::Logger logger(base::slog::NewJsonHandler([&](std::string_view line) {
    // A line counts only if it names both the failure and its cause, so other log lines of the
    // page do not disturb the number.
    if (line.find("quoma: render failed") != std::string_view::npos &&
        line.find("no render today") != std::string_view::npos) {
      std::lock_guard lock(mu);
      ++logged;
    }
    return base::Error();
  }));
  ServedCompo<Breaking> s(std::make_shared<Breaking>(), {.DiffDom = true, .Logger = logger});
  struct Step {
    std::string what;
    bool broken;
    int logged;  // failures logged by then
  };
  // The numbers are totals, not counts per step. The second failure in a row adds nothing, and the
  // success between them makes the next failure count as new, which takes the total from 1 to 2.
  for (const Step& step : std::vector<Step>{{"a render fails", true, 1},
                                            {"it fails again", true, 1},
                                            {"one succeeds", false, 1},
                                            {"a render fails anew", true, 2}}) {
    SCOPED_TRACE(step.what);
    s.compo->mach->Eval("test", [&] { s.compo->broken = step.broken; });
    // The count is checked right after this call with no wait: Refresh has rendered, and so has
    // logged a failure, by the time it returns.
    s.page->Refresh(base::Background());
    std::lock_guard lock(mu);
    EXPECT_EQ(logged, step.logged);
  }
  s.page->Dispose();
}

// Run in a child process by TimingLinesFollowTheEnvironment (the variable is
// read once per process): a whole-page push, a text-diff push and two
// clicks in DOM patch mode, printing every log line of the pages.
TEST(PageTiming, DISABLED_PushesInEachModePrintTheirLogLines) {
  auto print = [](std::string_view line) {
    // A string_view need not end in a null character, so the length is passed. The flush puts each
    // line out at once, for the parent process to read.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return base::Error();
  };
  base::slog::Logger logger(base::slog::NewJsonHandler(print));
  for (bool diff_html : {false, true}) {
    Served s({.Debounce = std::chrono::milliseconds(1), .DiffHtml = diff_html, .Logger = logger});
    WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
    ASSERT_EQ(ReadJson(ws)["type"], "html");
    s.counter->mach->Eval("test", [&] { s.counter->count = 5; });
    s.page->Refresh(base::Background());
    EXPECT_EQ(ReadJson(ws)["type"], diff_html ? "diff" : "html");
    s.Get();  // waits for the push, and so for its timing line
  }
  Served s({.DiffDom = true, .Logger = logger});
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(ws)["html"]);
  // Dispatches run one at a time: the second patch comes after the first
  // dispatch's timing line.
  for (int i = 0; i < 2; ++i) {
    Click(ws, handler);
    EXPECT_EQ(ReadJson(ws)["type"], "patch");
  }
}

TEST(Page, TimingLinesFollowTheEnvironment) {
  struct Case {
    std::string value;
    bool on;
  };
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  // Being non-empty is what switches the lines on: "no" does so just as "1" does, while an empty
  // value leaves them off.
  for (const Case& c : std::vector<Case>{{"", false}, {"1", true}, {"no", true}}) {
    SCOPED_TRACE("QUOMA_TIMING=" + c.value);
    // The test starts its own executable again with the variable set. The filter picks the one
    // disabled test, which ordinary runs skip and the extra flag allows.
    auto got = base::RunProgram(
        {"/usr/bin/env", "QUOMA_TIMING=" + c.value, exe, "--gtest_also_run_disabled_tests",
         "--gtest_filter=PageTiming.DISABLED_PushesInEachModePrintTheirLogLines"},
        {.stderr_to = base::StderrTo::kCapture});
    ASSERT_EQ(got.status, 0) << got.out << got.err;
    int broadcast = 0, diff = 0, patch = 0, other = 0;
    std::istringstream lines(got.out);
    for (std::string line; std::getline(lines, line);) {
      // The output also holds the test framework's own lines; log records are the ones that start
      // with a brace.
      if (line.empty() || line[0] != '{') continue;
      nlohmann::json record = nlohmann::json::parse(line);
      if (record["msg"] != "quoma timing") continue;
      // A push in whole-page mode is known by its "broadcast" field, one in text-diff mode by
      // "diff", and a click in patch mode by a "dispatch" record. A timing record of another shape
      // lands in other, which must stay 0.
      if (record["phase"] == "pushNow" && record.contains("html") && record.contains("broadcast")) {
        ++broadcast;
      } else if (record["phase"] == "pushNow" && record.contains("html") &&
                 record.contains("diff")) {
        ++diff;
      } else if (record["phase"] == "dispatch" && record.contains("eval") &&
                 record.contains("push") && record["patch"] == true) {
        ++patch;
      } else {
        ++other;
      }
    }
    EXPECT_EQ(broadcast, c.on ? 1 : 0) << got.out;
    EXPECT_EQ(diff, c.on ? 1 : 0) << got.out;
    // Two clicks give one or two lines. The second patch proves that the first dispatch wrote its
    // line, but the child may finish before the second line is out.
    EXPECT_GE(patch, c.on ? 1 : 0) << got.out;
    EXPECT_LE(patch, c.on ? 2 : 0) << got.out;
    EXPECT_EQ(other, 0) << got.out;
  }
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// A handler that re-renders its own page, as handlers on the component's
// machine do; the page counts its renders.
struct SelfRefreshing : quoma::Compo {
  int count = 0;
  // Changed by Render on the machine and not atomic, so the test reads it inside an evaluation.
  int renders = 0;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    ++renders;
    return Div().Body(Span().Text(count), Button().OnClick([this](Context&, Event&) {
      ++count;
      // Handlers run on the machine already, so this calls HRefresh and not Refresh.
      Quoma()->HRefresh();
    }));
  }
};

TEST(Page, AHandlersOwnRefreshIsOneRenderSentAtOnce) {
  auto compo = std::make_shared<SelfRefreshing>();
  // The options leave out a prefix, so the socket is found at "/ws" and not at "/app/ws".
  auto page =
      MUST(New(base::Background(), compo, {.Debounce = std::chrono::seconds(60), .DiffDom = true}));
  base::http::Server server = MUST(base::http::Server::Start(page->NewHandler()));
  WebSocket ws = MUST(base::http::DialWebSocket(
      base::Background(), "ws://127.0.0.1:" + std::to_string(server.Port()) + "/ws"));
  std::string html = ReadJson(ws)["html"];
  int before = 0;
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*compo->mach, "test",
                                                      [&] { before = compo->renders; }));
  Click(ws, HandlerIdIn(html));
  nlohmann::json next = ReadJson(ws);  // would wait a minute behind the debounce
  ASSERT_EQ(next["type"], "patch") << next.dump();
  EXPECT_NE(next.dump().find("\"1\""), std::string::npos) << next.dump();
  int after = 0;
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*compo->mach, "test",
                                                      [&] { after = compo->renders; }));
  // One click, one render: the handler's own HRefresh is the render that gets sent, and the
  // dispatch does not add a second one after the handler returns.
  EXPECT_EQ(after, before + 1);
  // Outside a handler the call renders at once, as before.
  ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*compo->mach, "test", [&] {
    ++compo->count;
    page->HRefresh();
    // Checked inside the same evaluation, so the render must have happened during the call and not
    // been put off until later.
    EXPECT_EQ(compo->renders, after + 1);
  }));
}

}  // namespace
}  // namespace quoma
