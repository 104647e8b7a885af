#pragma once
// The SQL transition history: the records of one machine in an SQLite
// database that several histories (and processes) may share. The tracer
// only makes rows in memory; every QueueBatch records they are cut into a
// batch that a background writer saves in one transaction, with retries
// while the database is busy, and each cut asks for a trimming pass that
// keeps the machine's MaxRecords newest rows (one at a time: it starts
// once the batches cut before it are written, and the cuts made meanwhile
// ask together for one more, run after it). The writer runs the passes
// too, in their place among the batches. Queries are SQL.
//
//   std::shared_ptr<base::SqlDb> db = TRY(NewDb(dir + "/machine", false));
//   std::shared_ptr<Memory> hist = TRY(NewMemory(ctx, db, mach, {{.MaxRecords = 100}}, on_err));
//   mach->Add1("A");
//   TRY(hist->Sync(ctx));  // everything recorded so far is written
//   Records latest = TRY(hist->FindLatest(ctx, true, 1, Query{.Activated = {"A"}}));
//
// Batches are written one after another in the order they were cut, so
// the machine row (and its next_id) never goes back; next_id only grows in
// the database as well. Batches cut while the writer was busy are written
// together, in one transaction (up to kMaxTransactionRecords records), in
// which each is whole and the newest machine row stands. The machine's
// disposal writes what is pending (bounded by kDisposeSyncTimeout) before
// it disposes of the history; Dispose waits for the running write and
// trimming pass before it closes the database.
//
// Lock order: mx_ (hooks, cuts, Sync, Dispose, MachineRecord), then
// gc_mu_ (trimming requests), then writer_mu_ (the batch queue); err_mx_
// alone. The writer's thread never takes mx_. No lock is held while a batch
// or a trimming pass runs. A cut batch counts in sync_holds_ until its write ends, on the writer's
// thread; Sync waits for the count under mx_, so no new batch is cut meanwhile.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/sqlite/sqlite.h"
#include "base/task/task_group.h"
#include "morvex/pkg/history/memory.h"
#include "morvex/pkg/history/memory_api.h"
#include "morvex/pkg/history/selection.h"
#include "morvex/pkg/history/sql/store.h"
#include "morvex/pkg/history/tracer.h"
#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/tracer.h"

namespace morvex::history::sql {

// The prefix of the SQL history's tracer ids.
inline constexpr std::string_view kTracerPrefix = "sqlhist";
// Records per batch when QueueBatch is 0 or less.
inline constexpr int32_t kDefaultQueueBatch = 10;
// Concurrent batch writes when SavePool is 0 or less.
inline constexpr int kDefaultSavePool = 10;
// RetryBusy: attempts after the first, first delay, delay cap, deadline.
inline constexpr int kBusyRetries = 4;
inline constexpr std::chrono::milliseconds kBusyFirstDelay{50};
inline constexpr std::chrono::milliseconds kBusyMaxDelay{2000};
inline constexpr std::chrono::seconds kBusyDeadline{120};
// Records one transaction writes at most. Batches that wait for the
// writer together go in one transaction, each whole; the bound keeps its
// hold of the file's write lock, which other writers of a shared file wait
// for, to a few milliseconds.
inline constexpr size_t kMaxTransactionRecords = 1000;
// What the machine's disposal waits for the pending rows to be written.
inline constexpr std::chrono::seconds kDisposeSyncTimeout{10};

struct Config : BaseConfig {
  int32_t QueueBatch = 0;  // records per write batch; 0 or less: kDefaultQueueBatch
  int SavePool = 0;        // batch writes at once; 0 or less: kDefaultSavePool
  bool KeepDb = false;     // Dispose leaves the database open (shared databases)
  bool SkipMigrate = false;
};

// Whether `err` is SQLite's busy or locked answer, or wraps one.
bool IsBusyErr(const base::Error& err);

// Waits `delay` unless `ctx` ends first (then false).
using Sleeper = std::function<bool(const base::Context& ctx, std::chrono::nanoseconds delay)>;

// Runs `op`; while it fails with a busy error, retries up to kBusyRetries
// times within kBusyDeadline, waiting half the delay plus a random part up
// to half of it (the delay starts at kBusyFirstDelay, doubles, at most
// kBusyMaxDelay), and calls `on_retry` before each wait. The last error
// comes back when retries end or `ctx` ends during a wait.
base::Error RetryBusy(const base::Context& ctx, const std::function<base::Error()>& op,
                      const std::function<void()>& on_retry, const Sleeper& sleep = nullptr);

class Memory;
// The SQL history's tracer: kTracerPrefix and 4 hex digits.
using SqlTracer = HistoryTracer<Memory>;

// What a query builder extends: joins and conditions with their bound
// values (joins first in the text, so their values come first).
struct SqlQuery {
  std::vector<std::string> joins;
  std::vector<base::SqlValue> join_args;
  std::vector<std::string> conditions;  // joined by AND
  std::vector<base::SqlValue> args;
  std::string order = "times.id DESC";
};
using QueryBuilder = std::function<void(const machine::TimeIndex& now, SqlQuery& query)>;

class Memory final : public BaseMemory, public std::enable_shared_from_this<Memory> {
  struct Passkey {};

 public:
  Memory(Passkey, base::Context ctx, std::weak_ptr<machine::Api> mach,
         std::shared_ptr<base::SqlDb> db, sql::Config cfg, OnErr on_err,
         std::vector<int> tracked_idxs);

  base::Error Dispose() override;
  base::Result<Records> FindLatest(const base::Context& ctx, bool include_transitions, int limit,
                                   const Query& query) override;
  std::optional<history::MachineRecord> MachineRecord() const override;
  // Cuts what is pending and waits for every batch to be written; the
  // newest write error since the last Sync, once.
  base::Error Sync(const base::Context& ctx) override;

  // One query on times of this machine, extended by `builder`; without
  // `with_transitions` the records carry no transition part.
  base::Result<Records> Match(const base::Context& ctx, int limit, const QueryBuilder& builder,
                              bool with_transitions = true);
  // Adds an inner join on the state's ticks rows under a generated alias,
  // which it returns.
  std::string JoinState(SqlQuery& query, std::string_view state) const;
  // "$[k]": the JSON path of the state's tick in m_time_tracked.
  std::string TrackedPath(std::string_view state) const;

  // One trimming pass now, with busy retries: the machine keeps its
  // MaxRecords newest times rows and their ticks.
  base::Error RunGc(const base::Context& ctx);
  // Waits for the trimming passes the cuts asked for, if any, to end; the
  // context's error when it ends first. After Dispose the passes still
  // asked for end without trimming, and this returns none.
  base::Error WaitGc(const base::Context& ctx);

  const sql::Config& SqlConfig() const { return cfg_; }
  const std::shared_ptr<base::SqlDb>& Db() const { return db_; }
  const std::shared_ptr<SqlTracer>& Tracer() const { return tracer_; }

  // Records made and not yet cut into a batch.
  int32_t SavePending() const { return save_pending_.load(); }
  bool GcInProgress() const { return gc_in_progress_.load(); }
  // Retries caused by a busy database.
  int32_t MetricSqliteBusy() const { return metric_sqlite_busy_.load(); }
  // Records lost with failed batches.
  int32_t MetricDropped() const { return metric_dropped_.load(); }

 private:
  friend class HistoryTracer<Memory>;
  friend base::Result<std::shared_ptr<Memory>> NewMemory(base::Context ctx,
                                                         std::shared_ptr<base::SqlDb> db,
                                                         const std::shared_ptr<machine::Api>& mach,
                                                         sql::Config cfg, OnErr on_err);

  struct Batch {
    MachineRow row;
    std::vector<TimeRow> times;
    std::vector<TickRow> ticks;
    bool read_hold = false;  // counts in sync_holds_
    // No rows: the trimming pass of the machine row row.ID starts here,
    // after the batches before it.
    bool trim = false;
  };

  // Hooks.
  void Init(machine::Api& machine);
  void SchemaChanged(machine::Api& machine);
  void Record(const machine::Transition& tx);
  void MakeTransitionColumns(const machine::Transition& tx, machine::Api& mach, TimeRow& row);

  // Writing.
  void WriteDb(bool read_hold);  // call with mx_ held
  void Enqueue(Batch job);
  void RunWriter();
  void FinishBatch(const Batch& batch);
  // Writes batches cut one after another in one transaction, or, when it
  // fails (a busy database included, once its retries are spent), each in
  // one of its own with its own retries, so that only a failing batch is
  // lost. Errors go to SetErr and onErr.
  void WriteBatches(std::span<const Batch> batches);
  base::Error WriteBatch(const Batch& batch);
  base::Error WriteBatchOnce(std::span<const Batch> batches);
  void CheckGc();                     // call with mx_ held
  void QueueGc(uint32_t machine_id);  // call with gc_mu_ held
  void EndGc(uint32_t machine_id);    // a pass asked for is over
  // A pass with busy retries; the error wrapped as the history reports it.
  base::Error TrimPass(const base::Context& ctx, uint32_t machine_id);
  base::Error GcOnce(const base::Context& ctx, uint32_t machine_id);
  base::Error WaitSave(const base::Context& ctx);
  void SetErr(base::Error err);
  base::Error TakeErr();
  void Log(std::string_view text) const;
  // Dispose, from the machine's disposal: the pending rows first.
  void DisposeWithMachine();

  const std::shared_ptr<base::SqlDb> db_;
  const sql::Config cfg_;
  const OnErr on_err_;
  const std::vector<int> tracked_idxs_;  // machine index of each tracked state
  std::optional<Selection> selection_;   // set once before the tracer is bound
  std::shared_ptr<SqlTracer> tracer_;
  base::Error init_err_;  // set by Init before the history is handed out

  std::atomic<int32_t> save_pending_{0};
  std::atomic<bool> gc_in_progress_{false};  // written under gc_mu_; GcInProgress reads it
  std::atomic<int32_t> metric_sqlite_busy_{0};
  std::atomic<int32_t> metric_dropped_{0};
  std::atomic<bool> disposed_{false};
  std::atomic<uint64_t> next_id_{0};
  base::WaitGroup save_wg_;     // batches cut and not yet finished
  base::WaitGroup sync_holds_;  // batches the tracer cut, until written
  base::WaitGroup gc_wg_;       // trimming passes, from their request to their end

  std::mutex gc_mu_;
  bool gc_again_ = false;  // guarded by gc_mu_: a cut asked for a pass during one

  mutable std::mutex mx_;
  std::optional<MachineRow> mach_rec_;  // guarded by mx_; its States left empty
  std::vector<TimeRow> queue_times_;    // guarded by mx_
  std::vector<TickRow> queue_ticks_;    // guarded by mx_
  std::map<std::string, uint64_t, std::less<>>
      cache_db_idxs_;  // guarded by mx_: state name to states.id
  // The newest row made since the history was built: its tracked ticks
  // and its sum (none before the first).
  struct LastRecord {
    machine::Time tracked;
    uint64_t sum = 0;
  };
  std::optional<LastRecord> last_rec_;  // guarded by mx_

  std::mutex writer_mu_;
  std::deque<Batch> batches_;    // guarded by writer_mu_; in cut order, trims among them
  bool writer_running_ = false;  // guarded by writer_mu_

  std::mutex err_mx_;
  base::Error last_err_;  // guarded by err_mx_
};

// Migrates (unless SkipMigrate), builds the history, loads or creates its
// machine's row and binds the tracer. With no tracked state, Called or
// Changed configured, every state of the machine is tracked.
base::Result<std::shared_ptr<Memory>> NewMemory(base::Context ctx, std::shared_ptr<base::SqlDb> db,
                                                const std::shared_ptr<machine::Api>& mach,
                                                Config cfg, OnErr on_err);

}  // namespace morvex::history::sql
