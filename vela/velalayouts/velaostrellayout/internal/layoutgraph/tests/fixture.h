/*
 * The helpers take their nodes, labels and points from the one arena the graph is made over, so a
 * test can mix them with direct arena calls.
 */
#pragma once
// A graph with helpers that place nodes, for the graph model's tests.
#include <memory>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::layoutgraph::fixture {

struct GraphFixture {
  // Declared before graph, whose initialiser reads it: members are built in this order.
  std::shared_ptr<Arena> arena = std::make_shared<Arena>();
  Graph graph{arena};

  Node* Add(int64_t id, double x, double y, double w, double h, Node* container = nullptr) {
    Node* n = arena->NewNode(id, w, h);
    // The corner is set before the node joins the graph; a null container adds it at top level.
    n->SetTopLeft(arena->NewPoint(x, y));
    graph.AddNewNodeToContainer(container, n);
    return n;
  }
  Label* NewLabel(label::Position p, double w, double h, bool fixed, std::string_view text = "") {
    Label* l = arena->NewLabel(text);
    l->position = p;
    l->width = w;
    l->height = h;
    l->position_fixed = fixed;
    return l;
  }
  void Route(Edge* e, std::initializer_list<geo::Point> points) {
    e->points.clear();
    for (const geo::Point& p : points) e->points.push_back(arena->NewPoint(p.x, p.y));
  }
};

// The nodes' ids, in order.
inline std::vector<int64_t> Ids(const std::vector<Node*>& nodes) {
  std::vector<int64_t> ids;
  for (const Node* n : nodes) ids.push_back(n->id);
  return ids;
}

}  // namespace vela::layoutgraph::fixture
