#pragma once
// The graph model's exported rules that other engine packages call by
// name: nesting and parent tests, point tests against a node's box,
// arrowhead and duplicate tests of edges, small group, herd and state
// queries, the ownership journal of a tracked split, and the context that
// carries a request's transaction guard. The rest of the exported surface
// is the record operations themselves (node.h, edge.h, graph.h, ...).
//
//   if (IsPointNear(*node, at)) ...;        // within 20 of the box
//   if (IsDuplicateOf(*e, *other)) ...;     // the same pair of ends
//   journal.Restore();                      // nodes back with their graphs
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/container_walks.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

namespace vela::layoutgraph {

// How near IsPointNear counts a point.
inline constexpr double kPointNearTolerance = 20;

// Nodes.
// The count of nodes from this one up through owning containers (1 at the
// top level, 0 for none).
int64_t ContainerLevel(const Node* node);
// Whether `ancestor` is this node or above it through containers and any
// group vessel, active or not; true for an absent ancestor.
bool IsDescendantOf(const Node* node, const Node* ancestor);
// Closed tests against the placed node's box.
bool ContainsPoint(const Node& node, const geo::Point& p, double tolerance);
bool ContainsPointOnBox(const Node& node, const geo::Point& p);
bool IsPointNear(const Node& node, const geo::Point& p);
// The box touches or overlaps the rectangle from lo to hi.
bool IsWithinBounds(const Node& node, const geo::Point& lo, const geo::Point& hi);
// How far a 3-D or multiple outline reaches right and up beyond the box.
std::pair<double, double> ModifierElementAdjustments(const Node& node);
// The first incident edge whose far end is `other`.
Edge* ConnectionTo(const Node& node, const Node* other);
Nodes OrderedNears(const Node& node);
bool IsClass(const Node* node);
bool IsImage(const Node* node);
bool IsSequenceStep(const Node* node);
bool HasIconDecoration(const Node* node);
bool SameShape(const Node* a, const Node* b);
double Area(const Node& node);
// Absent-safe accessors: 0, false or nothing for an absent node.
int64_t IDValue(const Node* node);
bool IsClusterVessel(const Node* node);
void UnmarkClusterVessel(Node* node);
void SetContainer(Node* node, bool is_container);
// Appends without testing for duplicates or ends.
void AddIncidentEdgeUnchecked(Node& node, Edge* edge);

// Node lists and graphs.
Nodes FixedNodes(std::span<Node* const> nodes);
bool HasFixedNode(std::span<Node* const> nodes);
// Incident edges summed over the members (an inner edge counts twice).
int64_t NumAdjacent(std::span<Node* const> nodes);
bool IsTreeSentinel(const Graph& graph, const Node* node);
bool IsSequenceVessel(const Graph& graph, const Node* node);

// Edges.
int64_t IDValue(const Edge* edge);
EdgeSegment NewEdgeSegment(geo::PointRef start, geo::PointRef end, Edge* edge);
// Route points minus 1; -1 without points.
int64_t NumSegments(const Edge& edge);
// The same two ends, either way round.
bool IsDuplicateOf(const Edge& edge, const Edge& other);
bool HasDuplicateIn(const Edge& edge, std::span<Edge* const> edges);
bool MatchingArrowheads(const Edge& edge, const Edge& other);
bool OwnArrowheadsMatch(const Edge& edge);
bool IsBidirectional(const Edge& edge);
bool IsUndirected(const Edge& edge);
// The source arrowhead for the edge's From, the target one for any other.
const Arrowhead& ArrowheadTo(const Edge& edge, const Node* node);
bool HasArrowTo(const Edge& edge, const Node* node);
// An end of the edge lies in a recognised tree of its graph.
bool IsTreeEdge(const Edge& edge);

// Groups, trees, herds and states.
bool IsActive(const Cluster* cluster);
bool IsActive(const Sequence* sequence);
// The step an abducted edge reached on the vessel's side, or none.
Node* AbductedNodeByEdge(const Sequence& sequence, const Edge* edge);
// The end of the sentinel edge that is not the tree's node.
Node* SentinelNode(const Tree& tree);
int64_t SameSidePairCount(const HerdAssignment& herd);
int64_t OppositeSidePairCount(const HerdAssignment& herd);
// The pair set must exist.
void PairSameSide(HerdAssignment& herd, Node* node);
void PairOppositeSide(HerdAssignment& herd, Node* node);
// Whether a deep or charge-only capture covers the node.
bool TracksNode(const GraphState& state, const Node* node);
// The node's size in the transaction's baseline, or (0, 0).
std::pair<double, double> OriginalDimensions(const Transaction& transaction, const Node* node);

// The graph each node of a tracked split had before it.
struct NodeGraphOwnershipJournal {
  OwnershipMap original;

  void Restore() const;
  std::pair<Graph*, bool> OriginalGraph(const Node* node) const;
};
struct TrackedSplit {
  std::vector<std::unique_ptr<Graph>> subgraphs;
  NodeGraphOwnershipJournal journal;
};
base::Result<TrackedSplit> SplitSubgraphsTracked(Graph& graph, const base::Context* ctx,
                                                 const SplitOptions& options,
                                                 limits::WorkStepper* stepper);

}  // namespace vela::layoutgraph
