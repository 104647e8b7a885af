// Clients that lag behind, ask for whole pages or arrive in a loop: what
// each costs the other clients of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/http/websocket.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"
#include "quoma/page.h"
#include "quoma/tests/page_testing.h"
#include "quoma/text_diff.h"

namespace quoma {
namespace {

using namespace page_testing;

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

// A write limit no test run comes near, for the tests below whose clients
// stop reading for a while: under a sanitizer on a loaded machine that may
// take longer than the page's own limit, which would then drop them.
constexpr std::chrono::minutes kPatientWrites{2};

// Each click replaces a large text, so a few patches fill what a loopback
// connection buffers for a peer that does not read.
struct Bulky : quoma::Compo {
  static constexpr size_t kTextBytes = 256 << 10;
  int count = 0;
  std::shared_ptr<Machine> mach = NewMachine();
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    return Div().Body(P().Text(std::string(kTextBytes, static_cast<char>('a' + count % 26))),
                      Button().OnClick([this](Context&, Event&) { ++count; }).Text("+"));
  }
};

TEST(Page, AStreamClientThatStopsReadingHoldsUpNoOtherClient) {
  // 12 MiB of patches: past the loopback buffers, within the socket's queue.
  constexpr int kClicks = 48;
  ServedCompo<Bulky> s(std::make_shared<Bulky>(),
                       {.DiffDom = true,
                        .WsMux = [](const base::Context&, std::shared_ptr<WsMux>) {},
                        .WriteTimeout = kPatientWrites});
  WebSocket stalled = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(stalled)["type"], "html");
  WebSocket reader = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(reader)["html"]);
  ASSERT_FALSE(handler.empty());
  // The reader gets every patch while the stalled client reads nothing.
  for (int i = 0; i < kClicks; ++i) {
    Click(reader, handler);
    nlohmann::json patch = ReadJson(reader);
    ASSERT_EQ(patch["type"], "patch") << "click " << i << ": " << patch.dump().substr(0, 200);
  }
  // Reading again within the write limit, the stalled client has lost
  // nothing: its patches waited for it, in order, on a connection still open.
  for (int i = 0; i < kClicks; ++i) {
    nlohmann::json patch = ReadJson(stalled);
    ASSERT_EQ(patch["type"], "patch") << "patch " << i << ": " << patch.dump().substr(0, 200);
    std::string letter(1, static_cast<char>('a' + (i + 1) % 26));
    EXPECT_NE(patch.dump().find(std::string(64, letter[0])), std::string::npos) << "patch " << i;
  }
  EXPECT_EQ(s.page->Clients(), 2);
}

TEST(Page, RedrawsAskedInALoopCostTheOtherClientsAFewWholePages) {
  // One whole page of 256 KiB for each of 150 requests would pass what a
  // client's socket may hold queued.
  constexpr int kRedraws = 150;
  ServedCompo<Bulky> s(std::make_shared<Bulky>(),
                       {.DiffDom = true, .WriteTimeout = kPatientWrites});
  WebSocket busy = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(busy)["type"], "html");
  WebSocket asker = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(asker)["html"]);
  ASSERT_FALSE(handler.empty());
  // Neither client reads while the requests come, then one change.
  for (int i = 0; i < kRedraws; ++i) {
    MUST(asker.Write(base::Background(), Message::Text(R"({"type":"redraw"})")));
  }
  Click(asker, handler);
  // Each client, on a connection still open, gets a few whole pages and
  // then the change.
  const std::string changed(64, 'b');
  for (WebSocket* ws : {&busy, &asker}) {
    SCOPED_TRACE(ws == &busy ? "busy" : "asker");
    int messages = 0;
    for (bool seen = false; !seen;) {
      nlohmann::json message = ReadJson(*ws);
      ASSERT_FALSE(message.contains("error")) << "after " << messages << ": " << message.dump();
      ASSERT_LT(++messages, kRedraws / 4);
      seen = message.dump().find(changed) != std::string::npos;
    }
  }
  EXPECT_EQ(s.page->Clients(), 2);
}

TEST(Page, ARedrawAskedAfterAPushAtOnceIsStillAnswered) {
  // A push at once (here a handler's request) clears the pusher's due time,
  // which may hold the slot of redraws asked before it.
  ServedCompo<Urgent> s(std::make_shared<Urgent>(), {.Debounce = std::chrono::seconds(60)});
  s.compo->page = s.page;
  WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  std::string handler = HandlerIdIn(ReadJson(ws)["html"]);
  const Message redraw = Message::Text(R"({"type":"redraw"})");
  MUST(ws.Write(base::Background(), redraw));
  MUST(ws.Write(base::Background(), redraw));
  Click(ws, handler);
  MUST(ws.Write(base::Background(), redraw));
  // The first redraw, the push at once, and the last redraw (with the one
  // before, at the latest when its slot comes).
  for (int i = 0; i < 3; ++i) {
    nlohmann::json message = ReadJson(ws);
    ASSERT_EQ(message["type"], "html") << "message " << i << ": " << message.dump().substr(0, 200);
  }
}

}  // namespace
}  // namespace quoma

namespace quoma {
namespace {

TEST(Page, ClientsThereCatchUpWithTheNewerPageANewClientGets) {
  // A change waits for its debounced push when a second client comes: its
  // first page shows the change, and the first client must get it too,
  // whatever the push then finds.
  for (bool diff_html : {false, true}) {
    SCOPED_TRACE(diff_html ? "text diffs" : "whole pages");
    ServedCompo<Shapes> s(std::make_shared<Shapes>(),
                          {.Debounce = std::chrono::seconds(60), .DiffHtml = diff_html});
    WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
    nlohmann::json first = ReadJson(a);
    ASSERT_EQ(first["type"], "html");
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*s.compo->mach, "test",
                                                        [&] { s.compo->text = "changed"; }));
    s.page->Refresh(base::Background());  // its push waits a minute
    WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
    nlohmann::json b_first = ReadJson(b);
    ASSERT_NE(b_first["html"].get<std::string>().find(">changed<"), std::string::npos);
    // A push at once, from an event after a request for one.
    s.page->RequestPushNow();
    MUST(b.Write(base::Background(), Message::Text(R"({"type":"click","handler":"00000000"})")));
    nlohmann::json next = ReadJson(a);
    std::string held = next["type"] == "diff" ? ApplyDiffMessage(first["html"], next)
                                              : next.value("html", std::string());
    EXPECT_NE(held.find(">changed<"), std::string::npos) << next.dump();
  }
}

TEST(Page, TabsOpenedInALoopCostTheOthersAFewWholePages) {
  // Each new client's first page (with handler ids of its own) is newer
  // than the one the others hold; 150 such pages of 256 KiB would pass what
  // a client's socket may hold queued.
  constexpr int kOpens = 150;
  ServedCompo<Bulky> s(std::make_shared<Bulky>(), {.WriteTimeout = kPatientWrites});
  WebSocket busy = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(busy)["type"], "html");
  std::string handler;
  const auto opening = std::chrono::steady_clock::now();
  for (int i = 0; i < kOpens; ++i) {
    WebSocket tab = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
    nlohmann::json first = ReadJson(tab);
    ASSERT_EQ(first["type"], "html") << "tab " << i;
    if (i + 1 == kOpens) {
      // The last tab changes the page once, while its id is the newest.
      Click(tab, HandlerIdIn(first["html"]));
      MUST(tab.Write(base::Background(), Message::Text(R"({"type":"redraw"})")));
      for (bool seen = false; !seen;) {
        nlohmann::json message = ReadJson(tab);
        ASSERT_FALSE(message.contains("error")) << message.dump();
        seen = message.dump().find(std::string(64, 'b')) != std::string::npos;
      }
    }
  }
  // The busy client, on a connection still open, gets a few whole pages and
  // then the change: one a slot of the time the tabs took to open (all 150
  // where a sanitizer makes that slow), and one more for the change.
  const auto took = std::chrono::steady_clock::now() - opening;
  const int slots = static_cast<int>(took / kRedrawInterval) + 2;
  int messages = 0;
  for (bool seen = false; !seen;) {
    nlohmann::json message = ReadJson(busy);
    ASSERT_FALSE(message.contains("error")) << "after " << messages << ": " << message.dump();
    ASSERT_LE(++messages, std::min(slots, kOpens + 1)) << "the tabs took " << took.count() << " ns";
    seen = message.dump().find(std::string(64, 'b')) != std::string::npos;
  }
}

TEST(Page, AnotherTabsReloadLeavesTheButtonsOfTheOthersLive) {
  // Whole pages draw their handler ids anew at each render and answer those
  // of the previous render only; a reload renders twice (the page, then its
  // socket's first page).
  Served s({.Debounce = std::chrono::seconds(60)});
  WebSocket a = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(a)["type"], "html");
  s.Get();
  WebSocket b = MUST(base::http::DialWebSocket(base::Background(), s.WsUrl()));
  ASSERT_EQ(ReadJson(b)["type"], "html");
  nlohmann::json held = ReadJson(a);
  ASSERT_EQ(held["type"], "html") << held.dump();
  Click(a, HandlerIdIn(held["html"]));
  // The socket's messages are handled in order: once the redraw asked after
  // the click is answered, the click was handled.
  MUST(a.Write(base::Background(), Message::Text(R"({"type":"redraw"})")));
  EXPECT_EQ(ReadJson(a)["type"], "html");
  EXPECT_EQ(s.counter->clicks.load(), 1);
}

}  // namespace
}  // namespace quoma
