/*
 * Runs the typed page data and content query methods against a new TestStore database in each
 * test. Rows are seeded with plain SQL, then the results of the Queries calls are compared as id
 * lists, whole structs or ErrNoRows. Where a test needs the stored columns themselves, it reads
 * the same file through the sqlite3 program. MUST unwraps calls that have to succeed, while
 * lookups that should fail keep their Result so the error can be checked.
 */
#include <gtest/gtest.h>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace page_queries_test {

using testing::Ids;
using testing::kCtx;
using testing::Sqlite3;
using testing::Start;
using testing::TestStore;

// Page data 1..5 on two hosts: 3 is disabled; 1 and 2 have URLs of equal
// length.
constexpr std::string_view kPages = R"sql(
INSERT INTO pagloom_page_data (id, hostname, disqualifying_queries, url, model, enabled, rss_only)
VALUES (1, 'a.example', '', 'https://a.example/x', 'm1', true, false),
       (2, 'a.example', '["nav"]', 'https://a.example/y', 'm2', true, true),
       (3, 'a.example', '', 'https://a.example/', 'm3', false, false),
       (4, 'a.example', '', 'https://a.example/longer', 'm4', true, false),
       (5, 'b.example', '', 'https://b.example/', 'm5', true, false);
)sql";

// Fixes the filter and the order of the host list, the tie rule of the shortest-URL lookup, and
// the way single-row lookups report that nothing matched.
TEST(PageDataQueries, SelectOnlyEnabledRowsInTheirOrder) {
  TestStore store;
  store.Run(kPages);
  Queries& q = store.q();
  // Of the five seeded rows, 3 is disabled and 5 is on another host, so 4, 2 and 1 remain, with
  // the higher ids first.
  EXPECT_EQ(Ids(MUST(q.PagloomPageDataByHost(kCtx, "a.example"))), (std::vector<int64_t>{4, 2, 1}));
  // An unknown host is an empty list and a success; only the single-row lookups turn "nothing
  // found" into an error.
  EXPECT_TRUE(MUST(q.PagloomPageDataByHost(kCtx, "c.example")).empty());
  // 1 and 2 share the shortest enabled URL length: the newer wins; the
  // shorter 3 is disabled.
  EXPECT_EQ(MUST(q.PagloomPageDataByHostShortest(kCtx, "a.example")).ID, 2);
  // Row 2 is the one seeded with a non-empty query list and rss_only set, so a column that is not
  // read into its field shows up as a difference here.
  EXPECT_EQ(MUST(q.PagloomPageDataByID(kCtx, 2)),
            (PagloomPageDatum{.ID = 2,
                              .Hostname = "a.example",
                              .DisqualifyingQueries = "[\"nav\"]",
                              .Url = "https://a.example/y",
                              .Model = "m2",
                              .Enabled = true,
                              .RssOnly = true}));
  // A disabled page and a missing one must look the same to the caller: both give ErrNoRows.
  struct Case {
    int64_t id;
    std::string_view why;
  };
  for (const Case& c : {Case{3, "disabled"}, Case{99, "missing"}}) {
    SCOPED_TRACE(c.why);
    base::Result<PagloomPageDatum> row = q.PagloomPageDataByID(kCtx, c.id);
    // ASSERT, not EXPECT: the next line reads the error, which a successful result does not hold.
    ASSERT_FALSE(row.ok());
    EXPECT_TRUE(base::Is(row.error(), base::ErrNoRows));
  }
  base::Result<PagloomPageDatum> none = q.PagloomPageDataByHostShortest(kCtx, "c.example");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), base::ErrNoRows));
}

TEST(PageDataQueries, AddKeepsTheDefaultsAndTogglesFlipFlags) {
  TestStore store;
  Queries& q = store.q();
  // The parameters name no enabled flag, so the 1 in the first column below comes from the store
  // and not from the caller.
  int64_t id = MUST(q.AddPagloomPageData(kCtx, {.Hostname = "h",
                                                .DisqualifyingQueries = "",
                                                .Url = "https://h/",
                                                .Model = "m",
                                                .RssOnly = true}));
  // The sqlite3 program opens the file on its own, so it sees only what the store has committed.
  EXPECT_EQ(Sqlite3(store.path(), "SELECT enabled, rss_only FROM pagloom_page_data;"), "1|1\n");
  MUST(q.TogglePagloomPageDataEnabled(kCtx, id));
  MUST(q.TogglePagloomPageDataRssOnly(kCtx, id));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT enabled, rss_only FROM pagloom_page_data;"), "0|0\n");
  // This sets the given value where the toggle above flips it: rss_only goes from 0 to 1 here and
  // would stay 1 if the call were repeated.
  MUST(q.UpdatePagloomPageDataRssOnly(kCtx, {.RssOnly = true, .ID = id}));
  MUST(q.SetAllPagloomPageDataEnabled(kCtx, true));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT enabled, rss_only FROM pagloom_page_data;"), "1|1\n");
  // Missing rows: nothing changes, no error.
  MUST(q.TogglePagloomPageDataEnabled(kCtx, id + 1));
  MUST(q.DeletePagloomPageData(kCtx, id + 1));
  // The delete of id + 1 just before must leave this row alone; this one takes the count from 1 to
  // 0.
  MUST(q.DeletePagloomPageData(kCtx, id));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT count(*) FROM pagloom_page_data;"), "0\n");
}

TEST(PageDataQueries, GalleryPartialsListPagesWithoutAnyLayout) {
  TestStore store;
  store.Run(kPages);
  // 1: an enabled layout; 4: a disabled one; 2: two queries, one disabled;
  // 3 (disabled) and 5: none.
  store.Run(R"sql(
INSERT INTO paglooms (page_data_id, enabled, template_url, html, target_query, js_func,
                      js_func_html, url, gen_data)
VALUES (1, true, 't', '', '', '', '', 'u', ''), (4, false, 't', '', '', '', '', 'u', '');
INSERT INTO pagloom_queries (page_data_id, name, reason, query, score, js_func, url, enabled)
VALUES (2, 'n', 'r', 'h1', 1, '', 'u', true), (2, 'n', 'r', 'h2', 1, '', 'u', false),
       (5, 'n', 'r', 'p', 1, '', 'u', true);
)sql");
  // One layout is enough to drop a page, even a disabled one, so 1 and 4 are left out. The page's
  // own enabled flag does not matter, so 3 stays.
  std::vector<GalleryPageDataPartialsRow> rows = MUST(store.q().GalleryPageDataPartials(kCtx));
  // Queries counts disabled rows too: page 2 has one enabled and one disabled, which makes 2.
  // Fields not named here keep their defaults, so row 3 expects Enabled and RssOnly to be false.
  std::vector<GalleryPageDataPartialsRow> want = {
      {.ID = 3, .Hostname = "a.example", .Url = "https://a.example/", .Model = "m3", .Queries = 0},
      {.ID = 2,
       .Hostname = "a.example",
       .Url = "https://a.example/y",
       .RssOnly = true,
       .Model = "m2",
       .Enabled = true,
       .Queries = 2},
      {.ID = 5,
       .Hostname = "b.example",
       .Url = "https://b.example/",
       .Model = "m5",
       .Enabled = true,
       .Queries = 1},
  };
  EXPECT_EQ(rows, want);
}

// Two page data rows; the selector "h1" twice on page 1, once on page 2.
constexpr std::string_view kQueries = R"sql(
INSERT INTO pagloom_page_data (id, hostname, disqualifying_queries, url, model)
VALUES (1, 'a', '', 'https://a/', 'm'), (2, 'b', '', 'https://b/', 'm');
INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url, enabled,
                             js_rss_func)
VALUES (10, 1, 'title', 'r', 'h1', 5, 'f', 'u', true, NULL),
       (11, 1, 'empty', 'r', '', 5, 'f', 'u', true, NULL),
       (12, 1, 'off', 'r', 'p', 5, 'f', 'u', false, NULL),
       (13, 1, 'title2', 'r', 'h1', 3, 'f', 'u', true, ''),
       (14, 1, 'body', 'r', 'main', 3, 'f', 'u', true, 'function feed(i) {}'),
       (20, 2, 'title', 'r', 'h1', 5, 'f', 'u', true, NULL);
)sql";

TEST(ContentQueries, ListsLeaveOutEmptySelectorsAndDisabledRows) {
  TestStore store;
  store.Run(kQueries);
  Queries& q = store.q();
  // 11 falls out for its empty selector and 12 because it is disabled. 10 and 13 share the
  // selector "h1" and both stay, as the list does not merge duplicates.
  EXPECT_EQ(Ids(MUST(q.PagloomQueriesByPageDataID(kCtx, 1))), (std::vector<int64_t>{10, 13, 14}));
  std::vector<PagloomQueriesMissingRssRow> missing = MUST(q.PagloomQueriesMissingRss(kCtx));
  // This list spans all pages. A NULL feed function (10, 20) and an empty one (13) both count as
  // missing; 14 has a function and is left out.
  EXPECT_EQ(Ids(missing), (std::vector<int64_t>{10, 13, 20}));
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(missing[0].Hostname, "a");
  EXPECT_EQ(missing[0].PageUrl, "https://a/");
  EXPECT_EQ(missing[0].Name, "title");
  // A disabled page hides its queries from the missing-feed list.
  MUST(q.TogglePagloomPageDataEnabled(kCtx, 2));
  // Query 20 is itself still enabled; it goes because its page 2 was switched off.
  EXPECT_EQ(Ids(MUST(q.PagloomQueriesMissingRss(kCtx))), (std::vector<int64_t>{10, 13}));
}

// Follows content rows from insert through the four updates to disable and delete. The updates
// find their rows by page id and selector, not by row id, so one call can change several rows.
TEST(ContentQueries, AddStartsIncompleteAndUpdatesMatchPageAndSelector) {
  TestStore store;
  store.Run(kQueries);
  Queries& q = store.q();
  int64_t id = MUST(q.AddPagloomQuery(kCtx, {.PageDataID = 2,
                                             .Name = "n",
                                             .Reason = "r",
                                             .Query = "article",
                                             .Score = 7,
                                             .JsFunc = "",
                                             .Url = "https://b/1"}));
  std::vector<PagloomQuery> rows = MUST(q.PagloomQueriesByPageDataID(kCtx, 2));
  // Guards rows[1] below: the seeded row 20 comes first and the new one second.
  ASSERT_EQ(rows.size(), 2u);
  // The insert passed no merge function, return value or enabled flag; they come back as empty
  // text, empty text and true.
  EXPECT_EQ(rows[1], (PagloomQuery{.ID = id,
                                   .PageDataID = 2,
                                   .Name = "n",
                                   .Reason = "r",
                                   .Query = "article",
                                   .Score = 7,
                                   .Url = "https://b/1",
                                   .JsMergeFunc = "",
                                   .JsReturn = "",
                                   .Enabled = true}));

  // Matches 10 and 13, both "h1" on page 1. Row 20 has the same selector on page 2 and must keep
  // its values.
  MUST(q.UpdatePagloomQueryJs(kCtx, {.JsFunc = "function extract() {}",
                                     .JsReturn = "[1]",
                                     .Model = "m9",
                                     .PageDataID = 1,
                                     .Query = "h1"}));
  MUST(q.UpdatePagloomQueryJsMergeFunc(kCtx,
                                       {.JsMergeFunc = "merge", .PageDataID = 1, .Query = "h1"}));
  // Also writes the model, so "m8" replaces the "m9" set by the first update.
  MUST(q.UpdatePagloomQueryRss(kCtx, {.JsRssFunc = "feed",
                                      .JsRssReturn = std::nullopt,
                                      .Model = "m8",
                                      .PageDataID = 1,
                                      .Query = "h1"}));
  // Changes the feed result alone; the function "feed" and the model "m8" written just before must
  // survive it.
  MUST(q.UpdatePagloomQueryRssReturn(kCtx,
                                     {.JsRssReturn = "<feed/>", .PageDataID = 1, .Query = "h1"}));
  // quote() tells NULL from empty text, which the program's plain output prints alike. That is why
  // row 20 shows NULL in that column and nothing in its other unset ones.
  EXPECT_EQ(
      Sqlite3(store.path(),
              "SELECT id, js_func, js_return, js_merge_func, js_rss_func, "
              "quote(js_rss_return), model FROM pagloom_queries WHERE query = 'h1' ORDER BY id;"),
      "10|function extract() {}|[1]|merge|feed|'<feed/>'|m8\n"
      "13|function extract() {}|[1]|merge|feed|'<feed/>'|m8\n"
      "20|f||||NULL|\n");
  // Optional parameters left out are written as NULL: the update clears the three columns and does
  // not keep their old values.
  MUST(q.UpdatePagloomQueryRss(kCtx, {.PageDataID = 1, .Query = "h1"}));
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT quote(js_rss_func), quote(js_rss_return), quote(model) "
                    "FROM pagloom_queries WHERE id = 10;"),
            "NULL|NULL|NULL\n");

  // Works by row id, unlike the updates: 13 has the same page and selector as 10 and stays listed.
  MUST(q.DisablePagloomQuery(kCtx, 10));
  EXPECT_EQ(Ids(MUST(q.PagloomQueriesByPageDataID(kCtx, 1))), (std::vector<int64_t>{13, 14}));
  // Removes the rows the list hides as well (10, 11 and 12), so only the two rows of page 2 are
  // left.
  MUST(q.DeletePagloomQueriesByPageDataID(kCtx, 1));
  EXPECT_EQ(Sqlite3(store.path(), "SELECT group_concat(id) FROM pagloom_queries;"),
            "20," + std::to_string(id) + "\n");
}

}  // namespace page_queries_test
}  // namespace bot::db::sqlc
