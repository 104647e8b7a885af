/*
 * Refills a GraphState from a graph. UpdateContext checks the limits, saves the node list and
 * cluster arrangements, and sends a SlotWalk from the listed nodes, the containment map, the
 * clusters and the sequences, then hands over to the capture that the flags select. The walk
 * writes a node's slot number into the node itself, so a visited node is recognised without a
 * lookup table. An error past the limit checks leaves the state partly refilled, so its contents
 * count only after success.
 */
#include <algorithm>
#include <atomic>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/runtime_capture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/internal/typedpool/pool.h"

namespace vela::layoutgraph {
namespace graph_state_update_detail {

// Clear keeps the vector's capacity, so a reused stack need not allocate again; LargestEntries
// reports that capacity rather than the current size.
struct NodeStack {
  std::vector<Node*> nodes;
  size_t LargestEntries() const { return nodes.capacity(); }
  void Clear() { nodes.clear(); }
};

typedpool::Pool<NodeStack>& StackPool() {
  static typedpool::Pool<NodeStack> pool([] { return std::make_unique<NodeStack>(); });
  return pool;
}

// The first stamp is 1, which leaves 0 free for a state never filled. Relaxed order is enough
// because only the uniqueness of the number matters, not the order of other memory accesses.
uint64_t NextRefillStamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <typename Map>
size_t EntriesOf(const std::shared_ptr<Map>& map) {
  return map ? map->size() : 0;
}

// A count equal to its limit still passes. The maps are checked in the order listed, so the error
// names the first one that is too large.
base::Result<void> CheckLimits(const Graph& g) {
  if (static_cast<int64_t>(g.nodes.size()) > kMaxNodes) {
    return base::Error::New(
        base::Sprintf("OSTREL transaction node count exceeds limit %d", kMaxNodes));
  }
  if (static_cast<int64_t>(g.edges.size()) > kMaxEdges) {
    return base::Error::New(
        base::Sprintf("OSTREL transaction edge count exceeds limit %d", kMaxEdges));
  }
  struct MapSize {
    const char* name;
    size_t entries;
  };
  for (const MapSize& m :
       {MapSize{"container", EntriesOf(g.containers)}, MapSize{"cluster", EntriesOf(g.clusters)},
        MapSize{"sequence", EntriesOf(g.sequences)}, MapSize{"tree", EntriesOf(g.trees)},
        MapSize{"node-tree", EntriesOf(g.node_to_tree)}, MapSize{"hub", EntriesOf(g.hubs)},
        MapSize{"direction", EntriesOf(g.directions)},
        MapSize{"sibling", EntriesOf(g.common_uncle_siblings)}}) {
    if (static_cast<int64_t>(m.entries) > kMaxTransactionMapEntries) {
      return base::Error::New(base::Sprintf("OSTREL transaction %s map exceeds limit %d", m.name,
                                            kMaxTransactionMapEntries));
    }
  }
  return base::Ok();
}

// Numbers every node reachable from the start nodes through Containers.
class SlotWalk {
 public:
  SlotWalk(GraphState& state, const Graph& graph, limits::WorkGuard& guard, NodeStack& stack)
      : state_(state), graph_(graph), guard_(guard), stack_(stack.nodes) {}

  // Walks depth first with its own stack, so deep nesting does not use up the call stack. A cycle
  // in the containment map ends too, since a node that already has a slot is not expanded again.
  base::Result<void> From(Node* start) {
    if (start == nullptr) return base::Ok();
    stack_.clear();
    stack_.push_back(start);
    while (!stack_.empty()) {
      Node* n = stack_.back();
      stack_.pop_back();
      if (!TRY(Record(n)) || !graph_.containers) continue;
      auto it = graph_.containers->find(n);
      if (it == graph_.containers->end() || it->second.empty()) continue;
      // The children are paid for before they are pushed, so a huge list fails on the guard before
      // the stack grows. Each new node costs one more unit in Record.
      TRY(guard_.Add(static_cast<int64_t>(it->second.size())));
      // Pushed in list order: the last child is taken first.
      stack_.insert(stack_.end(), it->second.begin(), it->second.end());
    }
    return base::Ok();
  }

 private:
  // Gives the node a slot and returns true only if it had none. There is no fallback map as in
  // SlotOf: the hint is written together with the entry, so nothing else may rewrite hints during
  // the walk, or a node would get a second slot.
  base::Result<bool> Record(Node* n) {
    if (n == nullptr) return false;
    std::vector<SnapshotEntry>& entries = state_.slots.entries;
    int32_t hint = n->snap_slot;
    if (hint >= 0 && static_cast<size_t>(hint) < entries.size() && entries[hint].node == n) {
      return false;
    }
    if (static_cast<int64_t>(entries.size()) >= kMaxNodes) {
      return base::Error::New(
          base::Sprintf("OSTREL transaction unique node snapshot exceeds limit %d", kMaxNodes));
    }
    TRY(guard_.Step());
    // Taken before the entry is added, so it equals the new entry's index: the first node gets 0.
    n->snap_slot = static_cast<int32_t>(entries.size());
    SnapshotEntry& entry = entries.emplace_back();
    entry.node = n;
    entry.geometry.Capture(*n);
    if (n->fixed_top_left) state_.has_fixed_top_left = true;
    return true;
  }

  GraphState& state_;
  const Graph& graph_;
  limits::WorkGuard& guard_;
  std::vector<Node*>& stack_;
};

// The order of vessel, container and members decides the slot numbers of nodes not met before.
template <typename Group>
base::Result<void> WalkGroup(SlotWalk& walk, const Group& group) {
  TRY(walk.From(group.vessel));
  TRY(walk.From(group.container));
  for (Node* n : group.nodes) TRY(walk.From(n));
  return base::Ok();
}

}  // namespace graph_state_update_detail

base::Result<void> GraphState::UpdateContext(Graph* graph, limits::WorkGuard* guard) {
  using namespace graph_state_update_detail;
  // 1-2. Arguments and limits, before anything changes.
  if (graph == nullptr) return base::Error::New("OSTREL transaction graph is nil");
  if (guard == nullptr) return base::Error::New("OSTREL transaction requires a work guard");
  Graph& g = *graph;
  TRY(CheckLimits(g));

  // 3. Slot storage, sized from the last update of this graph.
  size_t hint = static_cast<size_t>(std::clamp<int64_t>(g.snapshot_size_hint, 0, kMaxNodes));
  size_t size = std::max(g.nodes.size(), hint);
  // Storage far larger than needed is given up instead of being kept: for a size of 100, a
  // capacity above 264 is freed and 100 entries are reserved afresh below.
  if (slots.entries.capacity() > 2 * size + 64) slots.entries = std::vector<SnapshotEntry>();
  // The entries must be empty before the walk, so that hints left from an earlier refill fail and
  // the nodes are recorded again.
  slots.Reset();
  ++capture_id;
  refill_stamp = NextRefillStamp();
  if (slots.entries.capacity() == 0) slots.entries.reserve(size);

  // 4-5. Flags, cluster states and the node list with its geometry.
  has_fixed_top_left = false;
  cluster_states.clear();
  original_nodes_ref.Capture(g.nodes);
  original_nodes.assign(g.nodes.begin(), g.nodes.end());
  original_geometry.resize(g.nodes.size());
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    IndexedGeometrySnapshot& entry = original_geometry[i];
    // resize keeps the old elements, so without this a null node would still show the geometry and
    // the present flag of the last refill.
    entry = IndexedGeometrySnapshot{};
    if (g.nodes[i] == nullptr) continue;
    entry.geometry.Capture(*g.nodes[i]);
    entry.present = true;
  }

  // 6. The slot walk; from the sequences on, every exit keeps the count.
  typedpool::Lease<NodeStack> stack(StackPool());
  SlotWalk walk(*this, g, *guard, *stack);
  for (Node* n : g.nodes) TRY(walk.From(n));
  if (g.containers) {
    for (const auto& [key, children] : *g.containers) {
      TRY(guard->Step());
      TRY(walk.From(key));
      // Children of a non-null key were already reached through the key. This loop matters for a
      // null key, which From skips along with its list.
      for (Node* child : children) TRY(walk.From(child));
    }
  }
  if (g.clusters) {
    for (const auto& [key, cluster] : *g.clusters) {
      TRY(guard->Step());
      if (cluster == nullptr) continue;
      cluster_states.push_back(
          {cluster, cluster->arrangement, cluster->desired_arrangement, cluster->padding});
      TRY(WalkGroup(walk, *cluster));
    }
  }
  // The destructor also runs when TRY returns early, so even a failed capture leaves a size for
  // the next refill to reserve. A failure before this point keeps the former hint.
  struct KeepSlotCount {
    Graph& graph;
    const std::vector<SnapshotEntry>& entries;
    ~KeepSlotCount() { graph.snapshot_size_hint = static_cast<int32_t>(entries.size()); }
  } keep_slot_count{g, slots.entries};
  if (g.sequences) {
    for (const auto& [key, sequence] : *g.sequences) {
      TRY(guard->Step());
      if (sequence != nullptr) TRY(WalkGroup(walk, *sequence));
    }
  }

  // 7-8. The capture of the chosen depth.
  if (capture_topology && charge_only) {
    TRY(ChargeRuntimeStateContext(*this, g, guard));
  } else if (capture_topology) {
    TRY(CaptureRuntimeStateContext(*this, g, guard));
  } else {
    TRY(CaptureGeometryStateContext(g, guard));
  }
  return guard->Check();
}

base::Result<std::unordered_set<Node*>> GraphState::OwnedNodes(const Graph& graph,
                                                               limits::WorkGuard* guard) const {
  if (guard == nullptr) return base::Error::New("OSTREL transaction requires a work guard");
  std::unordered_set<Node*> owned;
  for (Node* n : graph.nodes) {
    TRY(guard->Step());
    if (n != nullptr) owned.insert(n);
  }
  // The saved record decides, not the node's present graph, so a node moved elsewhere since the
  // deep capture is still included. The set merges nodes found both ways.
  for (const auto& [node, saved] : nodes) {
    TRY(guard->Step());
    if (saved.value.graph == &graph) owned.insert(node);
  }
  return owned;
}

// The state is thrown away, but the refill still rewrites the nodes' snap_slot hints and the
// graph's size hint. Another state's SlotOf may then have to fall back on its index.
base::Result<bool> ChargeTopologySnapshot(Graph* graph, limits::WorkGuard* guard,
                                          const Node* node) {
  GraphState state;
  state.capture_topology = true;
  state.charge_only = true;
  TRY(state.UpdateContext(graph, guard));
  Node* key = const_cast<Node*>(node);
  return state.charge_only ? state.tracked_nodes.contains(key) : state.nodes.contains(key);
}

}  // namespace vela::layoutgraph
