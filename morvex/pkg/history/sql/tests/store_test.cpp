#include "morvex/pkg/history/sql/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace morvex::history::sql {
namespace store_test {

namespace fs = std::filesystem;

TEST(HistoryStore, NewDbMakesAPrivateWalFileWithTheTablesAndIndexes) {
  base::TempDir dir("hist_store");
  std::string name = (dir.path() / "machine").string();
  auto db = MUST(NewDb(name, false));
  base::Context ctx = base::Background();
  MUST(Migrate(ctx, *db));
  MUST(Migrate(ctx, *db));
  EXPECT_EQ(MUST(db->QueryRow(ctx, "PRAGMA journal_mode"))[0].Text(), "wal");
  EXPECT_EQ(fs::status(name + ".sqlite").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> tables, indexes;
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
  MUST(SaveMachine(ctx, *db, older));
  MachineRow got = MUST(GetMachine(ctx, *db, "m", false));
  EXPECT_EQ(got.NextId, 21u);
  EXPECT_EQ(got.MTime, (machine::Time{1, 2}));
}

TEST(HistoryStore, ACorruptFileIsAnErrorNotACrash) {
  base::TempDir dir("hist_corrupt");
  std::string name = (dir.path() / "bad").string();
  std::ofstream(name + ".sqlite") << std::string(8192, 'x');
  base::Result<std::shared_ptr<base::SqlDb>> db = NewDb(name, false);
  if (db.ok()) {
    base::Result<void> migrated = Migrate(base::Background(), **db);
    EXPECT_FALSE(migrated.ok());
  }
}

}  // namespace store_test
}  // namespace morvex::history::sql
