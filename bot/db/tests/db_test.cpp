/*
 * Exercises the store file from each start it can have: the seed written to disk, a new file that
 * Open builds by migration alone, and an older file that Open completes. Some tests go through a
 * TestStore and its Queries, others call WriteSeed, SeedUnlessPresent and Open on a path in a
 * temporary directory. Results are mostly read back by the sqlite3 program or as raw bytes, so the
 * library is not the only witness to its own work. The sequence numbers checked in the seed decide
 * the ids expected of the first rows added later.
 */
#include "bot/db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bot/db/sqlc/queries.h"
#include "bot/db/tests/test_store.h"

namespace bot::db {
namespace {

using testing::kCtx;
using testing::Sqlite3;
using testing::Start;
using testing::TestStore;

// Binary mode keeps every byte as it is on disk, which the comparisons with Seed() rely on. A file
// that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every table with its columns, one "table.column" per line.
constexpr std::string_view kColumnsSql =
    "SELECT m.name || '.' || c.name FROM sqlite_schema m JOIN pragma_table_info(m.name) c "
    "WHERE m.type = 'table' AND m.name != 'sqlite_sequence' ORDER BY 1;";
// The name filter leaves out the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY, whose
// names start with sqlite_autoindex_.
constexpr std::string_view kIndexNamesSql =
    "SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY 1;";
// Each line reads table|column|referenced table|referenced column. The quotes are needed because
// from, table and to are SQL keywords.
constexpr std::string_view kForeignKeysSql =
    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\" FROM sqlite_schema m "
    "JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 1;";

// A table's row in foreign_key_check appears only for a violation, so a sound file prints the
// single ok of integrity_check and nothing after it.
TEST(StoreSeed, PassesSqliteChecksAndDeclaresItsConstraintsAndIndexes) {
  TestStore store(Start::kSeed);
  EXPECT_EQ(Sqlite3(store.path(), "PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
  EXPECT_EQ(Sqlite3(store.path(), std::string(kForeignKeysSql)),
            "pagloom_previews|page_data_id|pagloom_page_data|id\n"
            "pagloom_queries|page_data_id|pagloom_page_data|id\n"
            "paglooms|page_data_id|pagloom_page_data|id\n");
  std::string schema = Sqlite3(store.path(), ".schema");
  for (std::string_view name :
       {"fk_paglooms_page_data", "fk_pagloom_page_data_queries", "fk_pagloom_previews_page_data"}) {
    EXPECT_NE(schema.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(Sqlite3(store.path(), std::string(kIndexNamesSql)),
            "idx_pagloom_page_feeds_page_data_id\n"
            "idx_pagloom_previews_page_data_id\n"
            "idx_pagloom_queries_page_data_id\n"
            "idx_pagloom_query_feeds_page_feed_query\n"
            "idx_pagloom_query_feeds_pagloom_page_feed_id\n"
            "idx_pagloom_query_feeds_pagloom_query_id\n"
            "idx_paglooms_page_data_id\n");
  EXPECT_EQ(Sqlite3(store.path(), "PRAGMA page_size; PRAGMA journal_mode; PRAGMA encoding;"),
            "4096\ndelete\nUTF-8\n");
  // AUTOINCREMENT keeps the highest id given so far in sqlite_sequence, and the next row gets one
  // more even if the table is empty. The check below finds no rows in pagloom_page_feeds, yet its
  // sequence stands at 172.
  EXPECT_EQ(Sqlite3(store.path(), "SELECT name, seq FROM sqlite_sequence ORDER BY name;"),
            "hushposts|22\npagloom_page_data|114\npagloom_page_feeds|172\n"
            "pagloom_previews|135\npagloom_queries|804\npagloom_query_feeds|24844\n"
            "paglooms|117\n");
  // The seed carries seven Atom documents with unbroken ids (24844 - 24838 + 1 = 7), each for a
  // different query. They name feed 170 although the feeds table is empty; that passes
  // foreign_key_check because pagloom_query_feeds declares no foreign key.
  EXPECT_EQ(Sqlite3(store.path(),
                    "SELECT count(*), min(id), max(id), count(DISTINCT pagloom_query_id) "
                    "FROM pagloom_query_feeds WHERE pagloom_page_feed_id = 170 "
                    "AND content LIKE '<?xml%<feed xmlns=\"http://www.w3.org/2005/Atom\">%';"
                    "SELECT count(*) FROM pagloom_page_feeds;"),
            "7|24838|24844|7\n0\n");
}

TEST(StoreOpen, LeavesTheSeedAsItWas) {
  base::TempDir dir("bot_db");
  std::string path = (dir.path() / std::string(kFileName)).string();
  MUST(WriteSeed(path));
  EXPECT_EQ(ReadFile(path), Seed());
  {
    // The handle lives only in this block, so the database is closed before the bytes are compared
    // again.
    std::unique_ptr<base::SqlDb> db = MUST(Open(path));
    // Migration found nothing to add, so the file is byte for byte the seed.
  }
  EXPECT_EQ(ReadFile(path), Seed());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The umask can only be read by setting it, so it is set to 0 for a moment and put straight
  // back. This affects the whole process.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The expected mode follows the user's umask: 022 leaves 0644, while 077 gives 0600.
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

// With Start::kMigration no seed is written, so Open meets a path without a file and has to create
// each table itself.
TEST(StoreOpen, MigrationAloneMakesTheSameTablesAndIndexesWithoutConstraints) {
  TestStore seeded(Start::kSeed);
  TestStore migrated(Start::kMigration);
  EXPECT_EQ(Sqlite3(migrated.path(), std::string(kColumnsSql)),
            Sqlite3(seeded.path(), std::string(kColumnsSql)));
  EXPECT_EQ(Sqlite3(migrated.path(), std::string(kIndexNamesSql)),
            Sqlite3(seeded.path(), std::string(kIndexNamesSql)));
  EXPECT_EQ(Sqlite3(migrated.path(), std::string(kForeignKeysSql)), "");
  // The table exists as soon as one AUTOINCREMENT table is created, but gets its rows on first
  // inserts. Ids in a migrated store therefore start at 1, not after the seed's.
  EXPECT_EQ(Sqlite3(migrated.path(), "SELECT count(*) FROM sqlite_sequence;"), "0\n");
  // Where the seed keeps the migrator's own form, the statements agree to
  // the byte: tables without constraints and every index.
  std::string same =
      "SELECT name, sql FROM sqlite_schema WHERE name IN ('hushposts', 'hushpost_checks', "
      "'pagloom_page_data', 'pagloom_page_feeds', 'pagloom_query_feeds') OR name LIKE 'idx_%' "
      "ORDER BY name;";
  // The three tables with foreign keys in the seed (paglooms, pagloom_queries, pagloom_previews)
  // are not in the list, since their statements must differ.
  EXPECT_EQ(Sqlite3(migrated.path(), same), Sqlite3(seeded.path(), same));
}

// Each id is the seed's sequence value plus one, such as 114 + 1 = 115 for the page. The page
// comes first because the seed's foreign keys make the query, pagloom and preview rows depend on
// it.
TEST(StoreOpen, FirstNewRowsContinueTheSeedsSequence) {
  TestStore store(Start::kSeed);
  sqlc::Queries& q = store.q();
  int64_t page = MUST(q.AddPagloomPageData(kCtx, {.Hostname = "a.example", .Url = "https://a"}));
  EXPECT_EQ(page, 115);
  int64_t feed = MUST(q.AddPagloomPageFeed(kCtx, {.PageDataID = page, .Frequency = "1h"}));
  EXPECT_EQ(feed, 173);
  int64_t query = MUST(q.AddPagloomQuery(kCtx, {.PageDataID = page, .Query = "h1"}));
  EXPECT_EQ(query, 805);
  EXPECT_EQ(MUST(q.AddPagloom(kCtx, {.PageDataID = page})), 118);
  EXPECT_EQ(MUST(q.AddPagloomPreview(kCtx, {.PageDataID = page})), 136);
  EXPECT_EQ(MUST(q.AddPagloomQueryFeed(kCtx, {.PagloomPageFeedID = feed, .PagloomQueryID = query})),
            24845);
  MUST(q.AddHushpost(kCtx, {.Url = "https://m/1", .FirstLang = "pl"}));
  // One line of output shows two things: the new row took 22 + 1 = 23, and the table had no rows
  // before it.
  EXPECT_EQ(Sqlite3(store.path(), "SELECT id FROM hushposts;"), "23\n");
}

// Runs the same writes on both kinds of store. Code that counts on a refused insert or delete
// would behave differently on a file made by migration.
TEST(StoreOpen, ForeignKeysBindOnlyWhereTheSeedDeclaresThem) {
  struct Case {
    Start start;
    bool refused;
  };
  for (const Case& c : {Case{Start::kSeed, true}, Case{Start::kMigration, false}}) {
    SCOPED_TRACE(c.start == Start::kSeed ? "seed" : "migration");
    TestStore store(c.start);
    sqlc::Queries& q = store.q();
    std::vector<int64_t> before = store.Counts();
    // No page has id 999, so each of these three rows would be an orphan.
    base::Result<int64_t> layout = q.AddPagloom(kCtx, {.PageDataID = 999, .Url = "u"});
    base::Result<int64_t> query = q.AddPagloomQuery(kCtx, {.PageDataID = 999, .Query = "p"});
    base::Result<int64_t> preview = q.AddPagloomPreview(kCtx, {.PageDataID = 999});
    for (const base::Result<int64_t>* added : {&layout, &query, &preview}) {
      EXPECT_EQ(!added->ok(), c.refused);
      if (!added->ok()) {
        EXPECT_TRUE(base::Is(added->error(), base::ErrSqlite));
        EXPECT_NE(added->error().Message().find("FOREIGN KEY constraint failed"), std::string::npos)
            << added->error().Message();
      }
    }
    // A refused insert must leave no row behind in any table. In the migrated store the inserts
    // succeed, so the counts do change there.
    if (c.refused) {
      EXPECT_EQ(store.Counts(), before);
    }
    // A page data row that still has content queries.
    int64_t page = MUST(q.AddPagloomPageData(kCtx, {.Hostname = "h", .Url = "https://h"}));
    // This child row is what blocks the delete in the seeded store: the foreign key refuses to
    // orphan it and does not cascade.
    MUST(q.AddPagloomQuery(kCtx, {.PageDataID = page, .Query = "p"}));
    EXPECT_EQ(!q.DeletePagloomPageData(kCtx, page).ok(), c.refused);
  }
}

TEST(StoreOpen, AddsWhatAnOlderFileLacksAndKeepsItsRows) {
  base::TempDir dir("bot_db");
  std::string path = (dir.path() / std::string(kFileName)).string();
  // The sqlite3 program creates this file with one table that lacks the enabled and rss_only
  // columns.
  Sqlite3(path,
          "CREATE TABLE pagloom_page_data (id integer PRIMARY KEY AUTOINCREMENT, hostname text "
          "NOT NULL, disqualifying_queries text NOT NULL, url text NOT NULL, model text NOT NULL);"
          "INSERT INTO pagloom_page_data VALUES (7, 'h', '[\"x\"]', 'https://h', 'm');");
  std::unique_ptr<base::SqlDb> db = MUST(Open(path));
  sqlc::Queries q(db.get());
  sqlc::PagloomPageDatum row = MUST(q.PagloomPageDataByID(kCtx, 7));
  // The inserted row never gave Enabled or RssOnly, so true and false here are the values an added
  // column takes for rows already present.
  EXPECT_EQ(row, (sqlc::PagloomPageDatum{.ID = 7,
                                         .Hostname = "h",
                                         .DisqualifyingQueries = "[\"x\"]",
                                         .Url = "https://h",
                                         .Model = "m",
                                         .Enabled = true,
                                         .RssOnly = false}));
  // One table was there before, so Open added the other seven.
  EXPECT_EQ(Sqlite3(path,
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' "
                    "AND name != 'sqlite_sequence';"),
            "8\n");
}

TEST(StoreOpen, FailsOnWhatIsNoDatabaseAndChangesNothing) {
  base::TempDir dir("bot_db");
  std::string garbage = (dir.path() / "garbage.sqlite").string();
  std::string text(8192, 'x');
  // The unnamed stream is closed at the end of this statement, so all 8192 bytes are in the file
  // before Open reads it.
  std::ofstream(garbage, std::ios::binary) << text;
  struct Case {
    std::string path;
    std::string_view why;
  };
  for (const Case& c : {Case{garbage, "not a database"},
                        Case{(dir.path() / "missing" / "a.sqlite").string(), "no directory"}}) {
    SCOPED_TRACE(c.why);
    base::Result<std::unique_ptr<base::SqlDb>> db = Open(c.path);
    ASSERT_FALSE(db.ok());
    EXPECT_TRUE(base::Is(db.error(), base::ErrSqlite)) << db.error().Message();
  }
  EXPECT_EQ(ReadFile(garbage), text);
}

// For WriteSeed an existing file is an error, whereas SeedUnlessPresent reports the same situation
// as a successful false.
TEST(StoreSeedWrite, NeverReplacesAFile) {
  base::TempDir dir("bot_db");
  std::string path = (dir.path() / std::string(kFileName)).string();
  std::ofstream(path) << "mine";
  base::Result<void> written = WriteSeed(path);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(ReadFile(path), "mine");
}

// The seed goes only where no file is; a file there first, or one another
// program makes while the seed is written, is left as it is.
TEST(StoreSeedWrite, SeedsOnlyWhereNoFileIs) {
  struct Case {
    std::string name;
    bool file_before;
    bool file_during;  // made at the first chunk written
    bool seeded;
  };
  // The list type is spelled out because a range-for can't deduce it from nested braces.
  for (const Case& c : std::initializer_list<Case>{{"none", false, false, true},
                                                   {"before", true, false, false},
                                                   {"during", false, true, false}}) {
    SCOPED_TRACE(c.name);
    base::TempDir dir("bot_db");
    std::string path = (dir.path() / std::string(kFileName)).string();
    if (c.file_before) std::ofstream(path) << "mine";
    bool made = false;
    // The callback plays the other program: it puts a file at the final path while the seed is
    // still being written. The made flag limits that to the first call, however many chunks
    // follow.
    base::Result<bool> seeded = SeedUnlessPresent(path, [&](size_t) {
      if (c.file_during && !made) std::ofstream(path) << "mine";
      made = true;
    });
    ASSERT_TRUE(seeded.ok()) << seeded.error().Message();
    // Finding a file is a normal outcome, so the result is ok and its value alone tells whether
    // the seed was placed.
    EXPECT_EQ(*seeded, c.seeded);
    EXPECT_EQ(ReadFile(path), c.seeded ? std::string(Seed()) : "mine");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
  // Where no file can be made, the write's error.
  base::TempDir dir("bot_db");
  // The parent directory does not exist, so this failure must come back as an error and not as
  // false.
  base::Result<bool> nowhere =
      SeedUnlessPresent((dir.path() / "missing" / std::string(kFileName)).string());
  ASSERT_FALSE(nowhere.ok());
  EXPECT_NE(nowhere.error().Message().find("write seed"), std::string::npos)
      << nowhere.error().Message();
}

}  // namespace
}  // namespace bot::db
