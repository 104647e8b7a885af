// The standard stage table: 37 rows, each a thin wrapper that hands the
// run's graph and context to one stage through its seam. Flags flow between
// rows only through the run record: align_axes_needed (rows 11 to 18),
// force_reroute (row 24 to 25) and edge_routing_complete (rows 22 and 25).
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::engine {
namespace stage_table_detail {

using Run = Pipeline;
using Ctx = const base::Context&;

// Serves rows 11, 13, 15 and 18. The flag starts true, so row 11 aligns unless a caller changed
// it; the later rows align only if the stage that last set the flag reported a need. It is cleared
// before the call, so one request leads to one alignment.
base::Result<void> AlignAxes(Run& p, Ctx ctx) {
  if (!p.align_axes_needed) return base::Ok();
  p.align_axes_needed = false;
  return p.seams->placement.align(ctx, *p.graph);
}

// Row 5: hierarchy discovery and placement; then members without edges that
// are not containers leave their hierarchy.
base::Result<void> PreprocessHierarchies(Run& p, Ctx ctx) {
  // Candidates are chosen, assigned and then placed, in that order, because each step takes the
  // result of the one before. The discovery record passed to assign is also the one
  // CheckDimensions consults after an overflow.
  const HierarchySeams& hierarchy = p.seams->hierarchy;
  std::vector<Node*> candidates = TRY(hierarchy.candidates(*p.graph));
  TRY(hierarchy.assign(ctx, *p.graph, p.hierarchy_discovery, nullptr, candidates));
  TRY(hierarchy.place(ctx, *p.graph, p.hierarchy_placement, nullptr));
  // Runs after placement, so edgeless members still take part in it and keep the position they
  // were given there.
  for (Node* node : p.graph->nodes) {
    if (node == nullptr || node->hierarchy == nullptr) continue;
    if (!node->edges.empty() || node->is_container) continue;
    // The level must forget the node first: once the hierarchy is set to null, the level can no
    // longer be reached through the node.
    if (node->hierarchy->level) node->hierarchy->level->erase(node);
    node->SetHierarchy(nullptr);
  }
  return base::Ok();
}

// Row 21: every placed node moves 1000 right and down.
base::Result<void> Rescale(Run& p, Ctx) {
  // Only node corners move here, so this row has to come before the first routing; points of
  // routes drawn earlier would stay 1000 units behind. Distances between placed nodes do not
  // change: corners at (-40, 250) and (60, 250) become (960, 1250) and (1060, 1250).
  p.graph->ComputeCellSize();
  for (Node* node : p.graph->nodes) {
    if (node == nullptr || !node->box.top_left) continue;
    geo::Point& corner = node->MutableCorner();
    corner.x += 1000;
    corner.y += 1000;
  }
  return base::Ok();
}

// Order is part of the behaviour, since rows read flags and positions left by earlier ones. Names
// repeat (AlignAxes four times, EdgeRouting and BinPack twice), so a row is identified by its
// index: the two EdgeRouting rows, 22 and 25, have durations at indexes 21 and 24.
std::vector<PipelineStage> MakeStandardStages() {
  return {
      {"Prescale", [](Run& p, Ctx) { return p.seams->placement.prescale(*p.graph); }},
      {"PreprocessSequences",
       [](Run& p, Ctx ctx) { return p.seams->grouping.add_sequences(ctx, *p.graph, p.random); }},
      {"Preprocess", [](Run& p, Ctx) { return p.seams->placement.prepare(*p.graph); }},
      {"PreprocessTrees",
       [](Run& p, Ctx ctx) {
         return p.seams->grouping.preprocess_trees(ctx, *p.graph, kPreprocessWorkLimit);
       }},
      {"PreprocessHierarchies", PreprocessHierarchies},
      {"PreprocessClusters",
       [](Run& p, Ctx ctx) {
         // Takes the same generator as PreprocessSequences, so any draw made in that row changes
         // the numbers available here. Moving either row can change the layout for a given seed.
         return p.seams->grouping.add_clusters(ctx, *p.graph, p.seed, p.random);
       }},
      {"PreprocessHubs", [](Run& p, Ctx ctx) { return p.seams->grouping.add_hubs(ctx, *p.graph); }},
      {"NodePlacement",
       [](Run& p, Ctx ctx) { return p.seams->placement.place(ctx, *p.graph, p.seed); }},
      {"SwapStuff", [](Run& p, Ctx ctx) { return p.seams->placement.swap(ctx, *p.graph); }},
      {"Transpose",
       [](Run& p, Ctx ctx) { return p.seams->placement.transpose_all(ctx, *p.graph); }},
      {"AlignAxes", AlignAxes},
      {"GapNormalization",
       [](Run& p, Ctx ctx) -> base::Result<void> {
         // Overwrites the flag rather than adding to it: if no gap work calls for alignment, the
         // result is false and row 13 does nothing.
         p.align_axes_needed = TRY(p.seams->placement.normalize_gaps(ctx, *p.graph, true));
         return base::Ok();
       }},
      {"AlignAxes", AlignAxes},
      {"OptimizeClusters",
       [](Run& p, Ctx ctx) -> base::Result<void> {
         p.graph->ComputeCellSize();
         // Decides whether row 15 aligns. On an error TRY returns before the assignment, and the
         // run stops there.
         p.align_axes_needed = TRY(p.seams->placement.optimize_clusters(ctx, *p.graph));
         return base::Ok();
       }},
      {"AlignAxes", AlignAxes},
      {"BalanceSymmetry",
       [](Run& p, Ctx ctx) { return p.seams->placement.balance_symmetry(ctx, *p.graph); }},
      {"Equidistance",
       [](Run& p, Ctx ctx) -> base::Result<void> {
         p.graph->ComputeCellSize();
         // BalanceSymmetry, just before, leaves the flag alone, so row 18 depends on this result
         // only.
         p.align_axes_needed = TRY(p.seams->placement.equidistance(ctx, *p.graph));
         return base::Ok();
       }},
      {"AlignAxes", AlignAxes},
      {"BinPack", [](Run& p, Ctx ctx) { return p.seams->packing.pack(ctx, *p.graph); }},
      {"CleanupStuff", [](Run& p, Ctx) { return p.seams->grouping.cleanup(*p.graph); }},
      {"Rescale", Rescale},
      {"EdgeRouting", [](Run& p, Ctx ctx) { return p.RunGraphRouting(ctx, std::nullopt); }},
      {"Crosshatch",
       [](Run& p, Ctx ctx) {
         return p.seams->routing.crosshatch(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"Dejitter",
       [](Run& p, Ctx ctx) -> base::Result<void> {
         // Read by the next EdgeRouting row, which puts it in its request beside the completion
         // flag left by the first routing. Routing thus learns both whether routes are complete
         // and whether they must be redone anyway.
         p.force_reroute = TRY(p.seams->placement.dejitter(ctx, *p.graph));
         return base::Ok();
       }},
      {"EdgeRouting", [](Run& p, Ctx ctx) { return p.RunGraphRouting(ctx, std::nullopt); }},
      {"SimplifyEdgeRoutes",
       [](Run& p, Ctx ctx) {
         return p.seams->refinement.simplify_edge_routes(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"SwapEdgePorts",
       [](Run& p, Ctx ctx) {
         return p.seams->refinement.swap_edge_ports(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"StraightEdgesFallback",
       [](Run& p, Ctx ctx) { return p.seams->routing.straight_edges_fallback(ctx, *p.graph); }},
      {"BalanceEdgeSegments",
       [](Run& p, Ctx ctx) {
         // The limit given here is the same constant the other limited route passes receive, so
         // changing it affects them and PlaceLabels together.
         return p.seams->refinement.balance_edge_segments(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"FixClusterEdgeBranching",
       [](Run& p, Ctx ctx) {
         return p.seams->refinement.fix_cluster_edge_branching(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"TraceEdgesToShapeBorder",
       [](Run& p, Ctx ctx) {
         return p.seams->refinement.trace_edges_to_shape_border(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"ReorderDuplicates",
       [](Run& p, Ctx ctx) { return p.seams->routing.reorder_duplicates(ctx, *p.graph); }},
      {"BinPack", [](Run& p, Ctx ctx) { return p.seams->packing.pack(ctx, *p.graph); }},
      {"PlaceLabels",
       [](Run& p, Ctx ctx) {
         return p.seams->quality.place_labels(ctx, *p.graph, kRoutePassWorkLimit);
       }},
      {"NudgeEdgeChannels",
       [](Run& p, Ctx ctx) { return p.seams->refinement.nudge_edge_channels(ctx, *p.graph); }},
      {"ShortcutEdgeRoutes",
       [](Run& p, Ctx ctx) { return p.seams->refinement.shortcut_edge_routes(ctx, *p.graph); }},
      {"Normalize", [](Run& p, Ctx) { return p.seams->placement.normalize(*p.graph); }},
  };
}

}  // namespace stage_table_detail

// Built on first use, which the language makes safe when several layouts start at once. The vector
// is never freed, so the reference stays valid until the process ends, even for code running
// during static destruction.
const std::vector<PipelineStage>& StandardStages() {
  static const std::vector<PipelineStage>* const table =
      new std::vector<PipelineStage>(stage_table_detail::MakeStandardStages());
  return *table;
}

}  // namespace vela::engine
