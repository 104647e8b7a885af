// Many tasks share the one store handle, as the agent's do.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace shared_handle_test {

using testing::kCtx;
using testing::Sqlite3;
using testing::TestStore;

constexpr int kThreads = 8;
constexpr int kRounds = 16;

// One thread's round: a page with a content query, a feed and its document,
// read back through the feed queries.
void Round(Queries& q, int thread, int round) {
  std::string host = "t" + std::to_string(thread) + ".example";
  int64_t page =
      MUST(q.AddPagloomPageData(kCtx, {.Hostname = host, .Url = "https://" + host + "/"}));
  int64_t query =
      MUST(q.AddPagloomQuery(kCtx, {.PageDataID = page, .Query = "article", .Score = round}));
  MUST(
      q.UpdatePagloomQueryRss(kCtx, {.JsRssFunc = "feed", .PageDataID = page, .Query = "article"}));
  int64_t feed =
      MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = page, .Frequency = "1h", .Enabled = true}));
  int64_t doc = MUST(q.AddPagloomQueryFeed(
      kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = query, .Content = host}));
  std::vector<PagloomRssQueriesByPageDataRow> rows =
      MUST(q.PagloomRssQueriesByPageData(kCtx, page));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].QueryFeedID, doc);
  EXPECT_EQ(rows[0].FeedContent, host);
  EXPECT_EQ(MUST(q.PagloomPageDataByHost(kCtx, host)).size(), static_cast<size_t>(round + 1));
  (void)MUST(q.GalleryPageDataPartials(kCtx));
  MUST(q.AddHushpostCheck(kCtx, {.Hash = host + "/" + std::to_string(round)}));
}

// Commits need not reach the disk here: what is tested is how threads meet.
void SkipSyncs(TestStore& store) { store.Run("PRAGMA synchronous = OFF"); }

// Runs `work(thread)` on kThreads threads, each with its own Queries over
// the store's one handle, released together so their first uses race.
void RunTogether(TestStore& store, const std::function<void(Queries&, int)>& work) {
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Queries q(&store.db());
      start.arrive_and_wait();
      work(q, t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(StoreThreads, EightThreadsShareOneHandleFromTheirFirstQuery) {
  TestStore store;
  SkipSyncs(store);
  RunTogether(store, [](Queries& q, int t) {
    for (int round = 0; round < kRounds; ++round) Round(q, t, round);
  });
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT count(*), count(DISTINCT hostname), min(id) FROM pagloom_page_data;"
                    "SELECT count(*) FROM pagloom_query_feeds WHERE pagloom_page_feed_id != 170;"
                    "SELECT count(*) FROM hushpost_checks;"),
            std::to_string(kThreads * kRounds) + "|8|115\n" + std::to_string(kThreads * kRounds) +
                "\n" + std::to_string(kThreads * kRounds) + "\n");
}

TEST(StoreThreads, TheCleanupTransactionIsAllOrNothingToOtherThreads) {
  TestStore store;
  SkipSyncs(store);
  RunTogether(store, [&](Queries& q, int t) {
    for (int round = 0; round < kRounds / 4; ++round) {
      if (t == 0) {
        MUST(RunCleanup(kCtx, store.db(), q));
        continue;
      }
      // This thread's finished feeds, each with its one document, are
      // whole or gone: never a feed whose document the cleanup took alone.
      std::string host = "t" + std::to_string(t) + ".example";
      int64_t page = MUST(q.AddPagloomPageData(kCtx, {.Hostname = host, .Url = "u"}));
      int64_t feed = MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = page, .Frequency = "1h"}));
      MUST(q.AddPagloomQueryFeed(kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = 1}));
      for (const PagloomPageFeedsAllRow& row : MUST(q.PagloomPageFeedsAll(kCtx))) {
        if (row.Hostname == host) {
          EXPECT_EQ(row.FeedCount, 1);
        }
      }
    }
  });
  EXPECT_EQ(Sqlite3(store.path(), "PRAGMA integrity_check;"), "ok\n");
}

}  // namespace shared_handle_test
}  // namespace bot::db::sqlc
