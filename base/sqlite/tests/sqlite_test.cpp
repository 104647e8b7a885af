#include "base/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/signal/signal.h"
#include "base/sqlite/checkpointer_internal.h"
#include "base/sqlite/migrator.h"

namespace base {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/larimo-sqlite-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
  Context ctx_ = Background();
};

TEST_F(SqliteTest, BoundParametersRoundTripEveryKind) {
  SqlDb db = MUST(SqlDb::Open(Path("a.sqlite")));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a integer, b real, c text, d blob, e text)"));
  std::string quote = "it's \"quoted\"; DROP TABLE t; --";
  EXPECT_EQ(MUST(db.Exec(ctx_, "INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                         {int64_t(-7), 2.5, quote, SqlValue::Blob(std::string("\0x", 2)),
                          std::optional<std::string>()})),
            1);
  SqlRow row = MUST(db.QueryRow(ctx_, "SELECT a, b, c, d, e FROM t WHERE c = ?", {quote}));
  EXPECT_EQ(row[0].Int(), -7);
  EXPECT_EQ(row[1].Float(), 2.5);
  EXPECT_EQ(row[2].Text(), quote);
  EXPECT_EQ(row[3].Text(), std::string("\0x", 2));
  EXPECT_TRUE(row[4].IsNull());
  Result<SqlRow> none = db.QueryRow(ctx_, "SELECT a FROM t WHERE a = ?", {1});
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoRows));
}

TEST_F(SqliteTest, ForeignKeysAreEnforcedOnEveryConnection) {
  SqlDb db = MUST(SqlDb::Open(Path("fk.sqlite"), {.wal = true}));
  MUST(db.ExecScript(ctx_,
                     "CREATE TABLE p (id integer PRIMARY KEY);"
                     "CREATE TABLE c (p integer REFERENCES p(id))"));
  Result<int64_t> orphan = db.Exec(ctx_, "INSERT INTO c VALUES (?)", {5});
  ASSERT_FALSE(orphan.ok());
  EXPECT_TRUE(Is(orphan.error(), ErrSqlite));
  SqlRow mode = MUST(db.QueryRow(ctx_, "PRAGMA journal_mode"));
  EXPECT_EQ(mode[0].Text(), "wal");
}

void ExpectTransactionsWithoutForeignKeysEndWithThemOn(SqlDb& db, const Context& ctx) {
  MUST(db.ExecScript(ctx,
                     "CREATE TABLE p (id integer PRIMARY KEY);"
                     "CREATE TABLE c (p integer REFERENCES p(id));"
                     "INSERT INTO p VALUES (1); INSERT INTO c VALUES (1)"));
  enum class End { kCommit, kRollback, kDropped, kFailedStatement };
  for (End end : {End::kCommit, End::kRollback, End::kDropped, End::kFailedStatement}) {
    SCOPED_TRACE(static_cast<int>(end));
    {
      SqlTx tx = MUST(db.BeginImmediate(ctx, {.foreign_keys = false}));
      EXPECT_EQ(MUST(tx.QueryRow(ctx, "PRAGMA foreign_keys"))[0].Int(), 0);
      // A child written before its parent: refused with the checks on.
      MUST(tx.Exec(ctx, "INSERT INTO c VALUES (?)", {2}));
      MUST(tx.Exec(ctx, "INSERT INTO p VALUES (?)", {2}));
      MUST(tx.Exec(ctx, "DELETE FROM c WHERE p = ?", {2}));
      MUST(tx.Exec(ctx, "DELETE FROM p WHERE id = ?", {2}));
      if (end == End::kCommit) MUST(tx.Commit());
      if (end == End::kRollback) MUST(tx.Rollback());
      if (end == End::kFailedStatement) {
        EXPECT_FALSE(tx.Exec(ctx, "INSERT INTO p VALUES (?)", {1}).ok());
      }
    }
    EXPECT_EQ(MUST(db.QueryRow(ctx, "PRAGMA foreign_keys"))[0].Int(), 1);
    Result<int64_t> orphan = db.Exec(ctx, "INSERT INTO c VALUES (?)", {9});
    EXPECT_FALSE(orphan.ok());
    Result<int64_t> parent = db.Exec(ctx, "DELETE FROM p WHERE id = ?", {1});
    EXPECT_FALSE(parent.ok());
    // Every other transaction checks them.
    SqlTx plain = MUST(db.BeginImmediate(ctx));
    EXPECT_FALSE(plain.Exec(ctx, "INSERT INTO c VALUES (?)", {9}).ok());
  }
  EXPECT_EQ(MUST(db.QueryRow(ctx, "SELECT count(*) FROM c"))[0].Int(), 1);
}

// On a WAL file such a transaction runs on a second connection; on a file
// with a rollback journal the keys are turned off on the connection itself.
TEST_F(SqliteTest, ATransactionWithoutForeignKeysEndsWithThemOnAgain) {
  for (bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "wal" : "rollback journal");
    SqlDb db =
        MUST(SqlDb::Open(Path(wal ? "fkoff.sqlite" : "fkoff-rollback.sqlite"), {.wal = wal}));
    ExpectTransactionsWithoutForeignKeysEndWithThemOn(db, ctx_);
  }
}

// A file opened by a name relative to a working directory since left: a
// transaction without keys still writes that file, not a new one.
TEST_F(SqliteTest, ATransactionWithoutForeignKeysFindsAFileOpenedByARelativeName) {
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::path dir = std::filesystem::path(Path("rel")).parent_path();
  std::filesystem::current_path(dir);
  Result<SqlDb> opened = SqlDb::Open("relative.sqlite", {.wal = true});
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::current_path(dir / "elsewhere");
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  SqlDb& db = *opened;
  MUST(db.ExecScript(ctx_, "CREATE TABLE t (v integer)"));
  Result<void> written = [&]() -> Result<void> {
    SqlTx tx = TRY(db.BeginImmediate(ctx_, {.foreign_keys = false}));
    TRY(tx.Exec(ctx_, "INSERT INTO t VALUES (1)"));
    return tx.Commit();
  }();
  std::filesystem::current_path(before);
  ASSERT_TRUE(written.ok()) << written.error().Message();
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere" / "relative.sqlite"));
}

TEST_F(SqliteTest, ATransactionWithoutForeignKeysKeepsTheConnectionsSyncLevelHookAndLock) {
  std::mutex seen_mu;
  std::vector<std::string> seen;
  // Busy at once: a write of the connection beside the transaction's would fail.
  SqlDb db = MUST(SqlDb::Open(Path("fkoff-lock.sqlite"),
                              {.wal = true,
                               .busy_timeout = std::chrono::milliseconds(0),
                               .on_statement = [&](std::string_view sql, std::chrono::nanoseconds) {
                                 std::lock_guard lock(seen_mu);
                                 seen.emplace_back(sql);
                               }}));
  MUST(db.ExecScript(ctx_,
                     "PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE p (id integer PRIMARY KEY);"
                     "CREATE TABLE c (p integer REFERENCES p(id))"));
  {
    SqlTx tx = MUST(db.BeginImmediate(ctx_, {.foreign_keys = false}));
    EXPECT_EQ(MUST(tx.QueryRow(ctx_, "PRAGMA synchronous"))[0].Int(), 1);
    MUST(tx.Exec(ctx_, "INSERT INTO c VALUES (?)", {0}));
    MUST(tx.Exec(ctx_, "INSERT INTO p VALUES (?)", {0}));
    MUST(tx.Commit());
  }
  {
    std::lock_guard lock(seen_mu);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "INSERT INTO c VALUES (?)"), seen.end());
  }
  // Transactions without keys on one thread, plain writes on another.
  constexpr int kRounds = 1000;
  std::atomic<int> keyless_failures = 0;
  std::latch start(2);  // both loops begin together
  std::thread keyless([&] {
    start.arrive_and_wait();
    for (int i = 1; i <= kRounds; ++i) {
      Result<void> done = [&]() -> Result<void> {
        SqlTx tx = TRY(db.BeginImmediate(ctx_, {.foreign_keys = false}));
        TRY(tx.Exec(ctx_, "INSERT INTO c VALUES (?)", {i}));
        TRY(tx.Exec(ctx_, "INSERT INTO p VALUES (?)", {i}));
        return tx.Commit();
      }();
      if (!done.ok()) keyless_failures.fetch_add(1);
    }
  });
  int plain_failures = 0;
  start.arrive_and_wait();
  for (int i = 1; i <= kRounds; ++i) {
    if (!db.Exec(ctx_, "INSERT INTO c VALUES (?)", {0}).ok()) ++plain_failures;
  }
  keyless.join();
  EXPECT_EQ(keyless_failures.load(), 0);
  EXPECT_EQ(plain_failures, 0);
  // The connection sees what the other one committed.
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM p"))[0].Int(), kRounds + 1);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM c"))[0].Int(), 2 * kRounds + 1);
  // Closing closes both: the last connection takes the log along.
  MUST(db.Close());
  EXPECT_FALSE(std::filesystem::exists(Path("fkoff-lock.sqlite-wal")));
}

// A transaction that never starts leaves the keys as they were: under an
// ended context, and when BEGIN itself fails (a transaction already open).
TEST_F(SqliteTest, ATransactionWithoutForeignKeysThatNeverStartsLeavesThemOn) {
  SqlDb db = MUST(SqlDb::Open(Path("fkstart.sqlite"), {.wal = true}));
  MUST(db.ExecScript(ctx_,
                     "CREATE TABLE p (id integer PRIMARY KEY);"
                     "CREATE TABLE c (p integer REFERENCES p(id))"));
  {
    CancellableContext cancel = WithCancel(ctx_);
    cancel.cancel();
    EXPECT_FALSE(db.BeginImmediate(cancel.ctx, {.foreign_keys = false}).ok());
  }
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA foreign_keys"))[0].Int(), 1);
  EXPECT_FALSE(db.Exec(ctx_, "INSERT INTO c VALUES (?)", {9}).ok());
  {
    SqlTx outer = MUST(db.BeginImmediate(ctx_));
    EXPECT_FALSE(db.BeginImmediate(ctx_, {.foreign_keys = false}).ok());
    EXPECT_FALSE(outer.Exec(ctx_, "INSERT INTO c VALUES (?)", {9}).ok());
  }
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA foreign_keys"))[0].Int(), 1);
}

TEST_F(SqliteTest, TransactionsCommitOrRollBack) {
  SqlDb db = MUST(SqlDb::Open(Path("tx.sqlite")));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a integer)"));
  {
    SqlTx tx = MUST(db.Begin(ctx_));
    MUST(tx.Exec(ctx_, "INSERT INTO t VALUES (1)"));
  }  // dropped: rolled back
  {
    SqlTx tx = MUST(db.Begin(ctx_));
    MUST(tx.Exec(ctx_, "INSERT INTO t VALUES (2)"));
    MUST(tx.Commit());
    EXPECT_FALSE(tx.Exec(ctx_, "INSERT INTO t VALUES (3)").ok());
  }
  std::vector<SqlRow> rows = MUST(db.Query(ctx_, "SELECT a FROM t"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].Int(), 2);
}

TEST_F(SqliteTest, CancelledContextInterruptsARunningStatement) {
  SqlDb db = MUST(SqlDb::Open(Path("cancel.sqlite")));
  CancellableContext cancel = WithCancel(ctx_);
  std::thread stopper([&] { cancel.cancel(); });
  // An endless recursive query: only the context can end it.
  Result<std::vector<SqlRow>> rows = db.Query(
      cancel.ctx,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
  stopper.join();
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(Is(rows.error(), ErrCanceled)) << rows.error().Message();
}

TEST_F(SqliteTest, ALockedDatabaseFailsAfterTheBusyTimeoutAndWorksOnceFree) {
  SqlDb first = MUST(SqlDb::Open(Path("busy.sqlite")));
  MUST(first.Exec(ctx_, "CREATE TABLE t (a integer)"));
  SqlDb second =
      MUST(SqlDb::Open(Path("busy.sqlite"), {.busy_timeout = std::chrono::milliseconds(10)}));
  {
    SqlTx tx = MUST(first.Begin(ctx_));
    MUST(tx.Exec(ctx_, "INSERT INTO t VALUES (1)"));
    Result<int64_t> blocked = second.Exec(ctx_, "INSERT INTO t VALUES (2)");
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(Is(blocked.error(), ErrSqlite));
    EXPECT_NE(blocked.error().Message().find("locked"), std::string::npos)
        << blocked.error().Message();
    EXPECT_TRUE(Is(blocked.error(), ErrSqliteBusy));
    Result<SqlTx> immediate = second.BeginImmediate(ctx_);
    ASSERT_FALSE(immediate.ok());
    EXPECT_TRUE(Is(immediate.error(), ErrSqliteBusy));
    MUST(tx.Commit());
  }
  MUST(second.Exec(ctx_, "INSERT INTO t VALUES (2)"));
  EXPECT_EQ(MUST(first.Query(ctx_, "SELECT a FROM t")).size(), 2u);
}

TEST_F(SqliteTest, ParameterCountMismatchIsAnError) {
  SqlDb db = MUST(SqlDb::Open(Path("p.sqlite")));
  Result<SqlRow> row = db.QueryRow(ctx_, "SELECT ?", {});
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(Is(row.error(), ErrSqlite));
}

TEST_F(SqliteTest, MigratorAddsTablesColumnsAndIndexesAndDropsNothing) {
  std::string path = Path("m.sqlite");
  SqlTable table{"items",
                 {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
                  {"name", "text", SqlColumn::kNotNull}},
                 {{"by_name", {"name"}}}};
  {
    SqlDb db = MUST(SqlDb::Open(path));
    MUST(MigrateSql(ctx_, db, std::span(&table, 1)));
    MUST(db.Exec(ctx_, "INSERT INTO items(name) VALUES (?)", {"a"}));
    MUST(db.Exec(ctx_, "CREATE TABLE extra (x text)"));
  }
  table.columns.push_back({"note", "text", SqlColumn::kNullable});
  table.columns.push_back({"count", "integer", SqlColumn::kNotNull});
  table.indexes.push_back({"by_count", {"count"}, true});
  SqlDb db = MUST(SqlDb::Open(path));
  MUST(MigrateSql(ctx_, db, std::span(&table, 1)));
  MUST(MigrateSql(ctx_, db, std::span(&table, 1)));  // again: nothing to do
  SqlRow row = MUST(db.QueryRow(ctx_, "SELECT name, note, count FROM items"));
  EXPECT_EQ(row[0].Text(), "a");
  EXPECT_TRUE(row[1].IsNull());
  EXPECT_EQ(row[2].Int(), 0);
  std::vector<SqlRow> names =
      MUST(db.Query(ctx_,
                    "SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                    "ORDER BY name"));
  std::vector<std::string> got;
  for (const SqlRow& r : names) got.push_back(r[0].Text());
  EXPECT_EQ(got, (std::vector<std::string>{"by_count", "by_name", "extra", "items"}));
}

TEST_F(SqliteTest, MigratorKeepsDefaultsAndTextPrimaryKeys) {
  std::string path = Path("defaults.sqlite");
  SqlTable flags{"flags",
                 {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
                  {"on", "boolean", SqlColumn::kNotNull, "true"}}};
  SqlTable keyed{"keyed", {{"hash", "text", SqlColumn::kPrimaryKey}}};
  SqlDb db = MUST(SqlDb::Open(path));
  MUST(db.Exec(ctx_, "CREATE TABLE flags (id integer PRIMARY KEY AUTOINCREMENT)"));
  MUST(db.Exec(ctx_, "INSERT INTO flags DEFAULT VALUES"));
  std::vector<SqlTable> tables{flags, keyed};
  MUST(MigrateSql(ctx_, db, tables));
  // The row that was there takes the column's own default, as does a new one.
  MUST(db.Exec(ctx_, "INSERT INTO flags DEFAULT VALUES"));
  std::vector<SqlRow> rows = MUST(db.Query(ctx_, "SELECT \"on\" FROM flags ORDER BY id"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0].Int(), 1);
  EXPECT_EQ(rows[1][0].Int(), 1);
  MUST(db.Exec(ctx_, "INSERT INTO keyed VALUES (?)", {"a"}));
  struct Case {
    std::vector<SqlValue> args;
    std::string_view why;
  };
  for (const Case& c :
       std::initializer_list<Case>{{{"a"}, "a second equal key"}, {{nullptr}, "a NULL key"}}) {
    SCOPED_TRACE(c.why);
    Result<int64_t> refused = db.Exec(ctx_, "INSERT INTO keyed VALUES (?)", c.args);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrSqlite));
  }
  EXPECT_EQ(MUST(db.Query(ctx_, "SELECT hash FROM keyed")).size(), 1u);
  struct Column {
    std::string_view table, column;
    bool has;
  };
  for (const Column& c : std::initializer_list<Column>{
           {"flags", "on", true}, {"flags", "off", false}, {"nothing", "on", false}}) {
    SCOPED_TRACE(std::string(c.table) + "." + std::string(c.column));
    EXPECT_EQ(MUST(db.HasColumn(c.table, c.column)), c.has);
  }
  EXPECT_EQ(SqlCreateTable(flags),
            "CREATE TABLE `flags` (`id` integer PRIMARY KEY AUTOINCREMENT,"
            "`on` boolean NOT NULL DEFAULT true)");
}

TEST_F(SqliteTest, KeptStatementsFollowSchemaChangesAndHoldNoLock) {
  std::string path = Path("kept.sqlite");
  SqlDb db = MUST(SqlDb::Open(path));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a integer)"));
  MUST(db.Exec(ctx_, "INSERT INTO t VALUES (?)", {1}));
  MUST(db.Exec(ctx_, "INSERT INTO t VALUES (?)", {2}));
  constexpr std::string_view kAll = "SELECT * FROM t ORDER BY 1";
  EXPECT_EQ(MUST(db.Query(ctx_, kAll))[0].size(), 1u);
  MUST(db.Exec(ctx_, "ALTER TABLE t ADD COLUMN b text DEFAULT 'x'"));
  // The same text prepared before the change now sees the new column.
  SqlRow first = MUST(db.QueryRow(ctx_, kAll));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].Text(), "x");
  // QueryRow stopped after one of two rows; the statement must not keep
  // its read lock, or this writer on another connection would wait.
  SqlDb other = MUST(SqlDb::Open(path, {.busy_timeout = std::chrono::milliseconds(0)}));
  MUST(other.Exec(ctx_, "INSERT INTO t VALUES (?, ?)", {3, "y"}));
  // A bound text does not outlive its call: the next call binds afresh.
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t WHERE b = ?", {"y"}))[0].Int(), 1);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t WHERE b = ?", {"x"}))[0].Int(), 2);
  // More texts than are kept: every one still answers.
  for (size_t i = 0; i < kMaxSqlCachedStatements + 10; ++i) {
    SqlRow row = MUST(db.QueryRow(ctx_, "SELECT " + std::to_string(i)));
    ASSERT_EQ(row[0].Int(), static_cast<int64_t>(i));
  }
  EXPECT_EQ(MUST(db.Query(ctx_, kAll)).size(), 3u);
}

TEST_F(SqliteTest, ChangeCountsBelongToTheStatementThatRan) {
  SqlDb db = MUST(SqlDb::Open(Path("changes.sqlite")));
  MUST(db.ExecScript(ctx_, "CREATE TABLE t (a integer); INSERT INTO t VALUES (1), (2), (3)"));
  EXPECT_EQ(MUST(db.Exec(ctx_, "DELETE FROM t WHERE a < 3")), 2);
  // Statements that change no rows report none, not the delete's count.
  // Each through Exec and through a prepared statement's Run.
  struct Case {
    std::string_view sql;
    int64_t want;
    bool prepared;
  };
  for (const Case& c : std::initializer_list<Case>{{"PRAGMA user_version = 7", 0, false},
                                                   {"PRAGMA user_version = 8", 0, true},
                                                   {"CREATE TABLE u (b text)", 0, false},
                                                   {"CREATE TABLE v (b text)", 0, true},
                                                   {"UPDATE t SET a = 4 WHERE a = 99", 0, true},
                                                   {"INSERT INTO u VALUES ('x'), ('y')", 2, true},
                                                   {"SELECT * FROM t", 0, false},
                                                   {"SELECT * FROM t", 0, true}}) {
    SCOPED_TRACE(c.sql);
    if (c.prepared) {
      SqlStatement statement = MUST(db.Prepare(c.sql));
      EXPECT_EQ(MUST(statement.Run(ctx_)), c.want);
    } else {
      EXPECT_EQ(MUST(db.Exec(ctx_, c.sql)), c.want);
    }
    EXPECT_EQ(MUST(db.Exec(ctx_, "DELETE FROM t WHERE a = 3 OR a = 4")), 1);
    MUST(db.Exec(ctx_, "INSERT INTO t VALUES (3)"));
  }
}

TEST_F(SqliteTest, PrepareNextWalksTheStatementsOfAText) {
  SqlDb db = MUST(SqlDb::Open(Path("next.sqlite")));
  std::string_view text = "CREATE TABLE t (a); INSERT INTO t VALUES (1);\n-- done\n  /* end */ ";
  std::vector<int64_t> changes;
  while (true) {
    std::optional<SqlStatement> statement = MUST(db.PrepareNext(text));
    if (!statement) break;
    changes.push_back(MUST(statement->Run(ctx_)));
  }
  EXPECT_EQ(changes, (std::vector<int64_t>{0, 1}));
  EXPECT_TRUE(text.empty());

  std::string_view single = "SELECT 1";
  ASSERT_TRUE(MUST(db.PrepareNext(single)).has_value());
  EXPECT_TRUE(single.empty());
  std::string_view broken = "SELEC 1; SELECT 2";
  EXPECT_FALSE(db.PrepareNext(broken).ok());
}

TEST_F(SqliteTest, PrepareNextRefusesATextWithANulByte) {
  // SQLite stops reading at a NUL: what follows must not vanish unnoticed.
  using namespace std::string_literals;
  SqlDb db = MUST(SqlDb::Open(Path("nul.sqlite")));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a)"));
  struct Case {
    std::string text;
    int statements_before_error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"INSERT INTO t VALUES (1);\0INSERT INTO t VALUES (2)"s, 0},
           {"INSERT INTO t VALUES (1)\0; DROP TABLE t"s, 0},
           {"\0SELECT 1"s, 0},
           {"SELECT 1; \0"s, 1},
       }) {
    SCOPED_TRACE(c.text);
    std::string_view text = c.text;
    int prepared = 0;
    Result<std::optional<SqlStatement>> next = db.PrepareNext(text);
    while (next.ok() && next->has_value()) {
      ++prepared;
      next = db.PrepareNext(text);
    }
    ASSERT_FALSE(next.ok());
    EXPECT_TRUE(Is(next.error(), ErrSqlite));
    EXPECT_NE(next.error().Message().find("NUL byte"), std::string::npos) << next.error().Message();
    EXPECT_EQ(prepared, c.statements_before_error);
  }
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 0);
}

TEST_F(SqliteTest, CloseEndsEveryLaterUse) {
  SqlDb db = MUST(SqlDb::Open(Path("close.sqlite")));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a integer)"));
  SqlStatement kept = MUST(db.Prepare("SELECT a FROM t"));
  MUST(db.Close());
  MUST(db.Close());
  Result<int64_t> exec = db.Exec(ctx_, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(exec.ok());
  EXPECT_TRUE(Is(exec.error(), ErrSqlite));
  EXPECT_EQ(exec.error().Message(), "sqlite: database is closed");
  EXPECT_FALSE(kept.Step(ctx_).ok());
  EXPECT_FALSE(db.Begin(ctx_).ok());
  EXPECT_FALSE(db.Prepare("SELECT 1").ok());
}

TEST_F(SqliteTest, NewFilesTakeTheModeAndStatementsReachTheHook) {
  std::vector<std::string> seen;
  SqlDb db = MUST(SqlDb::Open(Path("mode.sqlite"),
                              {.wal = true,
                               .create_mode = 0600,
                               .on_statement = [&](std::string_view sql, std::chrono::nanoseconds) {
                                 seen.emplace_back(sql);
                               }}));
  MUST(db.Exec(ctx_, "CREATE TABLE t (a integer)"));
  MUST(db.Exec(ctx_, "INSERT INTO t VALUES (?)", {1}));
  EXPECT_EQ(
      std::filesystem::status(Path("mode.sqlite")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(
      std::filesystem::status(Path("mode.sqlite-wal")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "INSERT INTO t VALUES (?)"), seen.end());
}

// A commit of `pages` pages of blob, at least that many frames of the log.
void InsertPages(SqlExecutor& db, int pages) {
  MUST(db.Exec(Background(), "INSERT INTO t (b) VALUES (zeroblob(?))", {int64_t{pages} * 4096}));
}

// Commits of the connection itself, and of transactions without foreign
// keys, which run on its second connection.
TEST_F(SqliteTest, BackgroundCheckpointsCopyTheLogIntoTheFile) {
  for (bool keyless : {false, true}) {
    SCOPED_TRACE(keyless ? "without foreign keys" : "plain");
    std::string path = Path(keyless ? "ckpt-keyless.sqlite" : "ckpt.sqlite");
    Signal checkpointed;
    SqlDb db = MUST(SqlDb::Open(path, {.wal = true,
                                       .background_checkpoint = true,
                                       .on_checkpoint = [checkpointed] { checkpointed.Close(); }}));
    MUST(db.Exec(ctx_, "CREATE TABLE t (b blob)"));
    auto insert = [&](int pages) {
      if (!keyless) return InsertPages(db, pages);
      SqlTx tx = MUST(db.BeginImmediate(ctx_, {.foreign_keys = false}));
      InsertPages(tx, pages);
      MUST(tx.Commit());
    };
    // Below the mark nothing is copied.
    insert(10);
    EXPECT_FALSE(checkpointed.IsClosed());
    insert(1200);
    ASSERT_TRUE(checkpointed.WaitFor(std::chrono::seconds(30)));
    // The pages are in the database file itself now, not only in the log.
    EXPECT_GE(std::filesystem::file_size(path), 1200u * 4096);
    EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 2);
  }
}

TEST_F(SqliteTest, BackgroundCheckpointsRestBetweenThemWhileCommitsGoOn) {
  auto checkpoints = std::make_shared<std::atomic<int>>(0);
  SqlDb db =
      MUST(SqlDb::Open(Path("rest.sqlite"),
                       {.wal = true, .background_checkpoint = true, .on_checkpoint = [checkpoints] {
                          checkpoints->fetch_add(1);
                        }}));
  // Commits that wait for no disk sync come faster than a rest, so the
  // bound below holds only when the rests are really taken.
  MUST(db.Exec(ctx_, "PRAGMA synchronous=NORMAL"));
  MUST(db.Exec(ctx_, "CREATE TABLE t (b blob)"));
  InsertPages(db, 1);
  // A reader's snapshot keeps the log from starting over, so every commit
  // past the mark asks for a checkpoint.
  SqlDb reader = MUST(SqlDb::Open(Path("rest.sqlite")));
  SqlTx read = MUST(reader.Begin(ctx_));
  EXPECT_EQ(MUST(read.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
  InsertPages(db, sqlite_internal::kCheckpointWalFrames);
  int before = checkpoints->load();
  auto start = std::chrono::steady_clock::now();
  constexpr int kCommits = 300;
  for (int i = 0; i < kCommits; ++i) InsertPages(db, 1);
  auto took = std::chrono::steady_clock::now() - start;
  // At most one checkpoint begins in each rest, and one was under way.
  int rests = static_cast<int>(took / sqlite_internal::kCheckpointPause);
  EXPECT_LE(checkpoints->load() - before, rests + 2) << "in " << rests << " rests";
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), kCommits + 2);
}

TEST_F(SqliteTest, TheLastCommitsBeforeAPauseAreCopiedInTheBackground) {
  constexpr int kPages = sqlite_internal::kCheckpointWalFrames + 300;
  std::string path = Path("tail.sqlite");
  // Closed by the first checkpoint after which the file holds every page.
  Signal copied;
  SqlDb db = MUST(SqlDb::Open(
      path, {.wal = true, .background_checkpoint = true, .on_checkpoint = [copied, path] {
               std::error_code err;
               auto size = std::filesystem::file_size(path, err);
               if (!err && size >= kPages * 4096u) copied.Close();
             }}));
  MUST(db.Exec(ctx_, "CREATE TABLE t (b blob)"));
  InsertPages(db, 1);
  // A reader's snapshot keeps the log from starting over (a restart would
  // leave the later commits below the mark, asking for nothing), and keeps
  // the checkpoints of the commits below partial.
  SqlDb reader = MUST(SqlDb::Open(path));
  std::optional<SqlTx> read = MUST(reader.Begin(ctx_));
  EXPECT_EQ(MUST(read->QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
  InsertPages(db, sqlite_internal::kCheckpointWalFrames);
  // These ask while a checkpoint runs or the task rests after one.
  for (int i = 0; i < 30; ++i) InsertPages(db, 10);
  MUST(read->Rollback());
  read.reset();
  // The last commit asks once more, likely within a rest: the checkpoint
  // it asks for must still come, and copy every page.
  InsertPages(db, 1);
  ASSERT_TRUE(copied.WaitFor(std::chrono::seconds(30)));
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 33);
}

TEST_F(SqliteTest, CommitsBesideBackgroundCheckpointsAllSurviveClose) {
  constexpr int kCommits = 150;
  {
    SqlDb db = MUST(SqlDb::Open(Path("many.sqlite"), {.wal = true, .background_checkpoint = true}));
    MUST(db.Exec(ctx_, "CREATE TABLE t (b blob)"));
    // Past the mark again and again while the task copies behind them.
    for (int i = 0; i < kCommits; ++i) InsertPages(db, 20);
    MUST(db.Close());
  }
  // The last connection took the log along when it closed.
  EXPECT_FALSE(std::filesystem::exists(Path("many.sqlite-wal")));
  SqlDb db = MUST(SqlDb::Open(Path("many.sqlite")));
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), kCommits);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
}

TEST_F(SqliteTest, AReaderHoldingTheLogBackLetsCommitsGoOnAndTheLogStartsOverOnceItLeaves) {
  // Small pages, so that the writer's own mark is reached with little data.
  constexpr int kPageBytes = 512;
  {
    SqlDb plain = MUST(SqlDb::Open(Path("held.sqlite")));
    MUST(plain.ExecScript(ctx_, "PRAGMA page_size=512; CREATE TABLE t (b blob)"));
  }
  SqlDb db = MUST(SqlDb::Open(Path("held.sqlite"), {.wal = true, .background_checkpoint = true}));
  auto commit = [&](int pages) {
    MUST(db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(?))", {int64_t{pages} * kPageBytes}));
  };
  commit(1);
  // A reader's snapshot keeps every checkpoint from copying past it and the
  // log from starting over.
  SqlDb reader = MUST(SqlDb::Open(Path("held.sqlite")));
  int commits = 1;
  {
    SqlTx read = MUST(reader.Begin(ctx_));
    EXPECT_EQ(MUST(read.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
    // Past the writer's own mark, where each commit checkpoints in place.
    while (commits * 100 < sqlite_internal::kMaxWalFrames * 3 / 2) {
      commit(100);
      ++commits;
    }
    EXPECT_EQ(MUST(read.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
  }
  // Once the reader has gone, a few commits bring the log back to its start.
  for (int i = 0; i < 5; ++i, ++commits) commit(1);
  SqlRow log = MUST(db.QueryRow(ctx_, "PRAGMA wal_checkpoint(PASSIVE)"));
  EXPECT_LT(log[1].Int(), sqlite_internal::kMaxWalFrames);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), commits);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
}

// Back-to-back commits leave the task no moment to reach the log's end:
// the writer starts it over past its own mark, so the log stays bounded,
// and every commit is in the file once it is opened again.
TEST_F(SqliteTest, AWriterThatNeverPausesKeepsTheLogBoundedAndLosesNoCommit) {
  // Small pages, so that the writer's own mark is reached with little data.
  constexpr int kPageBytes = 512;
  constexpr int kFrameBytes = kPageBytes + 24;
  constexpr int kPagesACommit = 40;
  std::string path = Path("steady.sqlite");
  {
    SqlDb plain = MUST(SqlDb::Open(path));
    MUST(plain.ExecScript(ctx_, "PRAGMA page_size=512; CREATE TABLE t (b blob)"));
  }
  int commits = 0;
  uintmax_t largest = 0;
  {
    SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .background_checkpoint = true}));
    MUST(db.Exec(ctx_, "PRAGMA synchronous=NORMAL"));
    // Eight times the mark.
    while (commits * kPagesACommit < 8 * sqlite_internal::kMaxWalFrames) {
      MUST(db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(?))",
                   {int64_t{kPagesACommit} * kPageBytes}));
      ++commits;
      largest = std::max(largest, std::filesystem::file_size(path + "-wal"));
    }
    MUST(db.Close());
  }
  // Past the mark the writer's tries give way to the task's checkpoints,
  // however slow the disk; past the hard mark it waits for them. A log that
  // never started over would be eight times the mark.
  EXPECT_LT(largest,
            (uintmax_t{sqlite_internal::kHardWalFrames} + 4 * kPagesACommit) * kFrameBytes + 32);
  EXPECT_GT(largest, uintmax_t{sqlite_internal::kMaxWalFrames} * kFrameBytes / 2);
  SqlDb db = MUST(SqlDb::Open(path));
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), commits);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
}

TEST_F(SqliteTest, MigratorWritesCompositeKeysAndForeignKeys) {
  SqlDb db = MUST(SqlDb::Open(Path("keys.sqlite")));
  std::vector<SqlTable> tables{
      {"parents", {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement}}},
      {"children",
       {{"id", "integer", SqlColumn::kNotNull},
        {"parent_id", "integer", SqlColumn::kNotNull},
        {"name", "text"}},
       {},
       {"id", "parent_id"},
       {{"fk_children_parent", {"parent_id"}, "parents", {"id"}}},
       true}};
  MUST(MigrateSql(ctx_, db, tables));
  MUST(MigrateSql(ctx_, db, tables));
  MUST(db.Exec(ctx_, "INSERT INTO parents (id) VALUES (1)"));
  MUST(db.Exec(ctx_, "INSERT INTO children VALUES (1, 1, 'a')"));
  MUST(db.Exec(ctx_, "INSERT INTO children VALUES (2, 1, 'b')"));
  // The pair is the key; the reference holds.
  EXPECT_FALSE(db.Exec(ctx_, "INSERT INTO children VALUES (1, 1, 'c')").ok());
  EXPECT_FALSE(db.Exec(ctx_, "INSERT INTO children VALUES (3, 9, 'd')").ok());
  SqlRow sql = MUST(db.QueryRow(ctx_, "SELECT sql FROM sqlite_schema WHERE name = 'children'"));
  EXPECT_NE(sql[0].Text().find("CONSTRAINT `fk_children_parent` FOREIGN KEY (`parent_id`)"),
            std::string::npos)
      << sql[0].Text();
  // The key is the table: no index of its own.
  EXPECT_EQ(
      MUST(db.QueryRow(ctx_, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'"))[0].Int(),
      0);
}

}  // namespace
}  // namespace base
