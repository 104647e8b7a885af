/*
 * Runs whole layouts on small boards, mostly with doubles in place of the engine's stages, and
 * checks which steps run, in what order, and what reaches the board. EntryStages supplies the
 * doubles and counts the layouts; a test replaces single seams to count calls or steer the scores.
 * The probe passed to LayoutWith is called at each step, so it serves both to record the steps and
 * to break or cancel a run at a chosen one. Failing runs are compared by DumpBoard before and
 * after, since an error must leave the board as it was.
 */
#include "vela/velalayouts/velaostrellayout/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/layout_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/tests/entry_stages.h"

namespace vela::velaostrellayout {
namespace layout_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Graph;

// a → b → c, and c alone when `loose`.
testing::Board Chain() {
  testing::Board b;
  velagraph::Object* a = b.Add("a");
  velagraph::Object* m = b.Add("b");
  velagraph::Object* c = b.Add("c");
  b.Connect(a, m);
  b.Connect(m, c);
  return b;
}

// The steps a layout went through.
struct Steps {
  std::vector<LayoutStep> seen;
  // The probe holds the address of this object, so a Steps must stay where it was made: a copy's
  // probe would still append to the original's list.
  StepProbe probe = [this](LayoutStep step) { seen.push_back(step); };
  bool Saw(LayoutStep step) const {
    return std::find(seen.begin(), seen.end(), step) != seen.end();
  }
};

TEST(Layout, BadInputsGetTheirErrorsAndChangeNothing) {
  testing::EntryStages doubles;
  testing::Board b = Chain();
  std::string before = testing::DumpBoard(*b.graph);
  base::Context ctx = base::Background();
  base::Error err = LayoutWith(nullptr, b.graph.get(), nullptr, doubles.stages);
  EXPECT_EQ(err.Message(), "OSTREL layout requires a context");
  // Cancelling the derived context leaves ctx itself live, so the later calls fail for their own
  // reasons and not because of a cancelled context.
  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  err = LayoutWith(&cancelled, b.graph.get(), nullptr, doubles.stages);
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
  err = LayoutWith(&ctx, nullptr, nullptr, doubles.stages);
  EXPECT_EQ(err.Message(), "ostrel requires a Vela graph with a root object");
  // A graph built this way has no root, and it gets the same message as a null graph.
  velagraph::Graph rootless;
  err = LayoutWith(&ctx, &rootless, nullptr, doubles.stages);
  EXPECT_EQ(err.Message(), "ostrel requires a Vela graph with a root object");
  EngineOptions options;
  options.max_concurrency = 17;
  err = LayoutWith(&ctx, b.graph.get(), &options, doubles.stages);
  EXPECT_TRUE(err);
  EXPECT_EQ(testing::DumpBoard(*b.graph), before);
  // None of the refused calls got as far as laying out a seed.
  EXPECT_EQ(doubles.layouts.load(), 0);
}

TEST(Layout, WithoutTheEngineStagesTheLayoutSaysWhatIsNotBuilt) {
  testing::Board b = Chain();
  std::string before = testing::DumpBoard(*b.graph);
  // No doubles are passed here, so the engine meets a stage that is not built.
  base::Error err = DefaultLayout(base::Background(), *b.graph);
  ASSERT_TRUE(err);
  // The error must keep its identity for base::Is as well as carry the readable text.
  EXPECT_TRUE(base::Is(err, engine::ErrStageNotBuilt)) << err.Message();
  EXPECT_NE(err.Message().find("stage not built"), std::string::npos) << err.Message();
  EXPECT_EQ(testing::DumpBoard(*b.graph), before);
}

TEST(Layout, TheBestSeedIsRefinedInOrderAndWrittenBack) {
  testing::EntryStages doubles;
  testing::Board b = Chain();
  Steps steps;
  base::Context ctx = base::Background();
  base::Error err = LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages, steps.probe);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(doubles.layouts.load(), 3);  // seeds 1, 2, 3
  // The objects start without positions, so a top-left on each of them shows that the result was
  // written back.
  for (const velagraph::Object* o : b.graph->objects) ASSERT_NE(o->box()->top_left, nullptr);
  for (const velagraph::Edge* e : b.graph->edges) EXPECT_GE(e->route().size(), 2u);
  const std::vector<LayoutStep> order = {
      LayoutStep::kPlacementAxes, LayoutStep::kCompound,       LayoutStep::kCompactOrCompoundRoutes,
      LayoutStep::kBranchOrder,   LayoutStep::kSelectedRoutes, LayoutStep::kClearances,
      LayoutStep::kTreeCaptions,  LayoutStep::kCandidates,     LayoutStep::kWriteBack};
  // Comparing the whole list fixes the order and also that no step is repeated or added. The chain
  // has no competing captions, yet the caption step is still reported.
  EXPECT_EQ(steps.seen, order);
}

TEST(Layout, APartOfABoardSkipsTheClearancesAndCandidates) {
  struct Case {
    std::string name;
    std::function<void(velagraph::Graph&)> change;
    bool whole;
  };
  // Either mark alone makes the board a part: the partial flag, or a root level of 1. A whole
  // board needs no change, so its function is empty and must be tested before the call.
  const std::vector<Case> cases = {
      {"a whole board", nullptr, true},
      {"a partial layout", [](velagraph::Graph& g) { g.is_partial_layout = true; }, false},
      {"a nested board", [](velagraph::Graph& g) { g.root_level = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EntryStages doubles;
    testing::Board b = Chain();
    if (c.change) c.change(*b.graph);
    Steps steps;
    base::Context ctx = base::Background();
    ASSERT_FALSE(LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages, steps.probe));
    EXPECT_TRUE(steps.Saw(LayoutStep::kSelectedRoutes));
    EXPECT_EQ(steps.Saw(LayoutStep::kClearances), c.whole);
    EXPECT_EQ(steps.Saw(LayoutStep::kTreeCaptions), c.whole);
    EXPECT_EQ(steps.Saw(LayoutStep::kCandidates), c.whole);
    EXPECT_TRUE(steps.Saw(LayoutStep::kWriteBack));
  }
}

TEST(Layout, ATakenCompoundCandidateKeepsItsRoutesInsteadOfTheCompactCandidates) {
  // Three top-level blocks, one of them a container of two shapes.
  for (bool better : {true, false}) {
    SCOPED_TRACE(better);
    testing::Board b;
    // The top level holds box, x and y. The edge from in1 to in2 is connected first, so edges[0]
    // is the route inside the container that is examined at the end.
    velagraph::Object* box = b.Add("box");
    velagraph::Object* in1 = b.Add("in1", box);
    velagraph::Object* in2 = b.Add("in2", box);
    velagraph::Object* x = b.Add("x");
    velagraph::Object* y = b.Add("y");
    b.Connect(in1, in2);
    b.Connect(x, in1);
    b.Connect(y, x);
    testing::EntryStages doubles;
    engine::StageSeams& s = doubles.stages.seams;
    int compound = 0;
    int labels = 0;
    s.hierarchy.place_compound = [&](const base::Context&, Graph& g,
                                     limits::Random&) -> base::Result<bool> {
      ++compound;
      for (layoutgraph::Node* n : g.nodes) {
        // Children move along with their container, so moving just the nodes without one lowers
        // everything by 1000 once. Moving all nodes would lower in1 and in2 twice.
        if (n->container == nullptr) n->MoveWithChildren(0, 1000);
      }
      return true;
    };
    s.quality.place_labels = [&](const base::Context&, Graph&, int64_t) -> base::Result<void> {
      ++labels;
      return base::Ok();
    };
    // The compound arrangement (every block 1000 lower) scores better or
    // worse than the seeds' row.
    s.quality.evaluate = [better](const base::Context&, const Graph& g,
                                  int64_t) -> base::Result<engine::Evaluation> {
      // The lower score wins. With better true the lowered graph scores 1 against 2 for the seeds;
      // with better false it scores 2 against 1 and is dropped.
      bool moved = g.nodes.front()->Corner().y >= 1000;
      return engine::Evaluation{moved == better ? 1.0 : 2.0, 10};
    };
    base::Context ctx = base::Background();
    base::Error err = LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages);
    ASSERT_FALSE(err) << err.Message();
    // The compound arrangement is tried once in both runs, whether or not it is taken in the end.
    EXPECT_EQ(compound, 1);
    // The re-route labels the candidate; the route preservation labels
    // the final graph once more.
    EXPECT_EQ(labels, better ? 2 : 1);
    EXPECT_EQ(x->box()->top_left->y >= 1000, better);
    // The interior route moved with its container.
    ASSERT_EQ(b.graph->edges[0]->route().size(), 2u);
    EXPECT_EQ(b.graph->edges[0]->route()[0]->y >= 1000, better);
  }
}

TEST(Layout, ACrowdedTreeOfAtMostSixteenNodesGetsTheTreeFaceRefinement) {
  // The root and its two leaves make 3 nodes, so 13 loose ones give 16, the largest size that is
  // still refined, and 14 give 17.
  for (int loose : {13, 14}) {  // 16 and 17 nodes
    SCOPED_TRACE(loose);
    testing::Board b;
    velagraph::Object* r = b.Add("r");
    for (const char* leaf : {"a", "b"}) {
      velagraph::Edge* e = b.Connect(r, b.Add(leaf));
      // Both edges start at r and carry a label at that end, so two captions compete at one node,
      // which is what makes the tree crowded.
      e->MutableSrcArrowhead().label.value = "1";
      e->MutableSrcArrowhead().label_dimensions = {8, 16};
    }
    for (int i = 0; i < loose; ++i) b.Add("t" + std::to_string(i));
    testing::EntryStages doubles;
    int faces = 0;
    doubles.stages.seams.refinement.refine_crowded_tree_face = [&](const base::Context&, Graph&) {
      ++faces;
      return base::Result<void>(base::Ok());
    };
    base::Context ctx = base::Background();
    base::Error err = LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(faces, loose == 13 ? 1 : 0);
  }
}

TEST(Layout, TheTreeFaceRefinementsErrorEndsTheLayout) {
  testing::Board b;
  velagraph::Object* r = b.Add("r");
  for (const char* leaf : {"a", "b"}) {
    velagraph::Edge* e = b.Connect(r, b.Add(leaf));
    e->MutableSrcArrowhead().label.value = "1";
  }
  testing::EntryStages doubles;
  // A freshly made set of seams holds the stage that is not built. Putting it back over the double
  // makes this one refinement fail while the others still work.
  doubles.stages.seams.refinement.refine_crowded_tree_face =
      engine::RefinementSeams().refine_crowded_tree_face;
  std::string before = testing::DumpBoard(*b.graph);
  base::Context ctx = base::Background();
  base::Error err = LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages);
  EXPECT_TRUE(base::Is(err, engine::ErrStageNotBuilt)) << err.Message();
  EXPECT_EQ(testing::DumpBoard(*b.graph), before);
}

TEST(Layout, AFaultOrACancelAtAnyStepChangesNothing) {
  for (LayoutStep at : {LayoutStep::kPlacementAxes, LayoutStep::kCompound, LayoutStep::kBranchOrder,
                        LayoutStep::kSelectedRoutes, LayoutStep::kClearances,
                        LayoutStep::kCandidates, LayoutStep::kWriteBack}) {
    SCOPED_TRACE(static_cast<int>(at));
    testing::Board b = Chain();
    std::string before = testing::DumpBoard(*b.graph);
    testing::EntryStages doubles;
    base::Context ctx = base::Background();
    // The raised text must not reach the caller: the layout catches the fault and returns one
    // fixed message instead.
    base::Error err = LayoutWith(&ctx, b.graph.get(), nullptr, doubles.stages, [at](LayoutStep s) {
      if (s == at) panic::Raise("broken on purpose");
    });
    EXPECT_EQ(err.Message(), "OSTREL layout failed due to an internal invariant");
    EXPECT_EQ(testing::DumpBoard(*b.graph), before);

    auto [cancellable, cancel] = base::WithCancel(ctx);
    // The same board is used again, which works because the failed run before it left no trace.
    // Cancelling at kWriteBack must still change nothing, so the context has to be looked at after
    // that step is reported and before the board is touched.
    err = LayoutWith(&cancellable, b.graph.get(), nullptr, doubles.stages,
                     [at, cancel = cancel](LayoutStep s) {
                       if (s == at) cancel();
                     });
    EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Message();
    EXPECT_EQ(testing::DumpBoard(*b.graph), before);
  }
}

TEST(Layout, CompetingTreeCaptionsNeedTwoOfOneNodesOwnEnds) {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  Graph g(arena);
  std::vector<layoutgraph::Node*> n;
  for (int64_t i = 0; i < 3; ++i) {
    n.push_back(arena->NewNode(i + 1, 10, 10));
    g.AddNewNodeToContainer(nullptr, n.back());
  }
  // The first edge starts at a and the second ends there, so a's own ends are the source end of ab
  // and the target end of ca.
  layoutgraph::Edge* ab = g.Connect(n[0], n[1]);
  layoutgraph::Edge* ca = g.Connect(n[2], n[0]);
  ab->source_arrowhead_label = arena->NewLabel();
  EXPECT_FALSE(HasCompetingTreeCaptions(g));
  // Two labels now exist, but they sit at different nodes, so counting the labels of a node's
  // edges without regard to the end would be wrong.
  ca->source_arrowhead_label = arena->NewLabel();  // at c's end, not a's
  EXPECT_FALSE(HasCompetingTreeCaptions(g));
  ca->target_arrowhead_label = arena->NewLabel();  // at a's end
  EXPECT_TRUE(HasCompetingTreeCaptions(g));
}

}  // namespace layout_test
}  // namespace vela::velaostrellayout
