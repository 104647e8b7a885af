// The SQL history's construction and tracer: rows made per transition.
#include "morvex/pkg/history/sql/memory.h"

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/history/sql/columns.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::history::sql {

namespace memory_detail {

WallTime Now() { return std::chrono::system_clock::now(); }

// The row as inserted: a new one gets its id; for an existing one only the
// tracking columns and the schema change.
base::Result<uint32_t> UpsertMachine(const base::Context& ctx, base::SqlExecutor& db,
                                     const MachineRow& row) {
  // ID 0 is bound as an empty value, not as the number 0; otherwise every new machine would claim
  // id 0 and the second would update the first one's row. RETURNING yields the id after an insert
  // and an update alike.
  base::SqlRow got = TRY(db.QueryRow(
      ctx,
      "INSERT INTO machines (id, mach_id, state_names, schema, first_tracking, last_tracking, "
      "last_sync, mach_tick, m_time, m_time_sum, next_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (id) DO UPDATE SET last_sync = excluded.last_sync, last_tracking = "
      "excluded.last_tracking, mach_tick = excluded.mach_tick, m_time = excluded.m_time, "
      "m_time_sum = excluded.m_time_sum, schema = excluded.schema RETURNING id",
      {row.ID == 0 ? base::SqlValue() : base::SqlValue(int64_t{row.ID}), row.MachId, row.StateNames,
       row.Schema, FormatDbTime(row.FirstTracking), FormatDbTime(row.LastTracking),
       FormatDbTime(row.LastSync), int64_t{row.MachTick}, TicksJson(row.MTime), Bits(row.MTimeSum),
       Bits(row.NextId)}));
  return static_cast<uint32_t>(got[0].Int());
}

}  // namespace memory_detail

// The base is built first and copies its part of cfg, so moving cfg into cfg_ afterwards is in
// order. selection_ and tracer_ stay unset here and are filled by NewMemory, as the tracer needs a
// shared pointer to the finished object.
Memory::Memory(Passkey, base::Context ctx, std::weak_ptr<machine::Api> mach,
               std::shared_ptr<base::SqlDb> db, sql::Config cfg, OnErr on_err,
               std::vector<int> tracked_idxs)
    : BaseMemory(std::move(ctx), std::move(mach), static_cast<const BaseConfig&>(cfg)),
      db_(std::move(db)),
      cfg_(std::move(cfg)),
      on_err_(std::move(on_err)),
      tracked_idxs_(std::move(tracked_idxs)) {}

// Settles the config, builds the Memory, has the tracer set up the machine's row, and binds the
// tracer to the machine last. An error up to the setup of the row is returned; a failed bind is
// only reported through on_err, and the Memory is still returned.
base::Result<std::shared_ptr<Memory>> NewMemory(base::Context ctx, std::shared_ptr<base::SqlDb> db,
                                                const std::shared_ptr<machine::Api>& mach,
                                                Config cfg, OnErr on_err) {
  if (!cfg.SkipMigrate) TRY(Migrate(ctx, *db));
  if (cfg.MaxRecords < 1) cfg.MaxRecords = kDefaultMaxRecords;
  if (cfg.QueueBatch < 1) cfg.QueueBatch = kDefaultQueueBatch;
  if (cfg.SavePool < 1) cfg.SavePool = kDefaultSavePool;
  // Taken from the config as the caller gave it, before TrackedStates is overwritten below. With
  // no candidates at all, every state of the machine is tracked.
  machine::S candidates = TrackedCandidates(cfg);
  if (candidates.empty()) candidates = mach->StateNames();
  cfg.TrackedStates = mach->ParseStates(candidates);
  if (cfg.TrackedStates.empty()) {
    return base::Errorf("%w: no states to track", machine::ErrStateMissing);
  }
  // Entry k belongs to cfg.TrackedStates[k]. Init and Record walk both lists by the same k, so
  // neither may be reordered or filtered alone.
  std::vector<int> tracked_idxs = mach->Index(cfg.TrackedStates);
  // Must come before cfg is moved into the Memory.
  Selection selection(cfg, *mach);
  auto mem = std::make_shared<Memory>(Memory::Passkey{}, std::move(ctx), mach, std::move(db),
                                      std::move(cfg), std::move(on_err), std::move(tracked_idxs));
  mem->selection_.emplace(std::move(selection));
  mem->tracer_ = std::make_shared<SqlTracer>(mem, kTracerPrefix);
  mem->tracer_->MachineInit(*mach);
  // Init returns nothing, so its failure reaches the caller through init_err_.
  if (mem->init_err_) return mem->init_err_;

  // The dispose handler holds only a weak pointer, so that the machine's handler doesn't keep the
  // history alive.
  std::weak_ptr<Memory> weak = mem;
  helpers::DisposeBind(*mach, [weak](const std::string&, const base::Context&) {
    if (std::shared_ptr<Memory> held = weak.lock()) held->DisposeWithMachine();
  });
  // Bound only now because Record dereferences selection_ and needs the row that Init leaves in
  // mach_rec_.
  base::Result<std::string> bound = mach->TracerBind(mem->tracer_);
  if (!bound.ok()) mem->on_err_(bound.error());
  return mem;
}

// Loads or creates the machine's row, refreshes it from the live machine and stores it together
// with rows for newly tracked states. mach_rec_ is set as the last step, so after a failure on
// first setup it stays empty and Record drops its transitions.
void Memory::Init(machine::Api& machine) {
  // The machine is read before mx_ is taken: a replica holds its own locks
  // while its tracers record (and Record takes mx_), so reading it under
  // mx_ would take the two in both orders.
  const std::string mach_id = machine.Id();
  const machine::Time mach_time = machine.Time();
  const uint32_t mach_tick = machine.MachineTick();
  std::optional<machine::Schema> mach_schema;
  machine::S mach_names;
  if (cfg_.StoreSchema) {
    mach_schema = machine.Schema();
    mach_names = machine.StateNames();
  }
  std::lock_guard lock(mx_);
  WallTime now = memory_detail::Now();
  base::Context ctx = Context();
  // init_err_ gets the error with a prefix for NewMemory's caller, on_err_ the bare one.
  auto fail = [&](const base::Error& err) {
    init_err_ = base::Errorf("init machine: %w", err);
    on_err_(err);
  };
  // The stored row, or a new one.
  MachineRow row;
  base::Result<MachineRow> loaded = GetMachine(ctx, *db_, mach_id, true);
  if (loaded.ok()) {
    row = std::move(*loaded);
  } else if (base::Is(loaded.error(), ErrRecordNotFound)) {
    // Only a new row starts at these values. A stored one keeps its FirstTracking and NextId, so a
    // machine stored with NextId 41 goes on with record 41.
    row.FirstTracking = now;
    row.NextId = 1;
  } else {
    return fail(loaded.error());
  }
  row.MachId = mach_id;
  row.LastTracking = now;
  row.LastSync = now;
  row.MTime = mach_time;
  row.MTimeSum = row.MTime.Sum();
  row.MachTick = mach_tick;
  next_id_.store(row.NextId);
  if (cfg_.StoreSchema) {
    base::Result<std::string> schema = SchemaJson(*mach_schema);
    if (!schema.ok()) {
      init_err_ = schema.error();
      on_err_(schema.error());
      return;
    }
    row.Schema = std::move(*schema);
    row.StateNames = NamesJson(mach_names);
  }
  // The tracked states without a row get one.
  for (const StateRow& state : row.States) cache_db_idxs_[state.Name] = state.ID;
  std::vector<StateRow> added;
  for (size_t k = 0; k < cfg_.TrackedStates.size(); ++k) {
    // With A, B and C tracked and rows stored for A and C, only B is added, under the machine
    // index tracked_idxs_[1]. Its two zero ids are filled in inside the transaction.
    const std::string& name = cfg_.TrackedStates[k];
    if (!cache_db_idxs_.count(name)) added.push_back({0, 0, tracked_idxs_[k], name});
  }

  // The row and its new states in one transaction.
  base::Result<void> saved = [&]() -> base::Result<void> {
    base::SqlTx tx = TRY(db_->BeginImmediate(ctx));
    // The machine goes first: a new one has ID 0 until this returns, and the state rows need the
    // real id.
    row.ID = TRY(memory_detail::UpsertMachine(ctx, tx, row));
    for (StateRow& state : added) {
      base::SqlRow id = TRY(tx.QueryRow(
          ctx, "INSERT INTO states (machine_id, `index`, name) VALUES (?, ?, ?) RETURNING id",
          {int64_t{row.ID}, state.Index, state.Name}));
      state.MachineID = row.ID;
      state.ID = Unbits(id[0].Int());
    }
    TRY(tx.Commit());
    return base::Ok();
  }();
  if (!saved.ok()) return fail(saved.error());
  // Cached only after the commit, so the cache never names a state row that was not stored.
  for (const StateRow& state : added) cache_db_idxs_[state.Name] = state.ID;
  // The states live on in cache_db_idxs_; the kept row, copied into every
  // batch, goes without them.
  row.States.clear();
  mach_rec_ = std::move(row);
}

void Memory::SchemaChanged(machine::Api& machine) {
  if (!cfg_.StoreSchema) return;
  std::lock_guard lock(mx_);
  if (!mach_rec_) return;
  base::Result<std::string> schema = SchemaJson(machine.Schema());
  // Leaving before either field is assigned keeps the former schema and names together in the kept
  // row.
  if (!schema.ok()) return on_err_(schema.error());
  mach_rec_->Schema = std::move(*schema);
  mach_rec_->StateNames = NamesJson(machine.StateNames());
  base::Result<void> saved = SaveMachine(Context(), *db_, *mach_rec_);
  if (!saved.ok()) on_err_(base::Errorf("failed to save: %w", saved.error()));
}

// Fills only the Tx columns of row. tx.mutation must not be null, which Record ensures through
// Selected.
void Memory::MakeTransitionColumns(const machine::Transition& tx, machine::Api& mach,
                                   TimeRow& row) {
  const machine::Mutation& mutation = *tx.mutation;
  row.TxId = tx.id;
  row.TxCalled = mutation.called;
  row.TxIsAuto = mutation.is_auto;
  row.TxIsCheck = mutation.is_check;
  row.TxIsAccepted = tx.is_accepted.load();
  row.TxIsBroken = tx.is_broken.load();
  row.TxQueueLen = tx.queue_len;
  // Asked of the logger in place: a copy of its mapper would be taken even
  // when there is none.
  std::optional<std::map<std::string, std::string>> arguments;
  if (mach.SemLogger().MapArgs(mutation.args, arguments) && arguments && !arguments->empty()) {
    row.TxArguments = std::move(*arguments);
  }
  if (mutation.source != nullptr) {
    row.TxSourceMach = mutation.source->mach_id;
    row.TxSourceTx = mutation.source->tx_id;
  }
  // A queue tick of 0 leaves both queue columns unset. TxExecutedAt is the machine's queue tick at
  // the time of recording.
  if (mutation.queue_tick != 0) {
    row.TxQueuedAt = mutation.queue_tick;
    row.TxExecutedAt = mach.QueueTick();
  }
}

// Turns one selected transition into a times row and its ticks rows, queues them in memory, and
// updates the kept machine row to match. The database is written only once enough records are
// pending.
void Memory::Record(const machine::Transition& tx) {
  if (disposed_.load()) return;
  if (Context().Err()) {
    // The history's end: dispose of it from another task (a hook may not
    // detach tracers of its machine).
    std::shared_ptr<Memory> self = shared_from_this();
    base::Go("history-dispose", [self] {
      if (base::Error err = self->Dispose()) self->on_err_(err);
    });
    return;
  }
  // Passing this also proves tx.mutation non-null, on which the code below relies.
  if (!selection_->Selected(tx)) return;
  machine::Api* mach = tx.mach_api;
  TransitionTicks ticks = SumTicks(tx.time_before, tx.time_after, tracked_idxs_);
  // Ticks are unsigned, so 3 minus 5 would wrap to a huge number; a clock that went down counts as
  // 0.
  auto minus = [](uint64_t after, uint64_t before) { return after > before ? after - before : 0; };

  // Read before mx_, as in Init.
  uint32_t mach_tick = mach != nullptr ? mach->MachineTick() : 0;
  std::lock_guard lock(mx_);
  if (!mach_rec_) return;
  WallTime now = memory_detail::Now();
  // Read and advanced under mx_, so no two records get the same id.
  uint64_t id = next_id_.load();

  // The times row.
  TimeRow row;
  row.ID = id;
  row.MachineID = mach_rec_->ID;
  row.MutType = tx.mutation->type.value;
  row.MTimeSum = ticks.sum_after;
  row.MTimeTrackedSum = ticks.tracked_sum_after;
  row.MTimeDiffSum = minus(ticks.sum_after, ticks.sum_before);
  row.MTimeTrackedDiffSum = minus(ticks.tracked_sum_after, ticks.tracked_sum_before);
  // Measured from the last record, not from this transition's start, so it includes what skipped
  // transitions added. With a last recorded sum of 10 and a transition from 12 to 15, MTimeDiffSum
  // is 3 and this is 5.
  row.MTimeRecordDiffSum = last_rec_ ? minus(ticks.sum_after, last_rec_->sum) : 0;
  row.HTime = now;
  row.MTimeTrackedDiff.resize(ticks.tracked_after.size());
  for (size_t k = 0; k < ticks.tracked_after.size(); ++k) {
    row.MTimeTrackedDiff[k] = minus(ticks.tracked_after[k], ticks.tracked_before[k]);
  }
  row.MTimeTracked = ticks.tracked_after;
  row.MachTick = mach_tick;
  if (cfg_.StoreTransitions && mach != nullptr) MakeTransitionColumns(tx, *mach, row);

  // Ticks rows: the changed tracked states; for the first record, the
  // active ones.
  for (size_t k = 0; k < row.MTimeTracked.size(); ++k) {
    uint64_t tick = row.MTimeTracked[k];
    // last_rec_->tracked holds tracked states only, so it is read by position k and not by machine
    // index. From [1,2,4] to [2,2,5], positions 0 and 2 get rows.
    if (last_rec_ && last_rec_->tracked.Tick(static_cast<int>(k)) == tick) continue;
    // An odd tick means active: a first record with ticks [1,0,3] yields rows for positions 0 and
    // 2.
    if (!last_rec_ && tick % 2 == 0) continue;
    auto state_id = cache_db_idxs_.find(cfg_.TrackedStates[k]);
    queue_ticks_.push_back({id, mach_rec_->ID,
                            state_id != cache_db_idxs_.end() ? state_id->second : 0, tick,
                            tick % 2 == 1, tick % 2 == 0, tick % 2 == 1});
  }
  // Must copy from row before the next line moves it away.
  last_rec_ = LastRecord{row.MTimeTracked, row.MTimeSum};
  queue_times_.push_back(std::move(row));

  mach_rec_->MTime = tx.time_after;
  mach_rec_->MTimeSum = ticks.sum_after;
  mach_rec_->LastSync = now;
  mach_rec_->MachTick = mach_tick;
  // The kept row and next_id_ advance together, so the row always names the id that the next
  // record will take.
  mach_rec_->NextId = id + 1;
  next_id_.store(id + 1);
  // fetch_add returns the count before this record, hence the + 1. With QueueBatch 3 and nothing
  // pending, the third record sees 2 + 1 and starts the write.
  if (save_pending_.fetch_add(1) + 1 >= cfg_.QueueBatch) {
    sync_holds_.Add(1);
    WriteDb(true);
    CheckGc();
  }
}

// Answers from the kept row, not the database, so it includes records still queued. Gives nullopt
// while no row is kept, or when the stored schema or names don't parse; the latter is also
// reported through on_err_.
std::optional<history::MachineRecord> Memory::MachineRecord() const {
  std::lock_guard lock(mx_);
  if (!mach_rec_) return std::nullopt;
  history::MachineRecord out{.MachId = mach_rec_->MachId,
                             .FirstTracking = mach_rec_->FirstTracking,
                             .LastTracking = mach_rec_->LastTracking,
                             .LastSync = mach_rec_->LastSync,
                             .MTime = mach_rec_->MTime,
                             .MTimeSum = mach_rec_->MTimeSum,
                             .MachTick = mach_rec_->MachTick,
                             .NextId = mach_rec_->NextId};
  if (cfg_.StoreSchema) {
    // A row without schema text decodes as an empty object, and one without names as an empty
    // list.
    base::Result<machine::Schema> schema = ParseSchemaJson(mach_rec_->Schema.value_or("{}"));
    base::Result<machine::S> names = ParseNamesJson(mach_rec_->StateNames.value_or("[]"));
    if (!schema.ok() || !names.ok()) {
      on_err_(!schema.ok() ? schema.error() : names.error());
      return std::nullopt;
    }
    out.Schema = std::move(*schema);
    out.StateNames = std::move(*names);
  }
  return out;
}

}  // namespace morvex::history::sql
