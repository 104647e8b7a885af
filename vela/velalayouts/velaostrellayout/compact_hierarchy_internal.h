#pragma once
// The compact hierarchy refinement: when the layered ranks of the best
// result leave room (two nodes share a rank, an edge skips a level, or two
// ranks are joined by one unlabeled edge), the whole layout is run again
// for the same seed with compact hierarchy spacing, and kept only when it
// scores strictly better on a strictly smaller area and the inspection
// finds nothing worse.
//
//   SeedOutcome next = ConsiderCompactHierarchy(ctx, *input.graph, input.bindings, best, stages);
#include <memory>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {

// False as soon as the context has ended.
bool HasCompactableRanks(const base::Context& ctx, const layoutgraph::Graph& graph);

SeedOutcome ConsiderCompactHierarchy(const base::Context& ctx, const layoutgraph::Graph& input,
                                     std::shared_ptr<const Translation> bindings,
                                     const SeedResult& current, const engine::Stages& stages);

// No larger contacts measure and no more crossings, intrusions, overlaps
// or label overlaps.
bool InspectionNoWorse(const engine::InspectionReport& before,
                       const engine::InspectionReport& after);

}  // namespace vela::velaostrellayout
