/*
 * Checks when a layered graph has ranks worth compacting and when the compact re-layout replaces
 * the current result. HasCompactableRanks is tested alone on variations of a three-node chain.
 * ConsiderCompactHierarchy then runs with stage doubles that supply the score and the inspections,
 * so each test decides whether the candidate wins, loses, breaks or lacks a stage. Whether it was
 * taken shows in the graph pointer: a rejected candidate leaves the current graph in the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/compact_hierarchy_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/candidate_stages.h"

namespace vela::velaostrellayout {
namespace compact_hierarchy_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Graph;
using layoutgraph::Node;

// A chain of `levels` nodes (ids 1…), one per level of one hierarchy,
// each step a labelled edge (ids 11…).
struct Layered {
  // The arena has to be declared first: members are initialised in declaration order, and both the
  // graph and the hierarchy are built from it.
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  Graph graph{arena};
  layoutgraph::Hierarchy* hierarchy = arena->NewHierarchy();
  std::vector<Node*> nodes;

  explicit Layered(int levels) {
    for (int i = 0; i < levels; ++i) {
      Node* n = arena->NewNode(i + 1, 100, 40);
      n->SetTopLeft(arena->NewPoint(0, 100.0 * i));
      graph.AddNewNodeToContainer(nullptr, n);
      n->SetHierarchy(hierarchy);
      hierarchy->Levels()[n] = i;
      // The new node is appended only after this line, so nodes.back() is still the previous
      // level's node. A chain of three gets two edges, 1 to 2 and 2 to 3.
      if (!nodes.empty()) Join(nodes.back(), n, true);
      nodes.push_back(n);
    }
    hierarchy->level_count = levels;
  }

  layoutgraph::Edge* Join(Node* a, Node* b, bool labelled) {
    layoutgraph::Edge* e = graph.Connect(a, b);
    // Connect has already added the edge when its id is taken from the list size, so the first one
    // gets 10 + 1 = 11.
    e->id = 10 + static_cast<int64_t>(graph.edges.size());
    if (labelled) {
      e->label = arena->NewLabel("step");
    }
    // Every edge gets the same two points whichever nodes it joins, so a test that depends on
    // route geometry must set its own.
    e->points = {arena->NewPoint(50, 40), arena->NewPoint(50, 100)};
    return e;
  }
};

TEST(CompactableRanks, RanksWithRoomToCompact) {
  struct Case {
    std::string name;
    std::function<void(Layered&)> change;
    bool compactable;
  };
  // The plain chain has nothing to compact, and each case changes one thing about it. Dropping the
  // label counts when that edge is the only one between its ranks; next to a labelled edge an
  // unlabeled one makes no difference. A second node on a rank counts only while it is visible.
  const std::vector<Case> cases = {
      {"one node per rank, labelled steps", [](Layered&) {}, false},
      {"an edge skips a level", [](Layered& l) { l.Join(l.nodes[0], l.nodes[2], true); }, true},
      {"one unlabeled edge between ranks 0 and 1",
       [](Layered& l) { l.graph.edges[0]->label = nullptr; }, true},
      {"two edges between ranks, one unlabeled",
       [](Layered& l) { l.Join(l.nodes[0], l.nodes[1], false); }, false},
      {"two nodes share a rank",
       [](Layered& l) {
         Node* n = l.arena->NewNode(9, 100, 40);
         l.graph.AddNewNodeToContainer(nullptr, n);
         n->SetHierarchy(l.hierarchy);
         // Puts the extra node on the middle rank beside node 2. It has no edges, so sharing the
         // rank is the only thing that can make the answer true.
         l.hierarchy->Levels()[n] = 1;
       },
       true},
      {"the sharing node is invisible",
       [](Layered& l) {
         Node* n = l.arena->NewNode(9, 100, 40);
         n->is_invisible = true;
         l.graph.AddNewNodeToContainer(nullptr, n);
         n->SetHierarchy(l.hierarchy);
         l.hierarchy->Levels()[n] = 1;
       },
       false},
      {"no hierarchy",
       [](Layered& l) {
         for (Node* n : l.nodes) n->SetHierarchy(nullptr);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layered layered(3);
    c.change(layered);
    EXPECT_EQ(HasCompactableRanks(base::Background(), layered.graph), c.compactable);
  }
  // Uses the level-skipping graph, which gives true under a live context, so the false below can
  // come only from the cancellation.
  Layered skipping(3);
  skipping.Join(skipping.nodes[0], skipping.nodes[2], true);
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_FALSE(HasCompactableRanks(cancelled, skipping.graph));
}

TEST(CompactHierarchy, KeptOnlyWithABetterScoreOnASmallerAreaAndNoWorseInspection) {
  struct Case {
    std::string name;
    engine::Evaluation score;  // of the re-layout; the current one is {10, 100}
    std::function<void(testing::CandidateStages&)> change;
    bool accepted;
  };
  // Scores are penalty, then area, against {10, 100}. The area must shrink strictly, as {9, 100}
  // is refused, while an equal penalty passes with {10, 99}. The inspection cases use a winning
  // score, so only the changed measure can refuse them: overlaps or intrusions going from 0 to 1
  // do, crossings staying at 2 don't.
  const std::vector<Case> cases = {
      {"better score, smaller area", {9, 99}, nullptr, true},
      {"better score, equal area", {9, 100}, nullptr, false},
      {"worse penalty, smaller area", {11, 99}, nullptr, false},
      {"equal penalty, smaller area", {10, 99}, nullptr, true},
      {"one more overlap",
       {9, 99},
       [](testing::CandidateStages& d) { d.after.overlaps = 1; },
       false},
      {"one more intrusion",
       {9, 99},
       [](testing::CandidateStages& d) { d.after.intrusions = 1; },
       false},
      {"equal measures",
       {9, 99},
       [](testing::CandidateStages& d) { d.before.crossings = d.after.crossings = 2; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layered layered(3);
    // Without this edge from level 0 to level 2 the chain has no compactable rank, and the
    // candidate would not be laid out at all.
    layered.Join(layered.nodes[0], layered.nodes[2], true);
    testing::CandidateStages doubles;
    doubles.score = c.score;
    if (c.change) c.change(doubles);
    SeedResult current = doubles.Current(layered.graph, [](Graph&) {}, {10, 100});
    base::Context ctx = base::Background();
    SeedOutcome out =
        ConsiderCompactHierarchy(ctx, layered.graph, nullptr, current, doubles.stages);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_EQ(doubles.layouts, 1);
    EXPECT_TRUE(doubles.compact_spacing);
    EXPECT_FALSE(doubles.clear_loop_ranks);
    // Acceptance must swap the graph and set the spacing flag together; a refusal does neither.
    // The seed stays at the current result's 7 in both outcomes.
    EXPECT_EQ(out.result.graph != current.graph, c.accepted);
    EXPECT_EQ(out.result.compact_hierarchy_spacing, c.accepted);
    EXPECT_EQ(out.result.seed, 7);
  }
}

TEST(CompactHierarchy, NoCompactableRankNoRelayout) {
  Layered layered(3);
  testing::CandidateStages doubles;
  SeedResult current = doubles.Current(layered.graph, [](Graph&) {}, {10, 100});
  SeedOutcome out =
      ConsiderCompactHierarchy(base::Background(), layered.graph, nullptr, current, doubles.stages);
  EXPECT_FALSE(out.error);
  // The default score {10, 100} plays no part: the rank check ends the attempt before the layout
  // stage runs.
  EXPECT_EQ(doubles.layouts, 0);
  EXPECT_EQ(out.result.graph, current.graph);
}

TEST(CompactHierarchy, AFaultInTheCandidateKeepsTheResultAndAMissingStageComesBack) {
  Layered layered(3);
  // Leaves the only edge between ranks 0 and 1 unlabeled, so the candidate is tried and both
  // faults below are reached.
  layered.graph.edges[0]->label = nullptr;
  testing::CandidateStages doubles;
  // A score that would win, so the refusal has to come from the missing corner and not from the
  // comparison.
  doubles.score = {9, 99};
  doubles.shape = [](engine::Pipeline& run, const base::Context&) {
    run.graph->nodes[0]->SetTopLeft(nullptr);  // fails result validation
  };
  SeedResult current = doubles.Current(layered.graph, [](Graph&) {}, {10, 100});
  base::Context ctx = base::Background();
  SeedOutcome invalid =
      ConsiderCompactHierarchy(ctx, layered.graph, nullptr, current, doubles.stages);
  // A candidate that fails validation is dropped without an error, whereas the missing stage below
  // is reported. The current graph survives both.
  EXPECT_FALSE(invalid.error);
  EXPECT_EQ(invalid.result.graph, current.graph);

  // A fresh set of doubles, not a copy: the stage lambdas capture `this`, so a copy would go on
  // reading and counting in the object it came from.
  testing::CandidateStages unbuilt;
  unbuilt.score = {9, 99};
  // A default-made QualitySeams supplies the inspection that answers ErrStageNotBuilt, replacing
  // the double's own.
  unbuilt.stages.seams.quality.inspect = engine::QualitySeams().inspect;
  SeedOutcome missing =
      ConsiderCompactHierarchy(ctx, layered.graph, nullptr, current, unbuilt.stages);
  EXPECT_TRUE(base::Is(missing.error, engine::ErrStageNotBuilt));
  EXPECT_EQ(missing.result.graph, current.graph);
}

}  // namespace compact_hierarchy_test
}  // namespace vela::velaostrellayout
