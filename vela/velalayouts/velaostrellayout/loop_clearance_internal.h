#pragma once
// The self-loop clearance refinement: for a result with a visible
// self-loop whose clearance conflicts, the whole layout is run again for the
// same seed with separate loop corners, and kept only when it has strictly
// fewer loop conflicts and no pair conflicts more often than before.
//
//   SeedOutcome next = ConsiderLoopClearance(ctx, *input.graph, input.bindings, best, stages);
#include <memory>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

SeedOutcome ConsiderLoopClearance(const base::Context& ctx, const layoutgraph::Graph& input,
                                  std::shared_ptr<const Translation> bindings,
                                  const SeedResult& current, const engine::Stages& stages);

// Strictly fewer conflicts, both inspections complete, and no pair that
// conflicts more often than it did.
bool LoopClearanceImproves(const engine::LoopInspection& before,
                           const engine::LoopInspection& after);

}  // namespace vela::velaostrellayout
