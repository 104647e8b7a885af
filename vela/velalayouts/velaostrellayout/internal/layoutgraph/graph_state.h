#pragma once
// `GraphState`: what a geometry transaction saves of a graph before a
// tentative change: one slot per captured node with its geometry, the node
// list, cluster arrangements, tree orientations, and on request the routes
// around the captured nodes; a deep capture (structural changes) also saves
// every reachable record (see snapshots.h for the cells).
//
//   GraphState& state = ...;  // a spare state of the graph
//   state.capture_edge_routes = true;
//   TRY(state.CaptureGeometryStateContext(graph, &guard));
//   int32_t slot = state.slots.SlotOf(node);  // -1 when not captured
//
// A state is reused: a refill overwrites every field its mode uses and keeps
// the storage of its lists. A state belongs to its graph's task.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/snapshots.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

struct GraphGeometrySnapshot {
  PointSnapshot top_left;
  double width = 0;
  double height = 0;

  void Capture(const Node& node) {
    top_left.Capture(node.box.top_left);
    width = node.box.width;
    height = node.box.height;
  }
  // The saved point value through the saved reference, then the reference
  // (assigned only when it differs) and the size.
  void Restore(Node& node) const {
    geo::Point* p = top_left.pointer.get();
    if (p != nullptr) *p = top_left.value;
    if (node.box.top_left.get() != p || node.box.top_left.owner_before(top_left.pointer) ||
        top_left.pointer.owner_before(node.box.top_left)) [[unlikely]] {
      node.box.top_left = top_left.pointer;
    }
    // Width and height lie side by side in both records: one copy.
    static_assert(offsetof(GraphGeometrySnapshot, height) ==
                  offsetof(GraphGeometrySnapshot, width) + sizeof(double));
    static_assert(offsetof(geo::Box, height) == offsetof(geo::Box, width) + sizeof(double));
    std::memcpy(&node.box.width, &width, 2 * sizeof(double));
  }
};

struct SnapshotEntry {
  Node* node = nullptr;
  GraphGeometrySnapshot geometry;
};

// The numbering of a state's nodes. A node's snap_slot hint is tried first;
// the node -> slot map is built only when a hint fails, once per refill.
class SnapshotSlots {
 public:
  std::vector<SnapshotEntry> entries;

  // The node's slot, or -1 (also for a null node).
  int32_t SlotOf(const Node* node);
  size_t Size() const { return entries.size(); }
  // Empties the entries (keeping their storage) and drops the index.
  void Reset();

 private:
  std::optional<std::unordered_map<const Node*, int32_t>> index_;
};

struct IndexedGeometrySnapshot {
  GraphGeometrySnapshot geometry;
  bool present = false;  // false where the node list held a null entry
};

struct ClusterStateSnapshot {
  Cluster* cluster = nullptr;
  ClusterArrangement arrangement;
  ClusterArrangement desired;
  double padding = 0;

  void Restore() const {
    cluster->arrangement = arrangement;
    cluster->desired_arrangement = desired;
    cluster->padding = padding;
  }
};

struct TreeOrientationSnapshot {
  Tree* tree = nullptr;
  geo::Orientation orientation = geo::Orientation::kNone;
};

struct SequenceSnapshot {
  Node* vessel = nullptr;
  ExactListSnapshot<std::vector<Node*>> nodes;
  Graph* graph = nullptr;
  ExactListSnapshot<std::vector<EdgeAbduction>> edge_abductions;
  Node* container = nullptr;
};

struct ClusterSnapshot {
  Node* vessel = nullptr;
  ExactListSnapshot<std::vector<Node*>> nodes;
  ClusterArrangement arrangement;
  ClusterArrangement desired_arrangement;
  Graph* graph = nullptr;
  ExactListSnapshot<std::vector<EdgeAbduction>> edge_abductions;
  double padding = 0;
  bool fixed_size = false;
  Node* container = nullptr;
};

struct TreeSnapshot {
  Node* node = nullptr;
  Tree* parent = nullptr;
  ExactListSnapshot<std::vector<Tree*>> children;
  Edge* sentinel_edge = nullptr;
  geo::Orientation orientation = geo::Orientation::kNone;
};

struct HerdSnapshot {
  // The node that held the assignment: a node owns its herd, so the object
  // is written back only while that node still holds it.
  Node* owner = nullptr;
  OwnedMapSnapshot<OrderedSet<Node*>> opposite_side_paired;
  OwnedMapSnapshot<OrderedSet<Node*>> same_side_paired;
  geo::Orientation orientation = geo::Orientation::kNone;
  double val = 0;
};

struct HierarchySnapshot {
  OwnedMapSnapshot<OrderedMap<Node*, int64_t>> level;
  int64_t level_count = 0;
};

struct GraphState {
  SnapshotSlots slots;
  uint64_t capture_id = 0;  // incremented on every refill
  // Unique to one refill among all states of the process (0: never filled),
  // so a copy made from one refill is never taken for another state's.
  uint64_t refill_stamp = 0;
  std::vector<IndexedGeometrySnapshot> original_geometry;
  Nodes original_nodes;
  // The graph's node list as it stood: its contents and capacity (our lists
  // share no storage, so the saved list stands for the list itself).
  ExactListSnapshot<Nodes> original_nodes_ref;
  bool has_fixed_top_left = false;
  std::vector<ClusterStateSnapshot> cluster_states;
  // Routes and labels around the captured nodes; meaningful only while
  // has_edge_geometry (capture_edge_routes) is set.
  EdgeGeometryMap edge_geometry;
  bool has_edge_geometry = false;
  std::vector<Edge*> route_edges;  // working list of the route capture
  std::vector<TreeOrientationSnapshot> tree_orientations;
  std::shared_ptr<ExistingOverlapSet> existing_overlaps;

  // Mode, set by the caller before a refill.
  bool capture_topology = false;
  bool capture_edge_routes = false;
  bool charge_only = false;

  // Deep capture.
  std::unordered_set<Node*> tracked_nodes;  // charge-only: what a deep capture covers
  GraphSnapshot graph;
  std::unordered_map<Node*, NodeSnapshot> nodes;
  std::unordered_map<Edge*, EdgeSnapshot> edges;
  std::unordered_map<Cluster*, ClusterSnapshot> clusters;
  std::unordered_map<Sequence*, SequenceSnapshot> sequences;
  std::unordered_map<Tree*, TreeSnapshot> trees;
  std::unordered_map<EdgeAbduction*, EdgeAbduction> edge_abductions;
  std::unordered_map<HerdAssignment*, HerdSnapshot> herds;
  std::unordered_map<Hierarchy*, HierarchySnapshot> hierarchies;

  // Fills edge_geometry (with capture_edge_routes) and tree_orientations
  // after the slots are filled, one unit per step: each graph edge, each
  // slot and each of its edges, each captured edge and each position of its
  // route's capacity, each tree-map entry. Fails with "OSTREL geometry
  // snapshot contains a nil edge" for a null entry of the graph's edges
  // (before any edge is captured), or with the guard's error; then the
  // state is partly filled.
  base::Result<void> CaptureGeometryStateContext(const Graph& graph, limits::WorkGuard* guard);

  // Refills the state from the graph at the depth its flags ask for: limits
  // first (nothing is touched when one fails), then a slot for every node a
  // change can reach (the node list, the containment map, group vessels,
  // containers and members, with their descendants), the node list's
  // geometry and the cluster arrangements, then the capture. One unit per
  // slot and map entry. Writes only the state, the nodes' snap_slot hints
  // and the graph's snapshot_size_hint.
  base::Result<void> UpdateContext(Graph* graph, limits::WorkGuard* guard);
  base::Result<void> UpdateWithWorkGuard(Graph* graph, limits::WorkGuard* guard) {
    return UpdateContext(graph, guard);
  }
  // Whether the node now at list position `position` differs from the saved
  // node-list geometry there: a null node or absent entry, a top-left on one
  // side only, or another x, y, width or height (a NaN always differs). The
  // saved coordinates are compared, not the point object.
  bool GeometryChangedAt(size_t position, const Node* node) const;
  // Every node listed in the graph and every node of the deep capture whose
  // saved record names that graph; one unit per node looked at.
  base::Result<std::unordered_set<Node*>> OwnedNodes(const Graph& graph,
                                                     limits::WorkGuard* guard) const;
};

// Charges the guard what a deep capture of the graph costs, through a
// throwaway charge-only state, and answers whether it would cover `node`.
base::Result<bool> ChargeTopologySnapshot(Graph* graph, limits::WorkGuard* guard, const Node* node);

}  // namespace vela::layoutgraph
