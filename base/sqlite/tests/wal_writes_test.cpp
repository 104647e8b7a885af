#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sqlite/sqlite.h"
#include "base/sqlite/wal_writes_internal.h"
#include "base/testing/file_size_limit.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace base {
namespace {

// Inserts into t (b) one row for each row of n: 200 or 100 of them.
constexpr char kRows200[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
    "INSERT INTO t (b) ";
constexpr char kRows100[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
    "INSERT INTO t (b) ";

class WalWritesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Rows and their total length, as `db` sees them.
  static std::pair<int64_t, int64_t> Contents(SqlDb& db) {
    SqlRow row = MUST(db.QueryRow(Background(), "SELECT count(*), total(length(b)) FROM t"));
    return {row[0].Int(), static_cast<int64_t>(row[1].Float())};
  }

  // `count` bytes of `file` from `offset`, in hex, read by another process
  // (closing a descriptor of a file here would drop this process's locks
  // on it).
  static std::string HexBytes(const std::string& file, int offset, int count) {
    ProgramResult dump = RunProgram({"od", "-An", "-v", "-tx1", "-j", std::to_string(offset), "-N",
                                     std::to_string(count), file});
    EXPECT_EQ(dump.status, 0) << dump.error;
    std::erase_if(dump.out, [](char c) { return c == ' ' || c == '\n'; });
    return dump.out;
  }

  TempDir dir_{"walwrites"};
  Context ctx_ = Background();
};

// Each case commits while the writer's connection stays open; right after
// the commit another connection, another process and a copy of the files
// (whose log SQLite must recover, checking every frame's checksum) all
// hold it. A write still held by the layer would be missing from each.
TEST_F(WalWritesTest, ACommitIsInTheFileBeforeItReturns) {
  ASSERT_NE(sqlite_internal::WalWritesVfs(), nullptr);
  std::string path = Path("gathered.sqlite");
  SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
  // NORMAL: no commit syncs the log, which would put the writes in the
  // file anyway.
  MUST(db.ExecScript(ctx_,
                     "PRAGMA synchronous=NORMAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  SqlDb reader = MUST(SqlDb::Open(path, {.wal = true}));
  struct Case {
    std::string name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"one row", "INSERT INTO t (b) VALUES (zeroblob(100))"},
      {"pages past the held bound", std::string(kRows200) + "SELECT zeroblob(3000) FROM n"},
      // A cache of a few pages spills to the log before the commit, and
      // pages written again are overwritten there, whose frames' checksums
      // the commit then writes anew.
      {"spilled and rewritten",
       "PRAGMA cache_size=4; BEGIN; " + std::string(kRows100) +
           "SELECT randomblob(2000) FROM n; UPDATE t SET b = randomblob(1500) WHERE id % 3 = 0; "
           "UPDATE t SET b = zeroblob(10) WHERE id % 7 = 0; COMMIT"},
      {"a rollback, then a commit over the same frames",
       "PRAGMA cache_size=4; BEGIN; " + std::string(kRows100) +
           "SELECT zeroblob(2000) FROM n; ROLLBACK; INSERT INTO t (b) VALUES (zeroblob(7))"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    MUST(db.ExecScript(ctx_, c.script));
    // Looked at before the writer's connection makes another call.
    // Copied by another process: closing a descriptor of the file here
    // would drop this process's locks on it.
    std::string copy = Path("copy" + std::to_string(i) + ".sqlite");
    ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
    ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
    ProgramResult shell =
        RunProgram({"sqlite3", path, "SELECT count(*), CAST(total(length(b)) AS INTEGER) FROM t"});
    std::pair<int64_t, int64_t> read = Contents(reader);
    std::pair<int64_t, int64_t> want = Contents(db);
    EXPECT_EQ(read, want);
    ASSERT_EQ(shell.status, 0) << shell.error;
    EXPECT_EQ(shell.out, std::to_string(want.first) + "|" + std::to_string(want.second) + "\n");
    SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
    EXPECT_EQ(Contents(recovered), want);
    EXPECT_EQ(MUST(recovered.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
  }
  // Everything reached the log, nothing the file itself yet: no checkpoint ran.
  EXPECT_GT(std::filesystem::file_size(path + "-wal"), 200u * 3000);
}

// A transaction that spills pages to the log and rolls back leaves them
// past the log's end, where the next writer's commit goes: another
// connection of this process, another process, or a connection of the
// layer whose read began before the rollback. Nothing of the rolled-back
// transaction may reach the file after that, neither at the first
// connection's next read nor at its close. When the log was checkpointed
// whole, the rolled-back transaction's first write starts it again: it
// publishes new salts in the shared index and puts a new header at the
// log's start. With syncs on, that header is synced (so written) at once;
// without, it is dropped with the rest, the old header stays in the file,
// and the next writer writes the header anew.
TEST_F(WalWritesTest, ARolledBackTransactionNeverOverwritesALaterCommit) {
  // Rows of distinct lengths, so a page of the wrong transaction shows in
  // the total as well as in the integrity check.
  const std::string commit_rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "INSERT INTO t (b) SELECT randomblob(900 + i) FROM n";
  // Both leave one row of 50 bytes. After the checkpoint the log starts
  // again without page 1, so the rollback reads page 1 back from the
  // database file, not the log (a read of the log would write the held
  // bytes before the rollback ends).
  const std::string restart_before =
      "INSERT INTO t (b) VALUES (zeroblob(40)); PRAGMA wal_checkpoint;"
      "UPDATE t SET b = zeroblob(50) WHERE id = 1";
  const std::string restart_in_rollback =
      "INSERT INTO t (b) VALUES (zeroblob(50)); PRAGMA wal_checkpoint";
  enum Committer { kPlain, kProgram, kGatheringReadBefore };
  struct Case {
    std::string name;
    const std::string& setup;
    Committer committer;
    std::string synchronous;
    bool restarts_in_rollback;
  };
  // A read that began before a restart cannot write after it (the shared
  // index moved on: SQLITE_BUSY_SNAPSHOT), so that committer goes with a
  // restart before the rollback only.
  const std::vector<Case> cases = {
      {"a plain connection", restart_before, kPlain, "NORMAL", false},
      {"the sqlite3 program", restart_before, kProgram, "NORMAL", false},
      {"a connection of the layer whose read began before", restart_before, kGatheringReadBefore,
       "NORMAL", false},
      {"restarted in the rollback, then a plain connection", restart_in_rollback, kPlain, "NORMAL",
       true},
      {"restarted in the rollback without syncs, then a plain connection", restart_in_rollback,
       kPlain, "OFF", true},
      {"restarted in the rollback without syncs, then the sqlite3 program", restart_in_rollback,
       kProgram, "OFF", true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = Path("rolledback-" + std::to_string(i) + ".sqlite");
    SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
    MUST(db.ExecScript(ctx_, "PRAGMA synchronous=" + c.synchronous +
                                 "; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB);" + c.setup));
    std::optional<SqlDb> other;
    std::optional<SqlTx> other_tx;
    if (c.committer == kGatheringReadBefore) {
      other.emplace(MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true})));
      MUST(other->ExecScript(ctx_, "PRAGMA synchronous=NORMAL"));
      other_tx.emplace(MUST(other->Begin(ctx_)));
      EXPECT_EQ(MUST(other_tx->QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), 1);
    }
    // Spills about ten frames, fewer than the layer holds at once.
    MUST(db.ExecScript(ctx_, "PRAGMA cache_size=4; BEGIN; " + std::string(kRows100) +
                                 "SELECT randomblob(1000) FROM n WHERE i <= 40; ROLLBACK"));
    // The shared index's header: its count of frames (byte 16) is 0 after
    // a restart whose frames rolled back, and its salts (byte 32) are the
    // log header's (byte 16) once that header is in the file.
    std::string index = path + "-shm";
    std::string log = path + "-wal";
    EXPECT_EQ(HexBytes(index, 16, 4) == "00000000", c.restarts_in_rollback);
    EXPECT_EQ(HexBytes(index, 32, 8) == HexBytes(log, 16, 8),
              !c.restarts_in_rollback || c.synchronous != "OFF");
    switch (c.committer) {
      case kPlain: {
        SqlDb plain = MUST(SqlDb::Open(path, {.wal = true}));
        MUST(plain.ExecScript(ctx_, commit_rows + "; " + commit_rows));
        break;
      }
      case kProgram: {
        ProgramResult shell = RunProgram({"sqlite3", path, commit_rows + "; " + commit_rows});
        ASSERT_EQ(shell.status, 0) << shell.error;
        break;
      }
      case kGatheringReadBefore:
        MUST(other_tx->Exec(ctx_, commit_rows));
        MUST(other_tx->Exec(ctx_, commit_rows));
        MUST(other_tx->Commit());
        break;
    }
    // Twice 20 rows of 901..920 bytes, and the first row of 50.
    const std::pair<int64_t, int64_t> want{41, 50 + 2 * (20 * 900 + 210)};
    EXPECT_EQ(Contents(db), want);
    // A copy whose log SQLite recovers, checking every frame's checksum.
    std::string copy = path + ".copy.sqlite";
    ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
    ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
    {
      SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
      EXPECT_EQ(Contents(recovered), want);
      EXPECT_EQ(MUST(recovered.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
    }
    other_tx.reset();
    other.reset();
    MUST(db.Close());
    SqlDb fresh = MUST(SqlDb::Open(path, {.wal = true}));
    EXPECT_EQ(MUST(fresh.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
    EXPECT_EQ(Contents(fresh), want);
  }
}

// In exclusive locking mode no write lock is taken or released in shared
// memory, so there is no moment to drop a transaction's held bytes at: the
// log is written straight through while the database file is locked
// exclusively. A rollback there, the switch back and another writer's
// commit leave a sound file with every commit in it.
TEST_F(WalWritesTest, ExclusiveLockingModeHoldsNothing) {
  std::string path = Path("exclusive.sqlite");
  SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
  MUST(db.ExecScript(ctx_,
                     "PRAGMA synchronous=NORMAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB);"
                     "INSERT INTO t (b) VALUES (zeroblob(40)); PRAGMA locking_mode=EXCLUSIVE;"
                     "INSERT INTO t (b) VALUES (zeroblob(60)); PRAGMA wal_checkpoint(TRUNCATE)"));
  ASSERT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  // About ten spilled frames, fewer than the layer would hold at once.
  SqlTx tx = MUST(db.Begin(ctx_));
  MUST(tx.Exec(ctx_, "PRAGMA cache_size=4"));
  MUST(tx.Exec(ctx_, std::string(kRows100) + "SELECT randomblob(1000) FROM n WHERE i <= 40"));
  MUST(tx.Rollback());
  MUST(db.ExecScript(ctx_, "PRAGMA locking_mode=NORMAL; SELECT count(*) FROM t"));
  SqlDb plain = MUST(SqlDb::Open(path, {.wal = true}));
  MUST(plain.ExecScript(ctx_, "INSERT INTO t (b) VALUES (zeroblob(70))"));
  const std::pair<int64_t, int64_t> want{3, 40 + 60 + 70};
  EXPECT_EQ(Contents(db), want);
  MUST(db.ExecScript(ctx_, "INSERT INTO t (b) VALUES (zeroblob(80))"));
  MUST(db.Close());
  EXPECT_EQ(MUST(plain.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
  EXPECT_EQ(Contents(plain), (std::pair<int64_t, int64_t>{4, 250}));
}

// A write the file refuses in the middle of a transaction fails the
// transaction: it rolls back, and none of its frames reaches the log
// later, once the file takes writes again and another writer has put its
// commit where they would have gone.
TEST_F(WalWritesTest, AWriteTheFileRefusesFailsItsWholeTransaction) {
  struct Case {
    std::string name;
    std::string refused;  // run in the transaction while the log may not grow
  };
  const std::vector<Case> cases = {
      {"a read of spilled pages", "SELECT count(*), total(length(b)) FROM t"},
      {"more spilled pages", std::string(kRows100) + "SELECT zeroblob(1000) FROM n"},
      {"the commit", "COMMIT"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string path = Path("refused" + std::to_string(i) + ".sqlite");
    SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
    MUST(db.ExecScript(ctx_,
                       "PRAGMA synchronous=NORMAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB);"
                       "INSERT INTO t (b) VALUES (zeroblob(50))"));
    {
      SqlTx tx = MUST(db.BeginImmediate(ctx_));
      MUST(tx.Exec(ctx_, "PRAGMA cache_size=4"));
      // Spills pages to the log, the last of them still held.
      MUST(tx.Exec(ctx_, std::string(kRows100) + "SELECT zeroblob(2000) FROM n"));
      base::FileSizeLimit limit(std::filesystem::file_size(path + "-wal"));
      EXPECT_FALSE(tx.Exec(ctx_, c.refused).ok());
    }
    SqlDb plain = MUST(SqlDb::Open(path, {.wal = true}));
    MUST(plain.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(9))"));
    // The failed transaction's connection goes on.
    MUST(db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(7))"));
    const std::pair<int64_t, int64_t> want{3, 66};
    EXPECT_EQ(Contents(db), want);
    EXPECT_EQ(Contents(plain), want);
    EXPECT_EQ(MUST(plain.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
    // And a copy whose log SQLite recovers, checking every frame.
    std::string copy = path + ".copy.sqlite";
    ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
    ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
    SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
    EXPECT_EQ(Contents(recovered), want);
  }
}

// A commit whose writes the file refuses fails, and stays failed: once the
// file takes writes again, the connection's next calls do not put it in
// the log, where recovery would take it for committed.
TEST_F(WalWritesTest, ACommitTheFileRefusedIsNeverWrittenLater) {
  std::string path = Path("failed.sqlite");
  SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
  MUST(db.ExecScript(ctx_,
                     "PRAGMA synchronous=NORMAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  MUST(db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(10))"));
  {
    base::FileSizeLimit limit(std::filesystem::file_size(path + "-wal"));
    ASSERT_FALSE(db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(20))").ok());
  }
  // The connection's next calls, now that the file takes writes.
  EXPECT_EQ(Contents(db), (std::pair<int64_t, int64_t>{1, 10}));
  std::string copy = Path("failed-copy.sqlite");
  ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
  ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
  SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
  EXPECT_EQ(Contents(recovered), (std::pair<int64_t, int64_t>{1, 10}));
}

// With full syncs on a file whose sectors may tear, a commit pads the log
// to a sector with copies of its last frame and syncs in the middle of
// one of them; readers take that page from the last copy, so every copy
// is whole in the file when the commit returns.
TEST_F(WalWritesTest, ACommitPaddedToASectorIsWholeInTheFile) {
  std::string path = Path("padded.sqlite");
  // psow=0: the file may tear the bytes around a write, so SQLite pads.
  std::string uri = "file:" + path + "?psow=0";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(uri.c_str(), &raw,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                            sqlite_internal::WalWritesVfs()),
            SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(raw, sqlite3_close);
  auto exec = [&](const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
  };
  exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)");
  std::pair<int64_t, int64_t> want{0, 0};
  for (int rows = 1; rows <= 6; ++rows) {
    SCOPED_TRACE(rows);
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") INSERT INTO t (b) SELECT randomblob(1500 + i) FROM n");
    want.first += rows;
    want.second += rows * 1500 + rows * (rows + 1) / 2;
    std::string copy = Path("padded-copy" + std::to_string(rows) + ".sqlite");
    ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
    ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
    SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
    EXPECT_EQ(Contents(recovered), want);
    EXPECT_EQ(MUST(recovered.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
  }
}

// Several connections of the layer on one file, each committing from its
// own thread while the others read: every commit lands whole.
TEST_F(WalWritesTest, ConnectionsOnOneFileCommitBesideEachOther) {
  std::string path = Path("shared.sqlite");
  {
    SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
    MUST(db.ExecScript(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, w INTEGER, b BLOB)"));
  }
  constexpr int kWriters = 3;
  constexpr int kCommits = 60;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      SqlDb db = MUST(SqlDb::Open(
          path,
          {.wal = true, .busy_timeout = std::chrono::seconds(30), .gather_wal_writes = true}));
      MUST(db.ExecScript(ctx_, "PRAGMA synchronous=NORMAL"));
      for (int i = 0; i < kCommits; ++i) {
        SqlTx tx = MUST(db.BeginImmediate(ctx_));
        // Rows of the other writers are whole: as many as their commits.
        SqlRow seen = MUST(tx.QueryRow(ctx_, "SELECT count(*) FROM t"));
        EXPECT_EQ(seen[0].Int() % 5, 0);
        for (int row = 0; row < 5; ++row) {
          MUST(tx.Exec(ctx_, "INSERT INTO t (w, b) VALUES (?, zeroblob(?))",
                       {w, int64_t{500 + 400 * row}}));
        }
        MUST(tx.Commit());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  SqlDb db = MUST(SqlDb::Open(path));
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "SELECT count(*) FROM t"))[0].Int(), kWriters * kCommits * 5);
  EXPECT_EQ(MUST(db.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
}

}  // namespace
}  // namespace base
