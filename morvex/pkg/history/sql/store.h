#pragma once
// The SQL history's database: the file (WAL journal, mode 0600), its four
// tables and the rows they hold, and the statements that read and write
// whole rows.
//
//   std::shared_ptr<base::SqlDb> db = TRY(NewDb(dir + "/machine", false));  // machine.sqlite
//   TRY(Migrate(ctx, *db));
//   MachineRow row = TRY(GetMachine(ctx, *db, "agent", true));
//
// Tables: machines (one row per observed machine id), times (one per
// recorded transition, keyed by id and machine_id), states (one per tracked
// state of a machine) and ticks (one per tracked state whose tick a recorded
// transition changed). Unsigned 64-bit values are stored as the signed
// integer of the same bits; times in the form of FormatDbTime.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "base/sqlite/migrator.h"
#include "base/sqlite/sqlite.h"
#include "morvex/pkg/history/records.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::history::sql {

// A machine row that does not exist.
inline const base::Error& ErrRecordNotFound = base::Error::Sentinel("record not found");

// The file when NewDb is given no name.
inline constexpr std::string_view kDefaultDbName = "smhist";
// SQLite's own wait for another connection's lock, per statement; the
// writer's retries (RetryBusy) wait on top of it.
inline constexpr std::chrono::milliseconds kDbBusyTimeout{100};
// Statements slower than this are marked in the debug log.
inline constexpr std::chrono::seconds kSlowStatement{1};
// Rows of one INSERT statement.
inline constexpr size_t kInsertRows = 100;

struct StateRow {
  uint64_t ID = 0;
  uint32_t MachineID = 0;
  int Index = 0;  // in the machine's state list
  std::string Name;
};

struct MachineRow {
  uint32_t ID = 0;  // 0 until inserted
  std::string MachId;
  std::optional<std::string> StateNames;  // JSON, only with StoreSchema
  std::optional<std::string> Schema;      // JSON, only with StoreSchema
  WallTime FirstTracking;
  WallTime LastTracking;
  WallTime LastSync;
  uint32_t MachTick = 0;
  machine::Time MTime;  // kept decoded; JSON in the column
  uint64_t MTimeSum = 0;
  uint64_t NextId = 0;
  std::vector<StateRow> States;  // loaded on request
};

struct TimeRow {
  uint64_t ID = 0;
  uint32_t MachineID = 0;
  int64_t MutType = 0;
  uint64_t MTimeSum = 0;
  uint64_t MTimeTrackedSum = 0;
  uint64_t MTimeDiffSum = 0;
  uint64_t MTimeTrackedDiffSum = 0;
  uint64_t MTimeRecordDiffSum = 0;
  WallTime HTime;
  machine::Time MTimeTracked;      // JSON in the column
  machine::Time MTimeTrackedDiff;  // JSON in the column
  uint32_t MachTick = 0;
  std::string TxId;  // empty without StoreTransitions
  std::optional<std::string> TxSourceTx;
  std::optional<std::string> TxSourceMach;
  bool TxIsAuto = false;
  bool TxIsAccepted = false;
  bool TxIsCheck = false;
  bool TxIsBroken = false;
  uint16_t TxQueueLen = 0;
  std::optional<uint64_t> TxQueuedAt;
  std::optional<uint64_t> TxExecutedAt;
  std::optional<std::vector<int>> TxCalled;  // machine state indexes; null without transitions
  std::optional<std::map<std::string, std::string>> TxArguments;  // null when none
};

struct TickRow {
  uint64_t TimeID = 0;
  uint32_t MachineID = 0;
  uint64_t StateID = 0;
  uint64_t Tick = 0;
  bool Activated = false;
  bool Deactivated = false;
  bool Active = false;
};

// The four tables in migration order, with their indexes ("mach_id",
// "mach_time", "tx_id", "machine_state", "activated") and references.
std::span<const base::SqlTable> Tables();

// Opens or creates `name` + ".sqlite" ("smhist.sqlite" for an empty name),
// 0600, WAL. With `debug` every statement is printed to the standard
// output, slow ones marked; without it nothing is.
base::Result<std::shared_ptr<base::SqlDb>> NewDb(std::string_view name, bool debug);

// Creates what the four tables lack.
base::Result<void> Migrate(const base::Context& ctx, base::SqlDb& db);

// The machine row of `mach_id` with the lowest id, with its states when
// asked; ErrRecordNotFound when there is none.
base::Result<MachineRow> GetMachine(const base::Context& ctx, base::SqlExecutor& db,
                                    std::string_view mach_id, bool with_states);

// Every column of the row by its id, but next_id only ever grows: a row
// saved from an older copy never sets it back.
base::Result<void> SaveMachine(const base::Context& ctx, base::SqlExecutor& db,
                               const MachineRow& row);

// Multi-row inserts, kInsertRows per statement; of several runs of rows
// (a run a batch), their rows in order as if they were one run.
base::Result<void> InsertTimes(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const TimeRow> rows);
base::Result<void> InsertTimes(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const std::span<const TimeRow>> runs);
base::Result<void> InsertTicks(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const TickRow> rows);
base::Result<void> InsertTicks(const base::Context& ctx, base::SqlExecutor& db,
                               std::span<const std::span<const TickRow>> runs);

// The columns of times, in the order TimeFromColumns reads them, prefixed
// with "times.".
std::string_view TimeColumns();
base::Result<TimeRow> TimeFromColumns(const base::SqlRow& row);

// The stored form of an unsigned 64-bit value, and back.
inline int64_t Bits(uint64_t value) { return static_cast<int64_t>(value); }
inline uint64_t Unbits(int64_t value) { return static_cast<uint64_t>(value); }

}  // namespace morvex::history::sql
