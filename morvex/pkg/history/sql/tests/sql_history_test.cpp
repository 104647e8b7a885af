#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include "base/signal/signal.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/pkg/history/sql/columns.h"
#include "morvex/pkg/history/sql/memory.h"
#include "morvex/pkg/history/tests/history_fixture.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::history::sql {
namespace sql_history_test {

using machine::S;
using namespace std::chrono_literals;

using history::testing::Errors;

std::shared_ptr<machine::Machine> NewMach(const std::string& id = "sqlm") {
  return history::testing::NewHistoryMach(id);
}

class SqlHistory : public ::testing::Test {
 protected:
  std::shared_ptr<base::SqlDb> OpenDb(const std::string& name = "hist") {
    return MUST(NewDb((dir_.path() / name).string(), false));
  }
  std::shared_ptr<Memory> NewHist(const std::shared_ptr<machine::Machine>& mach, Config cfg,
                                  std::shared_ptr<base::SqlDb> db = nullptr) {
    if (!db) db = db_;
    return MUST(NewMemory(ctx_, db, mach, std::move(cfg), errors_.Fn()));
  }
  int64_t Count(std::string_view sql, std::vector<base::SqlValue> args = {}) {
    return MUST(db_->QueryRow(ctx_, sql, args))[0].Int();
  }

  // The machine keeps its `count` times rows from id `first` on, and no
  // ticks of older ones.
  void ExpectKeptFrom(const std::string& mach_id, int64_t first, int64_t count) {
    int64_t machine =
        MUST(db_->QueryRow(ctx_, "SELECT id FROM machines WHERE mach_id = ?", {mach_id}))[0].Int();
    EXPECT_EQ(Count("SELECT count(*) FROM times WHERE machine_id = ?", {machine}), count);
    EXPECT_EQ(Count("SELECT min(id) FROM times WHERE machine_id = ?", {machine}), first);
    EXPECT_EQ(
        Count("SELECT count(*) FROM ticks WHERE machine_id = ? AND time_id < ?", {machine, first}),
        0);
  }

  base::TempDir dir_{"sql_history"};
  base::Context ctx_ = base::Background();
  std::shared_ptr<base::SqlDb> db_ = OpenDb();
  Errors errors_;
};

TEST_F(SqlHistory, NewDatabaseGetsTheMachineRowAndOneStateRowPerTrackedState) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A", "B"}}});
  EXPECT_EQ(hist->Config().TrackedStates, (S{"A", "B"}));
  EXPECT_EQ(hist->SqlConfig().QueueBatch, 10);
  EXPECT_EQ(hist->SqlConfig().SavePool, 10);
  EXPECT_EQ(hist->Config().MaxRecords, 1000);
  EXPECT_TRUE(hist->Tracer()->TracerId().starts_with("sqlhist"));
  EXPECT_EQ(Count("SELECT next_id FROM machines WHERE mach_id = 'sqlm'"), 1);
  std::vector<base::SqlRow> states =
      MUST(db_->Query(ctx_, "SELECT `index`, name FROM states ORDER BY id"));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0][0].Int(), 1);
  EXPECT_EQ(states[1][1].Text(), "B");
  // Without StoreSchema neither names nor schema are kept.
  EXPECT_EQ(Count("SELECT count(*) FROM machines WHERE state_names IS NULL AND schema IS NULL"), 1);
  EXPECT_TRUE(hist->MachineRecord()->Schema.empty());
  mach->Dispose();
}

TEST_F(SqlHistory, WithoutAnyListEveryStateIsTracked) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {});
  EXPECT_EQ(hist->Config().TrackedStates, mach->StateNames());
  mach->Dispose();
}

TEST_F(SqlHistory, SyncWritesWhatIsPendingAndTheMachineRow) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A", "B"}, .StoreTransitions = true}});
  mach->Add1("A");
  mach->Add1("B");
  mach->Remove1("A");
  EXPECT_EQ(hist->SavePending(), 3);
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 0);
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_EQ(hist->SavePending(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 3);
  EXPECT_EQ(Count("SELECT next_id FROM machines"), 4);
  EXPECT_EQ(Count("SELECT m_time_sum FROM machines"), static_cast<int64_t>(mach->Time().Sum()));

  // Ticks: the first record has the active state, each later one the
  // changed states.
  std::vector<base::SqlRow> ticks = MUST(db_->Query(
      ctx_,
      "SELECT ticks.time_id, states.name, ticks.tick, ticks.activated, ticks.deactivated, "
      "ticks.active FROM ticks JOIN states ON states.id = ticks.state_id ORDER BY time_id"));
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_EQ(ticks[0][1].Text(), "A");
  EXPECT_EQ(ticks[0][3].Int(), 1);
  EXPECT_EQ(ticks[1][1].Text(), "B");
  EXPECT_EQ(ticks[2][1].Text(), "A");
  EXPECT_EQ(ticks[2][2].Int(), 2);
  EXPECT_EQ(ticks[2][3].Int(), 0);
  EXPECT_EQ(ticks[2][4].Int(), 1);
  EXPECT_EQ(ticks[2][5].Int(), 0);
  // No arguments, no source: nulls.
  EXPECT_EQ(Count("SELECT count(*) FROM times WHERE tx_arguments IS NULL AND tx_source_tx IS NULL "
                  "AND tx_source_mach IS NULL AND tx_called = '[1]'"),
            2);
  mach->Dispose();
}

TEST_F(SqlHistory, TheTenthRecordCutsABatchAndTrimmingKeepsTheNewest) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .MaxRecords = 5}});
  for (int i = 0; i < 9; ++i) mach->Toggle1("A");
  EXPECT_EQ(hist->SavePending(), 9);
  mach->Toggle1("A");
  EXPECT_EQ(hist->SavePending(), 0);
  for (int i = 0; i < 10; ++i) mach->Toggle1("A");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_FALSE(hist->RunGc(ctx_));
  EXPECT_EQ(Count("SELECT min(id) FROM times"), 16);
  EXPECT_EQ(Count("SELECT count(*) FROM ticks WHERE time_id < 16"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM ticks"), 5);
  EXPECT_EQ(Count("SELECT count(*) FROM pragma_foreign_key_check"), 0);
  // The pass checks no keys of its own; the connection checks them again.
  EXPECT_EQ(Count("PRAGMA foreign_keys"), 1);
  // What the sqlite3 program sees of the file (it takes a dot command only
  // as an argument of its own).
  base::ProgramResult shell = base::RunProgram(
      {"sqlite3", db_->Path(), "pragma journal_mode; select count(*) from times;", ".indexes"});
  ASSERT_EQ(shell.status, 0) << shell.error;
  std::istringstream lines(shell.out);
  std::vector<std::string> words;
  for (std::string word; lines >> word;) words.push_back(word);
  std::sort(words.begin() + 2, words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"wal", "5", "activated", "mach_id", "mach_time",
                                             "machine_state", "tx_id"}))
      << shell.out;
  mach->Dispose();
}

// The pass a cut asks for runs after that batch is written, so it trims
// the batch's own rows.
TEST_F(SqlHistory, ATrimmingPassFollowsTheBatchThatAskedForIt) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    auto mach = NewMach("trim" + std::to_string(run));
    auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .MaxRecords = 5}, 10, 0, true});
    for (int i = 0; i < 10; ++i) mach->Toggle1("A");
    EXPECT_FALSE(hist->WaitGc(ctx_));
    EXPECT_FALSE(hist->GcInProgress());
    ExpectKeptFrom("trim" + std::to_string(run), 6, 5);
    mach->Dispose();
  }
  EXPECT_TRUE(errors_.Copy().empty());
}

// Every record is a cut, each asking for a pass; the cuts made while a
// pass waits or runs ask together for one more after it, so a burst ends
// trimmed to the newest rows without waiting for another cut.
TEST_F(SqlHistory, ABurstOfCutsEndsTrimmedToTheNewestRows) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    std::string id = "burst" + std::to_string(run);
    auto mach = NewMach(id);
    auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .MaxRecords = 5}, 1});
    for (int i = 0; i < 60; ++i) mach->Toggle1("A");
    EXPECT_FALSE(hist->Sync(ctx_));
    EXPECT_FALSE(hist->WaitGc(ctx_));
    EXPECT_FALSE(hist->GcInProgress());
    ExpectKeptFrom(id, 56, 5);
    mach->Dispose();
  }
  EXPECT_TRUE(errors_.Copy().empty());
}

// A pass that fails goes to onErr, not to Sync; the batches cut after it
// are written all the same, and a later cut trims again.
TEST_F(SqlHistory, AFailedTrimmingPassIsReportedAndTheNextCutTrims) {
  auto mach = NewMach("kept");
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .MaxRecords = 5}, 10});
  MUST(db_->Exec(ctx_,
                 "CREATE TRIGGER keep_ticks BEFORE DELETE ON ticks "
                 "BEGIN SELECT RAISE(ABORT, 'ticks are kept'); END"));
  for (int i = 0; i < 30; ++i) mach->Toggle1("A");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_FALSE(hist->WaitGc(ctx_));
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 30);
  std::vector<std::string> errors = errors_.Copy();
  ASSERT_FALSE(errors.empty());
  for (const std::string& err : errors) {
    EXPECT_TRUE(err.starts_with("failed to GC history: failed to GC ticks: ")) << err;
    EXPECT_NE(err.find("ticks are kept"), std::string::npos) << err;
  }
  // Not a busy answer: each failed pass ran once.
  EXPECT_EQ(hist->MetricSqliteBusy(), 0);
  MUST(db_->Exec(ctx_, "DROP TRIGGER keep_ticks"));
  for (int i = 0; i < 10; ++i) mach->Toggle1("A");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_FALSE(hist->WaitGc(ctx_));
  ExpectKeptFrom("kept", 36, 5);
  EXPECT_EQ(errors_.Copy().size(), errors.size());
  mach->Dispose();
}

TEST_F(SqlHistory, ASecondRunKeepsFirstTrackingAndGoesOnAtNextId) {
  {
    auto mach = NewMach();
    auto hist = NewHist(mach, {{.TrackedStates = {"A", "B"}}});
    for (int i = 0; i < 4; ++i) mach->Toggle1("A");
    EXPECT_FALSE(hist->Sync(ctx_));
    mach->Dispose();
  }
  std::string first = MUST(db_->QueryRow(ctx_, "SELECT first_tracking FROM machines"))[0].Text();
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"B", "C"}}});
  mach->Add1("B");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_EQ(MUST(db_->QueryRow(ctx_, "SELECT first_tracking FROM machines"))[0].Text(), first);
  EXPECT_EQ(Count("SELECT count(*) FROM machines"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM states"), 3);  // A, B, then C
  EXPECT_EQ(Count("SELECT max(id) FROM times"), 5);
  EXPECT_EQ(hist->MachineRecord()->NextId, 6u);
  mach->Dispose();
}

TEST_F(SqlHistory, FindLatestRunsTheQueryInSql) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A", "B", "M"}, .StoreTransitions = true}});
  mach->Add1("A");     // 1: A on
  mach->Add1("B");     // 2: B on
  mach->Remove1("A");  // 3: A off
  mach->Add1("A");     // 4: A on
  mach->Add1("M");     // 5: M on
  mach->Add1("M");     // 6: M again (tick 3)
  EXPECT_FALSE(hist->Sync(ctx_));

  auto sums = [&](const Query& query, int limit = 0, bool with_tx = false) {
    std::vector<uint64_t> out;
    for (const auto& record : MUST(hist->FindLatest(ctx_, with_tx, limit, query))) {
      out.push_back(record->Time.MTimeSum);
      EXPECT_EQ(record->Transition != nullptr, with_tx);
    }
    return out;
  };
  EXPECT_EQ(sums(Query{}), (std::vector<uint64_t>{7, 5, 4, 3, 2, 1}));
  EXPECT_EQ(sums(Query{}, 2), (std::vector<uint64_t>{7, 5}));
  EXPECT_EQ(sums(Query{.Activated = {"A"}}), (std::vector<uint64_t>{4, 1}));
  EXPECT_EQ(sums(Query{.Deactivated = {"A"}}, 0, true), (std::vector<uint64_t>{3}));
  EXPECT_EQ(sums(Query{.Activated = {"M"}}), (std::vector<uint64_t>{7, 5}));
  EXPECT_EQ(sums(Query{.Active = {"A", "B"}}), (std::vector<uint64_t>{7, 5, 4, 2}));
  EXPECT_EQ(sums(Query{.Inactive = {"A"}}), (std::vector<uint64_t>{3}));
  EXPECT_EQ(sums(Query{.Activated = {"A"}, .Deactivated = {"B"}}), (std::vector<uint64_t>{}));
  Query one_bound;
  one_bound.Start.MTimeSum = 4;
  EXPECT_EQ(sums(one_bound).size(), 6u);
  one_bound.End.MTimeSum = 5;
  EXPECT_EQ(sums(one_bound), (std::vector<uint64_t>{5, 4}));
  Query ticks;
  ticks.Start.MTimeStates = {"A"};
  ticks.Start.MTime = {3};
  EXPECT_EQ(sums(ticks), (std::vector<uint64_t>{7, 5, 4}));
  EXPECT_TRUE(hist->ActivatedBetween(ctx_, "B", {}, {}));
  WallTime now = std::chrono::system_clock::now();
  EXPECT_FALSE(hist->ActivatedBetween(ctx_, "B", now - 2h, now - 1h));
  EXPECT_TRUE(hist->ActiveBetween(ctx_, "B", now - 1h, now + 1h));
  EXPECT_EQ(hist->LatestActivated(ctx_, {"A", "B"}), "A");
  EXPECT_EQ(hist->LatestDeactivated(ctx_, {"B", "A"}), "A");

  // The transition part as stored.
  Records latest = MUST(hist->FindLatest(ctx_, true, 1, Query{}));
  ASSERT_TRUE(latest[0]->Transition);
  EXPECT_EQ(latest[0]->Transition->Called, (std::vector<int>{4}));
  EXPECT_TRUE(latest[0]->Transition->IsAccepted);
  EXPECT_EQ(latest[0]->Time.MTimeTracked, (machine::Time{3, 1, 3}));
  EXPECT_EQ(latest[0]->Time.MTimeTrackedDiff, (machine::Time{0, 0, 2}));

  base::Result<Records> bad = hist->FindLatest(ctx_, false, 0, Query{.Active = {"C"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "incorrect condition: missing states: C not tracked");
  auto [ended, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_FALSE(hist->FindLatest(ended, false, 0, Query{}).ok());
  mach->Dispose();
}

// Arguments are stored as the machine's mapper makes them when the
// transition is recorded (the default one from the start); with no
// mapper, or an empty answer, none are.
TEST_F(SqlHistory, ArgumentsFollowTheMachinesMapper) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .StoreTransitions = true}});
  machine::A args{{"id", base::Any(7)}};
  mach->Add1("A", args);
  mach->SemLogger().SetArgsMapper([](const machine::A& args) -> std::map<std::string, std::string> {
    return {{"n", std::to_string(args.size())}};
  });
  mach->Remove1("A", args);
  mach->SemLogger().SetArgsMapper(
      [](const machine::A&) -> std::map<std::string, std::string> { return {}; });
  mach->Add1("A", args);
  mach->SemLogger().SetArgsMapper(nullptr);
  mach->Remove1("A", args);
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_EQ(Count("SELECT count(*) FROM times WHERE tx_arguments IS NULL"), 2);
  Records records = MUST(hist->FindLatest(ctx_, true, 0, Query{}));
  ASSERT_EQ(records.size(), 4u);
  // Newest first.
  std::vector<std::map<std::string, std::string>> want{{}, {}, {{"n", "1"}}, {{"id", "7"}}};
  for (size_t k = 0; k < records.size(); ++k) {
    ASSERT_TRUE(records[k]->Transition) << k;
    EXPECT_EQ(records[k]->Transition->Arguments, want[k]) << k;
  }
  mach->Dispose();
}

TEST_F(SqlHistory, StateNamesNeverReachTheSqlText) {
  machine::Schema schema{{"Exception", {.multi = true}}, {"a\" OR 1=1 --", {}}, {"x y", {}}};
  auto mach =
      MUST(machine::Machine::NewCommon(ctx_, "odd", schema, {"Exception", "a\" OR 1=1 --", "x y"}));
  auto hist = NewHist(mach, {{.TrackedStates = {"a\" OR 1=1 --", "x y"}}});
  mach->Add1("x y");
  mach->Add1("a\" OR 1=1 --");
  EXPECT_FALSE(hist->Sync(ctx_));
  Records got =
      MUST(hist->FindLatest(ctx_, false, 0, Query{.Activated = {"a\" OR 1=1 --", "x y"}}));
  EXPECT_TRUE(got.empty());
  got = MUST(hist->FindLatest(ctx_, false, 0, Query{.Activated = {"a\" OR 1=1 --"}}));
  EXPECT_EQ(got.size(), 1u);
  mach->Dispose();
}

TEST_F(SqlHistory, UndecodableColumnsAreErrors) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}, .StoreTransitions = true}});
  mach->Add1("A");
  EXPECT_FALSE(hist->Sync(ctx_));
  for (const char* sql :
       {"UPDATE times SET m_time_tracked = '[1,'", "UPDATE times SET tx_arguments = '{\"a\":1}'",
        "UPDATE times SET h_time = 'yesterday'", "UPDATE times SET tx_called = 'x'"}) {
    SCOPED_TRACE(sql);
    MUST(db_->Exec(ctx_,
                   "UPDATE times SET m_time_tracked = '[1]', tx_arguments = NULL, "
                   "tx_called = '[1]', h_time = ?",
                   {FormatDbTime(std::chrono::system_clock::now())}));
    ASSERT_TRUE(hist->FindLatest(ctx_, true, 0, Query{}).ok());
    MUST(db_->Exec(ctx_, sql));
    base::Result<Records> got = hist->FindLatest(ctx_, true, 0, Query{});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrColumn)) << got.error().Message();
  }
  mach->Dispose();
}

TEST_F(SqlHistory, DisposeWaitsForTheRunningWritesAndClosesTheDatabase) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 1});
  for (int i = 0; i < 50; ++i) mach->Toggle1("A");
  EXPECT_FALSE(hist->Dispose());
  EXPECT_FALSE(hist->Dispose());
  EXPECT_TRUE(errors_.Copy().empty()) << errors_.Copy()[0];
  EXPECT_FALSE(db_->Exec(ctx_, "SELECT 1").ok());
  // Every batch that was written is whole: a times row and its machine row.
  auto reopened = OpenDb();
  int64_t rows = MUST(reopened->QueryRow(ctx_, "SELECT count(*) FROM times"))[0].Int();
  int64_t next = MUST(reopened->QueryRow(ctx_, "SELECT next_id FROM machines"))[0].Int();
  EXPECT_EQ(next, rows + 1);
  mach->Dispose();
}

TEST_F(SqlHistory, KeepDbLeavesTheDatabaseToTheOthersAndPendingRowsAreLost) {
  auto one = NewMach("one");
  auto two = NewMach("two");
  auto first = NewHist(one, {{.TrackedStates = {"A"}}, 0, 0, true});
  auto second = NewHist(two, {{.TrackedStates = {"A"}}, 0, 0, true});
  one->Add1("A");
  two->Add1("A");
  EXPECT_FALSE(first->Dispose());
  EXPECT_FALSE(first->Dispose());
  EXPECT_FALSE(second->Sync(ctx_));
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM machines"), 2);
  one->Dispose();
  two->Dispose();
}

TEST_F(SqlHistory, TheMachineDisposalWritesThePendingRowsFirst) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 10, 0, true});
  mach->Add1("A");
  mach->Add1("B");
  mach->Remove1("A");
  mach->Dispose();
  mach->WhenDisposed().Wait();
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 3);
  EXPECT_TRUE(errors_.Copy().empty());
}

TEST_F(SqlHistory, BatchesCommitInCutOrderAndNextIdOnlyGrows) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A", "B"}}, 1, 4, true});
  for (int i = 0; i < 200; ++i) mach->Toggle1(i % 3 ? "A" : "B");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_EQ(Count("SELECT next_id FROM machines"), 201);
  EXPECT_FALSE(hist->Dispose());
  mach->Dispose();
  // The next run goes on without a key conflict.
  auto again = NewMach();
  auto next = NewHist(again, {{.TrackedStates = {"A", "B"}}, 1, 4, true});
  again->Add1("A");
  EXPECT_FALSE(next->Sync(ctx_));
  EXPECT_EQ(Count("SELECT max(id) FROM times"), 201);
  EXPECT_TRUE(errors_.Copy().empty());
  again->Dispose();
}

// Batches cut while the writer waits for the connection go in together,
// each whole, in one multi-row insert; when that transaction fails for
// another reason than a busy database, each batch is written alone and
// only the failing one is lost.
TEST_F(SqlHistory, BatchesCutWhileTheWriterWaitsGoInTogether) {
  struct Case {
    std::string name;
    bool conflict;       // a times row of id 5 is there before its batch
    int64_t want_rows;   // times rows of the machine afterwards
    int64_t want_ticks;  // ticks rows of the machine afterwards
    int32_t want_dropped;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"together", false, 10, 10, 0}, {"conflict", true, 9, 8, 2}}) {
    SCOPED_TRACE(c.name);
    auto inserts = std::make_shared<std::atomic<int>>(0);
    auto db = std::make_shared<base::SqlDb>(MUST(base::SqlDb::Open(
        (dir_.path() / (c.name + ".sqlite")).string(),
        {.wal = true, .on_statement = [inserts](std::string_view sql, std::chrono::nanoseconds) {
           if (sql.starts_with("INSERT INTO times (id, machine_id, mut_type"))
             inserts->fetch_add(1);
         }})));
    auto mach = NewMach(c.name);
    auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 2}, db);
    int64_t machine =
        MUST(db->QueryRow(ctx_, "SELECT id FROM machines WHERE mach_id = ?", {c.name}))[0].Int();
    if (c.conflict) {
      MUST(db->Exec(ctx_, "INSERT INTO times (id, machine_id) VALUES (5, ?)", {machine}));
    }
    {
      // The writer takes the first batch and waits for the connection,
      // held by another thread, while the other four are cut (with a
      // trimming pass between).
      base::Signal held, release;
      std::thread holder([&] {
        base::SqlTx hold = MUST(db->BeginImmediate(ctx_));
        held.Close();
        release.Wait();
        MUST(hold.Rollback());
      });
      held.Wait();
      for (int i = 0; i < 10; ++i) mach->Toggle1("A");
      release.Close();
      holder.join();
    }
    base::Error err = hist->Sync(ctx_);
    auto count = [&](std::string_view sql) {
      return MUST(db->QueryRow(ctx_, sql, {machine}))[0].Int();
    };
    EXPECT_EQ(count("SELECT count(*) FROM times WHERE machine_id = ?"), c.want_rows);
    EXPECT_EQ(count("SELECT count(*) FROM ticks WHERE machine_id = ?"), c.want_ticks);
    EXPECT_EQ(count("SELECT next_id FROM machines WHERE id = ?"), 11);
    EXPECT_EQ(hist->MetricDropped(), c.want_dropped);
    EXPECT_EQ(MUST(db->Query(ctx_, "PRAGMA foreign_key_check")).size(), 0u);
    if (c.conflict) {
      ASSERT_TRUE(err);
      EXPECT_FALSE(IsBusyErr(err)) << err.Message();
      EXPECT_EQ(count("SELECT count(*) FROM times WHERE machine_id = ? AND id IN (5, 6)"), 1);
      EXPECT_EQ(errors_.Copy().size(), 1u);
    } else {
      EXPECT_FALSE(err) << err.Message();
      // The first batch alone, then the four that waited.
      EXPECT_EQ(inserts->load(), 2);
      EXPECT_TRUE(errors_.Copy().empty());
    }
    mach->Dispose();
    mach->WhenDisposed().Wait();
  }
}

// Batches that waited together for a file that stays busy are all lost:
// each counts its records and reports the error, as each alone would have,
// once their transaction and then each batch alone have spent their
// retries.
TEST_F(SqlHistory, BatchesThatWaitedTogetherForABusyFileAreAllDropped) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 2});
  auto other = OpenDb();
  base::SqlTx lock = MUST(other->BeginImmediate(ctx_));
  // The first batch is retried alone, then the trimming pass it asked
  // for; the other two are cut meanwhile and go together.
  for (int i = 0; i < 6; ++i) mach->Toggle1("A");
  base::Error err = hist->Sync(ctx_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsBusyErr(err)) << err.Message();
  MUST(lock.Rollback());
  EXPECT_EQ(hist->MetricDropped(), 6);
  // The first batch, the pass, the shared transaction, then each batch.
  EXPECT_EQ(hist->MetricSqliteBusy(), 5 * kBusyRetries);
  std::vector<std::string> errors = errors_.Copy();
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                          [](const std::string& e) { return e.starts_with("failed to GC"); }),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 0);
  mach->Dispose();
}

// Batches that waited together for a file busy past their transaction's
// retries are each retried alone before they are dropped: freed meanwhile,
// the file takes them, and only the batch written while it was held is lost.
TEST_F(SqlHistory, BatchesThatWaitedTogetherAreRetriedAloneBeforeTheyAreDropped) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 2});
  auto other = OpenDb();
  // The first batch, its trimming pass and the transaction of the two
  // batches cut meanwhile run out of their retries; the lock goes at the
  // next retry after those.
  base::Signal held;
  std::thread holder([&] {
    base::SqlTx lock = MUST(other->BeginImmediate(ctx_));
    held.Close();
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (hist->MetricSqliteBusy() <= 3 * kBusyRetries &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    MUST(lock.Rollback());
  });
  held.Wait();
  for (int i = 0; i < 6; ++i) mach->Toggle1("A");
  base::Error err = hist->Sync(ctx_);
  holder.join();
  EXPECT_TRUE(IsBusyErr(err)) << err.Message();
  EXPECT_EQ(hist->MetricDropped(), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 4);
  EXPECT_EQ(Count("SELECT next_id FROM machines"), 7);
  mach->Dispose();
}

TEST_F(SqlHistory, ABusyDatabaseRetriesThenDropsTheBatch) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A"}}, 10, 0, true});
  mach->Add1("A");
  mach->Add1("B");
  // Another connection holds the write lock throughout.
  auto other = OpenDb();
  base::SqlTx lock = MUST(other->BeginImmediate(ctx_));
  base::Error err = hist->Sync(ctx_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsBusyErr(err)) << err.Message();
  EXPECT_EQ(hist->MetricSqliteBusy(), kBusyRetries);
  EXPECT_EQ(hist->MetricDropped(), 2);
  MUST(lock.Rollback());
  // The error was reported once.
  EXPECT_FALSE(hist->Sync(ctx_));
  mach->Add1("C");
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 1);
  ASSERT_EQ(errors_.Copy().size(), 1u);
  mach->Dispose();
}

// Histories on connections of their own to one file, each recording from
// its own thread, while the sqlite3 program commits to the file beside
// them and a third connection rolls back transactions that spill: every
// batch of each is whole, and the file is sound.
TEST_F(SqlHistory, HistoriesSharingAFileWithOtherWritersKeepEveryBatch) {
  constexpr int kRecords = 200;
  std::vector<std::string> ids = {"one", "two"};
  std::vector<std::shared_ptr<machine::Machine>> machs;
  std::vector<std::shared_ptr<Memory>> hists;
  for (const std::string& id : ids) {
    machs.push_back(NewMach(id));
    hists.push_back(
        NewHist(machs.back(), {{.TrackedStates = {"A"}, .MaxRecords = 5000}, 10}, OpenDb()));
  }
  std::vector<std::thread> threads;
  for (size_t m = 0; m < machs.size(); ++m) {
    threads.emplace_back([&, m] {
      for (int i = 0; i < kRecords; ++i) machs[m]->Toggle1("A");
    });
  }
  const std::string spill_and_roll_back =
      "PRAGMA cache_size=4; BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < 40) INSERT INTO beside (b) SELECT randomblob(1000) FROM n; "
      "ROLLBACK";
  // Waits for the write lock as long as the sqlite3 program does; the
  // histories' connections give up after kDbBusyTimeout.
  base::SqlDb rolling = MUST(base::SqlDb::Open(
      (dir_.path() / "hist.sqlite").string(),
      {.wal = true, .busy_timeout = std::chrono::seconds(30), .gather_wal_writes = true}));
  MUST(rolling.ExecScript(ctx_, "CREATE TABLE beside (b BLOB)"));
  for (int i = 0; i < 5; ++i) {
    base::ProgramResult shell = base::RunProgram(
        {"sqlite3", "-cmd", ".timeout 30000", (dir_.path() / "hist.sqlite").string(),
         "INSERT INTO beside (b) VALUES (randomblob(3000))"});
    EXPECT_EQ(shell.status, 0) << shell.error;
    base::Result<void> rolled = rolling.ExecScript(ctx_, spill_and_roll_back);
    EXPECT_TRUE(rolled.ok()) << rolled.error().Message();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Count("SELECT count(*) FROM beside"), 5);
  for (size_t m = 0; m < machs.size(); ++m) {
    SCOPED_TRACE(ids[m]);
    EXPECT_FALSE(hists[m]->Sync(ctx_));
    int64_t machine =
        MUST(db_->QueryRow(ctx_, "SELECT id FROM machines WHERE mach_id = ?", {ids[m]}))[0].Int();
    base::SqlRow range = MUST(db_->QueryRow(
        ctx_, "SELECT count(*), min(id), max(id) FROM times WHERE machine_id = ?", {machine}));
    EXPECT_EQ(range[0].Int(), kRecords);
    EXPECT_EQ(range[1].Int(), 1);
    EXPECT_EQ(range[2].Int(), kRecords);
    EXPECT_EQ(Count("SELECT count(*) FROM ticks WHERE machine_id = ?", {machine}), kRecords);
  }
  EXPECT_EQ(MUST(db_->QueryRow(ctx_, "PRAGMA integrity_check"))[0].Text(), "ok");
  EXPECT_EQ(MUST(db_->Query(ctx_, "PRAGMA foreign_key_check")).size(), 0u);
  EXPECT_TRUE(errors_.Copy().empty());
  for (auto& mach : machs) mach->Dispose();
}

// Recording from several threads while others sync, query and trim.
TEST_F(SqlHistory, RecordingSyncQueriesAndTrimmingRunTogether) {
  auto mach = NewMach();
  auto hist = NewHist(mach, {{.TrackedStates = {"A", "B", "C"}, .MaxRecords = 20}, 3});
  // Counts what was recorded: the queue drops a mutation equal to a queued one.
  auto counted = MUST(history::NewMemory(
      ctx_, std::nullopt, mach, {.TrackedStates = {"A"}, .MaxRecords = 5000}, errors_.Fn()));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> last_queued{0};
  std::vector<std::thread> threads;
  // Each thread toggles 300 times, and on until more than 100 transitions
  // ran: a loaded machine may drop most toggles as equal to queued ones.
  constexpr int kMaxToggles = 100'000;
  auto enough = [&] { return counted->MachineRecord()->NextId > 100; };
  for (const char* state : {"A", "B", "C"}) {
    threads.emplace_back([&, state] {
      for (int i = 0; i < 300 || (!enough() && i < kMaxToggles); ++i) {
        machine::Result got = mach->Toggle1(state);
        if (got >= machine::Result::kQueued) {
          uint64_t seen = last_queued.load();
          while (got.value > seen && !last_queued.compare_exchange_weak(seen, got.value)) {
          }
        }
      }
    });
  }
  std::thread reader([&] {
    while (!stop.load()) {
      EXPECT_FALSE(hist->Sync(ctx_));
      EXPECT_TRUE(hist->FindLatest(ctx_, true, 5, Query{.Active = {"A"}}).ok());
      EXPECT_FALSE(hist->RunGc(ctx_));
      (void)hist->MachineRecord();
    }
  });
  for (std::thread& thread : threads) thread.join();
  // The mutations still queued run first.
  if (last_queued.load() > 0) mach->WhenQueue({last_queued.load()}).Wait();
  stop.store(true);
  reader.join();
  EXPECT_FALSE(hist->Sync(ctx_));
  EXPECT_FALSE(hist->RunGc(ctx_));
  EXPECT_EQ(Count("SELECT count(*) FROM times"), 20);
  EXPECT_EQ(Count("SELECT next_id FROM machines"),
            static_cast<int64_t>(counted->MachineRecord()->NextId));
  EXPECT_GT(counted->MachineRecord()->NextId, 100u);
  EXPECT_TRUE(errors_.Copy().empty());
  mach->Dispose();
}

TEST(HistoryRetryBusy, RetriesBusyErrorsWithGrowingRandomWaits) {
  base::Error busy =
      base::Error::Wrap("sqlite: database is locked (5)", {base::ErrSqlite, base::ErrSqliteBusy});
  std::vector<std::chrono::nanoseconds> waits;
  Sleeper record = [&](const base::Context&, std::chrono::nanoseconds wait) {
    waits.push_back(wait);
    return true;
  };
  // Busy twice, then done.
  int runs = 0;
  int retries = 0;
  base::Error err = RetryBusy(
      base::Background(), [&] { return ++runs <= 2 ? busy : base::Error(); }, [&] { ++retries; },
      record);
  EXPECT_FALSE(err);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(retries, 2);
  // Busy for good: five runs, waits between half and all of 50, 100, 200, 400 ms.
  runs = 0;
  waits.clear();
  err = RetryBusy(
      base::Background(), [&] { return ++runs, busy; }, nullptr, record);
  EXPECT_TRUE(IsBusyErr(err));
  EXPECT_EQ(runs, 5);
  ASSERT_EQ(waits.size(), 4u);
  std::chrono::nanoseconds delay = 50ms;
  for (std::chrono::nanoseconds wait : waits) {
    EXPECT_GE(wait, delay / 2);
    EXPECT_LE(wait, delay);
    delay *= 2;
  }
  // Other errors are not retried; an ended wait ends the retries.
  runs = 0;
  EXPECT_TRUE(RetryBusy(
      base::Background(), [&] { return ++runs, base::Error::New("x"); }, nullptr, record));
  EXPECT_EQ(runs, 1);
  runs = 0;
  EXPECT_TRUE(RetryBusy(
      base::Background(), [&] { return ++runs, busy; }, nullptr,
      [](const base::Context&, std::chrono::nanoseconds) { return false; }));
  EXPECT_EQ(runs, 1);
}

}  // namespace sql_history_test
}  // namespace morvex::history::sql
