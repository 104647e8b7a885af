#pragma once
// The hand-off candidate: a diagram of two side-by-side containers that
// flow left or right, each holding the same number of shapes with
// connections between them, gets the layered layout's hand-off rows on a
// copy of the best result. The copy replaces the result when the quality
// inspection finds nothing worse and the routes strictly shorter; the
// layout score is not compared.
//
//   SeedOutcome next = ConsiderHandoffs(ctx, board, *input.graph, input.bindings, best, seams);
//   if (next.error) return next.error;
//   best = std::move(next.result);
#include <memory>

#include "base/context/context.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

// Shapes per container.
inline constexpr size_t kHandoffMinShapes = 2;
inline constexpr size_t kHandoffMaxShapes = 6;

// Two plain containers flowing left or right with c shapes each (2 to 6),
// c to c(c + 1)/2 plain one-way connections, and the route refinement
// switch on.
bool SupportsHandoffs(const velagraph::Graph& board);

SeedOutcome ConsiderHandoffs(const base::Context& ctx, const velagraph::Graph& board,
                             const layoutgraph::Graph& input,
                             std::shared_ptr<const Translation> bindings, const SeedResult& current,
                             const engine::StageSeams& seams);

}  // namespace vela::velaostrellayout
