#pragma once
// The layout entry over explicit stages, and its refinement order: after
// the seed search, the best result passes through the placement axes, the
// compound candidate (or, when it is taken, the compound route
// preservation instead of the compact hierarchy and loop clearance
// candidates), branch order, selected route refinements and, for a whole
// board, the pinned-near, frame, caption, step connector and packed tree
// clearances and the hand-off and centred-branch candidates; then it is
// written back.
//
//   base::Error err = LayoutWith(&ctx, &board, nullptr, stages);
//   SeedResult refined = TRY(RefineBestResult(ctx, board, input, best, stages));
//
// Tests and benchmarks pass their own stages; a probe sees each step.
#include <functional>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/layout.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"

namespace vela::velaostrellayout {

// Steps of the refinement order, numbered as the entry runs them.
enum class LayoutStep : int {
  kPlacementAxes = 7,
  kCompound = 8,
  kCompactOrCompoundRoutes = 10,
  kBranchOrder = 11,
  kSelectedRoutes = 12,
  kClearances = 14,
  kTreeCaptions = 15,
  kCandidates = 16,
  kWriteBack = 17,
};
// Called before each step; empty in normal use. Tests cancel the layout or
// raise a fault there.
using StepProbe = std::function<void(LayoutStep step)>;

// The tree caption clearance's limits.
inline constexpr size_t kTreeCaptionMaxNodes = 16;
inline constexpr size_t kTreeCaptionMinEdges = 2;
inline constexpr size_t kTreeCaptionMaxEdges = 16;

// Some node has two of its own edges with an arrowhead label at its end.
bool HasCompetingTreeCaptions(const layoutgraph::Graph& graph);

// Steps 7 to 16 on the best seed's result; only the result's graph (or a
// new one) changes, never the seed input or the board.
base::Result<SeedResult> RefineBestResult(const base::Context& ctx, const velagraph::Graph& board,
                                          const SeedInput& input, SeedResult current,
                                          const engine::Stages& stages,
                                          const StepProbe& probe = {});

// The whole layout with the caller's stages; `ctx`, `graph` and `options`
// may be null.
base::Error LayoutWith(const base::Context* ctx, velagraph::Graph* graph,
                       const EngineOptions* options, const engine::Stages& stages,
                       const StepProbe& probe = {});

}  // namespace vela::velaostrellayout
