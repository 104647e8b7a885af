#pragma once
// `Arena`: the storage of one layout run's nodes, edges, labels, grouping
// records and points. Records are made in chunks and never move or vanish
// before the arena does, so every reference to them is a plain pointer, and
// point identity (which snapshots and routes rely on) is an address.
//
//   auto arena = std::make_shared<layoutgraph::Arena>();
//   layoutgraph::Graph graph(arena);
//   layoutgraph::Node* node = arena->NewNode(1, 100, 40);
//   node->box.top_left = arena->NewPoint(10, 20);  // non-owning PointRef
//
// Points come back as PointRefs that alias the arena's storage without
// owning it: copying them costs no reference count, and they must not
// outlive the arena. An arena belongs to the task that owns its graphs.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A node of that ID and size: unplaced, no edges, an empty near set, kind
  // Square.
  Node* NewNode(int64_t id, double width, double height);
  Edge* NewEdge();
  Label* NewLabel();
  Cluster* NewCluster();
  Sequence* NewSequence();
  Tree* NewTree();
  // A tree of that node: no children, parent or sentinel edge; orientation
  // code 0 (TopLeft).
  Tree* NewTree(Node* node);
  Hierarchy* NewHierarchy();
  geo::PointRef NewPoint(double x, double y);

  size_t NodeCount() const { return nodes_.size(); }
  size_t EdgeCount() const { return edges_.size(); }
  size_t PointCount() const { return points_.size(); }

 private:
  // std::deque grows in chunks and never relocates its elements.
  std::deque<Node> nodes_;
  std::deque<Edge> edges_;
  std::deque<Label> labels_;
  std::deque<Cluster> clusters_;
  std::deque<Sequence> sequences_;
  std::deque<Tree> trees_;
  std::deque<Hierarchy> hierarchies_;
  std::deque<geo::Point> points_;
};

}  // namespace vela::layoutgraph
