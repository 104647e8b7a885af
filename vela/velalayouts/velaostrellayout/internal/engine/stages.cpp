/*
 * Fills a default-made `StageSeams` record with functions that refuse, so a seam nobody replaces
 * answers an error. Each group's constructor hands its members to `NotBuilt`, which stores a
 * closure over two names; calling it goes through `StageNotBuilt`, which words the message and
 * wraps the sentinel. `BuiltInStages` shares one such untouched record between calls, while
 * `OrientationTrialOf` separately reads the trial record out of a context.
 */
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"

#include "base/format/format.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::engine {
namespace stages_detail {

// Sets `seam` to a function that refuses with "<package>.<operation>: stage
// not built", whatever it is given.
template <typename R, typename... Args>
void NotBuilt(std::function<R(Args...)>& seam, const char* package, const char* operation) {
  // Only the two pointers are captured, not the text, so the names must outlive the seam; the
  // constructors below pass string literals, which do. R and Args are deduced from the member, so
  // one helper fits the differing signatures.
  seam = [package, operation](Args...) -> R { return StageNotBuilt(package, operation); };
}

}  // namespace stages_detail

using stages_detail::NotBuilt;

// The %w keeps the sentinel in the error chain, so base::Is(error, ErrStageNotBuilt) holds
// whatever the two names are.
base::Error StageNotBuilt(std::string_view package, std::string_view operation) {
  return base::Errorf("%s.%s: %w", package, operation, ErrStageNotBuilt);
}

OrientationTrial* OrientationTrialOf(const base::Context& ctx) {
  // The outer pointer is null when the context has no such value, and the inner one may be null
  // too. The caller gets no ownership, so something else must keep the record alive while it is
  // used.
  std::shared_ptr<const std::shared_ptr<OrientationTrial>> trial = ctx.Value(kOrientationTrial);
  return trial ? trial->get() : nullptr;
}

// A member left out here would stay an empty std::function, and calling it would throw
// std::bad_function_call instead of answering an error, so a new seam needs its own line.
PlacementSeams::PlacementSeams() {
  NotBuilt(reserve_port_lengths, "placement", "ReservePortLengths");
  NotBuilt(prescale, "placement", "Prescale");
  NotBuilt(prepare, "placement", "Prepare");
  NotBuilt(place, "placement", "Place");
  NotBuilt(swap, "placement", "Swap");
  NotBuilt(transpose_all, "placement", "TransposeAll");
  NotBuilt(align, "placement", "Align");
  NotBuilt(normalize_gaps, "placement", "normalizeGaps");
  NotBuilt(optimize_clusters, "placement", "OptimizeClusters");
  NotBuilt(balance_symmetry, "placement", "BalanceSymmetry");
  NotBuilt(equidistance, "placement", "Equidistance");
  NotBuilt(dejitter, "placement", "Dejitter");
  NotBuilt(normalize, "placement", "Normalize");
}

GroupingSeams::GroupingSeams() {
  NotBuilt(reset_clusters, "grouping", "ResetClusters");
  NotBuilt(add_sequences, "grouping", "AddSequences");
  NotBuilt(add_clusters, "grouping", "AddClusters");
  // The package in the message can differ from the group: this seam refuses as
  // "proximity.AddHubs".
  NotBuilt(add_hubs, "proximity", "AddHubs");
  NotBuilt(preprocess_trees, "trees", "preprocessTreesWithWorkLimit");
  NotBuilt(cleanup, "grouping", "Cleanup");
  NotBuilt(sequence_defining_edges, "grouping", "SequenceDefiningEdges");
}

HierarchySeams::HierarchySeams() {
  NotBuilt(candidates, "hierarchy", "Candidates");
  NotBuilt(assign, "hierarchy", "Assign");
  NotBuilt(place, "hierarchy", "Place");
  NotBuilt(place_compound, "hierarchy", "PlaceCompound");
  NotBuilt(centered_branch_candidate, "hierarchy", "CenteredBranchCandidate");
  NotBuilt(place_handoffs, "hierarchy", "PlaceHandoffs");
}

RoutingSeams::RoutingSeams() {
  NotBuilt(route_graph, "routing", "RouteGraphWithWorkLimit");
  NotBuilt(crosshatch, "routing", "crosshatchWithWorkLimit");
  NotBuilt(straight_edges_fallback, "routing", "StraightEdgesFallback");
  NotBuilt(reorder_duplicates, "routing", "ReorderDuplicates");
  NotBuilt(route_edges, "routing", "routeEdgesWithBudgets");
  NotBuilt(copy_visibility_graph, "routing", "CopyOVG");
}

RefinementSeams::RefinementSeams() {
  NotBuilt(simplify_edge_routes, "routing", "simplifyEdgeRoutesWithLimit");
  NotBuilt(swap_edge_ports, "routing", "swapAllEdgePortsWithWorkLimit");
  NotBuilt(balance_edge_segments, "routing", "balanceEdgeSegmentsWithLimit");
  NotBuilt(fix_cluster_edge_branching, "routing", "fixClusterEdgeBranchingWithLimit");
  NotBuilt(trace_edges_to_shape_border, "routing", "traceEdgesToShapeBorderWithWorkLimit");
  NotBuilt(nudge_edge_channels, "routing", "NudgeEdgeChannels");
  NotBuilt(shortcut_edge_routes, "routing", "ShortcutEdgeRoutes");
  NotBuilt(refine_crowded_tree_face, "routing", "RefineCrowdedTreeFace");
  NotBuilt(can_refine_labeled_lanes, "routing", "CanRefineLabeledLanes");
  NotBuilt(refine_labeled_lanes, "routing", "RefineLabeledLanes");
  NotBuilt(refine_hierarchy_corridors, "routing", "RefineHierarchyCorridors");
  NotBuilt(refine_hierarchy_fan_ports, "routing", "RefineHierarchyFanPorts");
  NotBuilt(refine_ordinary_label_routes, "routing", "RefineOrdinaryLabelRoutes");
  NotBuilt(refine_ordinary_detours, "routing", "RefineOrdinaryDetours");
  NotBuilt(refine_ordinary_fan_lanes, "routing", "RefineOrdinaryFanLanes");
}

QualitySeams::QualitySeams() {
  NotBuilt(place_labels, "labeling", "place");
  NotBuilt(enable_separate_corners, "loops", "EnableSeparateCorners");
  NotBuilt(evaluate, "quality", "evaluateWithAreaLimit");
  NotBuilt(inspect, "quality", "Inspect");
  NotBuilt(inspect_loop_clearance, "quality", "InspectLoopClearance");
}

PackingSeams::PackingSeams() { NotBuilt(pack, "packing", "Pack"); }

// Made once on the first call, even when several tasks race for it, and never deleted, so the
// reference also holds while other statics are destroyed.
const Stages& BuiltInStages() {
  // No stage of the engine is built into this form yet: every seam refuses.
  static const Stages* const stages = new Stages();
  return *stages;
}

}  // namespace vela::engine
