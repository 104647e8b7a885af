#include "bot/pagloom/wizard_feeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/tests/gallery_fixture.h"
#include "bot/web/tests/ui_tree.h"
#include "vantic/shared/atom.h"

namespace bot::pagloom {
namespace {

using vantic::shared::FeedItem;
using web::testing::Node;

WizardFeedRow Row(int64_t feed_id, std::optional<std::string> content, std::string json = "") {
  WizardFeedRow row;
  row.QueryID = 7;
  row.PageDataID = 3;
  row.Name = "Latest posts";
  row.Reason = "the list of posts";
  row.Query = "main > article";
  row.Url = "https://news.test/front";
  row.QueryFeedID = feed_id;
  row.FeedContent = std::move(content);
  if (!json.empty()) row.JsRssReturn = std::move(json);
  return row;
}

TEST(WizardFeeds, OnlyStoredFeedsAreListed) {
  std::vector<WizardFeedRow> kept =
      KeepStoredFeeds({Row(0, std::nullopt, "[]"), Row(4, "<feed/>"), Row(9, std::nullopt)});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].QueryFeedID, 4);
  EXPECT_EQ(kept[1].QueryFeedID, 9);
}

TEST(WizardFeeds, Cards) {
  Pagloom lg;
  std::string two = vantic::shared::GenerateAtomFeed(
      {{"1", "First", "Ann", "https://news.test/1", "2026-05-01T10:00:00Z", "d"},
       {"2", "Second", "", "", "", ""}},
      "Feed", "");
  struct Case {
    std::string name;
    WizardFeedRow row;
    std::string badge;
    std::string block;  // the items block's text
  };
  for (const Case& c : std::vector<Case>{
           {"a stored Atom feed", Row(5, two), "2 items",
            "FirstAnn · 2026-05-01T10:00:00Zd"
            "Second"},
           {"no entries and an empty JSON list",
            Row(5, vantic::shared::GenerateAtomFeed({}, "F", ""), "[]"), "0 items", "No items"},
           {"not XML and a JSON object", Row(5, "not xml", R"({"title":"x"})"), "0 items",
            "invalid feed items: "},
           {"the JSON result, members in any case", Row(5, std::nullopt, R"([{"Title":"Title"}])"),
            "1 items", "Title"},
       }) {
    SCOPED_TRACE(c.name);
    Node card(RenderFeedCard(lg, c.row));
    EXPECT_EQ(card.Class(), "card bg-base-100 border border-orange-200 shadow-sm");
    EXPECT_EQ(card.ByClass("badge badge-warning badge-sm").at(0).Text(), c.badge);
    EXPECT_EQ(card.Find("h3", "Latest posts").Class(),
              "card-title text-base font-bold text-orange-700");
    std::vector<Node> blocks = card.ByClass("space-y-2");
    std::vector<Node> warnings = card.ByClass("alert alert-warning");
    std::vector<Node> none = card.ByClass("text-xs text-base-content/60");
    std::string text = !blocks.empty()     ? blocks[0].Text()
                       : !warnings.empty() ? warnings[0].Text()
                                           : none.back().Text();
    EXPECT_TRUE(text.starts_with(c.block)) << text;
    // The selector with its title, the page's URL at the foot.
    Node query = card.Find("p", "main > article");
    EXPECT_EQ(query.Attr("title"), "main > article");
    EXPECT_EQ(card.ByClass("pt-2").at(0).Text(), "https://news.test/front");
  }
}

TEST(WizardFeeds, FeedLinks) {
  Pagloom lg;
  WizardFeedRow row = Row(12, std::nullopt);
  Node link(RenderFeedCard(lg, row));
  Node a = link.Find("a", "[feed]");
  EXPECT_EQ(a.Attr("href"), lg.GenUrl(kRouteRss, "12") + "#_news.test-12-latest-posts.xml");
  EXPECT_EQ(a.Attr("target"), "_blank");
  EXPECT_EQ(a.Attr("rel"), "noopener noreferrer");
  for (std::string url : {"not a url", "/relative/path", ""}) {
    row.Url = url;
    EXPECT_EQ(WizardFeedLink(lg, row), lg.GenUrl(kRouteRss, "12")) << url;
  }
  row.QueryFeedID = 0;
  EXPECT_TRUE(Node(RenderFeedCard(lg, row)).FindAll("a").empty());
}

TEST(WizardFeeds, Items) {
  std::string d200 = std::string(199, 'x') + "é";
  std::string d201 = d200 + "y";
  struct Case {
    std::string name;
    FeedItem item;
    std::string title_tag, meta, desc;
  };
  for (const Case& c : std::vector<Case>{
           {"a web link, author and date",
            {"", "T", "Ann", "https://a.test/", "D", ""},
            "a",
            "Ann · D",
            ""},
           {"only the date", {"", "T", "", "http://a.test/", "D", ""}, "a", "D", ""},
           {"no link", {"", "T", "Ann", "", "", ""}, "span", "Ann", ""},
           {"a script link", {"", "T", "", "javascript:alert(1)", "", ""}, "span", "", ""},
           {"a data link", {"", "T", "", "data:text/html,<b>", "", ""}, "span", "", ""},
           {"a relative link", {"", "T", "", "/x", "", ""}, "span", "", ""},
           {"200 characters whole", {"", "T", "", "", "", d200}, "span", "", d200},
           {"201 characters cut", {"", "T", "", "", "", d201}, "span", "", d200 + "…"},
           {"markup stays text", {"", "<b>T</b>", "", "", "", "<i>d</i>"}, "span", "", "<i>d</i>"},
       }) {
    SCOPED_TRACE(c.name);
    Node item(RenderFeedItem(c.item));
    EXPECT_EQ(item.Class(), "border-b border-base-200 last:border-0 pb-2 last:pb-0");
    std::vector<Node> parts = item.Children();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].Tag(), c.title_tag);
    EXPECT_EQ(parts[0].Text(), c.item.Title);
    if (c.title_tag == "a") {
      EXPECT_EQ(parts[0].Attr("href"), c.item.Link);
      EXPECT_EQ(parts[0].Attr("rel"), "noopener noreferrer");
    }
    EXPECT_EQ(parts[1].Tag(), c.meta.empty() ? "div" : "p");
    EXPECT_EQ(parts[1].Text(), c.meta);
    EXPECT_EQ(parts[2].Tag(), c.desc.empty() ? "div" : "p");
    EXPECT_EQ(parts[2].Text(), c.desc);
    // No raw markup anywhere: the text with markup is the text.
    EXPECT_EQ(item.TextAndMarkup(), item.Text());
  }
}

TEST(WizardFeeds, Section) {
  Pagloom lg;
  std::vector<WizardFeedRow> rows = {Row(1, std::nullopt), Row(2, std::nullopt)};
  Node section(RenderFeedsSection(lg, rows, "https://news.test/now"));
  EXPECT_EQ(section.Tag(), "section");
  EXPECT_EQ(section.ByClass("badge-outline").at(0).Text(), "2 Feeds");
  EXPECT_EQ(section.Find("p", "https://news.test/now").Attr("title"), "https://news.test/now");
  EXPECT_EQ(section.ByClass("card").size(), 2u);
  // Without a source URL, the first row's stands in; with neither, nothing.
  Node fallback(RenderFeedsSection(lg, rows, ""));
  EXPECT_EQ(fallback.Find("p", "https://news.test/front").Attr("title"), "https://news.test/front");
  Node empty(RenderFeedsSection(lg, {}, ""));
  EXPECT_EQ(empty.ByClass("badge-outline").at(0).Text(), "0 Feeds");
  EXPECT_TRUE(empty.ByClass("font-mono").empty());
}

TEST(WizardFeeds, AddFeedSection) {
  int clicks = 0;
  Node idle(RenderAddFeedSection(false, [&](weft::app::Context&, weft::app::Event&) { ++clicks; }));
  Node button = idle.Find("button", "Add Feed");
  EXPECT_EQ(button.Class(), "btn btn-warning");
  EXPECT_TRUE(button.Fire("click"));
  EXPECT_EQ(clicks, 1);
  Node busy(RenderAddFeedSection(true, [&](weft::app::Context&, weft::app::Event&) { ++clicks; }));
  Node spinner = busy.Find("button", "Adding...");
  EXPECT_TRUE(spinner.HasAttr("disabled"));
  EXPECT_FALSE(spinner.Handles("click"));
  EXPECT_EQ(spinner.ByClass("loading loading-spinner loading-xs").size(), 1u);
}

TEST(WizardFeeds, LoadedFromTheStore) {
  fixture::GalleryWorld world;
  ASSERT_TRUE(world.Start());
  int64_t pd = world.PageData("news.test", "https://news.test/");
  int64_t other_pd = world.PageData("other.test", "https://other.test/");
  int64_t here = world.Feed(pd, "https://news.test/a");
  int64_t there = world.Feed(pd, "https://news.test/b");
  int64_t low = world.RssQuery(pd, "low", 1, "ul");
  int64_t high = world.RssQuery(pd, "high", 9, "main");
  world.RssQuery(pd, "no feed yet", 5, "aside");
  world.QueryFeed(here, low, "<feed>a</feed>");
  world.QueryFeed(there, high, "<feed>b</feed>");
  world.QueryFeed(world.Feed(other_pd, "https://other.test/"),
                  world.RssQuery(other_pd, "other", 3, "p"));
  db::sqlc::Queries& q = world.Q();
  struct Case {
    std::string name;
    int64_t pd;
    std::string url;
    std::vector<std::string> names;  // in order, with their documents
  };
  for (const Case& c : std::vector<Case>{
           {"no page data", 0, "https://news.test/a", {}},
           {"every page feed, by score", pd, "", {"high <feed>b</feed>", "low <feed>a</feed>"}},
           {"only the page's own URL", pd, "https://news.test/a", {"low <feed>a</feed>"}},
           {"a URL without a feed", pd, "https://news.test/none", {}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<WizardFeedRow> rows = MUST(LoadWizardFeeds(base::Background(), q, c.pd, c.url));
    std::vector<std::string> got;
    for (const WizardFeedRow& row : rows) {
      EXPECT_GT(row.QueryFeedID, 0);
      got.push_back(row.Name + " " + row.FeedContent.value_or(""));
    }
    EXPECT_EQ(got, c.names);
  }
}

}  // namespace
}  // namespace bot::pagloom
