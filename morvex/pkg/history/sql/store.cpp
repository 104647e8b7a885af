/*
 * Maps the history's rows to SQLite tables and back: it lays out the tables, opens and migrates
 * the database, and holds the statements that save and load machines, times and ticks. A database
 * comes from NewDb and needs its tables, from Migrate, before the row functions can work. Those
 * run on an executor the caller passes, so the caller decides what shares a transaction. Foreign
 * keys set the order of writes: the machine first, then its times and states, then the ticks.
 * Columns and values are tied by position alone, so the column lists, the append functions and the
 * readers must change together.
 */
#include "morvex/pkg/history/sql/store.h"

#include <cstdio>

#include "base/format/format.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/history/sql/columns.h"

namespace morvex::history::sql {

namespace store_detail {

using base::SqlColumn;
using base::SqlValue;

// Built once, on first use, and never freed, so the span that Tables hands out stays valid until
// the process ends, even while other statics are destroyed. Each table stands after those its
// foreign keys name. Times are keyed by id and machine_id together, so two machines can both have
// a row 1; a join from ticks therefore has to compare both columns.
const std::vector<base::SqlTable>& TableList() {
  static const std::vector<base::SqlTable>* tables = new std::vector<base::SqlTable>{
      {"machines",
       {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
        {"mach_id", "text"},
        {"state_names", "JSON"},
        {"schema", "JSON"},
        {"first_tracking", "datetime"},
        {"last_tracking", "datetime"},
        {"last_sync", "datetime"},
        {"mach_tick", "integer"},
        {"m_time", "JSON"},
        {"m_time_sum", "integer"},
        {"next_id", "integer"}},
       {{"mach_id", {"mach_id"}}}},
      {"times",
       {{"id", "integer", SqlColumn::kNotNull},
        {"machine_id", "integer", SqlColumn::kNotNull},
        {"mut_type", "integer"},
        {"m_time_sum", "integer"},
        {"m_time_tracked_sum", "integer"},
        {"m_time_diff_sum", "integer"},
        {"m_time_tracked_diff_sum", "integer"},
        {"m_time_record_diff_sum", "integer"},
        {"h_time", "datetime"},
        {"m_time_tracked", "JSON"},
        {"m_time_tracked_diff", "JSON"},
        {"mach_tick", "integer"},
        {"tx_id", "text"},
        {"tx_source_tx", "text"},
        {"tx_source_mach", "text"},
        {"tx_is_auto", "numeric"},
        {"tx_is_accepted", "numeric"},
        {"tx_is_check", "numeric"},
        {"tx_is_broken", "numeric"},
        {"tx_queue_len", "integer"},
        {"tx_queued_at", "integer"},
        {"tx_executed_at", "integer"},
        {"tx_called", "JSON"},
        {"tx_arguments", "JSON"}},
       {{"mach_time", {"machine_id", "id"}}, {"tx_id", {"tx_id"}}},
       {"id", "machine_id"},
       {{"fk_machines_times", {"machine_id"}, "machines", {"id"}}},
       true},
      {"states",
       {{"id", "integer", SqlColumn::kPrimaryKeyAutoIncrement},
        {"machine_id", "integer"},
        {"index", "integer"},
        {"name", "text"}},
       {{"machine_state", {"machine_id", "index"}}},
       {},
       {{"fk_machines_states", {"machine_id"}, "machines", {"id"}}}},
      {"ticks",
       {{"time_id", "integer", SqlColumn::kNotNull},
        {"machine_id", "integer", SqlColumn::kNotNull},
        {"state_id", "integer", SqlColumn::kNotNull},
        {"tick", "integer"},
        {"activated", "numeric"},
        {"deactivated", "numeric"},
        {"active", "numeric"}},
       {{"activated", {"time_id", "machine_id", "state_id", "activated"}}},
       {"time_id", "machine_id", "state_id"},
       {{"fk_times_ticks", {"time_id", "machine_id"}, "times", {"id", "machine_id"}},
        {"fk_ticks_state", {"state_id"}, "states", {"id"}}},
       true},
  };
  return *tables;
}

// TimeFromColumns reads these by position, so the order here is its contract. The names carry the
// table because Match may join ticks, which has a machine_id of its own.
constexpr std::string_view kTimeColumns =
    "times.id, times.machine_id, times.mut_type, times.m_time_sum, times.m_time_tracked_sum, "
    "times.m_time_diff_sum, times.m_time_tracked_diff_sum, times.m_time_record_diff_sum, "
    "times.h_time, times.m_time_tracked, times.m_time_tracked_diff, times.mach_tick, times.tx_id, "
    "times.tx_source_tx, times.tx_source_mach, times.tx_is_auto, times.tx_is_accepted, "
    "times.tx_is_check, times.tx_is_broken, times.tx_queue_len, times.tx_queued_at, "
    "times.tx_executed_at, times.tx_called, times.tx_arguments";
// Serves two ends: the number of placeholders per inserted row and the least number of columns
// TimeFromColumns accepts. A new column changes this, both texts around it, AppendTime and
// TimeFromColumns.
constexpr int kTimeColumnCount = 24;

// Ends right before the row groups, which InsertRows appends. InsertRows takes this text by
// reference as a template argument, so it has to stay an object at namespace scope; a local one
// would not compile.
constexpr std::string_view kInsertTime =
    "INSERT INTO times (id, machine_id, mut_type, m_time_sum, m_time_tracked_sum, "
    "m_time_diff_sum, m_time_tracked_diff_sum, m_time_record_diff_sum, h_time, m_time_tracked, "
    "m_time_tracked_diff, mach_tick, tx_id, tx_source_tx, tx_source_mach, tx_is_auto, "
    "tx_is_accepted, tx_is_check, tx_is_broken, tx_queue_len, tx_queued_at, tx_executed_at, "
    "tx_called, tx_arguments) VALUES ";
constexpr std::string_view kInsertTick =
    "INSERT INTO ticks (time_id, machine_id, state_id, tick, activated, deactivated, active) "
    "VALUES ";
constexpr int kTickColumnCount = 7;

// An unset value becomes NULL, which keeps it apart from a stored 0 when the row is read back.
SqlValue OptionalBits(const std::optional<uint64_t>& value) {
  return value ? SqlValue(Bits(*value)) : SqlValue();
}

// "(?,?,...)" repeated `rows` times, comma separated.
std::string Placeholders(size_t rows, int columns) {
  // Two rows of three columns give "(?,?,?),(?,?,?)": each group has 7 characters, so 2 * (7 + 1)
  // = 16 are reserved for the 15 used.
  std::string one = "(";
  for (int i = 0; i < columns; ++i) one += i == 0 ? "?" : ",?";
  one += ")";
  std::string out;
  out.reserve(rows * (one.size() + 1));
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    out += one;
  }
  return out;
}

// Emplaced one by one: a braced list would copy every value, texts and all.
void AppendTime(std::vector<SqlValue>& args, const TimeRow& r) {
  // Must add exactly kTimeColumnCount values in the order of kInsertTime. Two swapped lines of the
  // same type would raise no error and store each value in the other's column.
  args.emplace_back(Bits(r.ID));
  args.emplace_back(int64_t{r.MachineID});
  args.emplace_back(r.MutType);
  args.emplace_back(Bits(r.MTimeSum));
  args.emplace_back(Bits(r.MTimeTrackedSum));
  args.emplace_back(Bits(r.MTimeDiffSum));
  args.emplace_back(Bits(r.MTimeTrackedDiffSum));
  args.emplace_back(Bits(r.MTimeRecordDiffSum));
  args.emplace_back(FormatDbTime(r.HTime));
  args.emplace_back(TicksJson(r.MTimeTracked));
  args.emplace_back(TicksJson(r.MTimeTrackedDiff));
  args.emplace_back(int64_t{r.MachTick});
  args.emplace_back(r.TxId);
  args.emplace_back(r.TxSourceTx);
  args.emplace_back(r.TxSourceMach);
  args.emplace_back(r.TxIsAuto);
  args.emplace_back(r.TxIsAccepted);
  args.emplace_back(r.TxIsCheck);
  args.emplace_back(r.TxIsBroken);
  args.emplace_back(int64_t{r.TxQueueLen});
  args.emplace_back(OptionalBits(r.TxQueuedAt));
  args.emplace_back(OptionalBits(r.TxExecutedAt));
  // An unset list is stored as NULL, while a set one is written as JSON even when it is empty.
  args.emplace_back(r.TxCalled ? SqlValue(IndexesJson(*r.TxCalled)) : SqlValue());
  args.emplace_back(r.TxArguments ? SqlValue(ArgumentsJson(*r.TxArguments)) : SqlValue());
}

// Adds kTickColumnCount values in the order of kInsertTick; the same rule as for AppendTime.
void AppendTick(std::vector<SqlValue>& args, const TickRow& r) {
  args.emplace_back(Bits(r.TimeID));
  args.emplace_back(int64_t{r.MachineID});
  args.emplace_back(Bits(r.StateID));
  args.emplace_back(Bits(r.Tick));
  args.emplace_back(r.Activated);
  args.emplace_back(r.Deactivated);
  args.emplace_back(r.Active);
}

// One instance a table: `kHead` starts its insert, `kAppend` adds one row's
// `kColumns` values. The runs' rows go in in order, kInsertRows a
// statement across the runs' ends.
template <typename Row, const std::string_view& kHead, int kColumns,
          void (*kAppend)(std::vector<SqlValue>&, const Row&)>
base::Result<void> InsertRows(const base::Context& ctx, base::SqlExecutor& db,
                              std::span<const std::span<const Row>> runs) {
  // With no rows the total is 0 and no statement runs, which matters because an INSERT with
  // nothing after VALUES is a syntax error.
  size_t total = 0;
  for (std::span<const Row> run : runs) total += run.size();
  size_t run = 0;  // the next row is runs[run][at]
  size_t at = 0;
  std::vector<SqlValue> args;
  // A total of kInsertRows + 5 makes two statements, a full one and one of 5 rows. The argument
  // list is cleared between them but keeps its memory.
  for (size_t done = 0; done < total;) {
    size_t count = std::min(kInsertRows, total - done);
    args.clear();
    args.reserve(count * static_cast<size_t>(kColumns));
    for (size_t i = 0; i < count; ++i, ++at) {
      // A loop and not a single step, so that empty runs are skipped: with runs of 2, 0 and 3
      // rows, the third row moves the cursor from run 0 past run 1 to run 2. It cannot pass the
      // last run, since count never exceeds the rows left.
      while (at == runs[run].size()) {
        ++run;
        at = 0;
      }
      kAppend(args, runs[run][at]);
    }
    // The text depends only on the table (this instance) and the count, so
    // each is built once a thread; the connection keeps its statement
    // prepared.
    thread_local std::vector<std::string> texts(kInsertRows + 1);
    // Indexed by the row count itself, from 1 to kInsertRows, hence the one extra slot; slot 0 is
    // never used. As each thread has its own list, no lock is needed.
    std::string& text = texts[count];
    if (text.empty()) text = std::string(kHead) + Placeholders(count, kColumns);
    // Returns at the first failing statement, when the rows of earlier ones are already inserted.
    // A caller that wants all or nothing has to run this in a transaction and roll it back.
    TRY(db.Exec(ctx, text, args));
    done += count;
  }
  return base::Ok();
}

// Only NULL gives an unset value; an empty text comes back as a set, empty string.
std::optional<std::string> OptionalText(const SqlValue& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.Text());
}

// NULL reads as the default WallTime, the same value that FindLatest takes as "no time given".
// Text that does not parse is an error.
base::Result<WallTime> TimeColumn(const SqlValue& value) {
  if (value.IsNull()) return WallTime{};
  return ParseDbTime(value.Text());
}

// NULL reads as an empty tick list, so only malformed text fails.
base::Result<machine::Time> TicksColumn(const SqlValue& value) {
  if (value.IsNull()) return machine::Time{};
  return ParseTicksJson(value.Text());
}

// Builds the whole line first and writes it with one call, so that statements printed by several
// threads do not mix within a line. 1500000 ns print as 1.500ms. The "1s" in the slow form is
// fixed text, so it has to change along with kSlowStatement.
void PrintStatement(std::string_view sql, std::chrono::nanoseconds took) {
  std::string at = base::FormatRfc3339(std::chrono::system_clock::now());
  double ms = static_cast<double>(took.count()) / 1e6;
  // Yellow for the time, red for slow statements.
  std::string line = took >= kSlowStatement
                         ? base::Sprintf("\r\n%s \x1b[31;1m[%.3fms] [SLOW SQL >= %v]\x1b[0m %s\n",
                                         at, ms, std::string("1s"), sql)
                         : base::Sprintf("\r\n%s \x1b[33m[%.3fms]\x1b[0m %s\n", at, ms, sql);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace store_detail

std::span<const base::SqlTable> Tables() { return store_detail::TableList(); }

// The name is a path without its extension: "logs/machine" opens logs/machine.sqlite, and an empty
// name falls back to kDefaultDbName. Mode 0600 leaves a newly created file to its owner alone. The
// tables are not created here; that is Migrate's part.
base::Result<std::shared_ptr<base::SqlDb>> NewDb(std::string_view name, bool debug) {
  std::string path = std::string(name.empty() ? kDefaultDbName : name) + ".sqlite";
  // Checkpoints run beside the writer: a batch's commit never waits for
  // their disk syncs. A batch's commit writes its pages to the log at once.
  base::SqlDbOptions options{.wal = true,
                             .busy_timeout = kDbBusyTimeout,
                             .create_mode = 0600,
                             .background_checkpoint = true,
                             .gather_wal_writes = true};
  if (debug) options.on_statement = store_detail::PrintStatement;
  base::SqlDb db = TRY(base::SqlDb::Open(path, std::move(options)));
  // Under WAL, NORMAL syncs at checkpoints instead of at every commit: a
  // crash of the process loses no committed batch and the file stays
  // whole; only a power cut may drop the last batches.
  TRY(db.ExecScript(base::Background(), "PRAGMA synchronous=NORMAL"));
  return std::make_shared<base::SqlDb>(std::move(db));
}

base::Result<void> Migrate(const base::Context& ctx, base::SqlDb& db) {
  return base::MigrateSql(ctx, db, Tables());
}

// Finds the row by the machine's text id, not by its number. If several rows carry the same
// mach_id, the one with the lowest id wins, so repeated calls settle on the same row.
base::Result<MachineRow> GetMachine(const base::Context& ctx, base::SqlExecutor& db,
                                    std::string_view mach_id, bool with_states) {
  base::Result<base::SqlRow> found = db.QueryRow(
      ctx,
      "SELECT id, mach_id, state_names, schema, first_tracking, last_tracking, last_sync, "
      "mach_tick, m_time, m_time_sum, next_id FROM machines WHERE mach_id = ? ORDER BY id "
      "LIMIT 1",
      {mach_id});
  // Having no row is turned into an error of its own, so that a caller can tell a machine not yet
  // stored from a failed query. Other errors pass through unchanged.
  if (!found.ok() && base::Is(found.error(), base::ErrNoRows)) return ErrRecordNotFound;
  base::SqlRow r = TRY(std::move(found));
  MachineRow row;
  // The positions follow the SELECT list above; a column added in its middle shifts all the reads
  // after it.
  row.ID = static_cast<uint32_t>(r[0].Int());
  row.MachId = r[1].Text();
  row.StateNames = store_detail::OptionalText(r[2]);
  row.Schema = store_detail::OptionalText(r[3]);
  row.FirstTracking = TRY(store_detail::TimeColumn(r[4]));
  row.LastTracking = TRY(store_detail::TimeColumn(r[5]));
  row.LastSync = TRY(store_detail::TimeColumn(r[6]));
  row.MachTick = static_cast<uint32_t>(r[7].Int());
  row.MTime = TRY(store_detail::TicksColumn(r[8]));
  // SQLite integers are signed 64-bit while these counters are unsigned, so what was written
  // through Bits must be read through Unbits.
  row.MTimeSum = Unbits(r[9].Int());
  row.NextId = Unbits(r[10].Int());
  // The states cost a second query, so they are loaded only on request; otherwise row.States is
  // left empty.
  if (with_states) {
    // `index` is an SQL keyword and has to stay quoted.
    std::vector<base::SqlRow> states = TRY(db.Query(
        ctx, "SELECT id, machine_id, `index`, name FROM states WHERE machine_id = ? ORDER BY id",
        {int64_t{row.ID}}));
    for (const base::SqlRow& s : states) {
      row.States.push_back({Unbits(s[0].Int()), static_cast<uint32_t>(s[1].Int()),
                            static_cast<int>(s[2].Int()), s[3].Text()});
    }
  }
  return row;
}

// Only updates: the row must exist already, and an ID without a row changes nothing and gives no
// error. The two statements are atomic only inside a transaction of the caller.
base::Result<void> SaveMachine(const base::Context& ctx, base::SqlExecutor& db,
                               const MachineRow& row) {
  // Every column but next_id takes the given value. next_id keeps the larger one, so a writer with
  // an older row cannot make ids repeat: stored 40 and given 25 stays 40. COALESCE is needed
  // because MAX with a NULL argument gives NULL, which would lose the given value.
  TRY(db.Exec(ctx,
              "UPDATE machines SET state_names = ?, schema = ?, first_tracking = ?, "
              "last_tracking = ?, last_sync = ?, mach_tick = ?, m_time = ?, m_time_sum = ?, "
              "next_id = MAX(COALESCE(next_id, 0), ?) WHERE id = ?",
              {row.StateNames, row.Schema, FormatDbTime(row.FirstTracking),
               FormatDbTime(row.LastTracking), FormatDbTime(row.LastSync), int64_t{row.MachTick},
               TicksJson(row.MTime), Bits(row.MTimeSum), Bits(row.NextId), int64_t{row.ID}}));
  // An UPDATE that sets mach_id rewrites its index entry even when the
  // value stays, a page more in every batch's commit; the id hardly ever
  // changes, so it is set apart, and only where it differs.
  TRY(db.Exec(ctx, "UPDATE machines SET mach_id = ? WHERE id = ? AND mach_id IS NOT ?",
              {row.MachId, int64_t{row.ID}, row.MachId}));
  return base::Ok();
}

// Passes the rows on as a list with one run. The list points at the parameter itself, which lives
// until the call returns.
base::Result<void> InsertTimes(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const TimeRow> rows) {
  return InsertTimes(ctx, db, std::span<const std::span<const TimeRow>>(&rows, 1));
}

// The rows of several batches share statements here. The primary key refuses an id already stored
// for the machine, and that error fails the statement with all its rows.
base::Result<void> InsertTimes(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const std::span<const TimeRow>> runs) {
  namespace detail = store_detail;
  return detail::InsertRows<TimeRow, detail::kInsertTime, detail::kTimeColumnCount,
                            detail::AppendTime>(ctx, db, runs);
}

base::Result<void> InsertTicks(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const TickRow> rows) {
  return InsertTicks(ctx, db, std::span<const std::span<const TickRow>>(&rows, 1));
}

// The times rows these ticks point to go in first, as the foreign key on time_id and machine_id
// asks. A state may appear only once per time row, since the three ids form the primary key.
base::Result<void> InsertTicks(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const std::span<const TickRow>> runs) {
  namespace detail = store_detail;
  return detail::InsertRows<TickRow, detail::kInsertTick, detail::kTickColumnCount,
                            detail::AppendTick>(ctx, db, runs);
}

std::string_view TimeColumns() { return store_detail::kTimeColumns; }

// Reads the columns in the order of TimeColumns, so it fits only rows selected with that list.
base::Result<TimeRow> TimeFromColumns(const base::SqlRow& c) {
  using store_detail::OptionalText;
  // Guards the fixed indexes below, which go up to 23. Further columns after these are accepted
  // and ignored.
  if (c.size() < static_cast<size_t>(store_detail::kTimeColumnCount)) {
    return base::Errorf("%w: times row of %d columns", ErrColumn, c.size());
  }
  TimeRow r;
  r.ID = Unbits(c[0].Int());
  r.MachineID = static_cast<uint32_t>(c[1].Int());
  r.MutType = c[2].Int();
  r.MTimeSum = Unbits(c[3].Int());
  r.MTimeTrackedSum = Unbits(c[4].Int());
  r.MTimeDiffSum = Unbits(c[5].Int());
  r.MTimeTrackedDiffSum = Unbits(c[6].Int());
  r.MTimeRecordDiffSum = Unbits(c[7].Int());
  r.HTime = TRY(store_detail::TimeColumn(c[8]));
  r.MTimeTracked = TRY(store_detail::TicksColumn(c[9]));
  r.MTimeTrackedDiff = TRY(store_detail::TicksColumn(c[10]));
  r.MachTick = static_cast<uint32_t>(c[11].Int());
  r.TxId = c[12].Text();
  r.TxSourceTx = OptionalText(c[13]);
  r.TxSourceMach = OptionalText(c[14]);
  // The flags are stored as numbers, and any value but 0 reads as true.
  r.TxIsAuto = c[15].Int() != 0;
  r.TxIsAccepted = c[16].Int() != 0;
  r.TxIsCheck = c[17].Int() != 0;
  r.TxIsBroken = c[18].Int() != 0;
  r.TxQueueLen = static_cast<uint16_t>(c[19].Int());
  // NULL leaves the field unset, and ToRecord then leaves out both times of the pair.
  if (!c[20].IsNull()) r.TxQueuedAt = Unbits(c[20].Int());
  if (!c[21].IsNull()) r.TxExecutedAt = Unbits(c[21].Int());
  // Asks for text and not merely for a value that is not NULL: a value of another kind leaves
  // TxCalled unset, while text that does not parse fails the row.
  if (c[22].kind() == base::SqlValue::Kind::kText) r.TxCalled = TRY(ParseIndexesJson(c[22].Text()));
  if (!c[23].IsNull()) r.TxArguments = TRY(ParseArgumentsJson(c[23].Text()));
  return r;
}

}  // namespace morvex::history::sql
