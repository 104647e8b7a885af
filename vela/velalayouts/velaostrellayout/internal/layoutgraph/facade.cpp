/*
 * Reads the graph model's records to answer small questions on nesting, geometry, edges, groups
 * and captured state, with a few small writes besides. Nodes and edges are compared by pointer,
 * and the loops over node and edge lists pass over null entries. A tracked split returns its
 * subgraphs together with a journal of the graph each node had before, from which the nodes' graph
 * fields can be written back.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/facade.h"

#include <algorithm>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/walk_limits.h"

namespace vela::layoutgraph {

int64_t ContainerLevel(const Node* node) { return Level(node); }

bool IsDescendantOf(const Node* node, const Node* ancestor) {
  // The chain of parents ends within the node limit unless it loops.
  const Node* p = node;
  for (int64_t steps = 0; steps <= kMaxAncestrySteps; ++steps) {
    // Identity is tested before null, so a null ancestor also matches a chain that runs out at a
    // null vessel, while a null node under a real ancestor gives false. One parent is followed per
    // step: container first, then cluster, then sequence. A loop uses up the steps and ends in
    // false.
    if (p == ancestor) return true;
    if (p == nullptr) return false;
    if (p->container != nullptr) {
      p = p->container;
    } else if (p->cluster != nullptr) {
      p = p->cluster->vessel;
    } else if (p->sequence != nullptr) {
      p = p->sequence->vessel;
    } else {
      return ancestor == nullptr;
    }
  }
  return false;
}

bool ContainsPoint(const Node& n, const geo::Point& p, double t) {
  const geo::Point& c = n.Corner();
  // With a corner at x = 100, width 50 and t = 20, x values from 80 to 170 pass, both limits
  // included.
  return c.x - t <= p.x && p.x <= c.x + n.box.width + t && c.y - t <= p.y &&
         p.y <= c.y + n.box.height + t;
}

bool ContainsPointOnBox(const Node& n, const geo::Point& p) { return ContainsPoint(n, p, 0); }

bool IsPointNear(const Node& n, const geo::Point& p) {
  return ContainsPoint(n, p, kPointNearTolerance);
}

bool IsWithinBounds(const Node& n, const geo::Point& lo, const geo::Point& hi) {
  const geo::Point& c = n.Corner();
  // Each test asks whether the box lies wholly beyond one side, so shared borders still count: a
  // box spanning x 0 to 50 meets lo.x = 50 but not 51. Because the comparisons are negated, a NaN
  // coordinate does not rule the box out, whereas ContainsPoint rejects it.
  return !(c.x > hi.x) && !(c.y > hi.y) && !(lo.x > c.x + n.box.width) &&
         !(lo.y > c.y + n.box.height);
}

std::pair<double, double> ModifierElementAdjustments(const Node& n) {
  // The 3-D case is tested first, so a node that is also multiple gets the 3-D reach and not (10,
  // 10).
  if (n.is_3d) return {15, n.shape_type == nodeshape::Kind::kHexagon ? 7 : 15};
  if (n.is_multiple) return {10, 10};
  return {0, 0};
}

Edge* ConnectionTo(const Node& n, const Node* other) {
  for (Edge* e : n.edges) {
    // A self-loop has the node itself as its far end, so it is found only when `other` is that
    // same node.
    if (e != nullptr && (e->from == &n ? e->to : e->from) == other) return e;
  }
  return nullptr;
}

Nodes OrderedNears(const Node& n) {
  Nodes nears;
  if (n.nears) nears.assign(n.nears->begin(), n.nears->end());
  SortNodesByID(nears);
  return nears;
}

bool IsClass(const Node* n) { return n != nullptr && n->shape_type == nodeshape::Kind::kClass; }
bool IsImage(const Node* n) { return n != nullptr && n->shape_type == nodeshape::Kind::kImage; }
bool IsSequenceStep(const Node* n) {
  return n != nullptr && n->shape_type == nodeshape::Kind::kStep;
}
bool HasIconDecoration(const Node* n) {
  return n != nullptr && n->icon.has_value() && n->shape_type != nodeshape::Kind::kImage;
}
bool SameShape(const Node* a, const Node* b) {
  return a != nullptr && b != nullptr && a->shape_type == b->shape_type;
}
double Area(const Node& n) { return n.box.width * n.box.height; }

int64_t IDValue(const Node* n) { return n == nullptr ? 0 : n->id; }
bool IsClusterVessel(const Node* n) { return n != nullptr && n->is_cluster_vessel; }
void UnmarkClusterVessel(Node* n) {
  if (n != nullptr) n->is_cluster_vessel = false;
}
void SetContainer(Node* n, bool is_container) {
  if (n != nullptr) n->is_container = is_container;
}
void AddIncidentEdgeUnchecked(Node& n, Edge* edge) { n.edges.push_back(edge); }
int64_t IDValue(const Edge* e) { return e == nullptr ? 0 : e->id; }
EdgeSegment NewEdgeSegment(geo::PointRef start, geo::PointRef end, Edge* edge) {
  EdgeSegment s;
  s.segment = geo::Segment(std::move(start), std::move(end));
  s.edge = edge;
  return s;
}

Nodes FixedNodes(std::span<Node* const> nodes) {
  Nodes fixed;
  for (Node* n : nodes) {
    if (n != nullptr && n->fixed_top_left) fixed.push_back(n);
  }
  return fixed;
}

bool HasFixedNode(std::span<Node* const> nodes) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const Node* n) { return n != nullptr && n->fixed_top_left; });
}

int64_t NumAdjacent(std::span<Node* const> nodes) {
  int64_t count = 0;
  for (const Node* n : nodes) count += n == nullptr ? 0 : static_cast<int64_t>(n->edges.size());
  return count;
}

bool IsTreeSentinel(const Graph& g, const Node* n) {
  // The cast only matches the map's key type; the node is looked up by address and not changed.
  return g.trees && g.trees->contains(const_cast<Node*>(n));
}

bool IsSequenceVessel(const Graph& g, const Node* n) {
  return g.sequences && g.sequences->contains(const_cast<Node*>(n));
}

int64_t NumSegments(const Edge& e) { return static_cast<int64_t>(e.points.size()) - 1; }

bool IsDuplicateOf(const Edge& e, const Edge& o) {
  return (e.from == o.from && e.to == o.to) || (e.from == o.to && e.to == o.from);
}

bool HasDuplicateIn(const Edge& e, std::span<Edge* const> edges) {
  return std::any_of(edges.begin(), edges.end(),
                     [&e](const Edge* o) { return o != nullptr && IsDuplicateOf(e, *o); });
}

bool MatchingArrowheads(const Edge& e, const Edge& o) {
  // The pairs match straight or swapped: (none, triangle) matches (triangle, none) but not
  // (triangle, triangle). Which nodes the edges join plays no part.
  return (e.source_arrowhead == o.source_arrowhead && e.target_arrowhead == o.target_arrowhead) ||
         (e.source_arrowhead == o.target_arrowhead && e.target_arrowhead == o.source_arrowhead);
}

bool OwnArrowheadsMatch(const Edge& e) { return e.source_arrowhead == e.target_arrowhead; }

bool IsBidirectional(const Edge& e) { return e.HasSourceArrow() && e.HasTargetArrow(); }

bool IsUndirected(const Edge& e) { return !e.HasSourceArrow() && !e.HasTargetArrow(); }

// The result refers into the edge and lasts no longer than it does. On a self-loop the source
// arrowhead is returned, whereas HasArrowTo accepts an arrow at either end.
const Arrowhead& ArrowheadTo(const Edge& e, const Node* n) {
  return n == e.from ? e.source_arrowhead : e.target_arrowhead;
}

bool HasArrowTo(const Edge& e, const Node* n) {
  return (n == e.from && e.HasSourceArrow()) || (n == e.to && e.HasTargetArrow());
}

bool IsTreeEdge(const Edge& e) {
  // Each end is looked up in the map of its own graph, and a node without a graph or a map counts
  // as outside any tree.
  auto in_tree = [](const Node* n) {
    if (n == nullptr || n->graph == nullptr || !n->graph->node_to_tree) return false;
    return n->graph->node_to_tree->contains(const_cast<Node*>(n));
  };
  return in_tree(e.from) || in_tree(e.to);
}

// A group's activity is read from its vessel: once the vessel has no graph, the group is inactive,
// even though its record still exists.
bool IsActive(const Cluster* c) {
  return c != nullptr && c->vessel != nullptr && c->vessel->graph != nullptr;
}

bool IsActive(const Sequence* s) {
  return s != nullptr && s->vessel != nullptr && s->vessel->graph != nullptr;
}

Node* AbductedNodeByEdge(const Sequence& s, const Edge* edge) {
  for (const EdgeAbduction& a : s.edge_abductions) {
    // An edge may have several records, so one that does not name the vessel as a current end is
    // passed over and the search goes on. If step S to X was re-pointed to vessel to X, the record
    // has current_from = vessel and originally_from = S, and S is returned. When both current ends
    // are the vessel, the from side wins.
    if (a.edge != edge) continue;
    if (s.vessel == a.current_from) return a.originally_from;
    if (s.vessel == a.current_to) return a.originally_to;
  }
  return nullptr;
}

Node* SentinelNode(const Tree& t) {
  // The tree must have a sentinel edge, since it is dereferenced untested.
  const Edge& e = *t.sentinel_edge;
  return e.from == t.node ? e.to : e.from;
}

int64_t SameSidePairCount(const HerdAssignment& h) {
  return h.same_side_paired ? static_cast<int64_t>(h.same_side_paired->size()) : 0;
}

int64_t OppositeSidePairCount(const HerdAssignment& h) {
  return h.opposite_side_paired ? static_cast<int64_t>(h.opposite_side_paired->size()) : 0;
}

void PairSameSide(HerdAssignment& h, Node* n) { h.same_side_paired->insert(n); }
void PairOppositeSide(HerdAssignment& h, Node* n) { h.opposite_side_paired->insert(n); }

bool TracksNode(const GraphState& s, const Node* n) {
  Node* key = const_cast<Node*>(n);
  return s.charge_only ? s.tracked_nodes.contains(key) : s.nodes.contains(key);
}

std::pair<double, double> OriginalDimensions(const Transaction& t, const Node* n) {
  // The transaction must already have a baseline state, because the pointer is dereferenced
  // directly.
  GraphState& prior = *t.PriorGraphState();
  int32_t slot = prior.slots.SlotOf(n);
  // A node without a slot in the baseline gives the same (0, 0) as one captured with no size, so
  // callers cannot tell the two apart.
  if (slot < 0) return {0, 0};
  const GraphGeometrySnapshot& g = prior.slots.entries[static_cast<size_t>(slot)].geometry;
  return {g.width, g.height};
}

// Only the nodes' graph fields are written; the graphs' own node lists stay as they are. The
// journal holds plain pointers, so its nodes must still exist at this point.
void NodeGraphOwnershipJournal::Restore() const {
  for (const auto& [node, graph] : original) node->graph = graph;
}

// The flag separates a node the journal does not know from one recorded with a null graph.
std::pair<Graph*, bool> NodeGraphOwnershipJournal::OriginalGraph(const Node* node) const {
  auto it = original.find(const_cast<Node*>(node));
  if (it == original.end()) return {nullptr, false};
  return {it->second, true};
}

base::Result<TrackedSplit> SplitSubgraphsTracked(Graph& graph, const base::Context* ctx,
                                                 const SplitOptions& options,
                                                 limits::WorkStepper* stepper) {
  TrackedSplit split;
  // The split writes ownership straight into the journal of the struct being returned, so
  // subgraphs and journal reach the caller together; on an error neither does.
  split.subgraphs =
      TRY(SplitSubgraphsWithOwnership(graph, ctx, options, &split.journal.original, stepper));
  return split;
}

}  // namespace vela::layoutgraph
