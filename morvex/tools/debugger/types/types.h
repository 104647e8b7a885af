#pragma once
// Records that the debugger's parts share: machine addresses in their
// mach:// and ctx:// forms, parsed transitions and state-trace lines.
//
//   MachAddress at{.MachId = "m1", .TxId = "tx9", .Step = 3};
//   at.StringBase();  // "mach://m1/tx9/3"
//   at.State = "Ready";
//   at.String();      // "mach://m1/tx9/3?state=Ready"
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvex/pkg/machine/state_list.h"

namespace morvex::tools::debugger::types {

// A position in an observed machine's history: a transition (or a step of
// it), a machine time, a queue tick or a human time; or, with IsCtx, a
// state context (a state and its tick).
struct MachAddress {
  std::string MachId;
  std::string TxId;
  int64_t Step = 0;       // within the transition
  uint64_t MachTime = 0;  // the sum of the machine's clock
  uint64_t QueueTick = 0;
  std::optional<std::chrono::system_clock::time_point> HumanTime;
  std::string Group;
  std::string State;
  bool IsCtx = false;
  uint64_t StateTick = 0;

  // MachId, TxId, Step, MachTime, IsCtx and StateTick; the rest empty.
  MachAddress Clone() const;
  // The short form: ctx://<mach>/<state>/<tick>, mach://<mach>/<tx>[/<step>],
  // mach://<mach>/?t=, ?q= or ?ht=; empty without a machine id or a place.
  std::string StringBase() const;
  // The short form followed by "?" and the items t, q, ht, group and state
  // that are set, sorted as texts and joined by "&" (a ctx address: the
  // short form). Nothing is escaped.
  std::string String() const;

  bool operator==(const MachAddress&) const = default;
};

// The group name of a schema's group label: the part before ":", without
// "-" and blanks, and without a trailing "StatesDef".
std::string NormalizeGroupName(std::string_view name);

// One entry of the log reader, by the transition that holds it.
struct LogReaderEntryPtr {
  std::string TxId;
  int64_t EntryIdx = 0;

  bool operator==(const LogReaderEntryPtr&) const = default;
};

// The debugger's parsed form of one transition message.
struct MsgTxParsed {
  std::vector<int> StatesAdded;  // state indexes
  std::vector<int> StatesRemoved;
  std::vector<int> StatesTouched;
  uint64_t TimeSum = 0;   // the machine time after the transition
  uint64_t TimeDiff = 0;  // how much it moved
  std::vector<std::shared_ptr<LogReaderEntryPtr>> ReaderEntries;
  std::vector<MachAddress> Forks;
  std::vector<std::string> ForksLabels;
  uint64_t ResultTick = 0;
};

// One line of a transition's state trace.
struct StateTraceItem {
  std::string Label;
  std::shared_ptr<const MachAddress> Source;  // may be absent
  machine::S StateNames;
};

}  // namespace morvex::tools::debugger::types
