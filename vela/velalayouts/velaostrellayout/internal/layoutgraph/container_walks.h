#pragma once
// Walks over a graph's containment: containers innermost first, the
// descendants of a node in depth-first pre-order, the ancestors of a node,
// and the split of a graph level into sub-graphs that can be placed apart.
//
//   Nodes order = ContainerRDFSOrderUnbounded(graph, nullptr);  // inner first
//   std::vector<Node*> inside = TRY(AllDescendantNodesWithWorkGuard(graph, box, true, &guard));
//   std::vector<std::unique_ptr<Graph>> parts = TRY(graph.SplitSubgraphs(ctx, opts));
//
// Walks keep explicit stacks and borrow pooled scratch that goes back on
// every way out.
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_stepper.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::layoutgraph {

// Containers below `container` (none: the top level), each after every
// container nested in it, later siblings first; `container` is not listed.
Nodes ContainerRDFSOrderUnbounded(const Graph& graph, const Node* container);
base::Result<Nodes> ContainerRDFSOrderContext(const Graph& graph, const Node* container,
                                              limits::WorkStepper* stepper);

// Depth-first pre-order below `root` (none: the top level): container
// children in order, then cluster members, then sequence steps, each with
// its own descendants. Group members are walked through always and listed
// only with `include_group_members`. The root is never listed.
base::Result<std::vector<Node*>> AllDescendantNodesGuarded(const Graph& graph, const Node* root,
                                                           bool include_group_members,
                                                           limits::WorkStepper* stepper);
base::Result<std::vector<Node*>> AllDescendantNodesWithWorkGuard(const Graph& graph,
                                                                 const Node* root,
                                                                 bool include_group_members,
                                                                 limits::WorkGuard* guard);
std::vector<Node*> AllDescendantNodes(const Graph& graph, const Node* root,
                                      bool include_group_members);

// The ancestry chain above `node`, nearest first; a cycle is the invariant
// error "cycle in transaction ancestry".
base::Result<std::vector<Node*>> AncestorsGuarded(const Node& node, limits::WorkStepper* stepper);
// The same into `out` (emptied first; its storage is kept).
base::Result<void> AncestorsInto(const Node& node, limits::WorkStepper* stepper,
                                 std::vector<Node*>& out);

// Sets the graph of each listed node and of everything below it (group
// members included).
void SetGraphReference(const Graph& owner, const Nodes& nodes, Graph* graph);

// Detaches, for placement, the near relations of listed nodes (and of the
// members of listed vessels) that cross a hierarchy or container border;
// only the listed node's side is removed. The returned function puts them
// back; a second call does nothing. Budget "DetachPlacementNears".
using RestoreNears = std::function<void()>;
base::Result<RestoreNears> DetachPlacementNears(const Graph& graph, const Nodes& nodes,
                                                const base::Context* ctx);

struct SplitOptions {
  bool include_containers = false;
  bool include_nears = false;
  bool traverse_trees = false;
};

// Each split node's graph before the split.
using OwnershipMap = std::unordered_map<Node*, Graph*>;

// Splits `graph` into sub-graphs: pinned nodes and what they reach first,
// then one per unassigned listed node in list order; edges go to the
// sub-graphs of their ends. With a stepper, no preflight and no own
// budget; with `ownership`, the previous owners are handed back and the
// caller restores them. On failure every node gets its graph back.
base::Result<std::vector<std::unique_ptr<Graph>>> SplitSubgraphsWithOwnership(
    Graph& graph, const base::Context* ctx, const SplitOptions& options, OwnershipMap* ownership,
    limits::WorkStepper* stepper);
base::Result<std::vector<std::unique_ptr<Graph>>> SplitSubgraphs(Graph& graph,
                                                                 const base::Context* ctx,
                                                                 const SplitOptions& options);

}  // namespace vela::layoutgraph
