#pragma once
// An agent with the Pagloom record bound, an empty application store that
// is ready (DBReady), the Pagloom HTTP server on a free loopback port, and
// helpers that fill the store and count its rows with sqlite3.
//
//   GalleryWorld world;
//   ASSERT_TRUE(world.Start());
//   int64_t pd = world.PageData("example.com", "https://example.com/a");
//   EXPECT_EQ(world.Count("pagloom_page_feeds"), 0);
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/pagloom.h"
#include "bot/tests/agent_fixture.h"

namespace bot::pagloom::fixture {

struct GalleryWorld {
  bot::fixture::AgentWorld world;
  std::shared_ptr<Pagloom> pagloom = std::make_shared<Pagloom>();

  GalleryWorld() {
    world.cfg->Pagloom.HTTPAddr = "127.0.0.1:0";
    world.pagloom = pagloom;
    world.clock.Instant(kDBReadyDelay);
  }

  // An empty store (no seed rows), the agent started and its store ready.
  bool Start() {
    std::filesystem::create_directories(world.cfg->Agent.Dir);
    std::ofstream(world.StorePath()).close();
    if (!world.Make()) return false;
    base::Signal ready = world.Mach().When1(states::RimoStates.DBReady);
    world.agent->Start();
    return vantic::fixture::WaitSignal(ready) && !pagloom->PublicAddr().ends_with(":0");
  }
  morvex::machine::Machine& Mach() { return world.Mach(); }
  db::sqlc::Queries& Q() { return *world.agent->Queries(); }
  std::string Url(std::string_view path) const {
    return "http://" + pagloom->PublicAddr() + std::string(path);
  }

  int64_t PageData(const std::string& host, const std::string& url, bool enabled = true) {
    int64_t id = MUST(Q().AddPagloomPageData(base::Background(), {.Hostname = host, .Url = url}));
    if (!enabled) MUST(Q().TogglePagloomPageDataEnabled(base::Background(), id));
    return id;
  }
  int64_t Feed(int64_t pd, const std::string& url, bool enabled = true, std::string freq = "1h") {
    db::sqlc::AddPagloomPageFeedParams params;
    params.PageDataID = pd;
    params.Url = url;
    params.Frequency = std::move(freq);
    params.Enabled = enabled;
    return MUST(Q().AddPagloomPageFeed(base::Background(), params));
  }
  int64_t Layout(int64_t pd, const std::string& url, std::optional<std::string> model = {}) {
    db::sqlc::AddPagloomParams params;
    params.PageDataID = pd;
    params.TemplateUrl = "https://template.example/" + std::to_string(pd);
    params.Url = url;
    params.Model = std::move(model);
    return MUST(Q().AddPagloom(base::Background(), params));
  }
  // A content query that can feed RSS: with an RSS script and a last return.
  int64_t RssQuery(int64_t pd, const std::string& name, int64_t score, const std::string& query,
                   bool with_return = true) {
    db::sqlc::AddPagloomQueryParams params;
    params.PageDataID = pd;
    params.Name = name;
    params.Reason = "because <" + name + ">";
    params.Query = query;
    params.Score = score;
    params.JsFunc = "function(){}";
    int64_t id = MUST(Q().AddPagloomQuery(base::Background(), params));
    db::sqlc::UpdatePagloomQueryRssParams rss;
    rss.JsRssFunc = "function(){return []}";
    if (with_return) rss.JsRssReturn = "[{}]";
    rss.PageDataID = pd;
    rss.Query = query;
    MUST(Q().UpdatePagloomQueryRss(base::Background(), rss));
    return id;
  }
  int64_t QueryFeed(int64_t feed, int64_t query, const std::string& content = "<feed/>") {
    return MUST(Q().AddPagloomQueryFeed(
        base::Background(),
        {.PagloomPageFeedID = feed, .PagloomQueryID = query, .Content = content}));
  }
  void Preview(int64_t pd, const std::string& host) {
    db::sqlc::AddPagloomPreviewParams params;
    params.PageDataID = pd;
    params.Html = "<p>x</p>";
    params.TemplateUrl = "https://template.example/";
    params.Url = "https://" + host + "/";
    params.Hostname = host;
    MUST(Q().AddPagloomPreview(base::Background(), params));
  }
  int64_t Count(const std::string& table, const std::string& where = "") {
    nlohmann::json rows = vantic::fixture::SqliteRows(
        world.StorePath().string(),
        "SELECT count(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where));
    return rows.empty() ? -1 : rows[0]["n"].get<int64_t>();
  }
  // Runs `fn` on the agent machine, as the live page's handlers run.
  void OnMachine(const std::function<void()>& fn) {
    ASSERT_TRUE(vantic::fixture::EvalPatiently(Mach(), "test", fn));
  }
};

}  // namespace bot::pagloom::fixture
