#pragma once
// The records of the telemetry feed that carries machines' schemas and
// transitions to a telemetry server: `DbgMsgStruct` (a machine's schema) and
// `DbgMsgTx` (one transition, one queued mutation or the pipe message), with
// the queries that servers and the debugger run on them. Both records
// answer Clock and Is, so code that reads either can be written once.
//
//   DbgMsgTx tx{.MachineID = "m", .ID = "ab12", .Clocks = {1, 2, 3}};
//   tx.Is(index, {"A"});  // A's tick is odd
//   tx.TimeSum();         // 6, the machine time
//
// The field names are the wire format: the object stream carries them by
// name (objstream.h), and every peer (servers, forwarders, dump files, the
// browser's JavaScript twin) matches them so. Ticks and state numbers follow
// the state order of the machine's last schema message (`StatesIndex`); a
// tick is odd while its state is active. Zero values travel as absent, so
// every field's zero is its "none": state numbers in a step say -1 for none,
// which is not zero and does travel.
//
// The feed's calls: "RPCServer.DbgMsgSchema" with a DbgMsgStruct and
// "RPCServer.DbgMsgTx" with a DbgMsgTx, each answered with an empty text.
//
// Format note for other implementations (a sender in a browser): the
// connection is one object stream per direction (objstream.h). A call is
// two values, an "rpc.Header" record {Seq uint (from 1), Method string} and
// the argument record ("telemetry.DbgMsgStruct" or "telemetry.DbgMsgTx",
// fields by the names below; a step is "machine.Step", a log line
// "machine.LogEntry", a state "machine.State" with Auto, Multi, Require,
// Add, Remove, After and Tags). The answer is an "rpc.Header" {Seq, Error}
// and a string; a non-empty Error is the server's refusal. A sender waits
// for each answer before its next call. Over WebSocket ("/dbg.ws") the
// bytes travel in binary messages whose boundaries mean nothing.
// tests/py/ws_sender.py beside the telemetry server is such a sender.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/memory/small_list.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/time.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::telemetry::dbg {

using machine::S;

inline constexpr std::string_view kMethodSchema = "RPCServer.DbgMsgSchema";
inline constexpr std::string_view kMethodTx = "RPCServer.DbgMsgTx";

// One resolution step as it travels. States by name, or by number in the
// state index when the name is empty (-1: none).
struct DbgStep {
  int64_t Type = 0;
  int64_t RelType = 0;
  bool IsFinal = false;
  bool IsSelf = false;
  bool IsEnter = false;
  std::string FromState;
  int64_t FromStateIdx = 0;
  std::string ToState;
  int64_t ToStateIdx = 0;
  base::Any Data;  // the relation (machine::Relation) or nothing

  static DbgStep From(const machine::Step& step);
  machine::Step ToStep() const;
  bool operator==(const DbgStep&) const = default;

  LARIMO_RECORD(DbgStep, "machine.Step", LARIMO_FIELD(Type), LARIMO_FIELD(RelType),
                LARIMO_FIELD(IsFinal), LARIMO_FIELD(IsSelf), LARIMO_FIELD(IsEnter),
                LARIMO_FIELD(FromState), LARIMO_FIELD(FromStateIdx), LARIMO_FIELD(ToState),
                LARIMO_FIELD(ToStateIdx), LARIMO_FIELD(Data))
};

// One log line as it travels.
struct DbgLogEntry {
  int64_t Level = 0;
  std::string Text;

  bool operator==(const DbgLogEntry&) const = default;

  LARIMO_RECORD(DbgLogEntry, "machine.LogEntry", LARIMO_FIELD(Level), LARIMO_FIELD(Text))
};

// A machine's schema.
struct DbgMsgStruct {
  std::string ID;
  S StatesIndex;
  rpc::WireSchema States;
  std::map<std::string, std::vector<int64_t>> Groups;  // group to numbers in StatesIndex
  std::vector<std::string> GroupsOrder;
  std::string Parent;
  std::vector<std::string> Tags;  // "name" or "name:value"

  // A schema holds no time: 0 and false.
  uint64_t Clock(const S& index, std::string_view state) const;
  bool Is(const S& index, const S& states) const;
  machine::Schema Schema() const;
  // A tag equal to `name`, or, with a value, "name:value".
  bool HasTag(std::string_view name, std::string_view value) const;

  bool operator==(const DbgMsgStruct& other) const;

  LARIMO_RECORD(DbgMsgStruct, "telemetry.DbgMsgStruct", LARIMO_FIELD(ID), LARIMO_FIELD(StatesIndex),
                LARIMO_FIELD(States), LARIMO_FIELD(Groups), LARIMO_FIELD(GroupsOrder),
                LARIMO_FIELD(Parent), LARIMO_FIELD(Tags))
};

// The numbers of the states a mutation calls: nearly always a few, kept in
// the transition itself (a heap block a transition for them cost more than
// the rest of reading a dump's transitions).
using CalledNumbers = base::SmallList<int64_t, 3>;

// One transition, queued mutation or pipe message (see the file comment).
struct DbgMsgTx {
  std::string MachineID;
  std::string ID;
  machine::Time Clocks;
  uint64_t QueueTick = 0;
  uint64_t MutQueueToken = 0;
  uint64_t MutQueueTick = 0;
  int64_t Type = 0;  // machine::MutationType
  std::vector<std::string> CalledStates;
  CalledNumbers CalledStatesIdxs;
  std::vector<DbgStep> Steps;
  std::vector<DbgLogEntry> LogEntries;
  std::vector<DbgLogEntry> PreLogEntries;
  int64_t Queue = 0;
  // Stamped by the receiving side on arrival.
  std::optional<std::chrono::system_clock::time_point> Time;
  bool IsAuto = false;
  S IsPartial;
  bool Accepted = false;
  bool IsCheck = false;
  bool IsQueued = false;
  std::map<std::string, std::string> Args;
  std::vector<std::string> QueueDump;
  std::string StackTrace;
  std::vector<std::string> Tags;

  // Position of `state` in `index`, -1 when absent.
  static int Index(const S& index, std::string_view state);
  // 0 when the state is absent or beyond Clocks.
  uint64_t Clock(const S& index, std::string_view state) const;
  // Every state present, within Clocks and odd; true for none.
  bool Is(const S& index, const S& states) const;
  bool Is1(const S& index, std::string_view state) const;
  // Every number within Clocks and odd; true for none.
  bool IsIdx(const std::vector<int>& states) const;
  S ActiveStates(const S& index) const;
  // The machine time.
  uint64_t TimeSum() const;
  // CalledStates when present, else the numbers by name ("unknown" outside
  // the index).
  S CalledStateNames(const S& index) const;
  // "-" for a remove, "+" otherwise, then the called names joined by spaces.
  std::string MutString(const S& index) const;
  // "mach://<MachineID>/<ID>".
  std::string Url() const;
  std::string String() const { return Url(); }
  // The address, the arrival time, the mutation and the steps, one per line.
  std::string TxString(const S& index) const;

  bool operator==(const DbgMsgTx&) const = default;

  LARIMO_RECORD(DbgMsgTx, "telemetry.DbgMsgTx", LARIMO_FIELD(MachineID), LARIMO_FIELD(ID),
                LARIMO_FIELD(Clocks), LARIMO_FIELD(QueueTick), LARIMO_FIELD(MutQueueToken),
                LARIMO_FIELD(MutQueueTick), LARIMO_FIELD(Type), LARIMO_FIELD(CalledStates),
                LARIMO_FIELD(CalledStatesIdxs), LARIMO_FIELD(Steps), LARIMO_FIELD(LogEntries),
                LARIMO_FIELD(PreLogEntries), LARIMO_FIELD(Queue), LARIMO_FIELD(Time),
                LARIMO_FIELD(IsAuto), LARIMO_FIELD(IsPartial), LARIMO_FIELD(Accepted),
                LARIMO_FIELD(IsCheck), LARIMO_FIELD(IsQueued), LARIMO_FIELD(Args),
                LARIMO_FIELD(QueueDump), LARIMO_FIELD(StackTrace), LARIMO_FIELD(Tags))
};

// Registers the types the feed carries inside Any values (the relation
// enumeration of Step.Data); safe to call often.
void RegisterTypes();

}  // namespace morvex::telemetry::dbg
