#pragma once
// Test doubles for the re-layout candidates: a stage table of one row
// that hands the run to the test (`shape`), which sets the geometry and
// routes it wants and sees the run's switches (without one, the nodes stay
// where the input has them and edges run centre to centre); scoring and
// inspection answer what the test sets, the inspection answering `before`
// for its first call of a candidate and `after` for its second.
//
//   CandidateStages doubles;
//   doubles.shape = [](engine::Pipeline& run) { ... };
//   doubles.after.crossings = 3;
//   SeedOutcome out = ConsiderCompactHierarchy(ctx, input, nullptr, current, doubles.stages);
#include <functional>
#include <memory>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/pipeline.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout::testing {

// Every edge a straight route between its ends' centres.
inline void RouteCentres(layoutgraph::Graph& graph) {
  for (layoutgraph::Edge* e : graph.edges) {
    geo::PointRef from = e->from->Center();
    geo::PointRef to = e->to->Center();
    e->points = {graph.arena().NewPoint(from->x, from->y), graph.arena().NewPoint(to->x, to->y)};
  }
}

struct CandidateStages {
  // Lays out the run's graph; every node must end up placed and every
  // edge routed.
  std::function<void(engine::Pipeline& run, const base::Context& ctx)> shape;
  engine::Evaluation score{10, 100};
  engine::InspectionReport before;
  engine::InspectionReport after;
  engine::LoopInspection loops_before;
  engine::LoopInspection loops_after;
  // What the runs saw.
  int layouts = 0;
  int inspections = 0;
  int loop_inspections = 0;
  engine::PortLengths reserved;
  bool compact_spacing = false;
  bool clear_loop_ranks = false;
  engine::Stages stages;

  CandidateStages() {
    engine::StageSeams& seams = stages.seams;
    seams.grouping.reset_clusters = [](layoutgraph::Graph&) { return base::Ok(); };
    seams.grouping.sequence_defining_edges =
        [](const base::Context&, const layoutgraph::Graph&,
           const layoutgraph::Graph&) -> base::Result<engine::EdgeIDSet> {
      return engine::EdgeIDSet{};
    };
    seams.placement.reserve_port_lengths = [this](layoutgraph::Graph&,
                                                  const engine::PortLengths& lengths) {
      reserved = lengths;
      return base::Ok();
    };
    seams.quality.enable_separate_corners = [](const base::Context&, layoutgraph::Graph&) {
      return base::Ok();
    };
    seams.quality.evaluate = [this](const base::Context&, const layoutgraph::Graph&,
                                    int64_t) -> base::Result<engine::Evaluation> { return score; };
    seams.quality.inspect =
        [this](const base::Context&,
               const layoutgraph::Graph&) -> base::Result<engine::InspectionReport> {
      return inspections++ % 2 == 0 ? before : after;
    };
    seams.quality.inspect_loop_clearance =
        [this](const base::Context&,
               const layoutgraph::Graph*) -> base::Result<engine::LoopInspection> {
      return loop_inspections++ % 2 == 0 ? loops_before : loops_after;
    };
    stages.table = std::vector<engine::PipelineStage>{
        {"NodePlacement", [this](engine::Pipeline& run, const base::Context& ctx) {
           ++layouts;
           compact_spacing = run.hierarchy_placement.compact_spacing;
           clear_loop_ranks = run.hierarchy_placement.clear_loop_ranks;
           if (shape) {
             shape(run, ctx);
           } else {
             RouteCentres(*run.graph);
           }
           return base::Ok();
         }}};
  }

  // The current result: the input laid out by `lay` on a copy, scored
  // with `current_score`.
  SeedResult Current(const layoutgraph::Graph& input,
                     const std::function<void(layoutgraph::Graph&)>& lay,
                     engine::Evaluation current_score, int64_t seed = 7) {
    base::Context ctx = base::Background();
    std::shared_ptr<layoutgraph::Graph> graph = std::move(*layoutgraph::Clone(&ctx, &input));
    lay(*graph);
    SeedResult result;
    result.graph = graph;
    result.seed = seed;
    result.score = {current_score.penalty, current_score.area};
    return result;
  }
};

}  // namespace vela::velaostrellayout::testing
