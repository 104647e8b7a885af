// A writer killed with SIGKILL mid-write, again and again: the file stays
// sound and every run goes on where the committed batches end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"

namespace morvex::history::sql {
namespace kill_test {

std::string ChildPath() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, static_cast<size_t>(n > 0 ? n : 0));
  return path.substr(0, path.rfind('/')) + "/morvex/pkg/history/sql/history_kill_child";
}

TEST(SqlHistoryKill, KilledWritersLeaveWholeBatchesAndNoKeyConflict) {
  base::TempDir dir("hist_kill");
  std::string name = (dir.path() / "killed").string();
  std::mt19937 random(54);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    base::ChildProgram child =
        base::ChildProgram::Start({ChildPath(), name}, {.pipe_output = true});
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_EQ(child.ReadLine(), "recording");
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    child.Kill(SIGKILL);
    std::string rest = child.ReadAll();
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_EQ(rest.find("ERR"), std::string::npos) << rest;
  }
  base::SqlDb db = MUST(base::SqlDb::Open(name + ".sqlite"));
  base::Context ctx = base::Background();
  EXPECT_EQ(MUST(db.QueryRow(ctx, "PRAGMA integrity_check"))[0].Text(), "ok");
  EXPECT_EQ(MUST(db.Query(ctx, "PRAGMA foreign_key_check")).size(), 0u);
  int64_t rows = MUST(db.QueryRow(ctx, "SELECT count(*) FROM times"))[0].Int();
  EXPECT_GT(rows, 0);
  EXPECT_EQ(rows % 10, 0);
  // Ids 1..rows without a gap, and the machine goes on after the last.
  EXPECT_EQ(MUST(db.QueryRow(ctx, "SELECT min(id), max(id) FROM times"))[1].Int(), rows);
  EXPECT_EQ(MUST(db.QueryRow(ctx, "SELECT next_id FROM machines"))[0].Int(), rows + 1);
  // Every row came with its ticks.
  EXPECT_EQ(MUST(db.QueryRow(ctx,
                             "SELECT count(*) FROM times WHERE NOT EXISTS (SELECT 1 FROM "
                             "ticks WHERE ticks.time_id = times.id)"))[0]
                .Int(),
            0);
}

}  // namespace kill_test
}  // namespace morvex::history::sql
