#pragma once
// The value records the engine hands out: the queued change (`Mutation`) and
// its source, the enumerations of change kinds, relations, results, step
// kinds and log levels, one resolution step (`Step`), one log line
// (`LogEntry`), the exported state of a machine (`Serialized`) and a
// callable mutation offered to outside tools (`CallSignature`).
//
//   Mutation m(MutationType::kAdd, {3, 1});
//   m.String();                          // "[add] [3 1]"
//   m.StringFromIndex(S{"A", "B", "C", "D"});  // "[add] B D"
//
// The enumerations are small value types so that they print by name.
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"

namespace morvex::machine {

// The kind of a mutation: add, remove, set or eval.
struct MutationType {
  int64_t value = 0;

  static const MutationType kAdd;     // activate the called states
  static const MutationType kRemove;  // deactivate the called states
  static const MutationType kSet;     // activate the called states, deactivate all others
  static const MutationType kEval;    // run a closure inside the queue

  // "add", "remove", "set", "eval"; empty for any other value.
  std::string String() const;
  // " +", "- ", "= ", "e "; empty for any other value.
  std::string StringShort() const;
  auto operator<=>(const MutationType&) const = default;
};
inline constexpr MutationType MutationType::kAdd{0};
inline constexpr MutationType MutationType::kRemove{1};
inline constexpr MutationType MutationType::kSet{2};
inline constexpr MutationType MutationType::kEval{3};

// A relation of a state definition.
struct Relation {
  int8_t value = 0;

  static const Relation kAfter;
  static const Relation kAdd;
  static const Relation kRequire;
  static const Relation kRemove;

  // "after", "add", "require", "remove"; empty for any other value.
  std::string String() const;
  auto operator<=>(const Relation&) const = default;
};
inline constexpr Relation Relation::kAfter{0};
inline constexpr Relation Relation::kAdd{1};
inline constexpr Relation Relation::kRequire{2};
inline constexpr Relation Relation::kRemove{3};

// What a mutation call returns: executed, canceled, or (2 and above) the
// queue tick at which the queued mutation will run.
struct Result {
  uint64_t value = 0;

  static const Result kExecuted;
  static const Result kCanceled;
  static const Result kQueued;  // the lowest queued value

  // "executed", "canceled", "queued" (for every value from 2).
  std::string String() const;
  auto operator<=>(const Result&) const = default;
};
inline constexpr Result Result::kExecuted{0};
inline constexpr Result Result::kCanceled{1};
inline constexpr Result Result::kQueued{2};

// One bit per kind of transition step.
struct StepType {
  int8_t value = 0;

  static const StepType kRel;                // a relation was applied
  static const StepType kHandler;            // a handler ran
  static const StepType kActivate;           // a state was activated
  static const StepType kDeactivate;         // a state was deactivated
  static const StepType kDeactivatePassive;  // deactivated as a side effect
  static const StepType kCalled;             // named by the mutation
  static const StepType kCancel;             // the transition was canceled here

  // The name of exactly one of the seven kinds; empty for 0 and combinations.
  std::string String() const;
  auto operator<=>(const StepType&) const = default;
};
inline constexpr StepType StepType::kRel{1};
inline constexpr StepType StepType::kHandler{2};
inline constexpr StepType StepType::kActivate{4};
inline constexpr StepType StepType::kDeactivate{8};
inline constexpr StepType StepType::kDeactivatePassive{16};
inline constexpr StepType StepType::kCalled{32};
inline constexpr StepType StepType::kCancel{64};

// How much a machine logs; a line is produced when its level is at most the
// machine's.
struct LogLevel {
  int64_t value = 0;

  static const LogLevel kNothing;
  static const LogLevel kExternal;
  static const LogLevel kChanges;
  static const LogLevel kOps;
  static const LogLevel kDecisions;
  static const LogLevel kEverything;

  // The level's name; "nothing" for 0 and every value outside 1 to 5.
  std::string String() const;
  // The number in decimal ("3").
  std::string Level() const;
  auto operator<=>(const LogLevel&) const = default;
};
inline constexpr LogLevel LogLevel::kNothing{0};
inline constexpr LogLevel LogLevel::kExternal{1};
inline constexpr LogLevel LogLevel::kChanges{2};
inline constexpr LogLevel LogLevel::kOps{3};
inline constexpr LogLevel LogLevel::kDecisions{4};
inline constexpr LogLevel LogLevel::kEverything{5};

// Where a mutation queued by a handler came from.
struct MutSource {
  std::string mach_id;
  std::string tx_id;
  uint64_t mach_time = 0;  // time sum of that transition's vector before it ran

  LARIMO_RECORD(MutSource, "machine.MutSource", LARIMO_FIELD(mach_id), LARIMO_FIELD(tx_id),
                LARIMO_FIELD(mach_time))
};

// One queued change. Built by the queue on the caller's thread, completed
// under the queue lock (the queue fields), then only read. Shared by the
// queue, transitions, handlers and tracers through std::shared_ptr.
struct Mutation {
  MutationType type;
  std::vector<int> called;  // state indexes, in the order the caller named them
  A args;
  bool is_auto = false;  // made by the engine for auto states
  std::shared_ptr<MutSource> source;
  bool is_check = false;  // evaluated without changing any state
  uint64_t queue_tick_now = 0;
  int32_t queue_len = 0;
  int32_t queue_tokens_len = 0;  // never set by this library
  uint64_t queue_tick = 0;
  uint64_t queue_token = 0;

  // Engine-internal: an eval's context (a done one skips the eval), its
  // closure and source label, and the called names checked against the
  // schema (published once, read from any thread).
  std::optional<base::Context> ctx;
  std::function<void()> eval;
  std::string eval_source;
  std::atomic<std::shared_ptr<const S>> cache_called;

  Mutation() = default;
  Mutation(MutationType type, std::vector<int> called, A args = {})
      : type(type), called(std::move(called)), args(std::move(args)) {}
  Mutation(const Mutation&) = delete;
  Mutation& operator=(const Mutation&) = delete;

  // "[add] [3 1]": the type and the called indexes in stored order.
  std::string String() const;
  // "[add] B D": the type and the called names in index order, each once.
  std::string StringFromIndex(const S& names) const;
  bool IsCalled(int index) const;
  // A vector over `names` with 1 at every called index.
  TimeIndex CalledIndex(const S& names) const;
  // The mapper's texts; an empty map without a mapper.
  std::optional<std::map<std::string, std::string>> MapArgs(const LogArgsMapperFn& mapper) const;
  // MutationFormatArgs of the mapper's texts; empty without a mapper.
  std::string LogArgs(const LogArgsMapperFn& mapper) const;
  // A copy sharing args, source, context and closure, with the queue fields 0.
  std::shared_ptr<Mutation> Clone() const;
};

// One step of a transition's resolution. A state is given by name, or by
// index when the name is empty (-1: none).
struct Step {
  StepType type;
  Relation rel_type;
  bool is_final = false;
  bool is_self = false;
  bool is_enter = false;
  std::string from_state;
  int from_state_idx = -1;
  std::string to_state;
  int to_state_idx = -1;
  base::Any data;  // left empty by the engine

  std::string GetFromState(const S& names) const;
  std::string GetToState(const S& names) const;
  // One line, e.g. "activate **Ready**" or "handler **ReadyEnter**".
  std::string StringFromIndex(const S& names) const;
};

// One stored log line.
struct LogEntry {
  LogLevel level;
  std::string text;
};

// The exported state of a machine.
struct Serialized {
  std::string id;
  S state_names;
  Time time;
  uint64_t queue_tick = 0;
  uint32_t machine_tick = 0;
  std::vector<std::string> tags;

  bool operator==(const Serialized&) const = default;

  LARIMO_RECORD(Serialized, "machine.Serialized", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(state_names, R"(json:"state_names")"),
                LARIMO_FIELD(time, R"(json:"time")"),
                LARIMO_FIELD(queue_tick, R"(json:"queue_tick")"),
                LARIMO_FIELD(machine_tick, R"(json:"machine_tick")"),
                LARIMO_FIELD(tags, R"(json:"tags")"))
};

// A mutation that outside tools may call.
struct CallSignature {
  S states;  // added, or removed when is_remove
  bool is_remove = false;
  std::string name;
  std::string desc;
  std::vector<std::string> needed;
  std::vector<std::string> optional;
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, std::vector<std::string>> schemas;  // for the tool front-ends

  // The name, or "Add: A B" / "Remove: A", then " [needed args]".
  std::string String() const;
  // Needed then optional argument names.
  std::vector<std::string> Args() const;
};

}  // namespace morvex::machine
