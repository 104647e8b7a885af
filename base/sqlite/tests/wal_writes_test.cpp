#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sqlite/sqlite.h"
#include "base/sqlite/wal_writes_internal.h"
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

// A write the file refuses while the layer holds it for a transaction not
// yet committed (flushed at another connection's look at the shared index,
// where no error can be returned) is kept and written again by the
// connection's next call, not dropped: once the file takes writes again,
// the commit lands whole.
TEST_F(WalWritesTest, AHeldWriteTheFileRefusedIsWrittenAgain) {
  std::string path = Path("refused.sqlite");
  SqlDb db = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
  MUST(db.ExecScript(ctx_,
                     "PRAGMA synchronous=NORMAL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
  SqlDb reader = MUST(SqlDb::Open(path, {.wal = true, .gather_wal_writes = true}));
  EXPECT_EQ(Contents(reader).first, 0);
  SqlTx tx = MUST(db.BeginImmediate(ctx_));
  MUST(tx.Exec(ctx_, "PRAGMA cache_size=4"));
  // Spills pages to the log, the last of them still held.
  MUST(tx.Exec(ctx_, std::string(kRows100) + "SELECT zeroblob(2000) FROM n"));

  // The log may not grow while the reader looks: the file refuses the
  // held frames with EFBIG (its signal ignored).
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = std::filesystem::file_size(path + "-wal");
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  std::pair<int64_t, int64_t> seen = Contents(reader);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(seen.first, 0);

  MUST(tx.Exec(ctx_, std::string(kRows100) + "SELECT zeroblob(1000) FROM n"));
  MUST(tx.Commit());
  EXPECT_EQ(Contents(reader), (std::pair<int64_t, int64_t>{200, 300'000}));
  EXPECT_EQ(MUST(reader.QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
  // And a copy whose log SQLite recovers, checking every frame.
  std::string copy = Path("refused-copy.sqlite");
  ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
  ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
  SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
  EXPECT_EQ(Contents(recovered), (std::pair<int64_t, int64_t>{200, 300'000}));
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
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = std::filesystem::file_size(path + "-wal");
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  Result<int64_t> refused = db.Exec(ctx_, "INSERT INTO t (b) VALUES (zeroblob(20))");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(refused.ok());
  // The connection's next calls, now that the file takes writes.
  EXPECT_EQ(Contents(db), (std::pair<int64_t, int64_t>{1, 10}));
  std::string copy = Path("failed-copy.sqlite");
  ASSERT_EQ(RunProgram({"cp", path, copy}).status, 0);
  ASSERT_EQ(RunProgram({"cp", path + "-wal", copy + "-wal"}).status, 0);
  SqlDb recovered = MUST(SqlDb::Open(copy, {.wal = true}));
  EXPECT_EQ(Contents(recovered), (std::pair<int64_t, int64_t>{1, 10}));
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
