/*
 * Checks two steps that may replace a laid-out result with a better candidate, ConsiderHandoffs
 * and ConsiderCenteredBranches, along with the board conditions that admit them. Trial turns a
 * board into a seed input and a current result, and its doubles supply scripted candidates and
 * inspection figures. The tests tell from the outcome's graph pointer whether the candidate was
 * taken, and from the counts of placements and inspections how far the step went.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/centered_branches_internal.h"
#include "vela/velalayouts/velaostrellayout/handoffs_internal.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/tests/candidate_stages.h"
#include "vela/velalayouts/velaostrellayout/tests/entry_stages.h"

namespace vela::velaostrellayout {
namespace handoffs_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Graph;
using layoutgraph::Node;

// Two containers A and B flowing right, c shapes each, a_i → b_i for each
// i and then a_0 → b_1, a_0 → b_2, … up to `edges` connections.
struct Handoff {
  testing::Board board;
  std::vector<velagraph::Object*> as, bs;

  // Objects are declared as A, B, all of A's shapes, then all of B's; the declaration order test
  // relies on the board's own list of them.
  Handoff(size_t c, size_t edges) {
    board.root()->MutableAttributes().MutableDirection() = testing::Value("right");
    velagraph::Object* a = board.Add("A");
    velagraph::Object* b = board.Add("B");
    for (size_t i = 0; i < c; ++i) as.push_back(board.Add("a" + std::to_string(i), a));
    for (size_t i = 0; i < c; ++i) bs.push_back(board.Add("b" + std::to_string(i), b));
    for (size_t k = 0; k < edges; ++k) {
      // Pairs (i, j) with i ≤ j in order: (0,0), (1,1), …, then (0,1), (0,2), ….
      size_t i = k < c ? k : 0, j = k < c ? k : 0;
      // The place among the pairs with i < j. With c = 3, connections 3, 4 and 5 have rest 0, 1
      // and 2 and become (0,1), (0,2) and (1,2).
      size_t rest = k - (k < c ? k : c);
      if (k >= c) {
        for (size_t s = 0, seen = 0; s < c; ++s) {
          // seen runs on across the outer loop, so it numbers the pairs as a whole and rest
          // matches at most one of them. Past the last pair nothing matches and i and j stay 0:
          // with c = 3 the seventh connection repeats a_0 → b_0.
          for (size_t t = s + 1; t < c; ++t, ++seen) {
            if (seen == rest) i = s, j = t;
          }
        }
      }
      board.Connect(as[i], bs[j]);
    }
  }
};

// Starts each case from a board that qualifies unless its counts are the point, then makes one
// change to see which properties of the board matter.
TEST(Handoffs, TwoContainersWithCToCTimesCPlusOneHalvesConnectionsQualify) {
  struct Case {
    std::string name;
    size_t c, edges;
    std::function<void(Handoff&)> change;
    bool want;
  };
  // For 3 shapes the allowed range is 3 to 3 · 4 / 2 = 6 connections, so 2 and 7 fall just
  // outside; for 2 shapes the upper end is 3. Containers of 6 shapes pass and those of 7 do not.
  const std::vector<Case> cases = {
      {"3 shapes, 3 connections", 3, 3, nullptr, true},
      {"3 shapes, 6 connections", 3, 6, nullptr, true},
      {"3 shapes, 2 connections", 3, 2, nullptr, false},
      {"3 shapes, 7 connections", 3, 7, nullptr, false},
      {"2 shapes, 3 connections", 2, 3, nullptr, true},
      {"6 shapes", 6, 6, nullptr, true},
      {"7 shapes", 7, 7, nullptr, false},
      {"flowing down", 3, 3,
       [](Handoff& h) { h.board.root()->MutableAttributes().MutableDirection().value = "down"; },
       false},
      {"flowing left", 3, 3,
       [](Handoff& h) { h.board.root()->MutableAttributes().MutableDirection().value = "left"; },
       true},
      {"uneven containers", 3, 3, [](Handoff& h) { h.board.Add("extra", h.as[0]->parent()); },
       false},
      {"a circle", 3, 3,
       [](Handoff& h) { h.as[1]->MutableAttributes().shape = testing::Value("circle"); }, false},
      {"a label position attribute", 3, 3,
       [](Handoff& h) {
         h.as[1]->MutableAttributes().label_position = testing::Value("OUTSIDE_TOP_LEFT");
       },
       false},
      {"a container caption at the top inside", 3, 3,
       [](Handoff& h) { h.as[0]->parent()->SetLabelPosition("INSIDE_TOP_CENTER"); }, true},
      {"a container caption outside", 3, 3,
       [](Handoff& h) { h.as[0]->parent()->SetLabelPosition("OUTSIDE_TOP_CENTER"); }, false},
      {"a container width", 3, 3,
       [](Handoff& h) {
         h.as[0]->parent()->MutableAttributes().width_attr = testing::Value("400");
       },
       false},
      {"a labelled connection", 3, 3,
       [](Handoff& h) { h.board.graph->edges[0]->MutableAttributes().label.value = "go"; }, false},
      {"a connection both ways", 3, 3,
       [](Handoff& h) { h.board.graph->edges[0]->src_arrow = true; }, false},
      {"a stroke width of 3", 3, 3,
       [](Handoff& h) {
         h.board.graph->edges[0]->MutableAttributes().style.stroke_width = testing::Value("3");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handoff h(c.c, c.edges);
    // A null change leaves the board as built, so such a case tests the counts alone.
    if (c.change) c.change(h);
    EXPECT_EQ(SupportsHandoffs(*h.board.graph), c.want);
  }
}

// The seed input of a board, the current result laid out by Lay, and the
// doubles: inspection answers `before` for the current graph and `after`
// for the candidate.
struct Trial {
  // Built from the board first, since the current result below is laid out from its graph.
  SeedInput input;
  testing::CandidateStages doubles;
  SeedResult current;
  int placements = 0;
  std::unordered_map<int64_t, int64_t> order;
  // Filled by the placement double, one entry per node in the order of the candidate's nodes:
  // whether the label is there and has a fixed position.
  std::vector<bool> fixed_labels;

  // The placement double captures this, so a Trial must not be copied or moved once built.
  explicit Trial(const velagraph::Graph& board) {
    input = std::move(*NewSeedInput(base::Background(), board));
    current = doubles.Current(*input.graph, [](Graph& g) { testing::LayNested(g); }, {10, 100});
    current.bindings = input.bindings;
    // By default the candidate is 10 shorter and nothing else differs, so it is accepted; a case
    // then changes a single figure. Handoffs inspects the current graph first, hence before for it
    // and after for the candidate.
    doubles.before.route_length = 100;
    doubles.after.route_length = 90;
    doubles.stages.seams.hierarchy.place_handoffs =
        [this](const base::Context&, Graph& g,
               const std::unordered_map<int64_t, int64_t>& declared) -> base::Result<bool> {
      ++placements;
      // Copied so that the tests can look at the map after the call has returned.
      order = declared;
      for (const Node* n : g.nodes) fixed_labels.push_back(n->label && n->label->PositionFixed());
      // Moves one node so that the candidate really differs from the current graph; the true below
      // then reports that something was placed.
      g.nodes.back()->MutableCorner().y += 1;
      return true;
    };
  }
  // The board has to be the one this Trial was built from, because the bindings refer to its
  // objects.
  SeedOutcome Handoffs(const velagraph::Graph& board) {
    return ConsiderHandoffs(base::Background(), board, *input.graph, input.bindings, current,
                            doubles.stages.seams);
  }
};

// The candidate needs a strictly shorter route length, 90 against 100, and may not add crossings
// or contacts; a tie keeps the current graph.
TEST(Handoffs, KeptOnlyWhenNoWorseAndStrictlyShorter) {
  struct Case {
    std::string name;
    std::function<void(testing::CandidateStages&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"shorter", nullptr, true},
      {"equal in length", [](testing::CandidateStages& d) { d.after.route_length = 100; }, false},
      {"shorter with a crossing more", [](testing::CandidateStages& d) { d.after.crossings = 1; },
       false},
      {"shorter with more contacts", [](testing::CandidateStages& d) { d.after.contacts = 0.5; },
       false},
      {"shorter with a worse score",
       [](testing::CandidateStages& d) {
         // The score is left out of the decision: the inspection figures alone settle it, so this
         // candidate is still taken.
         d.score = {50, 500};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four connections for 3 shapes lie inside the allowed 3 to 6, so the step gets as far as
    // placement.
    Handoff h(3, 4);
    Trial trial(*h.board.graph);
    if (c.change) c.change(trial.doubles);
    SeedOutcome out = trial.Handoffs(*h.board.graph);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_EQ(trial.placements, 1);
    // One inspection for the current graph and one for the candidate.
    EXPECT_EQ(trial.doubles.inspections, 2);
    // A pointer comparison: a refused candidate must hand back the very same current graph, not an
    // equal copy.
    EXPECT_EQ(out.result.graph != trial.current.graph, c.accepted);
    // The result keeps its seed whichever graph wins.
    EXPECT_EQ(out.result.seed, 7);
  }
}

TEST(Handoffs, TheCopyKnowsTheDeclarationOrderAndTheAuthorsCaptionPlaces) {
  Handoff h(3, 3);
  // Only A gets a caption place from the author. B's stays open, which gives the label checks
  // below one of each kind.
  h.as[0]->parent()->SetLabelPosition("INSIDE_TOP_CENTER");
  Trial trial(*h.board.graph);
  ASSERT_FALSE(trial.Handoffs(*h.board.graph).error);
  ASSERT_EQ(trial.order.size(), h.board.graph->objects.size());
  for (size_t i = 0; i < h.board.graph->objects.size(); ++i) {
    // The step passes a map from engine node ID to index in the board's object list, so A has 0, B
    // has 1 and the first shape in A has 2.
    EXPECT_EQ(trial.order.at(trial.input.bindings->object_ids.at(h.board.graph->objects[i])),
              static_cast<int64_t>(i));
  }
  // Container A's caption is fixed on the copy, never on the current graph.
  ASSERT_FALSE(trial.fixed_labels.empty());
  // Nodes follow the order of the board's objects, so entry 0 is A and entry 1 is B.
  EXPECT_TRUE(trial.fixed_labels[0]);
  EXPECT_FALSE(trial.fixed_labels[1]);
  EXPECT_FALSE(trial.current.graph->nodes[0]->label->PositionFixed());
}

// Covers three ways to end without a candidate: the placement declines, the board does not
// qualify, or the stage reports that it is not built. In each one the current graph comes back.
TEST(Handoffs, NothingPlacedOrNotQualifyingCostsNoInspection) {
  Handoff h(3, 3);
  Trial nothing(*h.board.graph);
  nothing.doubles.stages.seams.hierarchy.place_handoffs =
      [](const base::Context&, Graph&,
         const std::unordered_map<int64_t, int64_t>&) -> base::Result<bool> { return false; };
  SeedOutcome out = nothing.Handoffs(*h.board.graph);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result.graph, nothing.current.graph);
  // Inspection is skipped when nothing was placed, as there is no candidate to compare.
  EXPECT_EQ(nothing.doubles.inspections, 0);

  // One connection above the limit of 6, so the placement double is not even called.
  Handoff seven(3, 7);
  Trial refused(*seven.board.graph);
  out = refused.Handoffs(*seven.board.graph);
  EXPECT_EQ(refused.placements, 0);
  EXPECT_EQ(out.result.graph, refused.current.graph);

  Trial unbuilt(*h.board.graph);
  // A default-constructed seam table answers with ErrStageNotBuilt. The step must pass the error
  // on and still return the current graph, so the layout so far is not lost.
  unbuilt.doubles.stages.seams.hierarchy.place_handoffs = engine::HierarchySeams().place_handoffs;
  out = unbuilt.Handoffs(*h.board.graph);
  EXPECT_TRUE(base::Is(out.error, engine::ErrStageNotBuilt));
  EXPECT_EQ(out.result.graph, unbuilt.current.graph);
}

// A ring of `count` shapes, one connection to the next; `extra` more
// connections from the first.
testing::Board Ring(size_t count, size_t extra = 0) {
  testing::Board b;
  std::vector<velagraph::Object*> objects;
  for (size_t i = 0; i < count; ++i) objects.push_back(b.Add("n" + std::to_string(i)));
  // The remainder closes the ring: with 4 shapes the last connection goes from n3 back to n0. A
  // ring therefore has as many connections as shapes.
  for (size_t i = 0; i < count; ++i) b.Connect(objects[i], objects[(i + 1) % count]);
  // Cycles over every shape but the first, so no loop arises: with 4 shapes the targets are 1, 2,
  // 3 and then 1 again. count must be at least 2 when extra is not 0.
  for (size_t i = 0; i < extra; ++i) b.Connect(objects[0], objects[1 + i % (count - 1)]);
  return b;
}

// A plain ring qualifies up to 64 shapes; every other case makes one change to a ring of 4, small
// enough that size is not the reason for the refusal.
TEST(CenteredBranches, SmallConnectedFreeDiagramsQualify) {
  struct Case {
    std::string name;
    std::function<testing::Board()> make;
    bool want;
  };
  const std::vector<Case> cases = {
      {"64 shapes", [] { return Ring(64); }, true},
      {"65 shapes", [] { return Ring(65); }, false},
      {"fewer connections than shapes",
       [] {
         testing::Board b = Ring(4);
         // Drops the closing connection, which leaves a chain of 4 shapes with 3 connections. It
         // is still connected, so only the count can rule it out.
         b.graph->edges.pop_back();
         return b;
       },
       false},
      {"a pinned shape",
       [] {
         testing::Board b = Ring(4);
         // top alone, without left, is enough to count as pinned.
         b.graph->objects[1]->MutableAttributes().top = testing::Value("10");
         return b;
       },
       false},
      {"a near key",
       [] {
         testing::Board b = Ring(4);
         b.graph->objects[1]->MutableAttributes().near_key = *velaparser::ParseKey("top-left");
         return b;
       },
       false},
      {"a root width",
       [] {
         testing::Board b = Ring(4);
         // Set on the root and not on a shape: a size asked for the whole diagram also rules it
         // out.
         b.root()->MutableAttributes().width_attr = testing::Value("500");
         return b;
       },
       false},
      {"an icon",
       [] {
         testing::Board b = Ring(4);
         // An empty icon value suffices, since its presence is what counts.
         b.graph->objects[1]->MutableAttributes().icon.emplace();
         return b;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Board b = c.make();
    EXPECT_EQ(QualifiesForCenteredBranches(*b.graph), c.want);
  }
}

// A tie is accepted here, unlike for handoffs, but the candidate itself must be free of conflicts,
// whatever the current graph has.
TEST(CenteredBranches, KeptOnlyWithoutConflictsAndNoLongerOrMoreCrowded) {
  // The candidate is inspected first (`before`), the current graph second
  // (`after`).
  struct Case {
    std::string name;
    std::function<void(testing::CandidateStages&)> change;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"shorter", nullptr, true},
      {"as long and as crowded", [](testing::CandidateStages& d) { d.before.route_length = 100; },
       true},
      {"longer", [](testing::CandidateStages& d) { d.before.route_length = 101; }, false},
      {"more contacts", [](testing::CandidateStages& d) { d.before.contacts = 1; }, false},
      {"one label overlap", [](testing::CandidateStages& d) { d.before.label_overlaps = 1; },
       false},
      {"one crossing, as the current one has",
       [](testing::CandidateStages& d) { d.before.crossings = d.after.crossings = 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Board b = Ring(4);
    Trial trial(*b.graph);
    // Swaps the lengths that Trial set, 100 and 90, because the inspection order is reversed here.
    // Without this the default candidate would be the longer one and be refused.
    trial.doubles.before.route_length = 90;
    trial.doubles.after.route_length = 100;
    // Runs after the defaults, which would otherwise overwrite the case's own figures.
    if (c.change) c.change(trial.doubles);
    int offers = 0;
    trial.doubles.stages.seams.hierarchy.centered_branch_candidate =
        [&](const base::Context& ctx, Graph& g) -> base::Result<std::unique_ptr<Graph>> {
      ++offers;
      std::unique_ptr<Graph> copy = TRY(layoutgraph::Clone(&ctx, &g));
      // Moves a node on the clone alone, so that the candidate differs while the graph passed in
      // stays as it was.
      copy->nodes[0]->MutableCorner().x -= 1;
      return copy;
    };
    SeedOutcome out =
        ConsiderCenteredBranches(base::Background(), *b.graph, *trial.input.graph,
                                 trial.input.bindings, trial.current, trial.doubles.stages.seams);
    ASSERT_FALSE(out.error) << out.error.Message();
    // The candidate is asked for exactly once, whether or not it is then kept.
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(out.result.graph != trial.current.graph, c.accepted);
    EXPECT_EQ(out.result.seed, 7);
  }
}

// A null candidate is an ordinary answer and not an error: the current graph stays and no
// inspection is made.
TEST(CenteredBranches, NoCandidateOrNoQualifyingBoardKeepsTheResult) {
  testing::Board b = Ring(4);
  Trial none(*b.graph);
  none.doubles.stages.seams.hierarchy.centered_branch_candidate =
      [](const base::Context&, Graph&) -> base::Result<std::unique_ptr<Graph>> { return nullptr; };
  SeedOutcome out =
      ConsiderCenteredBranches(base::Background(), *b.graph, *none.input.graph, none.input.bindings,
                               none.current, none.doubles.stages.seams);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result.graph, none.current.graph);
  EXPECT_EQ(none.doubles.inspections, 0);

  testing::Board big = Ring(65);
  Trial refused(*big.graph);  // the built-in seam would say it is not built
  out = ConsiderCenteredBranches(base::Background(), *big.graph, *refused.input.graph,
                                 refused.input.bindings, refused.current,
                                 refused.doubles.stages.seams);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.result.graph, refused.current.graph);

  // The same untouched seam as for the ring of 65, now on a ring that qualifies, so the call goes
  // through and its error must surface.
  Trial unbuilt(*b.graph);
  out = ConsiderCenteredBranches(base::Background(), *b.graph, *unbuilt.input.graph,
                                 unbuilt.input.bindings, unbuilt.current,
                                 unbuilt.doubles.stages.seams);
  EXPECT_TRUE(base::Is(out.error, engine::ErrStageNotBuilt));
}

}  // namespace handoffs_test
}  // namespace vela::velaostrellayout
