#pragma once
// The centred-branch candidate: for a connected diagram of up to 64 free
// shapes, the layered layout offers an arrangement with centred branches.
// It replaces the best result when the inspection finds no overlap,
// intrusion, label overlap or crossing in it, and neither more contacts
// nor longer routes than in the result; the layout score is not compared.
//
//   SeedOutcome next =
//       ConsiderCenteredBranches(ctx, board, *input.graph, input.bindings, best, seams);
#include <memory>

#include "base/context/context.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

// Diagrams this small only.
inline constexpr size_t kCenteredBranchMaxObjects = 64;

// Free objects, at least as many connections as objects, and the route
// refinement switch on.
bool QualifiesForCenteredBranches(const velagraph::Graph& board);

SeedOutcome ConsiderCenteredBranches(const base::Context& ctx, const velagraph::Graph& board,
                                     const layoutgraph::Graph& input,
                                     std::shared_ptr<const Translation> bindings,
                                     const SeedResult& current, const engine::StageSeams& seams);

}  // namespace vela::velaostrellayout
