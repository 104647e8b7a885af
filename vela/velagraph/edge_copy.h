#pragma once
// CopyEdge (graph.h) for an edge whose board the caller knows: copying many
// edges of a store kept to be copied from, it does not read each edge's
// source object to find the store.
//
//   Edge* copy = velagraph::CopyEdgeOf(*board, *kept, *edge, src, dst);
#include "vela/velagraph/graph.h"

namespace vela::velagraph {

// CopyEdge(graph, edge, src, dst) for an edge of `from`'s store.
Edge* CopyEdgeOf(Graph& graph, const Graph& from, const Edge& edge, Object* src, Object* dst);

}  // namespace vela::velagraph
