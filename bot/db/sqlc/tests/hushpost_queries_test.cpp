#include <gtest/gtest.h>

#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db::sqlc {
namespace hushpost_queries_test {

using testing::kCtx;
using testing::Sqlite3;
using testing::TestStore;

TEST(HushpostQueries, ChecksAreFoundByHashAndStoredOnce) {
  TestStore store;
  Queries& q = store.q();
  base::OffsetTime when{
      std::chrono::system_clock::time_point(std::chrono::nanoseconds(1'712'000'000'000'000'001)),
      std::chrono::minutes(-330)};
  MUST(q.AddHushpostCheck(kCtx, {.Hash = "00112233445566778899", .Date = when}));
  EXPECT_EQ(MUST(q.HushpostCheckByHash(kCtx, "00112233445566778899")), when);
  base::Result<base::OffsetTime> missing = q.HushpostCheckByHash(kCtx, "ffffffffffffffffffff");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNoRows));
  base::Result<void> again = q.AddHushpostCheck(kCtx, {.Hash = "00112233445566778899", .Date = {}});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), base::ErrSqlite));
  EXPECT_NE(again.error().Message().find("UNIQUE constraint failed"), std::string::npos)
      << again.error().Message();
  EXPECT_EQ(Sqlite3(store.path(), "SELECT hash, date FROM hushpost_checks;"),
            "00112233445566778899|2024-04-01T14:03:20.000000001-05:30\n");
}

TEST(HushpostQueries, MutedPostsStoreTheirFlagsAsOneAndZero) {
  TestStore store;
  MUST(store.q().AddHushpost(kCtx, {.Url = "https://m/1",
                                    .FirstLang = "pl",
                                    .SecondLang = "en",
                                    .Profanities = 1,
                                    .EnglishWords = 0}));
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT id, url, first_lang, second_lang, profanities, english_words, "
                    "typeof(profanities) FROM hushposts;"),
            "23|https://m/1|pl|en|1|0|integer\n");
}

}  // namespace hushpost_queries_test
}  // namespace bot::db::sqlc
