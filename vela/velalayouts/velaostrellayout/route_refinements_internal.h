#pragma once
// The refinement switch: whether a board graph is small and plain enough
// for the selected route refinements, which the route-only entry and the
// layout's refinement order both consult.
//
//   if (SupportsRouteRefinements(board)) { ... refine the routed edges ... }
#include <cstdint>

#include "vela/velagraph/graph.h"

namespace vela::velaostrellayout {

// Above these the refinements are skipped: their passes are quadratic in
// the edges they compare.
inline constexpr int64_t kMaxRefinedEdges = 256;
inline constexpr int64_t kMaxRefinedObjects = 256;

// 1 to 256 edges, at most 256 objects, and plain styles.
bool SupportsRouteRefinements(const velagraph::Graph& graph);
// No icon, link, tooltip or decoration style on any object; no icon,
// tooltip, link, shadow, border radius, z-index or stroke width other than
// exactly "2" on any edge.
bool SupportsRefinementStyles(const velagraph::Graph& graph);

}  // namespace vela::velaostrellayout
