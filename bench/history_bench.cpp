// Transition history: the toggle of a tracked state recorded by the
// in-memory history beside the same toggle untraced; and the SQL history
// recording (batches of 10, then Sync) beside one transaction of prepared
// single-row inserts of the very rows it wrote, into a file of the same
// schema; and the SQL history at a pace where each batch is written and
// trimmed before the next.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/sqlite/sqlite.h"
#include "base/testing/temp_dir.h"
#include "bench/toggle_machine.h"
#include "morvex/pkg/history/memory.h"
#include "morvex/pkg/history/sql/memory.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/tracer.h"

namespace {

namespace mh = morvex::history;
using morvex::machine::Machine;
using morvex::machine::S;

// Records per iteration of the SQL pair: 500 toggles.
constexpr int kSqlRecords = 1000;
constexpr int kSqlBatch = 10;

using toggle_machine::ToggleMach;
using toggle_machine::Toggles;

void Fail(benchmark::State& state, const base::Error& err) {
  state.SkipWithError(err.Message().c_str());
}

void BM_UntracedToggleForHistory(benchmark::State& state) {
  std::shared_ptr<Machine> mach = ToggleMach("untraced");
  Toggles(state, *mach);
  mach->Dispose();
}
BENCHMARK(BM_UntracedToggleForHistory);

// The engine's part of any tracer (transition ids, the tracer calls):
// the floor under the history's figure.
void BM_NoOpTracerToggleForHistory(benchmark::State& state) {
  std::shared_ptr<Machine> mach = ToggleMach("noop");
  auto noop = std::make_shared<morvex::machine::TracerNoOp>();
  noop->id = "noop";
  if (!mach->BindTracer(noop).ok()) {
    state.SkipWithError("binding the tracer failed");
    return;
  }
  Toggles(state, *mach);
  mach->Dispose();
}
BENCHMARK(BM_NoOpTracerToggleForHistory);

void BM_MemoryHistoryToggle(benchmark::State& state) {
  std::shared_ptr<Machine> mach = ToggleMach("memory");
  base::Result<std::shared_ptr<mh::Memory>> hist =
      mh::NewMemory(mach->Context(), std::nullopt, mach, {.TrackedStates = S{"A", "B"}},
                    [](const base::Error&) {});
  if (!hist.ok()) return Fail(state, hist.error());
  Toggles(state, *mach);
  state.counters["records"] = static_cast<double>(
      MUST((*hist)->FindLatest(base::Background(), false, 0, mh::Query{})).size());
  mach->Dispose();
}
BENCHMARK(BM_MemoryHistoryToggle);

// How the SQL history's records wait for its writer.
enum class Pace {
  kSyncEachIteration,  // batches queue up behind the writer; Sync at the end
  // Every batch is written, and its trimming pass done, before the next is
  // cut, as when a machine's transitions come slower than batches are written.
  kTrimEachBatch,
};

void RecordSqlHistory(benchmark::State& state, Pace pace) {
  base::TempDir dir("history_bench");
  std::shared_ptr<Machine> mach = ToggleMach("sql");
  base::Result<std::shared_ptr<base::SqlDb>> db =
      mh::sql::NewDb((dir.path() / "hist").string(), false);
  if (!db.ok()) return Fail(state, db.error());
  mh::sql::Config cfg;
  cfg.TrackedStates = S{"A", "B"};
  cfg.MaxRecords = kSqlRecords;
  cfg.QueueBatch = kSqlBatch;
  base::Error failed;
  base::Result<std::shared_ptr<mh::sql::Memory>> hist = mh::sql::NewMemory(
      mach->Context(), *db, mach, cfg, [&failed](const base::Error& err) { failed = err; });
  if (!hist.ok()) return Fail(state, hist.error());
  (void)mach->Add1("B");
  for (auto _ : state) {
    for (int i = 1; i <= kSqlRecords / 2; ++i) {
      (void)mach->Add1("A");
      (void)mach->Remove1("A");
      if (pace != Pace::kTrimEachBatch || i % (kSqlBatch / 2) != 0) continue;
      if (base::Error err = (*hist)->Sync(base::Background())) return Fail(state, err);
      if (base::Error err = (*hist)->WaitGc(base::Background())) return Fail(state, err);
    }
    if (pace != Pace::kSyncEachIteration) continue;
    if (base::Error err = (*hist)->Sync(base::Background())) return Fail(state, err);
  }
  if (failed) return Fail(state, failed);
  state.SetItemsProcessed(state.iterations() * kSqlRecords);
  mach->Dispose();
}

void BM_SqlHistoryRecords(benchmark::State& state) {
  RecordSqlHistory(state, Pace::kSyncEachIteration);
}
BENCHMARK(BM_SqlHistoryRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqlHistoryRecordsEachBatchTrimmed(benchmark::State& state) {
  RecordSqlHistory(state, Pace::kTrimEachBatch);
}
BENCHMARK(BM_SqlHistoryRecordsEachBatchTrimmed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The rows of one table, as read back.
base::Result<std::vector<base::SqlRow>> Rows(base::SqlDb& db, const std::string& table) {
  return db.Query(base::Background(), "SELECT * FROM " + table + " ORDER BY 1, 2, 3", {});
}

std::string InsertOne(const std::string& table, size_t columns) {
  std::string sql = "INSERT INTO " + table + " VALUES (";
  for (size_t i = 0; i < columns; ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

base::Result<void> InsertAll(base::SqlDb& db, const std::string& table,
                             const std::vector<base::SqlRow>& rows) {
  if (rows.empty()) return base::Ok();
  base::SqlStatement insert = TRY(db.Prepare(InsertOne(table, rows[0].size())));
  for (const base::SqlRow& row : rows) {
    TRY(insert.Bind(row));
    TRY(insert.Run(base::Background()));
  }
  return base::Ok();
}

// The peer of BM_SqlHistoryRecords: the rows one iteration of it writes
// (times and ticks, read back from a history file), inserted with one
// prepared statement per table in one transaction per iteration, ids moved
// on each time.
void BM_SqliteBulkInsertSameRows(benchmark::State& state) {
  base::TempDir dir("history_bench");
  base::Context ctx = base::Background();
  std::vector<base::SqlRow> machines, states, times, ticks;
  {
    std::shared_ptr<Machine> mach = ToggleMach("sql");
    std::shared_ptr<base::SqlDb> db = MUST(mh::sql::NewDb((dir.path() / "source").string(), false));
    mh::sql::Config cfg;
    cfg.TrackedStates = S{"A", "B"};
    cfg.MaxRecords = kSqlRecords;
    cfg.QueueBatch = kSqlBatch;
    cfg.KeepDb = true;
    std::shared_ptr<mh::sql::Memory> hist =
        MUST(mh::sql::NewMemory(mach->Context(), db, mach, cfg, [](const base::Error&) {}));
    (void)mach->Add1("B");
    for (int i = 0; i < kSqlRecords / 2; ++i) {
      (void)mach->Add1("A");
      (void)mach->Remove1("A");
    }
    if (base::Error err = hist->Sync(ctx)) return Fail(state, err);
    machines = MUST(Rows(*db, "machines"));
    states = MUST(Rows(*db, "states"));
    times = MUST(Rows(*db, "times"));
    ticks = MUST(Rows(*db, "ticks"));
    (void)hist->Dispose();
    mach->Dispose();
  }
  std::shared_ptr<base::SqlDb> db = MUST(mh::sql::NewDb((dir.path() / "peer").string(), false));
  MUST(mh::sql::Migrate(ctx, *db));
  for (const auto& [table, rows] : {std::pair{"machines", &machines}, {"states", &states}}) {
    base::Result<void> done = InsertAll(*db, table, *rows);
    if (!done.ok()) return Fail(state, done.error());
  }
  base::SqlStatement insert_time = MUST(db->Prepare(InsertOne("times", times[0].size())));
  base::SqlStatement insert_tick = MUST(db->Prepare(InsertOne("ticks", ticks[0].size())));
  int64_t shift = 0;
  for (auto _ : state) {
    shift += static_cast<int64_t>(times.size()) + 1;
    base::Result<void> done = [&]() -> base::Result<void> {
      base::SqlTx tx = TRY(db->BeginImmediate(ctx));
      for (base::SqlRow row : times) {
        row[0] = row[0].Int() + shift;  // times.id
        TRY(insert_time.Bind(row));
        TRY(insert_time.Run(ctx));
      }
      for (base::SqlRow row : ticks) {
        row[0] = row[0].Int() + shift;  // ticks.time_id
        TRY(insert_tick.Bind(row));
        TRY(insert_tick.Run(ctx));
      }
      return tx.Commit();
    }();
    if (!done.ok()) return Fail(state, done.error());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(times.size()));
  state.counters["ticks_rows"] = static_cast<double>(ticks.size());
}
BENCHMARK(BM_SqliteBulkInsertSameRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
