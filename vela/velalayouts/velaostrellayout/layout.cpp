/*
 * Runs the whole layout: LayoutWith checks the inputs, lets RunLocalSeeds find a best seed result,
 * refines it with RefineBestResult and writes it back with ApplySeedResult. The refinement passes
 * one SeedResult, current, through a fixed series of steps; some may replace it with another
 * result, others edit its graph in place. The order matters, since a step starts from what the
 * earlier ones left, and step 10 picks its branch by whether step 8 changed the graph. The context
 * is checked between the refinement steps, and an error there ends the run before the write-back.
 */
#include <memory>
#include <utility>

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/branch_order_internal.h"
#include "vela/velalayouts/velaostrellayout/centered_branches_internal.h"
#include "vela/velalayouts/velaostrellayout/compact_hierarchy_internal.h"
#include "vela/velalayouts/velaostrellayout/crowded_captions_internal.h"
#include "vela/velalayouts/velaostrellayout/frame_neighbor_internal.h"
#include "vela/velalayouts/velaostrellayout/handoffs_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/compound.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/isolated_frame_internal.h"
#include "vela/velalayouts/velaostrellayout/layout_internal.h"
#include "vela/velalayouts/velaostrellayout/loop_clearance_internal.h"
#include "vela/velalayouts/velaostrellayout/packed_tree_tile_internal.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"
#include "vela/velalayouts/velaostrellayout/placement_axes_internal.h"
#include "vela/velalayouts/velaostrellayout/route_edges_internal.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/step_connectors_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {
namespace layout_detail {

constexpr std::string_view kStage = "layout";

// The compound candidate of step 8: the current result when the graph does
// not qualify or gains nothing, else the new graph scored.
base::Result<SeedResult> CompoundResult(const base::Context& ctx, const SeedInput& input,
                                        const engine::StageSeams& seams, const SeedResult& now) {
  std::unique_ptr<layoutgraph::Graph> made;
  const layoutgraph::Graph* tried =
      TRY(engine::CompoundCandidate(&ctx, now.graph.get(), seams, made));
  // made owns a new graph, while tried only points at one. Getting the input graph back, or an
  // empty made, means there is no candidate; returning now unchanged keeps its graph pointer,
  // which step 10 of RefineBestResult compares.
  if (tried == now.graph.get() || made == nullptr) return now;
  return EvaluateSeedResult(ctx, input.graph.get(), input.bindings,
                            std::shared_ptr<layoutgraph::Graph>(std::move(made)), seams);
}

// Step 10 after a taken compound candidate: the candidate's positions with
// the earlier graph's interior routes and fixed label places.
base::Result<SeedResult> PreservedRoutes(const base::Context& ctx, const SeedInput& input,
                                         const engine::StageSeams& seams,
                                         const layoutgraph::Graph& previous,
                                         const SeedResult& now) {
  std::unique_ptr<layoutgraph::Graph> kept =
      TRY(engine::PreserveCompoundRoutes(ctx, previous, *now.graph, seams));
  return EvaluateSeedResult(ctx, input.graph.get(), input.bindings,
                            std::shared_ptr<layoutgraph::Graph>(std::move(kept)), seams);
}

bool CrowdedTree(const layoutgraph::Graph& graph) {
  // The size limits come first, so the scan over nodes and edges runs only for graphs within them.
  return graph.nodes.size() <= kTreeCaptionMaxNodes && graph.edges.size() >= kTreeCaptionMinEdges &&
         graph.edges.size() <= kTreeCaptionMaxEdges && HasCompetingTreeCaptions(graph);
}

}  // namespace layout_detail

bool HasCompetingTreeCaptions(const layoutgraph::Graph& graph) {
  for (const layoutgraph::Node* n : graph.nodes) {
    if (n == nullptr) continue;
    int count = 0;
    for (const layoutgraph::Edge* e : n->edges) {
      if (e == nullptr) continue;
      // An entry adds one at most, even a self-loop labelled at both ends. A node with one
      // incoming edge that has a target label and one outgoing edge that has a source label
      // reaches 2, which is enough to return true.
      bool counts = (e->from == n && e->source_arrowhead_label != nullptr) ||
                    (e->to == n && e->target_arrowhead_label != nullptr);
      if (counts && ++count >= 2) return true;
    }
  }
  return false;
}

base::Result<SeedResult> RefineBestResult(const base::Context& ctx, const velagraph::Graph& board,
                                          const SeedInput& input, SeedResult current,
                                          const engine::Stages& stages, const StepProbe& probe) {
  namespace detail = layout_detail;
  const engine::StageSeams& seams = stages.seams;
  const layoutgraph::Graph& seed_input = *input.graph;
  auto begin = [&](LayoutStep step) -> base::Result<void> {
    // The probe runs before the context test, so a probe that cancels the context stops the run
    // before the step's own work.
    if (probe) probe(step);
    if (base::Error err = ctx.Err()) return err;
    return base::Ok();
  };
  auto take = [&](SeedOutcome outcome) -> base::Result<void> {
    // On an error current keeps its old value and the TRY around the call leaves the function.
    if (outcome.error) return outcome.error;
    current = std::move(outcome.result);
    return base::Ok();
  };
  // 7. Reserved port lengths and the orientation trial.
  TRY(begin(LayoutStep::kPlacementAxes));
  TRY(take(ConsiderPlacementAxes(ctx, seed_input, input.bindings, current, stages)));
  // 8. The compound candidate, kept when it scores strictly better.
  TRY(begin(LayoutStep::kCompound));
  // This copy shares the graph rather than duplicating it. It keeps the earlier graph alive and
  // lets step 10 tell by pointer whether the candidate was taken.
  const SeedResult before_compound = current;
  TRY(take(ConsiderSeedCandidate(
      ctx, [&](const SeedResult& now) { return detail::CompoundResult(ctx, input, seams, now); },
      current)));
  // 9. The refinement switch.
  const bool refine_routes = SupportsRouteRefinements(board);
  // 10. Compact hierarchy and loop clearance, or the compound's routes.
  TRY(begin(LayoutStep::kCompactOrCompoundRoutes));
  // The same pointer means the compound candidate was not taken; only then are the compact
  // hierarchy and loop clearance tried.
  if (current.graph == before_compound.graph) {
    TRY(take(ConsiderCompactHierarchy(ctx, seed_input, input.bindings, current, stages)));
    if (refine_routes) {
      TRY(take(ConsiderLoopClearance(ctx, seed_input, input.bindings, current, stages)));
    }
  } else {
    TRY(take(RefineSeedResult(
        ctx,
        [&](const SeedResult& now) {
          return detail::PreservedRoutes(ctx, input, seams, *before_compound.graph, now);
        },
        current)));
  }
  // 11. Interchangeable branches in declaration order.
  TRY(begin(LayoutStep::kBranchOrder));
  TRY(OrderEquivalentBranchSlots(ctx, board, current));
  // 12. Selected route refinements.
  TRY(begin(LayoutStep::kSelectedRoutes));
  if (refine_routes) TRY(RefineSelectedRoutes(ctx, *current.graph, seams));
  // 13. A part of a board stops here.
  if (!board.IsWholeLayout()) return current;
  // 14. Clearances that change the result's graph in place.
  TRY(begin(LayoutStep::kClearances));
  // If no step replaced the graph, before_compound points at this same one, so it is no snapshot
  // of the earlier positions once these calls have run.
  TightenPinnedNear(board, current);
  ClearPinnedFrameNeighbor(board, *current.graph);
  ClearIsolatedFrameDecoration(board, *current.graph);
  ClearCrowdedCaptions(board, *current.graph);
  ClearStepConnectorDecorations(board, *current.graph);
  // 15. Crowded tree captions.
  TRY(begin(LayoutStep::kTreeCaptions));
  if (refine_routes && detail::CrowdedTree(*current.graph) &&
      SupportsTreeCaptionComparison(board)) {
    // ClearPackedTreeTile stays inside this branch, so it works on the graph as the caption
    // refinement leaves it.
    TRY(seams.refinement.refine_crowded_tree_face(ctx, *current.graph));
    ClearPackedTreeTile(board, *current.graph);
  }
  // 16. Hand-offs, then centred branches.
  TRY(begin(LayoutStep::kCandidates));
  TRY(take(ConsiderHandoffs(ctx, board, seed_input, input.bindings, current, seams)));
  // Starts from the result the hand-offs left, so swapping the two calls could change the outcome.
  TRY(take(ConsiderCenteredBranches(ctx, board, seed_input, input.bindings, current, seams)));
  return current;
}

base::Error LayoutWith(const base::Context* ctx, velagraph::Graph* graph,
                       const EngineOptions* options, const engine::Stages& stages,
                       const StepProbe& probe) {
  return RecoverAsError(layout_detail::kStage, [&]() -> base::Error {
    // Inputs.
    if (ctx == nullptr) return base::Error::New("OSTREL layout requires a context");
    // The null test above must come first, as Err() is a call through ctx.
    if (base::Error err = ctx->Err()) return err;
    if (graph == nullptr || graph->root == nullptr) {
      return base::Error::New("ostrel requires a Vela graph with a root object");
    }
    base::Result<SeedPlan> plan = LayoutPlan(*graph, options);
    if (!plan.ok()) return plan.error();
    base::Result<SeedInput> input = NewSeedInput(*ctx, *graph);
    if (!input.ok()) return input.error();
    // A context nothing can end gets an end of its own: this call's return.
    base::Context run = *ctx;
    base::CancelFunc cancel;
    if (!ctx->CanBeDone()) {
      base::CancellableContext derived = base::WithCancel(*ctx);
      run = derived.ctx;
      cancel = derived.cancel;
    }
    // Runs on each return below, errors included. cancel is empty when the caller's context can
    // already end, hence the test; it is declared before on_return, so it is still alive when this
    // destructor runs.
    struct CancelOnReturn {
      base::CancelFunc& cancel;
      ~CancelOnReturn() {
        if (cancel) cancel();
      }
    } on_return{cancel};
    // The seed search, the refinements and the write-back.
    base::Result<SeedResult> best = RunLocalSeeds(run, *input, plan->seeds, plan->workers, stages);
    if (!best.ok()) return best.error();
    // best is moved from here and must not be read afterwards.
    base::Result<SeedResult> refined =
        RefineBestResult(run, *graph, *input, std::move(*best), stages, probe);
    if (!refined.ok()) return refined.error();
    // The write-back is announced without begin's context test; ApplySeedResult gets the context
    // instead.
    if (probe) probe(LayoutStep::kWriteBack);
    base::Result<void> written = ApplySeedResult(&run, graph, *refined);
    if (!written.ok()) return written.error();
    // An empty error tests as false and means success.
    return base::Error();
  });
}

base::Error Layout(const base::Context& ctx, velagraph::Graph& graph,
                   const EngineOptions* options) {
  return LayoutWith(&ctx, &graph, options, engine::BuiltInStages());
}

base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& graph) {
  // Null options go on to LayoutPlan as they are, without a check on the way.
  return Layout(ctx, graph, nullptr);
}

}  // namespace vela::velaostrellayout
