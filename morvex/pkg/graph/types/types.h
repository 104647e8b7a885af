#pragma once
// The records of the machine graph: the graph's own machine record
// (`Machine`, not the state machine), vertices, edges with their nine kinds
// (`RelKind`), the routes and history actions of the graph database server,
// the datagram body of the network sync (`MsgGraphUpdate`) and the interface
// of a queryable graph database (`DbGraph`).
//
//   Vertex state{.StateName = "Ready", .MachId = "m1"};
//   state.Hash();                                   // "m1:Ready"
//   EdgeData data{.MachHas = MachineHas{.Auto = true}};
//   RelKindName(RelKind::kHas);                     // "HAS"
//   TagValue("src-id:rm-1");                        // "rm-1"
//
// Field names are part of the snapshot format (dumps.h), so they follow the
// format's names rather than the members' usual spelling.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/rpc/protocol.h"

namespace morvex::graph::types {

// Relation values of a StateRelation (the state machine's Relation).
inline constexpr int8_t kRelAfter = 0;
inline constexpr int8_t kRelAdd = 1;
inline constexpr int8_t kRelRequire = 2;
inline constexpr int8_t kRelRemove = 3;

// Mutation kinds of a pipe (the state machine's MutationType).
inline constexpr int64_t kMutAdd = 0;
inline constexpr int64_t kMutRemove = 1;

// One machine as the graph knows it.
struct Machine {
  // Id, state names, ticks, queue and machine ticks and tags; every machine
  // the graph holds has it.
  std::optional<machine::Serialized> Serialized;
  std::string SchemaHash;  // 6 hex digits; empty without a schema
  machine::Schema Schema;
  std::string Parent;         // parent machine id; empty for none
  uint64_t MTimeSum = 0;      // sum of all ticks
  uint64_t TagsMTimeSum = 0;  // stamp of the tag list last applied from the network

  // The machine id, empty without Serialized.
  const std::string& Id() const;
  // A deep copy that shares nothing with this record.
  Machine Clone() const;
  bool operator==(const Machine&) const = default;
};

// A machine (MachId), one of its states (MachId and StateName) or one of its
// tags (MachId and TagName). The state form wins when both names are set.
struct Vertex {
  std::string StateName;
  std::string TagName;
  std::string MachId;

  // "m", "m:s" or "m#t".
  std::string Hash() const;
  bool operator==(const Vertex&) const = default;
  LARIMO_RECORD(Vertex, "graph.Vertex", LARIMO_FIELD(StateName), LARIMO_FIELD(TagName),
                LARIMO_FIELD(MachId))
};

// The flags of the owned state on a "HAS" edge.
struct MachineHas {
  bool Auto = false;
  bool Multi = false;
  bool operator==(const MachineHas&) const = default;
  LARIMO_RECORD(MachineHas, "graph.MachineHas", LARIMO_FIELD(Auto), LARIMO_FIELD(Multi))
};

// One pipe on the edge from the machine of the source state to the machine
// of the target state. A side is empty until its machine has reported it.
struct MachPipeTo {
  std::string FromState;
  std::string ToState;
  int64_t MutType = kMutAdd;  // kMutAdd or kMutRemove
  bool operator==(const MachPipeTo&) const = default;
  LARIMO_RECORD(MachPipeTo, "graph.MachPipeTo", LARIMO_FIELD(FromState), LARIMO_FIELD(ToState),
                LARIMO_FIELD(MutType))
};

struct StateRelation {
  int8_t RelType = kRelAfter;  // kRelAfter, kRelAdd, kRelRequire or kRelRemove
  bool operator==(const StateRelation&) const = default;
  LARIMO_RECORD(StateRelation, "graph.StateRelation", LARIMO_FIELD(RelType))
};

// The kinds one edge carries.
struct EdgeData {
  std::optional<types::MachineHas> MachHas;    // "HAS"
  bool MachConnectedTo = false;                // "CONNECTED_TO"
  bool MachChildOf = false;                    // "CHILD_OF"
  std::vector<types::MachPipeTo> MachPipesTo;  // "PIPE" when not empty
  bool MachHasTag = false;                     // "HAS_TAG"
  // "REQUIRE", "ADD", "REMOVE", "AFTER"; read from the store in that order.
  std::vector<types::StateRelation> StateRelation;

  bool Empty() const;
  bool operator==(const EdgeData&) const = default;
  LARIMO_RECORD(EdgeData, "graph.EdgeData", LARIMO_FIELD(MachHas), LARIMO_FIELD(MachConnectedTo),
                LARIMO_FIELD(MachChildOf), LARIMO_FIELD(MachPipesTo), LARIMO_FIELD(MachHasTag),
                LARIMO_FIELD(StateRelation))
};

struct EdgeProperties {
  std::optional<EdgeData> Data;
  bool operator==(const EdgeProperties&) const = default;
};

// A directed edge between two vertex ids.
struct Edge {
  std::string Source;
  std::string Target;
  EdgeProperties Properties;

  // The edge's data, or null when it holds none.
  const EdgeData* Data() const { return Properties.Data ? &*Properties.Data : nullptr; }
  bool operator==(const Edge&) const = default;
};

// The nine edge kinds, in their fixed order.
enum class RelKind {
  kHas,
  kHasTag,
  kChildOf,
  kConnectedTo,
  kPipe,
  kRequire,
  kAdd,
  kRemove,
  kAfter,
};
inline constexpr size_t kRelKindCount = 9;

// "HAS", "HAS_TAG", "CHILD_OF", "CONNECTED_TO", "PIPE", "REQUIRE", "ADD",
// "REMOVE", "AFTER".
std::string_view RelKindName(RelKind kind);
// Every kind in order.
std::span<const RelKind> RelKinds();
// The kind of a name; none for a name outside the nine.
std::optional<RelKind> ParseRelKind(std::string_view name);
// The relation of a state-relation kind name ("REQUIRE" 2, "ADD" 1,
// "REMOVE" 3, "AFTER" 0); none for other names.
std::optional<int8_t> RelationOfKind(std::string_view name);
// Whether the edge data carries the kind.
bool HasKind(const EdgeData& data, RelKind kind);

// The answer of Graph::Connection.
struct Connection {
  std::optional<EdgeData> Edge;  // absent when the edge holds none
  Vertex Source;
  Vertex Target;
};

// The routes of the graph database server, in order.
enum class Endpoint { kQuery, kMachine, kHistory, kWs };
// "/query", "/machine", "/history", "/ws".
std::string_view EndpointPath(Endpoint endpoint);
std::span<const Endpoint> Endpoints();

// The actions of the history route, in order.
enum class HistoryAction {
  kActivatedBetween,
  kActiveBetween,
  kDeactivatedBetween,
  kInactiveBetween,
  kLatestActivated,
  kLatestDeactivated,
  kFindLatest,
};
// "activated-between", ..., "find-latest".
std::string_view HistoryActionName(HistoryAction action);
std::span<const HistoryAction> HistoryActions();
std::optional<HistoryAction> ParseHistoryAction(std::string_view name);

// The body of one graph datagram of the network sync.
struct MsgGraphUpdate {
  // The clock change since the sender's previous update of the machine.
  std::optional<rpc::MsgSrvUpdate> Update;
  std::string MachId;
  uint64_t MTimeSum = 0;  // 0: the receiver skips its staleness test
  std::string SchemaHash;
  uint64_t TagsTime = 0;  // stamp of the tag list
  std::string Parent;
  std::optional<std::vector<std::string>> Tags;  // absent: unchanged
  bool operator==(const MsgGraphUpdate&) const = default;
};

// A queryable graph database fed from a graph.
class DbGraph {
 public:
  virtual ~DbGraph() = default;
  virtual base::Result<void> Close() = 0;
  virtual int64_t EdgeCount() = 0;
  // Runs one query; a read query answers its rows.
  virtual base::Result<base::Any> Exec(std::string_view query) = 0;
  virtual int64_t NodeCount() = 0;
  // Brings one machine's clock up to date.
  virtual base::Result<void> SyncMachine(const Machine& mach) = 0;
  // Inserts or replaces one machine with its schema.
  virtual base::Result<void> UpsertMachine(const Machine& mach) = 0;
};

// The value part of one tag: the text after its first ":", or the whole tag
// when it has none ("a:b:c" gives "b:c", "a:" gives "").
std::string TagValue(std::string_view tag);

}  // namespace morvex::graph::types
