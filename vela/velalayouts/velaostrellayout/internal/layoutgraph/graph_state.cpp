/*
 * Captures the geometry that a GraphState needs beyond its node slots, finds a node's slot, and
 * tells whether a node has moved or been resized since the capture. The slots must be filled
 * before CaptureGeometryStateContext runs, because it walks them to find the edges around the
 * captured nodes. The work is charged to the guard as it goes, and a failed charge ends the
 * capture midway.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"

#include <algorithm>

#include "base/errors/error.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {

int32_t SnapshotSlots::SlotOf(const Node* node) {
  if (!node) return -1;
  // The hint may stem from another state, so it counts only if the entry there points back at this
  // node.
  int32_t hint = node->snap_slot;
  if (hint >= 0 && static_cast<size_t>(hint) < entries.size() && entries[hint].node == node) {
    return hint;
  }
  if (!index_) {
    // Built from the entries as they stand; entries added later are not in it until Reset drops it
    // and a failed hint builds it anew.
    index_.emplace();
    index_->reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      index_->emplace(entries[i].node, static_cast<int32_t>(i));
    }
  }
  auto it = index_->find(node);
  return it == index_->end() ? -1 : it->second;
}

void SnapshotSlots::Reset() {
  entries.clear();
  index_.reset();
}

base::Result<void> GraphState::CaptureGeometryStateContext(const Graph& graph,
                                                           limits::WorkGuard* guard) {
  // 1. Routes of the graph's edges and of every edge at a captured node,
  // each edge once.
  if (capture_edge_routes) {
    route_edges.clear();
    for (Edge* edge : graph.edges) {
      TRY(guard->Step());
      if (!edge) return base::Error::New("OSTREL geometry snapshot contains a nil edge");
      route_edges.push_back(edge);
    }
    for (const SnapshotEntry& entry : slots.entries) {
      TRY(guard->Step());
      if (!entry.node) continue;
      for (Edge* edge : entry.node->edges) {
        TRY(guard->Step());
        if (edge) route_edges.push_back(edge);
      }
    }
    // An edge joining two captured nodes can be collected three times, once from the graph and
    // once from each end; sorting by address puts the copies together for unique.
    std::sort(route_edges.begin(), route_edges.end());
    route_edges.erase(std::unique(route_edges.begin(), route_edges.end()), route_edges.end());
    edge_geometry.clear();
    has_edge_geometry = true;
    for (Edge* edge : route_edges) {
      TRY(guard->Step());
      TRY(guard->Add(static_cast<int64_t>(edge->points.capacity())));
      CaptureEdgeInto(*edge, edge_geometry.Add(edge));
    }
  } else {
    // 2. No routes asked for.
    edge_geometry.clear();
    has_edge_geometry = false;
  }
  // 3. Tree orientations, one per map entry.
  tree_orientations.clear();
  if (graph.node_to_tree) {
    for (const auto& [node, tree] : *graph.node_to_tree) {
      TRY(guard->Step());
      // Nodes that share a tree each add a record for it, all with the same orientation.
      if (tree) tree_orientations.push_back({tree, tree->orientation});
    }
  }
  // 4. Cancellation.
  return guard->Check();
}

bool GraphState::GeometryChangedAt(size_t position, const Node* node) const {
  if (node == nullptr || position >= original_geometry.size()) return true;
  const IndexedGeometrySnapshot& saved = original_geometry[position];
  if (!saved.present) return true;
  const PointSnapshot& corner = saved.geometry.top_left;
  bool now = node->box.top_left != nullptr;
  bool then = corner.pointer != nullptr;
  if (now != then) return true;
  // != is true for NaN on either side.
  if (now && (node->box.top_left->x != corner.value.x || node->box.top_left->y != corner.value.y)) {
    return true;
  }
  if (node->box.width != saved.geometry.width) return true;
  return node->box.height != saved.geometry.height;
}

}  // namespace vela::layoutgraph
