#pragma once
// Runtime-state capture: every runtime object a graph reaches (nodes,
// edges, clusters, sequences, trees, edge abductions, herd assignments,
// hierarchies) found by one bounded, work-charged collection, so that a
// transaction opened for a structural change can put structure back as
// well as geometry. A charge-only form charges exactly what the deep
// capture costs and notes which nodes it would cover; the ownership
// snapshot records which graph owns every reachable node.
//
//   TRY(CaptureRuntimeStateContext(state, graph, &guard));
//   ...  // a change that re-links, re-groups and re-parents nodes
//   RestoreRuntimeState(state, graph);  // structure and geometry as they were
//
// The collection is a flat worklist, one queue per kind: deep or cyclic
// structure costs no stack and each object is visited once. A node's Graph
// field is not followed, so only the captured graph's record is saved.
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// Distinct objects of each kind one collection may find.
inline constexpr int64_t kMaxRuntimeNodes = 10000;
inline constexpr int64_t kMaxRuntimeEdges = 50000;
inline constexpr int64_t kMaxRuntimeClusters = 10000;
inline constexpr int64_t kMaxRuntimeSequences = 10000;
inline constexpr int64_t kMaxRuntimeTrees = 10000;
inline constexpr int64_t kMaxRuntimeEdgeAbductions = 50000;
inline constexpr int64_t kMaxRuntimeHerds = 10000;
inline constexpr int64_t kMaxRuntimeHierarchies = 10000;
// Work of one ownership snapshot.
inline constexpr int64_t kOwnershipSnapshotWorkLimit = 61440000;

template <typename T>
struct RuntimeObjects {
  std::unordered_set<T*> seen;
  std::vector<T*> queue;  // the same objects in discovery order
};

struct RuntimeCollection {
  RuntimeObjects<Node> nodes;
  RuntimeObjects<Edge> edges;
  RuntimeObjects<Cluster> clusters;
  RuntimeObjects<Sequence> sequences;
  RuntimeObjects<Tree> trees;
  RuntimeObjects<EdgeAbduction> edge_abductions;
  RuntimeObjects<HerdAssignment> herds;
  RuntimeObjects<Hierarchy> hierarchies;
  // The node that holds each herd assignment (a node owns its herd).
  std::vector<Node*> herd_owners;
};

// One unit per reference examined, null and repeated ones included. More
// distinct objects of a kind than its limit: "OSTREL <location> <kind>
// snapshot exceeds limit <limit>".
base::Result<RuntimeCollection> CollectRuntimeObjectsContext(const Graph& graph,
                                                             limits::WorkGuard* guard,
                                                             std::string_view location);

// Charges what a deep capture would (after the collection) in one addition
// and sets the state's tracked nodes to the collected ones.
base::Result<void> ChargeRuntimeStateContext(GraphState& state, const Graph& graph,
                                             limits::WorkGuard* guard);
// Saves the graph record and a snapshot of every collected object into
// the state's deep-capture maps, one unit per object and per route slot.
base::Result<void> CaptureRuntimeStateContext(GraphState& state, const Graph& graph,
                                              limits::WorkGuard* guard);
// Puts a deep capture back: the graph record, clusters, sequences, trees,
// edge abductions, herds, hierarchies, edges, then nodes. Objects made
// during the change are left as they are.
void RestoreRuntimeState(const GraphState& state, Graph& graph);

struct NodeGraphOwner {
  Node* node = nullptr;
  Graph* graph = nullptr;
};
// Every reachable node with the graph that owns it, in discovery order.
// Budget "NodeGraphOwnershipSnapshot".
base::Result<std::vector<NodeGraphOwner>> SnapshotNodeGraphOwnership(const base::Context* ctx,
                                                                     const Graph* graph);

}  // namespace vela::layoutgraph
