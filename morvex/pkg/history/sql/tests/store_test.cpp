/*
 * Runs the history store against real SQLite files, each in its own temporary directory, so what
 * is checked is what reaches the disk. A test opens a file with NewDb, creates the schema with
 * Migrate, then writes through SaveMachine and reads back through GetMachine. Migrate has to come
 * before any row access. Two tests insert the machine row with plain SQL first, and the saves then
 * address it by its ID.
 */
#include "morvex/pkg/history/sql/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "morvex/pkg/history/sql/columns.h"

namespace morvex::history::sql {
namespace store_test {

namespace fs = std::filesystem;

TEST(HistoryStore, NewDbMakesAPrivateWalFileWithTheTablesAndIndexes) {
  base::TempDir dir("hist_store");
  std::string name = (dir.path() / "machine").string();
  auto db = MUST(NewDb(name, false));
  base::Context ctx = base::Background();
  MUST(Migrate(ctx, *db));
  // The second run must succeed on a schema that already exists, so Migrate can be called on every
  // open.
  MUST(Migrate(ctx, *db));
  EXPECT_EQ(MUST(db->QueryRow(ctx, "PRAGMA journal_mode"))[0].Text(), "wal");
  // Exactly mode 0600: the mask drops the special bits, and any group or other access fails the
  // comparison.
  EXPECT_EQ(fs::status(name + ".sqlite").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> tables, indexes;
  // The filter drops SQLite's own objects, such as automatic indexes, and sorting by name lets
  // both lists be compared whole.
  for (const base::SqlRow& row :
       MUST(db->Query(ctx,
                      "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                      "ORDER BY name"))) {
    (row[0].Text() == "table" ? tables : indexes).push_back(row[1].Text());
  }
  EXPECT_EQ(tables, (std::vector<std::string>{"machines", "states", "ticks", "times"}));
  EXPECT_EQ(indexes, (std::vector<std::string>{"activated", "mach_id", "mach_time", "machine_state",
                                               "tx_id"}));
  base::Result<MachineRow> none = GetMachine(ctx, *db, "m", true);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrRecordNotFound));
  EXPECT_EQ(none.error().Message(), "record not found");
}

TEST(HistoryStore, EmptyNameOpensTheDefaultFile) {
  base::TempDir dir("hist_default");
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  auto db = NewDb("", false);
  // Restored before the assertion, because a failed ASSERT returns at once and would leave later
  // tests running in the temporary directory.
  fs::current_path(was);
  ASSERT_TRUE(db.ok()) << db.error().Message();
  EXPECT_TRUE(fs::exists(dir.path() / "smhist.sqlite"));
}

TEST(HistoryStore, SavingAnOlderRowNeverSetsNextIdBack) {
  base::TempDir dir("hist_next");
  auto db = MUST(NewDb((dir.path() / "h").string(), false));
  base::Context ctx = base::Background();
  MUST(Migrate(ctx, *db));
  MUST(db->Exec(ctx, "INSERT INTO machines (id, mach_id, next_id) VALUES (1, 'm', 1)"));
  MachineRow newer{.ID = 1, .MachId = "m", .MTime = {1, 2}, .MTimeSum = 3, .NextId = 21};
  MachineRow older = newer;
  older.NextId = 11;
  older.MTimeSum = 2;
  MUST(SaveMachine(ctx, *db, newer));
  // The stored next_id goes from 1 to 21 with the first save and must stay 21 when this one brings
  // 11.
  MUST(SaveMachine(ctx, *db, older));
  MachineRow got = MUST(GetMachine(ctx, *db, "m", false));
  EXPECT_EQ(got.NextId, 21u);
  EXPECT_EQ(got.MTime, (machine::Time{1, 2}));
}

TEST(HistoryStore, SavingARowWritesEveryColumn) {
  base::TempDir dir("hist_save");
  auto db = MUST(NewDb((dir.path() / "h").string(), false));
  base::Context ctx = base::Background();
  MUST(Migrate(ctx, *db));
  MUST(db->Exec(ctx, "INSERT INTO machines (id, mach_id, next_id) VALUES (1, 'm', 1)"));
  // The three times below are this one plus 0, 1 and 2 seconds, so a mix-up between their columns
  // shows.
  WallTime at = MUST(ParseDbTime("2024-05-01 12:00:00.000000001Z"));
  MachineRow row{.ID = 1,
                 .MachId = "m",
                 .StateNames = R"(["A"])",
                 .Schema = R"({"A":{}})",
                 .FirstTracking = at,
                 .LastTracking = at + std::chrono::seconds(1),
                 .LastSync = at + std::chrono::seconds(2),
                 .MachTick = 7,
                 .MTime = {3, 4},
                 .MTimeSum = 7,
                 .NextId = 5};
  MUST(SaveMachine(ctx, *db, row));
  // The id too, when it is not the stored one.
  row.MachId = "renamed";
  MUST(SaveMachine(ctx, *db, row));
  // The lookup by the old name must find nothing, which proves the save changed the existing row's
  // mach_id.
  EXPECT_TRUE(base::Is(GetMachine(ctx, *db, "m", false).error(), ErrRecordNotFound));
  MachineRow got = MUST(GetMachine(ctx, *db, "renamed", false));
  EXPECT_EQ(got.ID, 1u);
  EXPECT_EQ(got.StateNames, row.StateNames);
  EXPECT_EQ(got.Schema, row.Schema);
  EXPECT_EQ(got.FirstTracking, row.FirstTracking);
  EXPECT_EQ(got.LastTracking, row.LastTracking);
  EXPECT_EQ(got.LastSync, row.LastSync);
  EXPECT_EQ(got.MachTick, 7u);
  EXPECT_EQ(got.MTime, (machine::Time{3, 4}));
  EXPECT_EQ(got.MTimeSum, 7u);
  EXPECT_EQ(got.NextId, 5u);
}

TEST(HistoryStore, ACorruptFileIsAnErrorNotACrash) {
  base::TempDir dir("hist_corrupt");
  std::string name = (dir.path() / "bad").string();
  std::ofstream(name + ".sqlite") << std::string(8192, 'x');
  base::Result<std::shared_ptr<base::SqlDb>> db = NewDb(name, false);
  // SQLite may not read the header until the first statement, so the error may come from either
  // NewDb or Migrate.
  if (db.ok()) {
    base::Result<void> migrated = Migrate(base::Background(), **db);
    EXPECT_FALSE(migrated.ok());
  }
}

}  // namespace store_test
}  // namespace morvex::history::sql
