#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

namespace vela::layoutgraph {

Node* Arena::NewNode(int64_t id, double width, double height) {
  size_t index = nodes_.size();
  Node* n = &nodes_.emplace_back(id, width, height);
  if (index < Node::kNoArenaIndex) n->arena_index = static_cast<uint16_t>(index);
  return n;
}

Edge* Arena::NewEdge() {
  size_t index = edges_.size();
  Edge* e = &edges_.emplace_back();
  e->arena_index = static_cast<uint32_t>(index);
  return e;
}

Label* Arena::NewLabel() { return &labels_.emplace_back(); }

Cluster* Arena::NewCluster() { return &clusters_.emplace_back(); }

Sequence* Arena::NewSequence() { return &sequences_.emplace_back(); }

Tree* Arena::NewTree() { return &trees_.emplace_back(); }

Tree* Arena::NewTree(Node* node) {
  Tree* tree = NewTree();
  tree->node = node;
  tree->orientation = geo::Orientation::kTopLeft;  // code 0
  return tree;
}

Hierarchy* Arena::NewHierarchy() { return &hierarchies_.emplace_back(); }

geo::PointRef Arena::NewPoint(double x, double y) {
  geo::Point* point = &points_.emplace_back(geo::Point{x, y});
  // Aliases the arena's storage without owning it.
  return geo::PointRef(std::shared_ptr<geo::Point>(), point);
}

}  // namespace vela::layoutgraph
