// Many hands on one wizard at once, as the running agent has them: start
// tasks (feed only) and add-feed tasks racing the renders of browser
// requests and of the page machine's own transitions, resets and
// RefreshUis from other threads, and cancels. Run under ThreadSanitizer by
// scripts/test --tsan; the test itself checks that every task ended and
// that the page still renders whole afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/cdp/cdp.h"
#include "base/http/client.h"
#include "base/http/websocket.h"
#include "bot/pagloom/tests/wizard_fixture.h"

namespace bot::pagloom {
namespace {

constexpr int kRounds = 40;

TEST(WizardThreads, StartAndAddFeedTasksRaceRendersResetsAndRefreshes) {
  // A DevTools peer that takes the connection and stays silent: the
  // source tab counts as connected.
  base::http::Server devtools =
      MUST(base::http::Server::Start([](base::http::Request&, base::http::Responder responder) {
        base::Result<base::http::WebSocket> ws = responder.AcceptWebSocket();
        if (!ws.ok()) return;
        while (ws->Read(base::Background()).ok()) {
        }
      }));
  std::shared_ptr<base::cdp::Conn> conn(MUST(base::cdp::Conn::Dial(
      base::Background(), "ws://127.0.0.1:" + std::to_string(devtools.Port()) + "/")));
  auto tab = std::make_shared<PagloomTab>();
  tab->client.store(conn);

  fixture::WizardWorld world;
  ASSERT_TRUE(
      world.Start("https://news.example/a", [&](PagloomPage& page) { page.source_tab = tab; }));
  world.page->pd_id.store(world.PageData("news.example", "https://news.example/"));
  world.Preview(world.page->pd_id.load(), "news.example");
  PagloomWizard& ui = world.Ui();
  const auto& ss = states::PagloomPageStates;

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // feed-only starts, then cancels
    for (int i = 0; i < kRounds; ++i) {
      ui.StartPageGen(true);
      world.OnPage([&] { ui.OnClickCancelBtn(); });
    }
  });
  threads.emplace_back([&] {  // add-feed clicks
    for (int i = 0; i < kRounds; ++i) world.OnPage([&] { ui.OnClickAddFeed(); });
  });
  threads.emplace_back([&] {  // the page's content changing
    for (int i = 0; i < kRounds; ++i) ui.Reset();
  });
  threads.emplace_back([&] {  // a theme change elsewhere
    while (!stop.load()) {
      world.pagloom->RefreshUis();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  threads.emplace_back([&] {  // the generation moving
    for (int i = 0; i < kRounds; ++i) {
      world.PageMach().Add1(ss.GeneratingFeed);
      world.PageMach().Add1(ss.RequestingAI);
      world.PageMach().Remove1(ss.GeneratingFeed);
    }
  });
  threads.emplace_back([&] {  // browsers loading the page
    base::http::Client client;
    for (int i = 0; i < kRounds / 4; ++i) {
      base::Result<base::http::Response> got =
          client.Get(base::Background(), world.Url("/ui/page-0/"));
      EXPECT_TRUE(got.ok() && got->status == 200);
    }
  });
  for (size_t t = 0; t < threads.size(); ++t) {
    if (t != 3) threads[t].join();
  }
  stop.store(true);
  threads[3].join();

  // Every task ends; the page renders whole.
  for (int i = 0; i < 500 && (ui.Starting() || ui.AddingFeed()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ui.Starting());
  EXPECT_FALSE(ui.AddingFeed());
  world.OnPage([&] { ui.OnClickCancelBtn(); });
  world.Settle();
  std::string html = world.Html();
  EXPECT_NE(html.find("Template Form"), std::string::npos);
  EXPECT_NE(html.find("news.example"), std::string::npos);
  EXPECT_EQ(world.Count("pagloom_page_feeds"), 1);  // the tab's feed, made once
  conn->Close();
  devtools.Close();
}

}  // namespace
}  // namespace bot::pagloom
