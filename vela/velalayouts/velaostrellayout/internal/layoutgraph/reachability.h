#pragma once
// Walks over a node's neighbourhood: everything reachable over edges and the
// grouping structures, the nodes connected to a node around blockers, the
// content of a container in pre- and post-order, the nearest shared
// ancestor, and groups of nodes that lie close to each other.
//
//   limits::WorkGuard guard = TRY(limits::WorkGuard::New(&ctx, "Reachable", 100000));
//   std::vector<Node*> group =
//       TRY(AllReachableNodesContext(*start, true, false, false, nullptr, &guard));
//   std::vector<Nodes> clusters = TRY(DistanceClustersWithWorkGuard(nodes, &guard, 200));
//
// Every walk keeps an explicit stack or queue (nesting reaches 256 levels,
// and seed workers run on small thread stacks) and its own visited set, so
// shared or cyclic structure never hangs it. The metered forms charge one
// unit per node, edge, link and candidate they look at. All walks only read
// the graph; the start node's graph is the one consulted for trees,
// clusters, sequences and the node list.
#include <functional>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/geo/orientation.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/node.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

using NodeFilter = std::function<bool(const Node*)>;
using NodeSet = OrderedSet<Node*>;

// Breadth-first from `start` over edges and, by flag, over containers and
// groups, near nodes and recognised trees. Nodes in `exclude` (may be null)
// or refused by `filter` are neither reported nor walked through. With
// `trees`, nodes inside a recognised tree are walked through unreported.
base::Result<std::vector<Node*>> ReachableNodesGuarded(const Node& start, const NodeFilter& filter,
                                                       bool containers, bool nears, bool trees,
                                                       const NodeSet* exclude,
                                                       WorkStepper* stepper);
base::Result<std::vector<Node*>> ReachableNodesContext(const Node& start, const NodeFilter& filter,
                                                       bool containers, bool nears, bool trees,
                                                       const NodeSet* exclude,
                                                       limits::WorkGuard* guard);
// The same with a filter that accepts every node.
base::Result<std::vector<Node*>> AllReachableNodesGuarded(const Node& start, bool containers,
                                                          bool nears, bool trees,
                                                          const NodeSet* exclude,
                                                          WorkStepper* stepper);
base::Result<std::vector<Node*>> AllReachableNodesContext(const Node& start, bool containers,
                                                          bool nears, bool trees,
                                                          const NodeSet* exclude,
                                                          limits::WorkGuard* guard);

// Whether `ancestor` is `node` or on its ancestry chain; one step per link.
// Without a stepper: "OSTREL reachability ancestry requires a work guard".
base::Result<bool> ReachabilityIsDescendantOf(const Node* node, const Node* ancestor,
                                              WorkStepper* stepper);

// Breadth-first from `start` over edges, cluster vessels and container
// links of `graph`, never entering a blocker, anything below one, or an
// ancestor of one that is not also an ancestor of `start`.
std::vector<Node*> ConnectedNodes(const Node& start, const std::vector<Node*>& blockers,
                                  const Graph& graph);

// The same set through owners worked out once per call, for graphs with
// clusters or nested containers of at least kConnectedSetPlainWalkNodes
// nodes (smaller ones take the plain walk). Alignment and gap reduction
// move a node together with this set.
inline constexpr size_t kConnectedSetPlainWalkNodes = 32;
std::vector<Node*> ConnectedNodeSet(const Node& start, const std::vector<Node*>& excluded,
                                    const Graph& graph);

// Whether an edge of something inside this container ends outside it.
bool HasLeakyEdge(const Node& node);

// Pre-order over the node and its content (children, cluster members, else
// sequence steps); stops and answers true as soon as visit answers true.
// Each node is visited once.
bool DfsWalk(Node& node, const std::function<bool(Node*)>& visit);
// Post-order: every node after everything inside it.
void WalkRDFS(Node& node, const std::function<void(Node*)>& visit);

// The nearest node that contains both, strictly above each; null when a
// chain runs out first.
Node* NearestSharedAncestor(const Node& node, const Node& other);

// The direction of the node's owning container, or kNone.
geo::Orientation ContainerDirection(const Node& node);

// Groups of nodes that lie within `max_distance` of each other, seeded from
// nodes whose edges or near nodes reach farther. A guard is optional;
// DistanceClustersWithWorkGuard refuses an absent one ("OSTREL
// DistanceClusters requires a work guard"), DistanceClusters runs unmetered.
// Nodes that no flood reaches are left out of the groups.
base::Result<std::vector<Nodes>> ClustersWithWorkGuard(const std::vector<Node*>& nodes,
                                                       limits::WorkGuard* guard,
                                                       double max_distance);
base::Result<std::vector<Nodes>> DistanceClustersWithWorkGuard(const std::vector<Node*>& nodes,
                                                               limits::WorkGuard* guard,
                                                               double max_distance);
std::vector<Nodes> DistanceClusters(const std::vector<Node*>& nodes, double max_distance);

// n x ceil(log2 n) for n >= 2, else 0: the charge of sorting n entries.
int64_t SortCharge(int64_t n);

}  // namespace vela::layoutgraph
