#pragma once
// The edges of recognised trees: routing and axis alignment ask whether an
// edge joins a tree node to its parent tree node. The graph's Trees map
// takes a sentinel node to the root trees hung on it; each tree's sentinel
// edge joins its node to its parent tree's node, or a root's to the
// sentinel.
//
//   EdgeSet tree_edges = TreeEdgeMap(graph);  // every child-to-parent link
//   AddIsolatedTreeEdges(graph, tree_edges);  // and roots of lone sentinels
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/ordered.h"

namespace vela::layoutgraph {

using EdgeSet = OrderedSet<Edge*>;

// The sentinel edges of every tree with a parent, sentinels by ascending
// ID and trees depth first; the links of root trees are left out.
EdgeSet TreeEdgeMap(const Graph& graph);
// Adds the root links of every sentinel that is no container and has no
// edge but its roots' links.
void AddIsolatedTreeEdges(const Graph& graph, EdgeSet& edges);
// Adds the sentinel edge of the tree (when it has a parent) and of every
// tree below it, depth first.
void RecordInternalTreeEdges(const Tree& tree, EdgeSet& edges);
// The tree at the top of the parent chain (a tree without a parent is its
// own root). A chain longer than the node limit is a broken invariant.
const Tree& Root(const Tree& tree);

}  // namespace vela::layoutgraph
