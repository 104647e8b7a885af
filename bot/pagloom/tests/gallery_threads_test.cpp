// Many hands on one gallery at once, as the running agent has them: eight
// browser clients clicking the sort headers and the banner's dismiss over
// their WebSockets, engine threads calling RefreshGallery and RefreshUis,
// and tab-feed tasks ending (their adding state cleared and a refresh
// posted) on threads of their own. Run under ThreadSanitizer by
// scripts/test --tsan; the test itself checks that the clients got their
// patches and that the page still renders whole afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/websocket.h"
#include "bot/pagloom/tests/gallery_fixture.h"

namespace bot::pagloom {
namespace {

constexpr int kClients = 8;
constexpr int kClicksPerClient = 40;

// Every click handler of the sortable headers in a whole page.
std::vector<std::string> SortHandlers(const std::string& html) {
  static const std::regex pattern(
      R"re(cursor-pointer select-none[^"]*" data-quoma-click="([^"]+)")re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(html.begin(), html.end(), pattern), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST(GalleryThreads, EightClientsClickWhileEngineThreadsRefreshAndTabFeedTasksEnd) {
  fixture::GalleryWorld world;
  ASSERT_TRUE(world.Start());
  for (int i = 0; i < 20; ++i) {
    int64_t pd = world.PageData("h" + std::to_string(i % 5) + ".example", "https://p/");
    world.Feed(pd, "https://p/" + std::to_string(i));
    if (i < 10) world.Layout(pd, "https://p/" + std::to_string(i));
  }
  for (int i = 0; i < 4; ++i) world.pagloom->AddPage(nullptr, "https://tab" + std::to_string(i));
  base::Result<std::shared_ptr<Gallery>> gallery = world.pagloom->GalleryPage();
  ASSERT_TRUE(gallery.ok());

  std::atomic<int> pages_seen{0};
  std::vector<std::thread> readers, clickers;
  std::vector<std::shared_ptr<base::http::WebSocket>> sockets;
  base::http::WebSocketOptions options;
  options.max_message_bytes = 16 << 20;
  for (int c = 0; c < kClients; ++c) {
    auto ws = std::make_shared<base::http::WebSocket>(MUST(base::http::DialWebSocket(
        base::Background(), "ws://" + world.pagloom->PublicAddr() + "/gallery/ws", options)));
    base::http::Message first = MUST(ws->Read(base::Background()));
    std::vector<std::string> handlers =
        SortHandlers(nlohmann::json::parse(first.data).value("html", std::string()));
    ASSERT_EQ(handlers.size(), 19u);  // 6 + 6 + 7 sortable headers
    sockets.push_back(ws);
    readers.emplace_back([ws, &pages_seen] {
      while (ws->Read(base::Background()).ok()) pages_seen.fetch_add(1);
    });
    clickers.emplace_back([ws, handlers, c] {
      for (int i = 0; i < kClicksPerClient; ++i) {
        const std::string& handler = handlers[(c * 7 + i) % handlers.size()];
        std::string click = R"({"type":"click","handler":")" + handler + R"(","button":0})";
        if (!ws->Write(base::Background(), base::http::Message::Text(click)).ok()) return;
      }
    });
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> engine;
  engine.emplace_back([&] {
    while (!stop.load()) world.pagloom->RefreshGallery();
  });
  engine.emplace_back([&] {
    while (!stop.load()) world.pagloom->RefreshUis();
  });
  // Tab-feed tasks ending: what the task does once its extraction is over.
  for (int t = 0; t < 4; ++t) {
    engine.emplace_back([&, t] {
      std::string url = "https://tab" + std::to_string(t);
      for (int i = 0; i < 50 && !stop.load(); ++i) {
        (*gallery)->SetAddingFeed(url, true);
        (*gallery)->SetAddingFeed(url, false);
        (*gallery)->PostRefresh();
      }
    });
  }
  for (std::thread& t : clickers) t.join();
  stop.store(true);
  for (std::thread& t : engine) t.join();
  world.OnMachine([] {});
  EXPECT_GT(pages_seen.load(), kClients);
  for (auto& ws : sockets) ws->Abort();
  for (std::thread& t : readers) t.join();

  // The page still renders whole after all of it.
  world.OnMachine([&] { (*gallery)->Refresh(); });
  std::optional<std::string> page = (*gallery)->Live()->HTML();
  ASSERT_TRUE(page);
  EXPECT_NE(page->find(">20 feeds<"), std::string::npos);
  EXPECT_NE(page->find(">10 ulvanes<"), std::string::npos);
}

}  // namespace
}  // namespace bot::pagloom
