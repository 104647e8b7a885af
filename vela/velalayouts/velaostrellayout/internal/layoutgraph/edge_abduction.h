#pragma once
// Edge abductions: while the children of a container are placed as a
// sub-graph, an edge between two children, or from a child to something
// nested inside another child, is re-pointed to the children themselves;
// the record of what changed lets the ends be put back, also through
// earlier re-pointings by clusters and sequences.
//
//   std::vector<EdgeAbduction> records = AbductEdges(graph, container, sub);
//   PlaceSubgraph(sub);
//   std::vector<EdgeAbduction> later = RestoreEdgeAbductions(graph, records);
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/fwd.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/nodes.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::layoutgraph {

// Re-points the edges of `graph` that run between children of `container`
// (or into them) and lists them in `sub`; edges between a child and its
// own descendant are detached from both ends.
std::vector<EdgeAbduction> AbductEdges(Graph& graph, Node* container, Graph& sub);
// Puts back the ends of records whose nodes are present in `graph`; returns
// the records left for a graph level restored later.
std::vector<EdgeAbduction> RestoreEdgeAbductions(const Graph& graph,
                                                 std::vector<EdgeAbduction> records);
// Re-points the ends again to the records' current ends.
void ApplyEdgeAbductions(const std::vector<EdgeAbduction>& records);

// Cluster vessels, innermost containers first, each container's vessels in
// child-list order.
Nodes ClusterRDFSOrder(const Graph& graph);

}  // namespace vela::layoutgraph
