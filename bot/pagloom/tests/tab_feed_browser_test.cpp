// The feeds of followed pages in headless Chromium: a page served from
// 127.0.0.1 shows two articles; the content queries' stored scripts run
// over the tab's current document and their items land in the store as
// Atom documents (read back with sqlite3); broken scripts are logged and
// passed over; a second extraction replaces the rows; the refresh of one
// page feed loads its address in the RSS tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/cdp/cdp.h"
#include "base/cdp/testing/headless_chromium.h"
#include "base/http/router.h"
#include "base/testing/temp_dir.h"
#include "bot/pagloom/tests/gallery_fixture.h"
#include "vantic/shared/feed_read.h"

namespace bot::pagloom {
namespace {

// The heading's outer spaces and the &amp; are there to be trimmed and decoded on the way to the
// stored titles. The class "hot" lets the first test remove one article later, and the lack of an
// aside gives it a selector that matches nothing.
constexpr std::string_view kNews = R"(<!DOCTYPE html><html><head><title>News</title></head>
<body><main>
<article><h2> Rain again </h2><a href="/p/1">more</a></article>
<article class="hot"><h2>Sun &amp; wind</h2><a href="/p/2">more</a></article>
</main><footer>(c)</footer></body></html>)";

// The scripts an LLM would have written for the articles: the extraction
// script makes {posts: [{title, href}]}, the feed script feed items.
constexpr std::string_view kExtractPosts = R"(function extract() {
  const ret = {posts: []};
  $('article').each((i, el) => {
    ret.posts.push({title: $(el).find('h2').trim(), href: $(el).find('a').attr('href')});
  });
  return ret;
})";
constexpr std::string_view kFeedPosts = R"(function feed(input) {
  return JSON.parse(input).posts.map(p => ({title: p.title, link: 'https://news.test' + p.href,
                                            author: 'Ann'}));
})";

// The gallery world with a local site and a browser added. A test stores queries with Query, opens
// a tab on the site with Tab, runs an extraction or a refresh, and then reads the outcome from the
// store file and the log. The site must stay declared before origin, because members are
// initialised in that order and origin needs the port.
struct TabFeedWorld : fixture::GalleryWorld {
  base::http::Server site;
  std::string origin;
  base::cdp::HeadlessChromium chromium;

  TabFeedWorld()
      : site(MUST(base::http::Server::Start(Site().AsHandler()))),
        origin("http://127.0.0.1:" + std::to_string(site.Port())) {}
  // Static, because it runs in the constructor's initialiser list, before the members exist.
  static base::http::Router Site() {
    base::http::Router router;
    for (std::string_view path : {"/news", "/blank"}) {
      std::string body = path == "/news" ? std::string(kNews) : "<!DOCTYPE html><p>blank</p>";
      // The handler holds its own copy of the body, since it is called long after this loop's
      // variable is gone.
      router.Handle("GET " + std::string(path), [body](base::http::Request&) {
        base::http::Response page = base::http::Response::Text(200, body);
        // The browser has to parse the body as markup, so the type is set to HTML. As plain text
        // there would be no articles to select.
        page.headers.Set("Content-Type", "text/html; charset=utf-8");
        return page;
      });
    }
    return router;
  }
  ~TabFeedWorld() { site.Close(); }

  // A tab of the browser showing `path` of the site, attached.
  std::shared_ptr<PagloomTab> Tab(const std::string& path) {
    auto tab = std::make_shared<PagloomTab>();
    tab->client.store(
        std::shared_ptr<base::cdp::Conn>(MUST(base::cdp::OpenPage(chromium, origin + path))));
    return tab;
  }
  int64_t Query(int64_t pd, const std::string& name, const std::string& selector,
                std::string_view extract, std::string_view feed) {
    // Storing a query takes two steps: the insert carries the extraction script and the update
    // adds the feed script. The update names the query by page data and selector, not by id, so
    // give each query of one page data its own selector.
    db::sqlc::AddPagloomQueryParams params;
    params.PageDataID = pd;
    params.Name = name;
    params.Query = selector;
    params.Score = 5;
    params.JsFunc = std::string(extract);
    int64_t id = MUST(Q().AddPagloomQuery(base::Background(), params));
    db::sqlc::UpdatePagloomQueryRssParams rss;
    rss.JsRssFunc = std::string(feed);
    rss.PageDataID = pd;
    rss.Query = selector;
    MUST(Q().UpdatePagloomQueryRss(base::Background(), rss));
    return id;
  }
  // The stored feed documents of `feed` by query name, read back as items.
  std::map<std::string, std::vector<vantic::shared::FeedItem>> Stored(int64_t feed) {
    // The rows are read from the store's file and not through the program's own queries, so the
    // test sees what was really written.
    nlohmann::json rows = vantic::fixture::SqliteRows(
        world.StorePath().string(),
        "SELECT q.name AS name, m.content AS content FROM pagloom_query_feeds m JOIN "
        "pagloom_queries q ON q.id = m.pagloom_query_id WHERE m.pagloom_page_feed_id = " +
            std::to_string(feed));
    std::map<std::string, std::vector<vantic::shared::FeedItem>> out;
    for (const nlohmann::json& row : rows) {
      // A document that does not parse as Atom fails here. The map is keyed by query name, so two
      // queries of one name would hide each other.
      out[row["name"].get<std::string>()] =
          MUST(vantic::shared::ParseAtomFeed(row["content"].get<std::string>()));
    }
    return out;
  }
  // Gives an empty string for a feed that has no refresh time yet, and "missing" when there is no
  // such feed.
  std::string LastRefresh(int64_t feed) {
    nlohmann::json rows = vantic::fixture::SqliteRows(
        world.StorePath().string(),
        "SELECT coalesce(last_refresh, '') AS t FROM pagloom_page_feeds WHERE id = " +
            std::to_string(feed));
    return rows.empty() ? "missing" : rows[0]["t"].get<std::string>();
  }
  std::string Log() {
    std::ifstream in(world.cfg->Agent.LogPath(false));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// The order of the items is kept, so comparing titles checks the order as well.
std::vector<std::string> Titles(const std::vector<vantic::shared::FeedItem>& items) {
  std::vector<std::string> titles;
  for (const vantic::shared::FeedItem& item : items) titles.push_back(item.Title);
  return titles;
}

TEST(TabFeedBrowser, TheQueriesScriptsMakeTheTabsFeedsAndBrokenOnesArePassedOver) {
  // This has to come before the world is built, because the browser is one of its members.
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  TabFeedWorld w;
  ASSERT_TRUE(w.chromium.ok()) << w.chromium.error();
  ASSERT_TRUE(w.Start());
  int64_t pd = w.PageData("news.test", w.origin + "/");
  int64_t feed = w.Feed(pd, w.origin + "/news");
  w.Query(pd, "Posts", "main article", kExtractPosts, kFeedPosts);
  // The scripts are those of Posts and only the selector differs. One title here against two there
  // shows that the extraction script sees just what the selector matched.
  w.Query(pd, "Hot", "article:contains(\"wind\")", kExtractPosts, kFeedPosts);
  // The extraction script throws, and its message "no footer" is looked for in the log below.
  w.Query(pd, "Thrower", "footer", "function extract() { throw new Error('no footer') }",
          kFeedPosts);
  // The feed script returns a single object where a working one returns an array of items.
  w.Query(pd, "Object", "main", "function extract() { return 1 }",
          "function feed(input) { return {title: 'x'} }");
  w.Query(pd, "Nothing", "aside", kExtractPosts, kFeedPosts);
  PagloomPage page;
  page.source_tab = w.Tab("/news");
  page.SetSourceUrl(w.origin + "/news");

  base::Error err =
      w.pagloom->ExtractTabFeed(base::Background(), nullptr, page, pd, feed, "news.test");
  ASSERT_FALSE(err) << err.Message();
  std::map<std::string, std::vector<vantic::shared::FeedItem>> stored = w.Stored(feed);
  // Five queries ran and two left documents. The two broken ones and the one without a match add
  // no row, and they do not make the extraction as a whole fail.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Titles(stored["Posts"]), (std::vector<std::string>{"Rain again", "Sun & wind"}));
  EXPECT_EQ(Titles(stored["Hot"]), (std::vector<std::string>{"Sun & wind"}));
  EXPECT_EQ(stored["Posts"][0].Link, "https://news.test/p/1");
  EXPECT_EQ(stored["Posts"][0].Author, "Ann");
  EXPECT_NE(w.LastRefresh(feed), "");
  std::string log = w.Log();
  EXPECT_NE(log.find("tab feed func"), std::string::npos) << log;
  EXPECT_NE(log.find("no footer"), std::string::npos) << log;
  EXPECT_NE(log.find("tab feed parse"), std::string::npos) << log;

  // The page changed: the next extraction replaces the documents in place.
  int64_t rows_before = w.Count("pagloom_query_feeds");
  // The article is removed in the open tab only; the site still serves both. Posts coming back
  // with one title therefore proves that the extraction reads the tab's current document and does
  // not load the page again.
  MUST(base::cdp::Evaluate(base::Background(), *page.source_tab->client.load(),
                           "document.querySelector('.hot').remove(); true"));
  err = w.pagloom->ExtractTabFeed(base::Background(), nullptr, page, pd, feed, "news.test");
  ASSERT_FALSE(err) << err.Message();
  // Still two rows: the document of Posts was replaced, and Hot, whose article is gone, neither
  // lost its row nor gained one.
  EXPECT_EQ(w.Count("pagloom_query_feeds"), rows_before);
  stored = w.Stored(feed);
  EXPECT_EQ(Titles(stored["Posts"]), (std::vector<std::string>{"Rain again"}));
  EXPECT_EQ(Titles(stored["Hot"]), (std::vector<std::string>{"Sun & wind"}));  // kept: no items now

  // What cannot run stores nothing and leaves the refresh time.
  std::string refreshed = w.LastRefresh(feed);
  PagloomPage no_tab;
  no_tab.SetSourceUrl(w.origin + "/news");
  PagloomPage no_url;
  no_url.source_tab = page.source_tab;
  // The context is cancelled before the call, so the "done" case has a complete page and fails for
  // the context alone.
  auto [done, cancel] = base::WithCancel(base::Background());
  cancel();
  struct Case {
    std::string name;
    const PagloomPage* page;
    base::Context ctx;
    const base::Error* want;
  };
  // Each case takes away one thing the successful calls above had: the tab, the address or a live
  // context.
  for (const Case& c : std::vector<Case>{
           {"no tab", &no_tab, base::Background(), &ErrNoSourceTab},
           {"no url", &no_url, base::Background(), &ErrNoSourceUrl},
           {"done", &page, done, &base::ErrCanceled},
       }) {
    SCOPED_TRACE(c.name);
    base::Error got = w.pagloom->ExtractTabFeed(c.ctx, nullptr, *c.page, pd, feed, "news.test");
    EXPECT_TRUE(base::Is(got, *c.want)) << got.Message();
  }
  // One comparison after the loop covers all three failures, since a refresh time set by any of
  // them would show here.
  EXPECT_EQ(w.LastRefresh(feed), refreshed);
}

TEST(TabFeedBrowser, ARefreshLoadsTheFeedsAddressInTheRssTab) {
  if (!base::cdp::HeadlessChromium::Installed()) GTEST_SKIP() << "no chromium";
  TabFeedWorld w;
  ASSERT_TRUE(w.chromium.ok()) << w.chromium.error();
  ASSERT_TRUE(w.Start());
  int64_t pd = w.PageData("news.test", w.origin + "/");
  int64_t feed = w.Feed(pd, w.origin + "/news");
  w.Query(pd, "Posts", "main article", kExtractPosts, kFeedPosts);
  // The tab starts on the blank page, so finding it at the news address later shows that the
  // refresh itself loaded it.
  std::shared_ptr<PagloomTab> rss = w.Tab("/blank");
  w.pagloom->SetRssTab(rss);
  // The upload command gets the document's path as one argument, however
  // the name reads.
  base::TempDir uploads("feed_uploads");
  // The %s stands for the document's path. The slash after the directory makes cp keep the file's
  // own name, which is checked below.
  w.world.cfg->Pagloom.RssUploadCmd = "cp %s '" + uploads.path().string() + "/'";

  base::Error err = w.pagloom->RefreshFeed(base::Background(), feed, pd, w.origin + "/news");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Titles(w.Stored(feed)["Posts"]),
            (std::vector<std::string>{"Rain again", "Sun & wind"}));
  EXPECT_NE(w.LastRefresh(feed), "");
  // Evaluate returns the value as JSON text, so the expected string carries its quotes.
  EXPECT_EQ(MUST(base::cdp::Evaluate(base::Background(), *rss->client.load(), "location.href")),
            "\"" + w.origin + "/news\"");

  int64_t query_feed = w.Count("pagloom_query_feeds");
  // With exactly one row, the id read below can only be that of the uploaded document.
  ASSERT_EQ(query_feed, 1);
  std::vector<std::string> uploaded;
  for (const auto& entry : std::filesystem::directory_iterator(uploads.path())) {
    uploaded.push_back(entry.path().filename().string());
  }
  nlohmann::json id = vantic::fixture::SqliteRows(w.world.StorePath().string(),
                                                  "SELECT id FROM pagloom_query_feeds");
  // The name is made of the page's name, the query feed's id and the query's name in lower case:
  // id 1 would give "news.test-1-posts.xml". Comparing the whole list also shows that nothing else
  // was uploaded.
  EXPECT_EQ(uploaded,
            (std::vector<std::string>{"news.test-" + std::to_string(id[0]["id"].get<int64_t>()) +
                                      "-posts.xml"}));

  // An address the browser cannot load, and no RSS tab, fail and store nothing.
  std::string refreshed = w.LastRefresh(feed);
  EXPECT_TRUE(w.pagloom->RefreshFeed(base::Background(), feed, pd, "http://127.0.0.1:1/"));
  w.pagloom->SetRssTab(nullptr);
  // The address is the one that worked above, so the missing tab is the only reason left to fail.
  EXPECT_TRUE(w.pagloom->RefreshFeed(base::Background(), feed, pd, w.origin + "/news"));
  EXPECT_EQ(w.LastRefresh(feed), refreshed);
}

}  // namespace
}  // namespace bot::pagloom
