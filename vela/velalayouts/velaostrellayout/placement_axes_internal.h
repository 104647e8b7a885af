#pragma once
// The placement axes refinement: the first candidate tried on the best
// seed's result. Nodes with one fixed side whose free side is too short to
// keep their ports 40 apart get a longer free side reserved, and a seed
// whose placement could have turned a horizontal source (or mirrored a
// container by distinct connections) gets an orientation trial; both are
// answered by one re-layout for the same seed, kept only when its own tests
// pass: ports stay apart, recorded gaps widen, direction agreement improves,
// the area does not grow and the inspection finds nothing new.
//
//   SeedOutcome next = ConsiderPlacementAxes(ctx, *input.graph, input.bindings, best, stages);
//   if (next.error) return next.error;
//   best = std::move(next.result);
#include <cstdint>
#include <memory>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::limits {
class WorkGuard;
}

namespace vela::velaostrellayout {

// Ports closer than this are close; a side needs (edges + 1) × this.
inline constexpr double kPortPitch = 40;
// The longest free side that is reserved.
inline constexpr double kMaxReservedPortLength = 30000;
// Work limits of the clearance walk and the direction count.
inline constexpr int64_t kPortClearanceWorkLimit = 50000;
inline constexpr int64_t kDirectionAgreementWorkLimit = 50000;

// The smallest gap between the ports on one side of a node whose edges
// all run to one neighbour (at most kPortPitch); not found otherwise.
struct PortGap {
  bool found = false;
  double gap = 0;
};
PortGap ParallelPortGap(const layoutgraph::Node& node, bool free_side_only);

// Two ports of the new node closer than kPortPitch were at least as close
// in the old node.
base::Result<bool> PreservesPortClearance(limits::WorkGuard& guard,
                                          const layoutgraph::Node& old_node,
                                          const layoutgraph::Node& new_node);

// Directed edges that run along their container's direction count +1,
// against it -1; `distinct` counts each (source, target) pair once.
struct DirectionAgreement {
  int64_t distinct = 0;
  int64_t total = 0;
};
base::Result<DirectionAgreement> MeasureDirectionAgreement(const base::Context& ctx,
                                                           const layoutgraph::Graph& graph);

// The current result, or the re-layout when every test passes. Only the
// node scan's context error and what RefineSeedResult passes on come back
// as errors.
SeedOutcome ConsiderPlacementAxes(const base::Context& ctx, const layoutgraph::Graph& input,
                                  std::shared_ptr<const Translation> bindings,
                                  const SeedResult& current, const engine::Stages& stages);

}  // namespace vela::velaostrellayout
