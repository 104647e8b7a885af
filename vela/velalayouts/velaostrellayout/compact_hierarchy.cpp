/*
 * Reruns the layout with compact spacing when the current ranks suggest there is room to gain.
 * HasCompactableRanks is the inexpensive screen; only if it says yes does ConsiderCompactHierarchy
 * pay for a full layout, an evaluation and two inspections, in that order, stopping at the first
 * that fails. The callback declines by returning the result it was given.
 */
#include <map>
#include <utility>

#include "vela/velalayouts/velaostrellayout/compact_hierarchy_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"

namespace vela::velaostrellayout {
namespace compact_hierarchy_detail {

using layoutgraph::Hierarchy;
using layoutgraph::Node;

// Edges from one level to the next.
struct Boundary {
  // Counted under the lower of the two levels.
  int64_t edges = 0;
  bool labeled = false;
};
using Rank = std::pair<const Hierarchy*, int64_t>;

int64_t LevelOf(const Node& node) {
  const Hierarchy* h = node.hierarchy;
  if (h == nullptr || h->level == nullptr) return 0;
  auto it = h->level->find(const_cast<Node*>(&node));
  return it == h->level->end() ? 0 : it->second;
}

}  // namespace compact_hierarchy_detail

bool InspectionNoWorse(const engine::InspectionReport& before,
                       const engine::InspectionReport& after) {
  // Equality passes throughout, so a rerun with an identical inspection is not held back.
  return !(after.contacts > before.contacts) && after.crossings <= before.crossings &&
         after.intrusions <= before.intrusions && after.overlaps <= before.overlaps &&
         after.label_overlaps <= before.label_overlaps;
}

bool HasCompactableRanks(const base::Context& ctx, const layoutgraph::Graph& graph) {
  using compact_hierarchy_detail::LevelOf;
  if (ctx.Err()) return false;
  std::map<compact_hierarchy_detail::Rank, compact_hierarchy_detail::Boundary> ranks;
  for (const layoutgraph::Node* n : graph.nodes) {
    if (n == nullptr || n->is_invisible || n->hierarchy == nullptr) continue;
    // A failed insertion means another visible node already holds this rank. Past this loop,
    // therefore, each rank has exactly one node.
    if (!ranks
             .emplace(compact_hierarchy_detail::Rank{n->hierarchy, LevelOf(*n)},
                      compact_hierarchy_detail::Boundary{})
             .second) {
      return true;
    }
  }
  if (ranks.empty() || ctx.Err()) return false;
  for (const layoutgraph::Edge* e : graph.edges) {
    if (e == nullptr || e->from == nullptr || e->to == nullptr) continue;
    const layoutgraph::Hierarchy* h = e->from->hierarchy;
    if (h == nullptr || e->to->hierarchy != h) continue;
    int64_t a = LevelOf(*e->from);
    int64_t b = LevelOf(*e->to);
    if (a == b) continue;
    // Edge direction does not matter: 3 -> 2 is counted at rank 2, just as 2 -> 3 is, while 1 -> 3
    // spans two levels and settles the answer at once.
    if (a > b) std::swap(a, b);
    if (b - a > 1) return true;
    auto it = ranks.find({h, a});
    // The lower endpoint may have no entry, because invisible nodes were not ranked.
    if (it == ranks.end()) continue;
    ++it->second.edges;
    it->second.labeled = it->second.labeled || e->label != nullptr;
  }
  for (const auto& [rank, boundary] : ranks) {
    // One labelled edge, or two plain ones, between neighbouring ranks is no sign of spare room.
    if (boundary.edges == 1 && !boundary.labeled) return true;
  }
  return false;
}

SeedOutcome ConsiderCompactHierarchy(const base::Context& ctx, const layoutgraph::Graph& input,
                                     std::shared_ptr<const Translation> bindings,
                                     const SeedResult& current, const engine::Stages& stages) {
  // A false answer may also mean that the context ended, so its error is passed on with the
  // unchanged result. The current result must have a graph.
  if (!HasCompactableRanks(ctx, *current.graph)) return {current, ctx.Err()};
  auto candidate = [&](const SeedResult& now) -> base::Result<SeedResult> {
    // Seed and input stay the same, so the spacing switch is what sets this run apart.
    engine::LayoutSwitches switches;
    switches.compact_spacing = true;
    std::shared_ptr<layoutgraph::Graph> laid_out =
        TRY(engine::Layout(&ctx, &input, {}, now.seed, switches, stages));
    SeedResult next = TRY(EvaluateSeedResult(ctx, &input, bindings, laid_out, stages.seams));
    // A negative Compare means the new score is better. Both conditions must hold: a better score
    // on an equal area is still declined.
    if (next.score.Compare(now.score) >= 0 || !(next.score.area < now.score.area)) return now;
    engine::InspectionReport before = TRY(stages.seams.quality.inspect(ctx, *now.graph));
    engine::InspectionReport after = TRY(stages.seams.quality.inspect(ctx, *laid_out));
    if (!InspectionNoWorse(before, after)) return now;
    // The new result records both the seed and the spacing it was laid out with.
    next.seed = now.seed;
    next.compact_hierarchy_spacing = true;
    return next;
  };
  return RefineSeedResult(ctx, candidate, current);
}

}  // namespace vela::velaostrellayout
