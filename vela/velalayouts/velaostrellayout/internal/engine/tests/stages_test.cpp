/*
 * Checks what a Stages offers before anything is plugged in: its seams refuse with an error that
 * names them, and it has no table of its own. It also checks that an orientation trial put into a
 * context is shared with whoever reads it back.
 */
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

namespace vela::engine {
namespace {

TEST(Stages, SeamsThatAreNotBuiltRefuseByName) {
  Stages stages;
  layoutgraph::Graph graph;
  base::Context ctx = base::Background();
  struct Case {
    std::string want;
    // Seams differ in arguments and result type, so each case wraps its call and passes on just
    // the error.
    std::function<base::Error()> call;
  };
  const StageSeams& s = stages.seams;
  for (const Case& c : std::initializer_list<Case>{
           {"placement.Place: stage not built",
            [&] { return s.placement.place(ctx, graph, 1).error(); }},
           {"placement.Prescale: stage not built",
            [&] { return s.placement.prescale(graph).error(); }},
           {"placement.normalizeGaps: stage not built",
            [&] { return s.placement.normalize_gaps(ctx, graph, true).error(); }},
           {"proximity.AddHubs: stage not built",
            [&] { return s.grouping.add_hubs(ctx, graph).error(); }},
           {"grouping.SequenceDefiningEdges: stage not built",
            [&] { return s.grouping.sequence_defining_edges(ctx, graph, graph).error(); }},
           {"routing.RouteGraphWithWorkLimit: stage not built",
            [&] { return s.routing.route_graph(ctx, &graph, {}).error(); }},
           {"routing.routeEdgesWithBudgets: stage not built",
            [&] { return s.routing.route_edges(&ctx, &graph, {}, 1, {}).error(); }},
           {"routing.CanRefineLabeledLanes: stage not built",
            [&] { return s.refinement.can_refine_labeled_lanes(graph).error(); }},
           {"quality.evaluateWithAreaLimit: stage not built",
            [&] { return s.quality.evaluate(ctx, graph, 50000000).error(); }},
           {"quality.Inspect: stage not built",
            [&] { return s.quality.inspect(ctx, graph).error(); }},
           {"packing.Pack: stage not built", [&] { return s.packing.pack(ctx, graph).error(); }},
       }) {
    SCOPED_TRACE(c.want);
    base::Error err = c.call();
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(base::Is(err, ErrStageNotBuilt));
  }
}

TEST(Stages, BuiltInStagesUseTheStandardTable) {
  // An empty optional stands for the standard rows; a table set here would replace them.
  EXPECT_FALSE(BuiltInStages().table.has_value());
  EXPECT_TRUE(base::Is(
      BuiltInStages()
          .seams.placement.place(base::Background(), *std::make_unique<layoutgraph::Graph>(), 1)
          .error(),
      ErrStageNotBuilt));
}

// The context carries a shared pointer, so a write made through it is seen by the code that
// created the trial. Without a trial the lookup gives null, which callers have to expect.
TEST(Stages, OrientationTrialTravelsInTheContext) {
  EXPECT_EQ(OrientationTrialOf(base::Background()), nullptr);
  auto trial = std::make_shared<OrientationTrial>();
  base::Context ctx = base::WithValue(base::Background(), kOrientationTrial, trial);
  OrientationTrialOf(ctx)->source_eligible = true;
  EXPECT_TRUE(trial->source_eligible);
}

}  // namespace
}  // namespace vela::engine
