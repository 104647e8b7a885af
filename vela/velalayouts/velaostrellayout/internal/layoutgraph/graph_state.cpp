#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"

#include "base/errors/error.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {

int32_t SnapshotSlots::SlotOf(const Node* node) {
  if (!node) return -1;
  int32_t hint = node->snap_slot;
  if (hint >= 0 && static_cast<size_t>(hint) < entries.size() && entries[hint].node == node) {
    return hint;
  }
  if (!index_) {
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
  // 1. Routes of the graph's edges and of every edge at a captured node.
  if (capture_edge_routes) {
    std::unordered_set<Edge*> around;
    around.reserve(graph.edges.size());
    for (Edge* edge : graph.edges) {
      TRY(guard->Step());
      if (!edge) return base::Error::New("OSTREL geometry snapshot contains a nil edge");
      around.insert(edge);
    }
    for (const SnapshotEntry& entry : slots.entries) {
      TRY(guard->Step());
      if (!entry.node) continue;
      for (Edge* edge : entry.node->edges) {
        TRY(guard->Step());
        if (edge) around.insert(edge);
      }
    }
    edge_geometry.clear();
    edge_geometry.reserve(around.size());
    has_edge_geometry = true;
    for (Edge* edge : around) {
      TRY(guard->Step());
      TRY(guard->Add(static_cast<int64_t>(edge->points.capacity())));
      edge_geometry.insert_or_assign(edge, CaptureEdge(*edge));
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
