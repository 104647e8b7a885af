/*
 * Runs the database code against real files in a temporary directory, one fresh directory per
 * test. Results are checked from two sides: through the query methods and, for schema, file mode
 * and stored rows, through stat and the sqlite3 command line program, which must be installed.
 * Inner scopes close a handle before the file is looked at from outside or opened again.
 */
#include "vantic/db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/run_program.h"
#include "vantic/shared/sqlite_schema.h"

namespace vantic::db {
namespace {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/larimo-db-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/vantic.sqlite";
  }
  // Handles are locals of the test bodies, so they are closed by the time the directory goes.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Cache and Thread stay unset so that tests can check for NULL. The fixed time makes the round
  // trip comparable exactly.
  AddPromptParams Params(std::string session) {
    AddPromptParams p;
    p.SessionID = std::move(session);
    p.Agent = "rimo";
    p.State = "Orienting";
    p.HistoryLen = 3;
    p.System = "sys";
    p.Request = "req";
    p.CreatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    p.MachTimeSum = 42;
    p.MachTime = "(1 2)";
    return p;
  }

  std::string dir_, path_;
  base::Context ctx_ = base::Background();
};

// Checks the tables and indexes by name, and that a second Open of the same file changes nothing
// in the schema.
TEST_F(DbTest, OpenCreatesFourTablesAndThreeIndexesOnce) {
  std::string first;
  {
    Opened opened = MUST(Open(path_));
    first = opened.schema;
  }
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  base::ProgramResult schema = base::RunProgram({"sqlite3", path_, ".schema"});
  ASSERT_EQ(schema.status, 0);
  for (const char* table : {"prompts", "characters", "resources", "key_values"}) {
    EXPECT_NE(schema.out.find(std::string("CREATE TABLE `") + table + "`"), std::string::npos)
        << table;
  }
  // The raw schema printed by sqlite3 still has its backticks, unlike the text in Opened, which is
  // checked further down to have none.
  for (const char* index : {"`session` ON `prompts`(`session_id`)", "`keys` ON `key_values`(`key`)",
                            "`groups` ON `key_values`(`group`)"}) {
    EXPECT_NE(schema.out.find(index), std::string::npos) << index;
  }
  EXPECT_NE(first.find("CREATE TABLE prompts (id integer PRIMARY KEY AUTOINCREMENT,session_id "
                       "text NOT NULL,"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find('`'), std::string::npos);

  Opened again = MUST(Open(path_));
  EXPECT_EQ(again.schema, first);
  EXPECT_EQ(base::RunProgram({"sqlite3", path_, ".schema"}).out, schema.out);
}

// Both ways of opening must give the same schema text, so the second file is made with Open and
// compared with the first.
TEST_F(DbTest, OpenMigratedMakesTheSameTablesPrivately) {
  {
    std::unique_ptr<base::SqlDb> db = MUST(OpenMigrated(path_));
    ASSERT_NE(db, nullptr);
    // Shows that the handle is usable for queries right after migration; the row is looked for
    // again from outside at the end.
    MUST(New(db.get()).AddPrompt(ctx_, Params("s1")));
  }
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string migrated = base::RunProgram({"sqlite3", path_, ".schema"}).out;
  std::string other = dir_ + "/other.sqlite";
  MUST(Open(other));
  EXPECT_EQ(migrated, base::RunProgram({"sqlite3", other, ".schema"}).out);
  EXPECT_EQ(base::RunProgram({"sqlite3", path_, "SELECT session_id FROM prompts"}).out, "s1\n");
}

// Starts from an older shape of `characters` that has an id but no result column.
TEST_F(DbTest, OpenAddsAMissingColumnAndKeepsRows) {
  {
    // SqlDb::Open does not migrate, so the table can be made by hand first.
    base::SqlDb db = MUST(base::SqlDb::Open(path_));
    MUST(db.Exec(ctx_, "CREATE TABLE characters (id integer PRIMARY KEY AUTOINCREMENT)"));
    MUST(db.Exec(ctx_, "INSERT INTO characters DEFAULT VALUES"));
  }
  Opened opened = MUST(Open(path_));
  base::SqlRow row = MUST(opened.db->QueryRow(ctx_, "SELECT id, result FROM characters"));
  EXPECT_EQ(row[0].Int(), 1);
  // The row from before the migration survives with id 1, and its new column reads as empty text.
  EXPECT_EQ(row[1].Text(), "");
}

TEST_F(DbTest, PromptQueriesInsertUpdateAndRead) {
  Opened opened = MUST(Open(path_));
  Queries queries = New(opened.db.get());
  // Ids count from 1 in a fresh file, so the later steps can name row 2 directly.
  EXPECT_EQ(MUST(queries.AddPrompt(ctx_, Params("s1"))), 1);
  AddPromptParams second = Params("s2");
  second.Cache = "cached";
  second.Thread = "t";
  EXPECT_EQ(MUST(queries.AddPrompt(ctx_, second)), 2);

  Prompt first = MUST(queries.ListPromptsBySessID(ctx_, "s1"));
  EXPECT_EQ(first.ID, 1);
  EXPECT_EQ(first.HistoryLen, 3);
  EXPECT_EQ(first.System, "sys");
  EXPECT_FALSE(first.Cache.has_value());
  EXPECT_FALSE(first.Thread.has_value());
  EXPECT_FALSE(first.Response.has_value());
  EXPECT_EQ(first.CreatedAt, Params("").CreatedAt);
  // Asks SQLite itself, to show that unset optionals are stored as NULL and not as empty text.
  base::SqlRow nulls = MUST(
      opened.db->QueryRow(ctx_, "SELECT cache IS NULL, thread IS NULL FROM prompts WHERE id=1"));
  EXPECT_EQ(nulls[0].Int(), 1);
  EXPECT_EQ(nulls[1].Int(), 1);

  // The values follow the field order of AddPromptResponseParams: response, usage, time taken, id.
  // Row 2 is the "s2" prompt.
  MUST(queries.AddPromptResponse(ctx_, {"resp", "{}", "1s", 2}));
  MUST(queries.AddPromptResponse(ctx_, {"resp", "{}", "1s", 99}));  // no such row: no error
  Prompt answered = MUST(queries.ListPromptsBySessID(ctx_, "s2"));
  EXPECT_EQ(answered.Response, "resp");
  EXPECT_EQ(answered.HTimeTaken, "1s");
  EXPECT_EQ(answered.Cache, "cached");

  base::Result<Prompt> none = queries.ListPromptsBySessID(ctx_, "unknown");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), base::ErrNoRows));

  {
    // The transaction is destroyed without a commit, which undoes the insert. WithTx returns a
    // separate Queries, so `queries` itself still runs on the database handle and finds no "s3".
    base::SqlTx tx = MUST(opened.db->Begin(ctx_));
    MUST(queries.WithTx(&tx).AddPrompt(ctx_, Params("s3")));
  }  // rolled back
  EXPECT_FALSE(queries.ListPromptsBySessID(ctx_, "s3").ok());
}

// Table `b` is made first but listed second, so the expected text does not follow creation order.
// Each statement ends with a semicolon and a newline, and no tables give an empty text.
TEST_F(DbTest, SchemaOfAnEmptyDatabaseIsEmptyAndBackticksGo) {
  base::SqlDb db = MUST(base::SqlDb::Open(path_));
  EXPECT_EQ(MUST(shared::GetSQLiteSchema(ctx_, db)), "");
  MUST(db.Exec(ctx_, "CREATE TABLE `b` (`x` text)"));
  MUST(db.Exec(ctx_, "CREATE TABLE a (y integer)"));
  EXPECT_EQ(MUST(shared::GetSQLiteSchema(ctx_, db)),
            "CREATE TABLE a (y integer);\nCREATE TABLE b (x text);\n");
}

}  // namespace
}  // namespace vantic::db
