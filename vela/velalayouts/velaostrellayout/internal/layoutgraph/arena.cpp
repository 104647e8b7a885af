#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"

namespace vela::layoutgraph {

Node* Arena::NewNode(int64_t id, double width, double height) {
  return &nodes_.emplace_back(id, width, height);
}

Edge* Arena::NewEdge() { return &edges_.emplace_back(); }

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
