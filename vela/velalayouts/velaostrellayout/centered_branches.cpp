/*
 * Offers the layered layout's centred-branch arrangement as a replacement for the current result.
 * Boards that do not qualify get the current result back; for the others a callback run by
 * RefineSeedResult fetches an arrangement, inspects it and evaluates it only once it has passed.
 * Returning `now` unchanged is how the callback declines.
 */
#include <utility>

#include "vela/velalayouts/velaostrellayout/centered_branches_internal.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"

namespace vela::velaostrellayout {

bool QualifiesForCenteredBranches(const velagraph::Graph& board) {
  const velagraph::Object* root = board.root;
  if (root == nullptr) return false;
  const velagraph::Attributes& r = root->attributes();
  if (r.width_attr || r.height_attr || r.grid_rows || r.grid_columns) return false;
  if (board.objects.size() > kCenteredBranchMaxObjects) return false;
  // A connected tree of n objects has n - 1 edges, so this count rules trees out: 5 objects with 4
  // edges fail, with 5 they pass.
  if (board.edges.size() < board.objects.size() || !SupportsRouteRefinements(board)) return false;
  for (const velagraph::Object* o : board.objects) {
    if (o == nullptr) return false;
    const velagraph::Attributes& a = o->attributes();
    if (a.near_key != nullptr || a.top || a.left || a.grid_rows || a.grid_columns) return false;
  }
  return true;
}

SeedOutcome ConsiderCenteredBranches(const base::Context& ctx, const velagraph::Graph& board,
                                     const layoutgraph::Graph& input,
                                     std::shared_ptr<const Translation> bindings,
                                     const SeedResult& current, const engine::StageSeams& seams) {
  if (!QualifiesForCenteredBranches(board)) return {current, ctx.Err()};
  auto candidate = [&](const SeedResult& now) -> base::Result<SeedResult> {
    std::shared_ptr<layoutgraph::Graph> offered =
        TRY(seams.hierarchy.centered_branch_candidate(ctx, *now.graph));
    if (offered == nullptr) return now;
    engine::InspectionReport proposed = TRY(seams.quality.inspect(ctx, *offered));
    // These four must be zero outright, even where the current result has some itself.
    if (proposed.overlaps != 0 || proposed.intrusions != 0 || proposed.label_overlaps != 0 ||
        proposed.crossings != 0) {
      return now;
    }
    engine::InspectionReport existing = TRY(seams.quality.inspect(ctx, *now.graph));
    // Equal values pass; only a rise in either measure rejects the arrangement.
    if (proposed.contacts > existing.contacts || proposed.route_length > existing.route_length) {
      return now;
    }
    SeedResult next = TRY(EvaluateSeedResult(ctx, &input, bindings, offered, seams));
    // The evaluation is not given the seed, so it is carried over by hand.
    next.seed = now.seed;
    return next;
  };
  return RefineSeedResult(ctx, candidate, current);
}

}  // namespace vela::velaostrellayout
