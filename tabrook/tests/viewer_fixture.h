#pragma once
// Test helpers of the viewer: a database file made by the sqlite3 program
// (a peer that is not our SQLite layer) in a private directory, opened
// through base::SqlDb with the layer over it.
//
//   tabrook::testing::ViewerDb fixture("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
//   fixture.layer().GetTables(ctx);
//   fixture.Sqlite("SELECT a FROM t");  // "1\n"
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "tabrook/sqlite_db.h"

namespace tabrook::testing {

class ViewerDb {
 public:
  explicit ViewerDb(const std::string& schema) : dir_("tabrook") {
    path_ = (dir_.path() / "db.sqlite").string();
    base::ProgramResult made =
        base::RunProgram({"sqlite3", path_, schema + ";"}, {.stderr_to = base::StderrTo::kCapture});
    EXPECT_EQ(made.status, 0) << made.err;
    db_ = std::make_unique<base::SqlDb>(MUST(base::SqlDb::Open(path_)));
    // Tests need no durability; every write would wait for the disk.
    MUST(db_->ExecScript(base::Background(), "PRAGMA synchronous=OFF"));
    layer_ = std::make_unique<SQLiteDB>(MUST(SQLiteDB::New(DirectAccess(db_.get()))));
  }

  const SQLiteDB& layer() const { return *layer_; }
  base::SqlDb& db() { return *db_; }
  const std::string& path() const { return path_; }
  // What the sqlite3 program prints for `sql` in its default list mode.
  std::string Sqlite(const std::string& sql, std::vector<std::string> flags = {}) const {
    std::vector<std::string> argv{"sqlite3"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("-cmd");
    argv.push_back(".timeout 10000");
    argv.push_back(path_);
    argv.push_back(sql);
    return base::RunProgram(argv).out;
  }

 private:
  base::TempDir dir_;
  std::string path_;
  std::unique_ptr<base::SqlDb> db_;
  std::unique_ptr<SQLiteDB> layer_;
};

}  // namespace tabrook::testing
