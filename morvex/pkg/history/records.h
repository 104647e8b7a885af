#pragma once
// The records of a transition history: what a history records
// (`BaseConfig`), the observed machine (`MachineRecord`), the clock side of
// one recorded transition (`TimeRecord`), what that transition was
// (`TransitionRecord`), both together (`MemoryRecord`), a condition over
// records (`Query`), and the backend kinds (`Backend`, `Backends`).
//
//   BaseConfig cfg{.TrackedStates = {"Ready", "Busy"}, .MaxRecords = 100};
//   Query q{.Activated = {"Ready"}};
//   q.Start.HTime = since;
//   q.End.HTime = std::chrono::system_clock::now();
//
// Per-state vectors of a record (MTimeTracked, MTimeTrackedDiff) are ordered
// by tracked index: the state's position in the normalised TrackedStates.
// Wall-clock times are UTC; the default time point means "not given".
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::history {

using WallTime = std::chrono::system_clock::time_point;

inline const base::Error& ErrIncompatibleType = base::Error::Sentinel("incompatible type");
inline const base::Error& ErrIncorrectCondition = base::Error::Sentinel("incorrect condition");

// Records held per machine when MaxRecords is below 1.
inline constexpr int kDefaultMaxRecords = 1000;

struct BaseConfig {
  // The SQL history prints its progress to the standard log.
  bool Log = false;
  // Selection by the states a mutation was called with.
  machine::S Called;
  bool CalledExclude = false;
  // Selection by the states whose tick changed in the transition.
  machine::S Changed;
  bool ChangedExclude = false;
  // Also record transitions that were not accepted.
  bool TrackRejected = false;
  // The tracked states; each backend normalises the list at construction.
  machine::S TrackedStates;
  // Keep a TransitionRecord beside every TimeRecord.
  bool StoreTransitions = false;
  // Keep the machine's schema and state names in its MachineRecord.
  bool StoreSchema = false;
  // The most records held per machine; below 1 means kDefaultMaxRecords.
  int MaxRecords = 0;

  bool operator==(const BaseConfig&) const = default;
};

// A backend kind, by its value.
struct Backend {
  std::string Value;
  bool operator==(const Backend&) const = default;
};

// The four backend kinds, in order; "memory" and "sqlite" exist here.
struct Backends {
  static const Backend& Memory();
  static const Backend& Sqlite();
  static const Backend& Bbolt();
  static const Backend& Badger();
  static const std::vector<Backend>& Members();
  // The member with this value, or none.
  static std::optional<Backend> Parse(std::string_view value);
};

// The observed machine. MessagePack keys in the comments.
struct MachineRecord {
  std::string MachId;      // "mi"
  machine::S StateNames;   // "sn", only with StoreSchema
  machine::Schema Schema;  // "s", only with StoreSchema
  WallTime FirstTracking;  // "ft"
  WallTime LastTracking;   // "lt"
  WallTime LastSync;       // "ls"
  machine::Time MTime;     // "mt"
  uint64_t MTimeSum = 0;   // "mts"
  uint32_t MachTick = 0;   // "mt2"
  uint64_t NextId = 0;     // "ni": 1 for a machine never recorded

  bool operator==(const MachineRecord&) const = default;
};

// The clock side of one recorded transition. Differences are the value
// after the transition less the value before it.
struct TimeRecord {
  machine::MutationType MutType;     // "mt"
  uint64_t MTimeSum = 0;             // "mts": machine time after
  uint64_t MTimeTrackedSum = 0;      // "mtts": tracked ticks after
  uint64_t MTimeDiffSum = 0;         // "mtds"
  uint64_t MTimeTrackedDiffSum = 0;  // "mttds"
  uint64_t MTimeRecordDiffSum = 0;   // "mtrds": since the previous record
  WallTime HTime;                    // "ht": when it was taken, UTC
  machine::Time MTimeTracked;        // "mtt": tracked ticks after
  machine::Time MTimeTrackedDiff;    // "mttd": per tracked state, 0 unless it grew
  uint32_t MachTick = 0;             // "mt2"

  bool operator==(const TimeRecord&) const = default;
};

// What the recorded transition was; only with StoreTransitions.
struct TransitionRecord {
  std::string TransitionId;                      // "ti"
  uint64_t TimeRecordId = 0;                     // "tri": never filled, stays 0
  std::string SourceTx;                          // "st"
  std::string SourceMach;                        // "sm"
  bool IsAuto = false;                           // "ia"
  bool IsAccepted = false;                       // "ia2"
  bool IsCheck = false;                          // "ic"
  bool IsBroken = false;                         // "ib"
  uint16_t QueueLen = 0;                         // "ql"
  uint64_t QueuedAt = 0;                         // "qa"
  uint64_t ExecutedAt = 0;                       // "ea"
  std::vector<int> Called;                       // "c": see the backends
  std::map<std::string, std::string> Arguments;  // "a"

  bool operator==(const TransitionRecord&) const = default;
};

// One recorded transition. Records are not changed once made, so the
// in-memory history hands out the ones it holds.
struct MemoryRecord {
  TimeRecord Time;
  std::shared_ptr<const TransitionRecord> Transition;  // none without StoreTransitions
};

using Records = std::vector<std::shared_ptr<const MemoryRecord>>;

// Lower bounds (Query::Start) or upper bounds (Query::End); every bound is
// inclusive and a zero bound is not given.
struct ConditionTime {
  machine::S MTimeStates;
  machine::Time MTime;  // one tick per entry of MTimeStates
  WallTime HTime;
  uint64_t MTimeSum = 0;
  uint64_t MTimeTrackedSum = 0;
  uint64_t MTimeDiff = 0;
  uint64_t MTimeTrackedDiff = 0;
  uint64_t MTimeRecordDiff = 0;
  uint32_t MachTick = 0;
};

struct Query {
  machine::S Active;       // every state active in the record
  machine::S Activated;    // every state became active in the transition
  machine::S Inactive;     // no state active in the record
  machine::S Deactivated;  // every state became inactive in the transition
  ConditionTime Start;
  ConditionTime End;
};

}  // namespace morvex::history
