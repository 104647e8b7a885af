#include <gtest/gtest.h>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace cleanup_test {

using testing::kCtx;
using testing::Sqlite3;
using testing::Start;
using testing::TestStore;

// Page 1 is enabled, page 2 disabled. Each has an enabled and a disabled
// content query, layout and preview (ids 1x of page 1, 2x of page 2), with
// every column the cleanup empties filled; feeds, muted posts and checks.
constexpr std::string_view kRows = R"sql(
INSERT INTO pagloom_page_data (id, hostname, disqualifying_queries, url, model, enabled)
VALUES (1, 'a', '', 'https://a/', 'm', true), (2, 'b', '', 'https://b/', 'm', false);
INSERT INTO pagloom_queries (id, page_data_id, name, reason, query, score, js_func, url,
                             js_return, js_rss_return, js_rss_func, enabled)
VALUES (11, 1, 'n', 'r', 'q', 1, 'f', 'u', 'ret', 'rss', 'feed', true),
       (12, 1, 'n', 'r', 'q', 1, 'f', 'u', 'ret', 'rss', 'feed', false),
       (21, 2, 'n', 'r', 'q', 1, 'f', 'u', 'ret', 'rss', 'feed', true),
       (22, 2, 'n', 'r', 'q', 1, 'f', 'u', 'ret', 'rss', 'feed', false);
INSERT INTO paglooms (id, page_data_id, enabled, template_url, html, target_query, js_func,
                      js_func_html, url, gen_data, user_comment, explanation)
VALUES (11, 1, true, 't', '<p>', '#m', 'g', 'h', 'u', '{}', 'c', 'e'),
       (12, 1, false, 't', '<p>', '#m', 'g', 'h', 'u', '{}', 'c', 'e'),
       (21, 2, true, 't', '<p>', '#m', 'g', 'h', 'u', '{}', 'c', 'e'),
       (22, 2, false, 't', '<p>', '#m', 'g', 'h', 'u', '{}', 'c', 'e');
INSERT INTO pagloom_previews (id, page_data_id, html, template_url, enabled, hostname, url,
                              explanation, gen_data, user_comment)
VALUES (11, 1, '<p>', 't', true, 'a', 'u', 'e', '{}', 'c'),
       (12, 1, '<p>', 't', false, 'a', 'u', 'e', '{}', 'c'),
       (21, 2, '<p>', 't', true, 'b', 'u', 'e', '{}', 'c'),
       (22, 2, '<p>', 't', false, 'b', 'u', 'e', '{}', 'c');
INSERT INTO pagloom_page_feeds (id, page_data_id, frequency) VALUES (5, 1, '1h');
INSERT INTO pagloom_query_feeds (pagloom_page_feed_id, pagloom_query_id, content)
VALUES (5, 11, '<feed/>');
INSERT INTO hushposts (url, first_lang, second_lang, profanities, english_words)
VALUES ('https://m/1', 'pl', 'en', 1, 0);
INSERT INTO hushpost_checks (hash, date) VALUES ('0123456789abcdef0123', '2024-01-01T00:00:00Z');
)sql";

// What survives, as the sqlite3 program reads it.
constexpr std::string_view kSurvivors =
    "SELECT 'page', group_concat(id) FROM pagloom_page_data;"
    "SELECT 'query', id, js_return, js_rss_return, js_func, js_rss_func FROM pagloom_queries;"
    "SELECT 'layout', id, js_func_html, gen_data, user_comment, explanation, html FROM paglooms;"
    "SELECT 'preview', id, explanation, gen_data, user_comment, html FROM pagloom_previews;"
    "SELECT 'feeds', (SELECT count(*) FROM pagloom_page_feeds), "
    "(SELECT count(*) FROM pagloom_query_feeds), (SELECT count(*) FROM hushposts), "
    "(SELECT count(*) FROM hushpost_checks);";

TEST(Cleanup, KeepsEnabledPagesWithTheirEnabledRowsAndEmptiesTheListedColumns) {
  TestStore store;  // from the seed: the steps must meet its references
  store.Run(kRows);
  EXPECT_EQ(Sqlite3(store.path(), "SELECT count(*) FROM pagloom_query_feeds;"), "8\n");
  MUST(RunCleanup(kCtx, store.db(), store.q()));
  EXPECT_EQ(Sqlite3(store.path(), std::string(kSurvivors)),
            "page|1\n"
            "query|11|||f|feed\n"
            "layout|11|||||<p>\n"
            "preview|11||||<p>\n"
            "feeds|0|0|0|0\n");
  base::Result<base::OffsetTime> check =
      store.q().HushpostCheckByHash(kCtx, "0123456789abcdef0123");
  ASSERT_FALSE(check.ok());
  EXPECT_TRUE(base::Is(check.error(), base::ErrNoRows));
  // A second run finds nothing more to do.
  MUST(RunCleanup(kCtx, store.db(), store.q()));
  EXPECT_EQ(Sqlite3(store.path(), std::string(kSurvivors)),
            "page|1\nquery|11|||f|feed\nlayout|11|||||<p>\npreview|11||||<p>\nfeeds|0|0|0|0\n");
}

TEST(Cleanup, DeletesTheSeedsOrphanQueryFeedsAndRowsOfMissingPages) {
  {
    TestStore seeded;
    MUST(RunCleanup(kCtx, seeded.db(), seeded.q()));
    EXPECT_EQ(Sqlite3(seeded.path(), "SELECT count(*) FROM pagloom_query_feeds;"), "0\n");
  }
  TestStore migrated(Start::kMigration);  // declares no references: orphans can exist
  migrated.Run(kRows);
  MUST(migrated.db().ExecScript(kCtx, "DELETE FROM pagloom_page_data WHERE id = 1"));
  MUST(RunCleanup(kCtx, migrated.db(), migrated.q()));
  EXPECT_EQ(Sqlite3(migrated.path(), std::string(kSurvivors)), "page|\nfeeds|0|0|0|0\n");
}

TEST(Cleanup, ACancelledRunChangesNothing) {
  for (size_t cancel_after : {size_t{0}, size_t{4}, size_t{12}}) {
    SCOPED_TRACE(cancel_after);
    TestStore store;
    store.Run(kRows);
    std::vector<int64_t> before = store.Counts();
    std::string survivors = Sqlite3(store.path(), std::string(kSurvivors));
    base::CancellableContext cancel = base::WithCancel(kCtx);
    std::vector<size_t> done;
    base::Result<void> run = RunCleanup(cancel.ctx, store.db(), store.q(), [&](size_t step) {
      done.push_back(step);
      if (step == cancel_after) cancel.cancel();
    });
    ASSERT_FALSE(run.ok());
    EXPECT_TRUE(base::Is(run.error(), base::ErrCanceled)) << run.error().Message();
    EXPECT_EQ(done.size(), cancel_after + 1);
    EXPECT_EQ(store.Counts(), before);
    EXPECT_EQ(Sqlite3(store.path(), std::string(kSurvivors)), survivors);
  }
}

TEST(Cleanup, AFailingStepRollsEverythingBackAndReportsSqlitesError) {
  TestStore store;
  store.Run(kRows);
  // The thirteenth step trips a trigger, after twelve have run.
  store.Run(
      "CREATE TRIGGER keep_posts BEFORE DELETE ON hushposts "
      "BEGIN SELECT RAISE(ABORT, 'posts are kept'); END;");
  std::vector<int64_t> before = store.Counts();
  size_t steps = 0;
  base::Result<void> run = RunCleanup(kCtx, store.db(), store.q(), [&](size_t) { ++steps; });
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(base::Is(run.error(), base::ErrSqlite));
  EXPECT_NE(run.error().Message().find("posts are kept"), std::string::npos)
      << run.error().Message();
  EXPECT_EQ(steps, 12u);
  EXPECT_EQ(store.Counts(), before);
  // The connection is usable afterwards.
  EXPECT_EQ(MUST(store.q().PagloomPageDataByID(kCtx, 1)).ID, 1);
}

TEST(Cleanup, StepsRunInTheirFixedOrder) {
  std::vector<std::string_view> names;
  for (const CleanupStep& step : CleanupSteps()) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "CleanupPagloomQueryFeeds", "CleanupPagloomPageFeeds",
                       "CleanupOrphanPagloomPreviews", "CleanupOrphanPagloomQueries",
                       "CleanupOrphanPaglooms", "CleanupDisabledPagloomPreviews",
                       "CleanupDisabledPagloomQueries", "CleanupDisabledPaglooms",
                       "CleanupDisabledPagloomPageData", "CleanupPaglooms", "CleanupPagloomQueries",
                       "CleanupPagloomPreviews", "CleanupHushposts", "CleanupHushpostChecks"}));
}

}  // namespace cleanup_test
}  // namespace bot::db::sqlc
