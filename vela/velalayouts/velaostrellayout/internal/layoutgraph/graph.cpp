// Building, editing and querying the engine graph.
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/geo/number.h"

namespace vela::layoutgraph {
namespace graph_detail {

// Drops every occurrence of the edge, where RemoveFirst drops one, and keeps the order of the
// rest.
std::vector<Edge*> Without(const std::vector<Edge*>& list, const Edge* e, size_t capacity) {
  std::vector<Edge*> out;
  out.reserve(capacity);
  for (Edge* x : list) {
    if (x != e) out.push_back(x);
  }
  return out;
}

void RemoveFirst(EdgeList& list, const Edge* e) {
  auto it = std::find(list.begin(), list.end(), e);
  if (it != list.end()) list.erase(it);
}

Nodes KeysByID(const auto& map) {
  Nodes keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  SortNodesByID(keys);
  return keys;
}

}  // namespace graph_detail

// Every structure map except node_to_tree and common_uncle_siblings exists from here on, so only
// those two need a null check before use.
Graph::Graph(std::shared_ptr<Arena> arena)
    : containers(std::make_shared<ContainerMap>()),
      clusters(std::make_shared<ClusterMap>()),
      trees(std::make_shared<TreeMap>()),
      hubs(std::make_shared<HubMap>()),
      sequences(std::make_shared<SequenceMap>()),
      directions(std::make_shared<DirectionMap>()),
      arena_(std::move(arena)),
      edge_length_cache_(std::make_shared<EdgeLengthCache>()) {}

Graph::~Graph() = default;

void Graph::AddNodeUnchecked(Node* n) {
  nodes.push_back(n);
  n->graph = this;
}

// Callers must go on with the returned node: when a listed one matches, n is neither appended nor
// given this graph. Coordinates are compared with ==, without tolerance. A node without a top-left
// is appended with no check for duplicates.
Node* Graph::AddNode(Node* n) {
  if (n->box.top_left) {
    for (Node* listed : nodes) {
      if (listed != nullptr && listed->box.top_left &&
          listed->box.top_left->x == n->box.top_left->x &&
          listed->box.top_left->y == n->box.top_left->y) {
        return listed;
      }
    }
  }
  AddNodeUnchecked(n);
  return n;
}

// Records only the nesting and leaves the node list alone; AddNewNodeToContainer does both. A null
// container files the node under the top level.
void Graph::AddNodeToContainer(Node* container, Node* n) {
  (*containers)[container].push_back(n);
  n->container = container;
  if (container != nullptr) container->is_container = true;
}

void Graph::AddNewNodeToContainer(Node* container, Node* n) {
  AddNodeUnchecked(n);
  AddNodeToContainer(container, n);
}

// Only the node list changes. Container children, edges and the node's own graph pointer still
// refer to it afterwards.
void Graph::RemoveNode(Node* n) {
  Nodes kept;
  // On an empty list, size() - 1 would wrap around to a huge value and the reserve would throw.
  kept.reserve(nodes.empty() ? 0 : nodes.size() - 1);
  for (Node* listed : nodes) {
    if (listed != n) kept.push_back(listed);
  }
  nodes = std::move(kept);
}

// Unlike Connect, this leaves the end nodes' own edge lists untouched.
void Graph::AddEdge(Edge* e) {
  if (std::find(edges.begin(), edges.end(), e) == edges.end()) edges.push_back(e);
}

// Both ends must be non-null, since their edge lists are written directly.
Edge* Graph::Connect(Node* a, Node* b) {
  Edge* e = arena_->NewEdge();
  e->from = a;
  e->to = b;
  edges.push_back(e);
  a->edges.push_back(e);
  // A self-loop is listed once on its node.
  if (b != a) b->edges.push_back(e);
  return e;
}

// For a self-loop made by Connect, the second removal finds nothing and does nothing. The edge
// record keeps its from and to pointers.
void Graph::Disconnect(Edge* e) {
  if (e->from != nullptr) graph_detail::RemoveFirst(e->from->edges, e);
  if (e->to != nullptr) graph_detail::RemoveFirst(e->to->edges, e);
  edges = graph_detail::Without(edges, e, edges.size());
}

void Graph::ReplaceEdgesUnchecked(std::vector<Edge*> new_edges) {
  // All old ends are cleared before any new edge is attached; clearing and attaching in one pass
  // could wipe entries just added. Clearing empties the whole list of an end node, including edges
  // this graph does not hold. A node that was no end of an old edge keeps its list and has new
  // edges appended.
  for (Edge* e : edges) {
    if (e == nullptr) continue;
    if (e->from != nullptr) e->from->edges.clear();
    if (e->to != nullptr) e->to->edges.clear();
  }
  edges = std::move(new_edges);
  for (Edge* e : edges) {
    if (e == nullptr) continue;
    if (e->from != nullptr) e->from->edges.push_back(e);
    if (e->to != nullptr) e->to->edges.push_back(e);
  }
}

// Copies the pointers, not the maps, so both graphs then edit the same containers, clusters and
// trees. Nodes and edges are not taken over.
void Graph::CopyEntitiesFrom(const Graph& other) {
  containers = other.containers;
  clusters = other.clusters;
  trees = other.trees;
  node_to_tree = other.node_to_tree;
  sequences = other.sequences;
  hubs = other.hubs;
  directions = other.directions;
  common_uncle_siblings = other.common_uncle_siblings;
  is_root_hierarchy = other.is_root_hierarchy;
}

geo::Orientation Graph::Direction(Node* container) const {
  auto it = directions->find(container);
  return it == directions->end() ? geo::Orientation::kNone : it->second;
}

bool Graph::ForcesHierarchy(const Node* n) const {
  // Null stands for the root level, whose flag lives on the graph itself.
  return n != nullptr ? n->force_hierarchy : is_root_hierarchy;
}

bool Graph::HasFixedNode() const {
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const Node* n) { return n != nullptr && n->fixed_top_left != nullptr; });
}

void Graph::ComputeCellSize() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double min_width = kInf, min_height = kInf, max_width = -kInf, max_height = -kInf;
  bool any = false;
  for (const Node* n : nodes) {
    if (n == nullptr) continue;
    any = true;
    min_width = std::min(min_width, n->box.width);
    min_height = std::min(min_height, n->box.height);
    max_width = std::max(max_width, n->box.width);
    max_height = std::max(max_height, n->box.height);
  }
  if (!any) {
    cell_size = 10;
    return;
  }
  double smallest = std::min(min_width, min_height);
  double largest = std::max(max_width, max_height);
  // With sizes from 40 to 100, 3 * 40 exceeds 100 and the cell is 100. With sizes from 20 to 100,
  // 60 does not, so the cell is half of 60, or 30. A smallest side of 4 would give 6, which the
  // next line raises to 10.
  double cell = 3 * smallest > largest ? std::ceil(largest) : std::ceil(0.5 * (3 * smallest));
  cell_size = std::max(cell, 10.0);
}

void Graph::ComputeNodeSpacing() {
  for (Node* n : nodes) {
    if (n != nullptr) n->UpdateSpacing();
  }
}

double Graph::MaxEdgeLength() const {
  // 60 is a floor, not a default: a longest edge of 35 yields 60, while a graph with no measurable
  // edge yields 0.
  double longest = 60;
  bool any = false;
  for (const Node* n : nodes) {
    if (n == nullptr || !n->box.top_left) continue;
    for (const Edge* e : n->edges) {
      if (e == nullptr) continue;
      // Edges are reached through their nodes, so one whose ends are both listed is measured from
      // each side, which leaves the maximum unchanged.
      const Node* other = e->from == n ? e->to : e->from;
      if (other == nullptr || !other->box.top_left) continue;
      any = true;
      longest = std::max(longest, n->DistanceTo(*other, true));
    }
  }
  return any ? longest : 0;
}

Corners Graph::BoundingBoxCorners(bool rounded) const {
  Corners bounds = rounded ? nodes.FixedBoundingBox() : nodes.UnroundedFixedBounds();
  // Without node bounds the result is empty, whatever routes the edges have.
  if (!bounds.top_left || !bounds.bottom_right) return {};
  double left = bounds.top_left->x, top = bounds.top_left->y;
  double right = bounds.bottom_right->x, bottom = bounds.bottom_right->y;
  for (const Edge* e : edges) {
    if (e == nullptr) continue;
    RouteExtent r = e->BoundingBoxValues();
    // One infinite side would stretch the bounds without limit, so such an edge is skipped whole.
    if (!std::isfinite(r.min_x) || !std::isfinite(r.min_y) || !std::isfinite(r.max_x) ||
        !std::isfinite(r.max_y)) {
      continue;
    }
    left = std::min(left, r.min_x);
    top = std::min(top, r.min_y);
    right = std::max(right, r.max_x);
    bottom = std::max(bottom, r.max_y);
  }
  return {geo::NewPoint(left, top), geo::NewPoint(right, bottom)};
}

// Edge extents can bring fractions back into the rounded node bounds, so the corners are rounded
// again at the end. Halves go away from zero: 10.5 becomes 11 and -10.5 becomes -11.
Corners Graph::BoundingBox() const {
  Corners bounds = BoundingBoxCorners(true);
  if (!bounds.top_left) return bounds;
  return {
      geo::NewPoint(geo::RoundHalfAway(bounds.top_left->x), geo::RoundHalfAway(bounds.top_left->y)),
      geo::NewPoint(geo::RoundHalfAway(bounds.bottom_right->x),
                    geo::RoundHalfAway(bounds.bottom_right->y))};
}

// Uses the unrounded bounds, so changes smaller than one unit still show in the area.
double Graph::Area() const {
  if (nodes.empty()) return 0;
  Corners bounds = BoundingBoxCorners(false);
  if (!bounds.top_left) return 0;
  return std::fabs(bounds.bottom_right->x - bounds.top_left->x) *
         std::fabs(bounds.bottom_right->y - bounds.top_left->y);
}

// Sorting the keys by ID makes the visiting order independent of the order in which the map was
// filled.
Nodes Graph::ClusterOrder() const { return graph_detail::KeysByID(*clusters); }

Nodes Graph::SequenceOrder() const { return graph_detail::KeysByID(*sequences); }

Nodes Graph::TreeOrder() const { return graph_detail::KeysByID(*trees); }

Nodes Graph::HubOrder() const { return graph_detail::KeysByID(*hubs); }

// The first match in node list order decides. A null container selects nodes that have no owning
// container, and the result is null when no placed node there has a fixed top-left.
geo::PointRef Graph::ContainerFixedOrigin(const Node* container) const {
  for (const Node* n : nodes) {
    if (n != nullptr && n->OwningContainer() == container && n->box.top_left && n->fixed_top_left) {
      return n->FixedOrigin();
    }
  }
  return nullptr;
}

}  // namespace vela::layoutgraph
