#pragma once
// `Graph`: the state machines of one or more processes as machine, state
// and tag vertices with typed edges (types.h) on a `Store`. Fed by
// telemetry (MsgDbgToMach + AddMachine, ParseMsgDbg), by the network sync
// (AddMachine, ParseMsgRpc) and by snapshots (dumps.h); read by the
// visualizer, the query engine, dumps and the database server.
//
//   std::shared_ptr<Graph> graph = Graph::New(parent_machine);
//   {
//     Graph::LoopLock loop(*graph);
//     TRY(graph->AddMachine(loop, Graph::MsgDbgToMach(schema_msg)));
//     graph->ParseMsgDbg(loop, "m1", tx_msg);
//   }
//   std::vector<std::string> path = TRY(graph->ShortestPath("m1:Ready", "m2"));
//
// Failures of the feeds are reported on the parent machine as its ErrGraph
// state, wrapped under ErrGraphFailure ("graph error: ...").
//
// Lock order: `loop` (LoopLock), then the history graph's and the network
// sync's locks, then the store's lock, which the store takes itself for
// each call. Operations that take a `const LoopLock&` run under the
// caller's lock (the lock is not re-entrant); the others take it themselves
// or touch only the store.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/store.h"
#include "morvex/pkg/graph/types/types.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::machine {
class Api;
struct Event;
}  // namespace morvex::machine

namespace morvex::telemetry::dbg {
struct DbgMsgStruct;
struct DbgMsgTx;
}  // namespace morvex::telemetry::dbg

namespace morvex::graph {

// Every failure the graph reports wraps this ("graph error").
inline const base::Error& ErrGraphFailure = base::Error::Sentinel("graph error");

// Reports `err` on `mach` as its ErrGraph state ("graph error: " + the
// cause), with `args` when given. No error: nothing happens and the answer
// is executed.
machine::Result AddErrGraph(machine::Event* event, machine::Api* mach, const base::Error& err,
                            const machine::A* args = nullptr);

// What a history graph hears of its graph's machines. Called under the
// graph's lock (except Remove, called after it).
class HistoryObserver {
 public:
  virtual ~HistoryObserver() = default;
  virtual void Track(const types::Machine& mach) = 0;
  virtual void Update(std::string_view id, const machine::Time& time, uint64_t queue_tick,
                      uint32_t mach_tick) = 0;
  virtual void Remove(std::string_view id) = 0;
  virtual void ClearAll() = 0;
};

// Machines by id, in byte order of ids.
using MachineTable = std::map<std::string, types::Machine, std::less<>>;

class Graph {
 public:
  // Holds the graph's lock; operations that run under the caller's lock
  // take it as proof.
  class LoopLock {
   public:
    explicit LoopLock(const Graph& graph) : graph_(&graph), lock_(graph.loop_) {}
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
    bool Holds(const Graph& graph) const { return graph_ == &graph && lock_.owns_lock(); }

   private:
    const Graph* graph_;
    std::unique_lock<std::mutex> lock_;
  };

  // An empty graph that reports its failures on `parent` (may be null in
  // tools that want no reports).
  static std::shared_ptr<Graph> New(std::shared_ptr<machine::Api> parent);
  ~Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  machine::Api* ParentMach() const { return parent_.get(); }
  const std::shared_ptr<machine::Api>& ParentShared() const { return parent_; }

  // ---- store accessors (each under the store's lock) ----
  base::Result<types::Vertex> Vertex(std::string_view id) const;
  base::Result<types::Edge> Edge(std::string_view source, std::string_view target) const;
  EdgeMap AdjacencyMap() const;
  EdgeMap PredecessorMap() const;
  std::vector<types::Edge> Edges() const;
  std::vector<types::Edge> EdgesOfKind(types::RelKind kind) const;
  std::vector<types::Edge> EdgesFrom(std::string_view source, types::RelKind kind) const;
  StoreSnapshot Snapshot() const;
  PlacedSnapshot Placed() const;
  base::Result<std::vector<std::string>> ShortestPath(std::string_view source,
                                                      std::string_view target) const;
  size_t VertexCount() const;
  size_t EdgeCount() const;
  HistoryObserver* Hist() const { return hist_; }
  // Attaches the history graph (once, when it is made over this graph) or
  // detaches it (null); it must outlive its attachment.
  void SetHist(const LoopLock& loop, HistoryObserver* hist);

  // ---- machines ----
  // Adds a machine or replaces its record; a record without Serialized is
  // ignored. Vertices and edges only grow: states a new schema lacks keep
  // theirs until the machine is removed.
  base::Result<void> AddMachine(const LoopLock& loop, types::Machine mach);
  // Drops a machine with its own, its states' and its tags' vertices.
  void RemoveMachine(std::string_view id);
  // Drops the tag vertices of a machine; its tag list stays.
  void RemoveTags(std::string_view id);
  // An independent copy without history graph.
  std::shared_ptr<Graph> Clone() const;
  // A copy of the record.
  std::optional<types::Machine> Machine(std::string_view id) const;
  size_t MachineCount() const;
  // The machine table itself, for callers holding the lock.
  const MachineTable& Machines(const LoopLock& loop) const;
  types::Machine* FindMachine(const LoopLock& loop, std::string_view id);
  // No machines, vertices or edges.
  void Clear(const LoopLock& loop);
  // The edge between two vertices with both vertices.
  base::Result<types::Connection> Connection(std::string_view source,
                                             std::string_view target) const;
  // Applies a tag list to a record of this graph: tag vertices, "HAS_TAG"
  // edges and the "CONNECTED_TO" link of the "src-id" tag follow it.
  void SetClientTags(const LoopLock& loop, types::Machine& record,
                     const std::vector<std::string>& tags);

  // ---- feeds ----
  static types::Machine MsgDbgToMach(const telemetry::dbg::DbgMsgStruct& msg);
  // Applies one transition of a known machine: tags, called-state indexes
  // (written into `msg`), RPC link, pipes from its log lines, clock.
  void ParseMsgDbg(const LoopLock& loop, std::string_view id, telemetry::dbg::DbgMsgTx& msg);
  // Applies one clock update; false (nothing changed) when it does not fit
  // the record: unknown machine, other schema, bad lengths or checksum.
  bool ParseMsgRpc(const LoopLock& loop, const types::MsgGraphUpdate& update);

  // Replaces the machines, vertices and edges with a loaded snapshot
  // (dumps.cpp); on a failed batch the store is left empty.
  base::Result<void> Load(const LoopLock& loop, MachineTable machines,
                          std::span<const types::Vertex> vertices,
                          std::span<const types::Edge> edges);

 private:
  explicit Graph(std::shared_ptr<machine::Api> parent);
  void Report(const base::Error& err) const;
  // Adds both machine vertices and the edge between them.
  base::Result<void> LinkMachines(std::string_view source, std::string_view target,
                                  const types::EdgeData& data);
  base::Result<void> ParseLogLine(std::string_view id, std::string_view text);

  std::shared_ptr<machine::Api> parent_;
  mutable std::mutex loop_;
  MachineTable machines_;            // guarded by loop_
  std::unique_ptr<Store> store_;     // has its own lock
  HistoryObserver* hist_ = nullptr;  // guarded by loop_
};

}  // namespace morvex::graph
