/*
 * Tries one rerun of the engine for a result whose visible self-loops conflict.
 * ConsiderLoopClearance looks for such a loop first, so a graph with none costs no inspection or
 * layout. Its candidate step then inspects, lays out again from the untouched input, inspects
 * again and lets LoopClearanceImproves decide, handing back the result it was given when the rerun
 * does not win.
 */
#include <map>
#include <utility>

#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/loop_clearance_internal.h"

namespace vela::velaostrellayout {
namespace loop_clearance_detail {

using Pair = std::pair<int64_t, int64_t>;

// Each conflicting pair's count, whichever way round it was listed.
std::map<Pair, int64_t> PairCounts(const engine::LoopInspection& inspection) {
  std::map<Pair, int64_t> counts;
  for (const engine::LoopConflict& c : inspection.conflicts) {
    // Ordering the ends makes (7, 3) and (3, 7) one key, and their counts add up.
    Pair key = c.first <= c.second ? Pair{c.first, c.second} : Pair{c.second, c.first};
    counts[key] += c.count;
  }
  return counts;
}

}  // namespace loop_clearance_detail

bool LoopClearanceImproves(const engine::LoopInspection& before,
                           const engine::LoopInspection& after) {
  if (!(after.loop_conflicts < before.loop_conflicts)) return false;
  if (before.incomplete || after.incomplete) return false;
  std::map<loop_clearance_detail::Pair, int64_t> then = loop_clearance_detail::PairCounts(before);
  // A pair absent before counts as 0, so a new conflict rejects the rerun even when the total
  // falls: {1,2} three times becoming {1,2} once and {4,5} once is refused.
  for (const auto& [pair, count] : loop_clearance_detail::PairCounts(after)) {
    auto it = then.find(pair);
    if (count > (it == then.end() ? 0 : it->second)) return false;
  }
  return true;
}

SeedOutcome ConsiderLoopClearance(const base::Context& ctx, const layoutgraph::Graph& input,
                                  std::shared_ptr<const Translation> bindings,
                                  const SeedResult& current, const engine::Stages& stages) {
  bool has_loop = false;
  for (const layoutgraph::Edge* e : current.graph->edges) {
    if (base::Error err = ctx.Err()) return {current, err};
    if (e != nullptr && !e->is_invisible && e->from != nullptr && e->from == e->to) {
      has_loop = true;
      break;
    }
  }
  if (!has_loop) return {current, ctx.Err()};
  auto candidate = [&](const SeedResult& now) -> base::Result<SeedResult> {
    engine::LoopInspection before =
        TRY(stages.seams.quality.inspect_loop_clearance(ctx, now.graph.get()));
    if (before.loop_conflicts == 0) return now;
    engine::LayoutSwitches switches;
    // Spacing and seed stay as they were, so only the loop corners' switch differs.
    switches.compact_spacing = now.compact_hierarchy_spacing;
    switches.separate_loop_corners = true;
    std::shared_ptr<layoutgraph::Graph> laid_out =
        TRY(engine::Layout(&ctx, &input, {}, now.seed, switches, stages));
    engine::LoopInspection after =
        TRY(stages.seams.quality.inspect_loop_clearance(ctx, laid_out.get()));
    if (!LoopClearanceImproves(before, after)) return now;
    SeedResult next = TRY(EvaluateSeedResult(ctx, &input, bindings, laid_out, stages.seams));
    // Carried over because a later rerun reads both from the result.
    next.seed = now.seed;
    next.compact_hierarchy_spacing = now.compact_hierarchy_spacing;
    return next;
  };
  return RefineSeedResult(ctx, candidate, current);
}

}  // namespace vela::velaostrellayout
