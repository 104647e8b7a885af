#pragma once
// A canonical text dump of a graph for property tests: two graphs that dump
// alike hold the same geometry, structure and shared points. Nodes and
// edges are listed by ID (edges of equal ID in list order); points are
// named by identity (#1, #2, ... in order of first appearance), so a shared
// point shows as one name; maps are sorted by key ID; list lengths come
// with their capacities.
//
//   EXPECT_EQ(layoutgraph::Dump(*clone), layoutgraph::Dump(original));
#include <string>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::layoutgraph {

std::string Dump(const Graph& graph);

}  // namespace vela::layoutgraph
