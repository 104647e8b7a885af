#pragma once
// The selected route refinements and their switch: whether a board graph
// is small and plain enough for them (the route-only entry and the layout's
// refinement order both ask), and the pass that runs the routing stage's
// refinements over a finished engine graph and keeps the new routes only
// when the quality inspection finds them no worse.
//
//   if (SupportsRouteRefinements(board)) TRY(RefineSelectedRoutes(ctx, graph, seams));
#include <cstdint>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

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

// Refines the routes of `graph` in place; node positions never change.
// Reports only the context's end and a stage that is not built yet
// (ErrStageNotBuilt); every other failure, an internal fault included,
// leaves the routes as they were.
base::Result<void> RefineSelectedRoutes(const base::Context& ctx, layoutgraph::Graph& graph,
                                        const engine::StageSeams& seams);

}  // namespace vela::velaostrellayout
