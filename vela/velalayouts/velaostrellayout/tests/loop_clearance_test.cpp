/*
 * Checks when a relayout made to untangle self-loops replaces the current result. Each scenario
 * builds a small graph of looped nodes, tells the stage doubles what the loop inspection reports
 * before and after, and passes the current result to ConsiderLoopClearance. The doubles count
 * inspections and layouts, which separates a candidate that was laid out and refused from one that
 * was never tried. Acceptance is read from pointer identity: a result graph other than the current
 * one means the candidate won.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/loop_clearance_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/candidate_stages.h"

namespace vela::velaostrellayout {
namespace loop_clearance_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Graph;
using layoutgraph::Node;

// Two placed nodes (ids 1, 2), each with a routed self-loop (ids 11, 12).
struct Loops {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  Graph graph{arena};
  Loops() {
    for (int64_t id : {1, 2}) {
      Node* n = arena->NewNode(id, 100, 40);
      n->SetTopLeft(arena->NewPoint(200.0 * id, 0));
      graph.AddNewNodeToContainer(nullptr, n);
      layoutgraph::Edge* loop = graph.Connect(n, n);
      loop->id = 10 + id;
      double x = 200.0 * id;
      // The loop leaves and re-enters on the right side, reaching 30 past it. Node 1 spans x 200
      // to 300, so its loop turns at 330, short of node 2 at 400.
      loop->points = {arena->NewPoint(x + 100, 10), arena->NewPoint(x + 130, 10),
                      arena->NewPoint(x + 130, 30), arena->NewPoint(x + 100, 30)};
    }
  }
};

// Derives the total from the pair counts so the two cannot disagree: {1, 2, 1} and {1, 3, 1} give
// 2. The sum has to be taken before the pairs are moved into the inspection.
engine::LoopInspection Conflicts(std::vector<engine::LoopConflict> pairs, bool incomplete = false) {
  engine::LoopInspection inspection;
  for (const engine::LoopConflict& c : pairs) inspection.loop_conflicts += c.count;
  inspection.conflicts = std::move(pairs);
  inspection.incomplete = incomplete;
  return inspection;
}

TEST(LoopClearance, KeptOnlyWithFewerConflictsAndNoPairWorse) {
  struct Case {
    std::string name;
    engine::LoopInspection before, after;
    bool accepted;
  };
  // A lower total is not enough. In the second case it falls from 3 to 2, but pair 1-2 rises from
  // 1 to 2, so the candidate is refused; in the fourth, pair 1-3 rises from 0 to 1.
  const std::vector<Case> cases = {
      {"one conflict removed", Conflicts({{1, 2, 1}, {1, 3, 1}}), Conflicts({{1, 2, 1}}), true},
      {"one removed, another doubled", Conflicts({{1, 2, 1}, {1, 3, 1}, {2, 3, 1}}),
       Conflicts({{1, 2, 2}}), false},
      {"the same pair listed the other way round", Conflicts({{1, 2, 2}}), Conflicts({{2, 1, 1}}),
       true},
      {"a pair that did not conflict before", Conflicts({{1, 2, 2}}), Conflicts({{1, 3, 1}}),
       false},
      {"as many conflicts", Conflicts({{1, 2, 1}}), Conflicts({{1, 2, 1}}), false},
      {"an incomplete inspection", Conflicts({{1, 2, 2}}), Conflicts({{1, 2, 1}}, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loops loops;
    testing::CandidateStages doubles;
    doubles.loops_before = c.before;
    doubles.loops_after = c.after;
    SeedResult current = doubles.Current(loops.graph, [](Graph&) {}, {10, 100});
    current.compact_hierarchy_spacing = true;
    base::Context ctx = base::Background();
    SeedOutcome out = ConsiderLoopClearance(ctx, loops.graph, nullptr, current, doubles.stages);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_EQ(doubles.layouts, 1);
    EXPECT_TRUE(doubles.clear_loop_ranks);
    EXPECT_TRUE(doubles.compact_spacing);
    EXPECT_EQ(out.result.graph != current.graph, c.accepted);
    EXPECT_TRUE(out.result.compact_hierarchy_spacing);
    EXPECT_EQ(out.result.seed, 7);
  }
}

TEST(LoopClearance, NoVisibleLoopOrNoConflictNoRelayout) {
  base::Context ctx = base::Background();
  {
    Loops loops;
    // Conflicts are reported here on purpose: with the loops hidden, the inspection must not even
    // be asked.
    for (layoutgraph::Edge* e : loops.graph.edges) e->is_invisible = true;
    testing::CandidateStages doubles;
    doubles.loops_before = Conflicts({{1, 2, 1}});
    SeedResult current = doubles.Current(loops.graph, [](Graph&) {}, {10, 100});
    SeedOutcome out = ConsiderLoopClearance(ctx, loops.graph, nullptr, current, doubles.stages);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(doubles.loop_inspections, 0);
    EXPECT_EQ(doubles.layouts, 0);
  }
  {
    Loops loops;
    testing::CandidateStages doubles;  // no conflicts
    SeedResult current = doubles.Current(loops.graph, [](Graph&) {}, {10, 100});
    SeedOutcome out = ConsiderLoopClearance(ctx, loops.graph, nullptr, current, doubles.stages);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(doubles.loop_inspections, 1);
    EXPECT_EQ(doubles.layouts, 0);
    EXPECT_EQ(out.result.graph, current.graph);
  }
  {
    Loops loops;
    testing::CandidateStages doubles;
    // Puts the default-constructed seam back in place of the double, so the error comes from the
    // inspection and the caller must still get its current graph back.
    doubles.stages.seams.quality.inspect_loop_clearance =
        engine::QualitySeams().inspect_loop_clearance;
    SeedResult current = doubles.Current(loops.graph, [](Graph&) {}, {10, 100});
    SeedOutcome out = ConsiderLoopClearance(ctx, loops.graph, nullptr, current, doubles.stages);
    EXPECT_TRUE(base::Is(out.error, engine::ErrStageNotBuilt));
    EXPECT_EQ(out.result.graph, current.graph);
  }
}

}  // namespace loop_clearance_test
}  // namespace vela::velaostrellayout
