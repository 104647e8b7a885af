#include <gtest/gtest.h>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace feed_queries_test {

using testing::Ids;
using testing::kCtx;
using testing::Sqlite3;
using testing::Start;
using testing::TestStore;

// Page 1 with a content query 10 that has a feed script and no last feed
// output, and page 2 with one of its own.
constexpr std::string_view kFeedPages = R"sql(
INSERT INTO pagloom_page_data (id, hostname, disqualifying_queries, url, model)
VALUES (1, 'a', '', 'https://a/', 'm'), (2, 'b', '', 'https://b/', 'm');
INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url,
                             js_rss_func, js_rss_return)
VALUES (10, 1, 'posts', 'r', 'article', 5, 'f', 'u', 'function feed(i) {}', ''),
       (20, 2, 'posts', 'r', 'article', 5, 'f', 'u', 'function feed(i) {}', '');
)sql";

struct RssCase {
  std::string_view name;
  std::string_view sql;           // run after kFeedPages
  std::vector<int64_t> want_ids;  // content query ids, in order
  int64_t want_feed_id;           // of the first row
  std::optional<std::string> want_content;
};

TEST(FeedQueries, RssQueriesTakeTheNewestDocumentOfAnEnabledPageFeed) {
  std::vector<RssCase> cases = {
      {"no document and no output", "", {}, 0, std::nullopt},
      {"a document of a disabled page feed",
       "INSERT INTO pagloom_page_feeds (id, page_data_id, frequency, enabled) "
       "VALUES (5, 1, '1h', false);"
       "INSERT INTO pagloom_query_feeds (id, pagloom_page_feed_id, pagloom_query_id, content) "
       "VALUES (50, 5, 10, 'off');",
       {},
       0,
       std::nullopt},
      {"a document of an enabled page feed",
       "INSERT INTO pagloom_page_feeds (id, page_data_id, frequency) VALUES (5, 1, '1h');"
       "INSERT INTO pagloom_query_feeds (id, pagloom_page_feed_id, pagloom_query_id, content) "
       "VALUES (50, 5, 10, 'on');",
       {10},
       50,
       "on"},
      {"a page feed of another page is not the query's",
       "INSERT INTO pagloom_page_feeds (id, page_data_id, frequency) VALUES (5, 2, '1h');"
       "INSERT INTO pagloom_query_feeds (id, pagloom_page_feed_id, pagloom_query_id, content) "
       "VALUES (50, 5, 10, 'x');",
       {},
       0,
       std::nullopt},
      {"two enabled page feeds: the higher document id",
       "INSERT INTO pagloom_page_feeds (id, page_data_id, frequency) VALUES (5, 1, '1h'), "
       "(6, 1, '2h');"
       "INSERT INTO pagloom_query_feeds (id, pagloom_page_feed_id, pagloom_query_id, content) "
       "VALUES (61, 6, 10, 'newer'), (52, 5, 10, 'older'), (70, 6, 20, 'other query');",
       {10},
       61,
       "newer"},
      {"a last output without a document",
       "UPDATE pagloom_queries SET js_rss_return = '<feed/>' WHERE id = 10;",
       {10},
       0,
       std::nullopt},
      {"equal scores by id; a higher score first; disabled and script-less left out",
       "INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url, "
       "js_rss_func, js_rss_return, enabled) VALUES "
       "(12, 1, 'n', 'r', 'q', 5, 'f', 'u', 'feed', 'x', true),"
       "(11, 1, 'n', 'r', 'q', 9, 'f', 'u', 'feed', 'x', true),"
       "(13, 1, 'n', 'r', 'q', 5, 'f', 'u', 'feed', 'x', false),"
       "(14, 1, 'n', 'r', 'q', 5, 'f', 'u', '', 'x', true),"
       "(15, 1, 'n', 'r', 'q', 5, 'f', 'u', NULL, 'x', true),"
       "(16, 1, 'n', 'r', 'q', 5, 'f', 'u', 'feed', 'x', true);"
       "UPDATE pagloom_queries SET js_rss_return = 'y' WHERE id = 10;",
       {11, 10, 12, 16},
       0,
       std::nullopt},
  };
  for (const RssCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store(Start::kMigration);
    store.Run(kFeedPages);
    store.Run(c.sql);
    std::vector<PagloomRssQueriesByPageDataRow> rows =
        MUST(store.q().PagloomRssQueriesByPageData(kCtx, 1));
    std::vector<int64_t> ids;
    for (const PagloomRssQueriesByPageDataRow& row : rows) ids.push_back(row.QueryID);
    EXPECT_EQ(ids, c.want_ids);
    if (rows.empty()) continue;
    EXPECT_EQ(rows[0].QueryFeedID, c.want_feed_id);
    EXPECT_EQ(rows[0].FeedContent, c.want_content);
    EXPECT_EQ(rows[0].Url, "https://a/");
    EXPECT_EQ(rows[0].PageDataID, 1);
  }
}

TEST(FeedQueries, RssQueriesByUrlTakeDocumentsOnlyOfThatUrl) {
  TestStore store;
  store.Run(kFeedPages);
  store.Run(R"sql(
INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url,
                             js_rss_func, js_rss_return)
VALUES (11, 1, 'kept', 'r', 'h2', 3, 'f', 'u', 'feed', '<feed>last</feed>');
INSERT INTO pagloom_page_feeds (id, page_data_id, url, frequency)
VALUES (5, 1, 'https://a/one', '1h'), (6, 1, 'https://a/two', '1h');
INSERT INTO pagloom_query_feeds (id, pagloom_page_feed_id, pagloom_query_id, content)
VALUES (51, 5, 10, 'one'), (62, 6, 10, 'two');
)sql");
  Queries& q = store.q();
  struct Case {
    std::optional<std::string> url;
    std::vector<int64_t> want_ids;
    int64_t want_feed_id;
  };
  for (const Case& c : std::vector<Case>{{"https://a/one", {10, 11}, 51},
                                         {"https://a/two", {10, 11}, 62},
                                         {"https://a/none", {11}, 0},
                                         {std::nullopt, {11}, 0}}) {
    SCOPED_TRACE(c.url.value_or("(unset)"));
    std::vector<PagloomRssQueriesByPageDataUrlRow> rows =
        MUST(q.PagloomRssQueriesByPageDataUrl(kCtx, {.Url = c.url, .PageDataID = 1}));
    std::vector<int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.QueryID);
    EXPECT_EQ(ids, c.want_ids);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].QueryFeedID, c.want_feed_id);
  }
  // The seed's seven documents belong to content queries 797 to 803 in a
  // page feed that does not exist: a feed query never returns them.
  store.Run(
      "INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url, "
      "js_rss_func, js_rss_return) VALUES (797, 2, 'n', 'r', 'q', 1, 'f', 'u', 'feed', '');");
  EXPECT_EQ(
      Ids(MUST(q.PagloomQueryFeedsByPageFeedID(kCtx, {.PagloomPageFeedID = 170, .Limit = -1})))
          .size(),
      7u);
  EXPECT_TRUE(MUST(q.PagloomRssQueriesByPageData(kCtx, 2)).empty());
  EXPECT_EQ(Ids(MUST(q.PagloomPageFeedsAll(kCtx))), (std::vector<int64_t>{5, 6}));
}

TEST(FeedQueries, AQueryFeedIsUpdatedInPlaceAndListedNewestFirst) {
  TestStore store;
  store.Run(kFeedPages);
  Queries& q = store.q();
  int64_t feed = MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = 1, .Frequency = "1h"}));
  int64_t first = MUST(q.AddPagloomQueryFeed(
      kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = 10, .Content = "a"}));
  int64_t again = MUST(q.AddPagloomQueryFeed(
      kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = 10, .Content = "b"}));
  EXPECT_EQ(again, first);
  EXPECT_EQ(MUST(q.PagloomQueryFeedByID(kCtx, first)),
            (PagloomQueryFeed{
                .ID = first, .PagloomPageFeedID = feed, .PagloomQueryID = 10, .Content = "b"}));
  // Five rows in all; a limit takes the newest.
  std::vector<int64_t> added = {first};
  for (int64_t query = 11; query <= 14; ++query) {
    added.push_back(
        MUST(q.AddPagloomQueryFeed(kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = query})));
  }
  struct Case {
    int64_t limit;
    std::vector<int64_t> want;
  };
  for (const Case& c :
       {Case{2, {added[4], added[3]}}, Case{-1, {added[4], added[3], added[2], added[1], added[0]}},
        Case{0, {}}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(Ids(MUST(q.PagloomQueryFeedsByPageFeedID(
                  kCtx, {.PagloomPageFeedID = feed, .Limit = c.limit}))),
              c.want);
  }
  base::Result<PagloomQueryFeed> missing = q.PagloomQueryFeedByID(kCtx, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNoRows));
  MUST(q.DeletePagloomQueryFeeds(kCtx, feed));
  EXPECT_TRUE(MUST(q.PagloomQueryFeedsByPageFeedID(kCtx, {.PagloomPageFeedID = feed, .Limit = -1}))
                  .empty());
}

TEST(FeedQueries, PageFeedsKeepTheirFieldsAndTimes) {
  TestStore store;
  store.Run(kFeedPages);
  Queries& q = store.q();
  int64_t first = MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = 1,
                                                   .Title = "Posts",
                                                   .Url = "https://a/",
                                                   .Frequency = "1h",
                                                   .Enabled = true}));
  int64_t second = MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = 1, .Frequency = "30m"}));
  int64_t third =
      MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = 2, .Frequency = "2h", .Enabled = true}));
  EXPECT_EQ(MUST(q.PagloomPageFeedByPageDataID(kCtx, 1)).ID, second);  // newest, disabled or not
  EXPECT_EQ(Ids(MUST(q.PagloomPageFeedsEnabled(kCtx))), (std::vector<int64_t>{first, third}));

  // A time keeps its instant, nanoseconds and offset.
  base::OffsetTime refreshed{
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789)),
      std::chrono::minutes(120)};
  MUST(q.UpdatePagloomPageFeedLastRefresh(kCtx, {.LastRefresh = refreshed, .ID = first}));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT last_refresh FROM pagloom_page_feeds WHERE id = " +
                                      std::to_string(first) + ";"),
            "2023-11-15T00:13:20.123456789+02:00\n");
  PagloomPageFeed row = MUST(q.PagloomPageFeedByID(kCtx, first));
  EXPECT_EQ(row.LastRefresh, refreshed);
  // An update leaves last_refresh alone.
  MUST(q.UpdatePagloomPageFeed(kCtx, {.PageDataID = 2,
                                      .Title = std::nullopt,
                                      .Url = "https://b/",
                                      .Frequency = "5m",
                                      .Enabled = false,
                                      .ID = first}));
  EXPECT_EQ(MUST(q.PagloomPageFeedByID(kCtx, first)), (PagloomPageFeed{.ID = first,
                                                                       .PageDataID = 2,
                                                                       .Url = "https://b/",
                                                                       .Frequency = "5m",
                                                                       .LastRefresh = refreshed}));
  MUST(q.UpdatePagloomPageFeedLastRefresh(kCtx, {.LastRefresh = std::nullopt, .ID = first}));
  EXPECT_FALSE(MUST(q.PagloomPageFeedByID(kCtx, first)).LastRefresh.has_value());

  MUST(q.SetAllPagloomPageFeedsEnabled(kCtx, true));
  MUST(q.DisablePagloomPageFeedsByPageDataID(kCtx, 2));
  EXPECT_EQ(Ids(MUST(q.PagloomPageFeedsEnabled(kCtx))), (std::vector<int64_t>{second}));
  MUST(q.DeletePagloomPageFeed(kCtx, second));
  MUST(q.DeletePagloomPageFeedsByPageDataID(kCtx, 2));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT count(*) FROM pagloom_page_feeds;"), "0\n");
  base::Result<PagloomPageFeed> gone = q.PagloomPageFeedByPageDataID(kCtx, 1);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(base::Is(gone.error(), base::ErrNoRows));
}

TEST(FeedQueries, AllPageFeedsCountTheirDocumentsAndNeedTheirPage) {
  TestStore store(Start::kMigration);  // no references: a feed can outlive its page
  store.Run(kFeedPages);
  store.Run(R"sql(
INSERT INTO pagloom_page_feeds (id, page_data_id, title, url, frequency, enabled, last_refresh)
VALUES (5, 2, 'B', 'https://b/', '1h', true, '2024-02-29T23:59:59Z'),
       (6, 1, NULL, NULL, '1h', false, NULL),
       (7, 1, NULL, NULL, '1h', true, NULL);
INSERT INTO pagloom_query_feeds (pagloom_page_feed_id, pagloom_query_id, content)
VALUES (6, 10, 'x'), (6, 11, 'y'), (5, 20, 'z');
)sql");
  Queries& q = store.q();
  std::vector<PagloomPageFeedsAllRow> rows = MUST(q.PagloomPageFeedsAll(kCtx));
  ASSERT_EQ(Ids(rows), (std::vector<int64_t>{6, 7, 5}));
  EXPECT_EQ(rows[0].FeedCount, 2);
  EXPECT_EQ(rows[1].FeedCount, 0);
  EXPECT_EQ(rows[2].FeedCount, 1);
  EXPECT_EQ(rows[2].Hostname, "b");
  EXPECT_EQ(rows[2].PageUrl, "https://b/");
  EXPECT_EQ(rows[2].Title, "B");
  ASSERT_TRUE(rows[2].LastRefresh.has_value());
  EXPECT_EQ(base::FormatRfc3339Nano(rows[2].LastRefresh->time), "2024-02-29T23:59:59Z");
  MUST(q.DeletePagloomPageData(kCtx, 1));
  EXPECT_EQ(Ids(MUST(q.PagloomPageFeedsAll(kCtx))), (std::vector<int64_t>{5}));
  MUST(q.DeletePagloomQueryFeedsByPageDataID(kCtx, 1));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT group_concat(content) FROM pagloom_query_feeds;"), "z\n");
}

TEST(FeedQueries, ABadTimeInTheFileIsAnErrorNotAGuess) {
  TestStore store;
  store.Run(kFeedPages);
  store.Run(
      "INSERT INTO pagloom_page_feeds (id, page_data_id, frequency, last_refresh) "
      "VALUES (5, 1, '1h', 'yesterday');");
  base::Result<PagloomPageFeed> row = store.q().PagloomPageFeedByID(kCtx, 5);
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(base::Is(row.error(), base::ErrInvalidTime)) << row.error().Message();
}

}  // namespace feed_queries_test
}  // namespace bot::db::sqlc
