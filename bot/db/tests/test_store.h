#pragma once
// A store for one test: a real file in a private temporary directory, made
// from the seed or by migration alone, with its Queries; the sqlite3 program
// reads it back as a second opinion.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bot/db/db.h"
#include "bot/db/sqlc/queries.h"

namespace bot::db::testing {

enum class Start { kSeed, kMigration };

inline const base::Context kCtx = base::Background();

// The ids of rows, in order.
std::vector<int64_t> Ids(const auto& rows) {
  std::vector<int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.ID);
  return ids;
}

template <typename Row>
void ExpectNoRows(const base::Result<Row>& row) {
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(base::Is(row.error(), base::ErrNoRows)) << row.error().Message();
}

// The eight tables, for counting every row.
inline const std::vector<std::string>& TableNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const base::SqlTable& table : Models()) out.push_back(table.name);
    return out;
  }();
  return names;
}

// What the sqlite3 program prints for `sql` on the file at `path`, in its
// default list mode (`mode` "-json" etc. switches it); fails the test when
// the program fails.
inline std::string Sqlite3(const std::string& path, const std::string& sql,
                           const std::string& mode = "-list") {
  base::ProgramResult run = base::RunProgram({"sqlite3", "-bail", mode, path},
                                             {.input = sql, .stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.status, 0) << run.error << run.err << "\nSQL: " << sql;
  return run.out;
}

class TestStore {
 public:
  explicit TestStore(Start start = Start::kSeed) : dir_("bot_db") {
    path_ = (dir_.path() / std::string(kFileName)).string();
    if (start == Start::kSeed) MUST(WriteSeed(path_));
    db_ = MUST(Open(path_));
    queries_ = sqlc::Queries(db_.get());
  }

  const std::string& path() const { return path_; }
  base::SqlDb& db() { return *db_; }
  sqlc::Queries& q() { return queries_; }

  // Runs fixture statements on the store's own connection.
  void Run(std::string_view sql) { MUST(db_->ExecScript(base::Background(), sql)); }

  // The number of rows of each table, as the sqlite3 program counts them.
  std::vector<int64_t> Counts() const {
    std::string sql;
    for (const std::string& table : TableNames()) {
      sql += "SELECT count(*) FROM " + table + ";\n";
    }
    std::vector<int64_t> counts;
    std::string out = Sqlite3(path_, sql);
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
      counts.push_back(std::stoll(out.substr(start, end - start)));
      start = end + 1;
    }
    return counts;
  }

 private:
  base::TempDir dir_;
  std::string path_;
  std::unique_ptr<base::SqlDb> db_;
  sqlc::Queries queries_{nullptr};
};

}  // namespace bot::db::testing
