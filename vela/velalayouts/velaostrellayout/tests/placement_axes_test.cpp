/*
 * Covers the trial that relays out a graph when a node's ports are crowded along a side whose
 * length is free, and the trial that turns sources horizontal. The stage doubles stand in for
 * layout: a shape callback writes the candidate's geometry, and preset measures and scores decide
 * whether ConsiderPlacementAxes keeps it. The shared pair of nodes joined by three edges makes
 * port gaps easy to set by listing y values. The later tests call the gap, clearance and direction
 * measures directly, without a relayout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/placement_axes_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/candidate_stages.h"

namespace vela::velaostrellayout {
namespace placement_axes_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Graph;
using layoutgraph::Node;

// N (id 1, width fixed at 80) with three edges (10, 11, 12) to M (id 2).
struct Pair {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  Graph input{arena};
  Node* n = nullptr;
  Node* m = nullptr;
  Pair() {
    n = arena->NewNode(1, 80, 100);
    // Fixing only the width leaves the height free, so the left and right sides are the ones that
    // can be lengthened.
    n->SetDesiredWidth(80);
    m = arena->NewNode(2, 80, 100);
    input.AddNewNodeToContainer(nullptr, n);
    input.AddNewNodeToContainer(nullptr, m);
    for (int64_t id : {10, 11, 12}) input.Connect(n, m)->id = id;
  }
};

// Nodes are looked up by id because a result may hold a different graph, whose nodes are not the
// ones the fixture points to.
Node* ByID(const Graph& g, int64_t id) {
  for (Node* n : g.nodes) {
    if (n->id == id) return n;
  }
  return nullptr;
}

// N at the origin `height` tall, M 300 to the right; the edges leave N's
// right side at `n_ys` and reach M's left side at `m_ys`.
void Lay(Graph& g, double height, std::vector<double> n_ys, std::vector<double> m_ys = {}) {
  // With no separate list for M the edges run level, so both ends have the same gaps.
  if (m_ys.empty()) m_ys = n_ys;
  Node* n = ByID(g, 1);
  Node* m = ByID(g, 2);
  n->SetTopLeft(g.arena().NewPoint(0, 0));
  n->SetHeight(height);
  m->SetTopLeft(g.arena().NewPoint(300, 0));
  m->SetHeight(height);
  for (size_t i = 0; i < g.edges.size(); ++i) {
    // x 80 is N's right edge and 300 M's left edge. The lists are indexed by edge, so each needs
    // an entry for every edge in the graph.
    g.edges[i]->points = {g.arena().NewPoint(80, n_ys[i]), g.arena().NewPoint(300, m_ys[i])};
  }
}

TEST(PlacementAxes, AShortFreeSideIsReservedAndKeptOnlyWhenItsGapsWiden) {
  struct Case {
    std::string name;
    std::vector<double> n_ys, m_ys;
    std::function<void(testing::CandidateStages&)> change;
    bool accepted;
  };
  // The current ports sit at 40, 60 and 80, a gap of 20. Ports at 40, 80 and 120 widen it to 40,
  // while 40, 60 and 100 still have a 20 between the first two. M counts too: 40 and 45 there are
  // only 5 apart, which refuses a candidate that is good for N.
  const std::vector<Case> cases = {
      {"gaps widen to 40", {40, 80, 120}, {}, nullptr, true},
      {"a gap stays at 20", {40, 60, 100}, {}, nullptr, false},
      {"the neighbour's ports close in", {40, 80, 120}, {40, 45, 120}, nullptr, false},
      {"one more crossing",
       {40, 80, 120},
       {},
       [](testing::CandidateStages& d) { d.after.crossings = 1; },
       false},
      {"a larger contacts measure",
       {40, 80, 120},
       {},
       [](testing::CandidateStages& d) { d.after.contacts = 0.5; },
       false},
      {"fewer label overlaps",
       {40, 80, 120},
       {},
       [](testing::CandidateStages& d) { d.before.label_overlaps = 2; },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    testing::CandidateStages doubles;
    if (c.change) c.change(doubles);
    // Plays the part of the layout stage: it gives the candidate the height that was reserved and
    // the ports of this case.
    doubles.shape = [&](engine::Pipeline& run, const base::Context&) {
      Lay(*run.graph, 160, c.n_ys, c.m_ys);
    };
    SeedResult current = doubles.Current(pair.input,
                                         [](Graph& g) {
                                           Lay(g, 100, {40, 60, 80});
                                         },
                                         {10, 100});
    base::Context ctx = base::Background();
    SeedOutcome out = ConsiderPlacementAxes(ctx, pair.input, nullptr, current, doubles.stages);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_EQ(doubles.layouts, 1);
    // The reservation is for N alone. A side of 160 holds three ports 40 apart with 40 left at
    // both ends: 40, 80, 120.
    EXPECT_EQ(doubles.reserved, (engine::PortLengths{{1, 160}}));
    EXPECT_EQ(out.result.graph != current.graph, c.accepted);
    EXPECT_EQ(out.result.seed, 7);
    if (c.accepted) {
      EXPECT_EQ(ByID(*out.result.graph, 1)->box.height, 160);
    }
  }
}

TEST(PlacementAxes, NodesThatDoNotQualifyCostNoRelayout) {
  struct Case {
    std::string name;
    std::function<void(Pair&)> change;
    // The default leaves gaps of 20, crowded enough for a relayout, so cases that keep it are
    // turned down for the property they change.
    std::vector<double> ys = {40, 60, 80};
  };
  const std::vector<Case> cases = {
      {"both sides fixed", [](Pair& p) { p.n->SetDesiredHeight(100); }},
      {"no side fixed", [](Pair& p) { p.n->SetDesiredWidth(std::nullopt); }},
      {"pinned", [](Pair& p) { p.n->fixed_top_left = p.arena->NewPoint(0, 0); }},
      {"a table", [](Pair& p) { p.n->SetShape("Table"); }},
      {"invisible", [](Pair& p) { p.n->is_invisible = true; }},
      {"tall enough", [](Pair& p) { p.n->SetHeight(160); }},
      {"ports already 40 apart", [](Pair&) {}, {10, 50, 90}},
      {"edges to two neighbours",
       [](Pair& p) {
         Node* other = p.arena->NewNode(3, 80, 100);
         other->SetTopLeft(p.arena->NewPoint(0, 300));
         p.input.AddNewNodeToContainer(nullptr, other);
         // One of the three edges now involves node 3, so the edges no longer all join the same
         // two nodes.
         p.input.edges.back()->Reconnect(other, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    c.change(pair);
    testing::CandidateStages doubles;
    // Read after the change so that the current layout keeps the 160 of the tall case instead of
    // falling back to 100.
    double height = pair.n->box.height;
    SeedResult current = doubles.Current(pair.input,
                                         [&](Graph& g) {
                                           Lay(g, height, c.ys);
                                           ByID(g, 1)->SetHeight(height);
                                         },
                                         {10, 100});
    base::Context ctx = base::Background();
    SeedOutcome out = ConsiderPlacementAxes(ctx, pair.input, nullptr, current, doubles.stages);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_EQ(doubles.layouts, 0);
    EXPECT_EQ(out.result.graph, current.graph);
  }
}

TEST(PlacementAxes, HorizontalSourceTrialNeedsEligibilityAndNoLargerArea) {
  struct Case {
    bool eligible;
    double area;
    bool accepted;
  };
  // The current area is 100. An equal area is accepted and 101 is refused, and without eligibility
  // even the equal area does not help.
  for (const Case& c : {Case{true, 100, true}, Case{false, 100, false}, Case{true, 101, false}}) {
    SCOPED_TRACE(::testing::Message() << c.eligible << " " << c.area);
    Pair pair;
    // With no side fixed and the ports 40 apart, no port length is reserved, which leaves the
    // source trial as the only reason for a layout.
    pair.n->SetDesiredWidth(std::nullopt);
    testing::CandidateStages doubles;
    doubles.score = {10, c.area};
    bool turned = false;
    doubles.shape = [&](engine::Pipeline& run, const base::Context& ctx) {
      engine::OrientationTrial* trial = engine::OrientationTrialOf(ctx);
      // Inside the callback a failed ASSERT leaves only the callback. `turned` then stays false
      // and the check after the call fails as well.
      ASSERT_NE(trial, nullptr);
      turned = trial->turn_sources;
      // The callback reports eligibility through the trial carried by the context, and the
      // decision reads it once the layout is done.
      trial->source_eligible = c.eligible;
      Lay(*run.graph, 100, {10, 50, 90});
    };
    SeedResult current = doubles.Current(pair.input,
                                         [](Graph& g) {
                                           Lay(g, 100, {10, 50, 90});
                                         },
                                         {10, 100});
    current.horizontal_source = true;
    base::Context ctx = base::Background();
    SeedOutcome out = ConsiderPlacementAxes(ctx, pair.input, nullptr, current, doubles.stages);
    ASSERT_FALSE(out.error) << out.error.Message();
    EXPECT_TRUE(turned);
    EXPECT_TRUE(doubles.reserved.empty());
    EXPECT_EQ(out.result.graph != current.graph, c.accepted);
  }
}

TEST(PlacementAxes, AStageNotBuiltComesBackAndKeepsTheResult) {
  Pair pair;
  testing::CandidateStages doubles;
  // Restores the default seam for the reservation step. The ports are 20 apart, so that step is
  // reached, and its error must come back together with the unchanged graph.
  doubles.stages.seams.placement.reserve_port_lengths =
      engine::PlacementSeams().reserve_port_lengths;
  SeedResult current = doubles.Current(pair.input,
                                       [](Graph& g) {
                                         Lay(g, 100, {40, 60, 80});
                                       },
                                       {10, 100});
  base::Context ctx = base::Background();
  SeedOutcome out = ConsiderPlacementAxes(ctx, pair.input, nullptr, current, doubles.stages);
  EXPECT_TRUE(base::Is(out.error, engine::ErrStageNotBuilt));
  EXPECT_EQ(out.result.graph, current.graph);
}

TEST(ParallelPortGap, MeasuresTheFreeSidesOrEverySide) {
  Pair pair;
  Lay(pair.input, 100, {40, 60, 100});
  // The width is fixed, so the left and right sides are the free ones. The ports at 40, 60 and 100
  // have gaps of 20 and 40, and the smaller is reported.
  EXPECT_EQ(ParallelPortGap(*pair.n, true).gap, 20);
  // With the height fixed instead, only the top and bottom count.
  pair.n->SetDesiredWidth(std::nullopt);
  pair.n->SetDesiredHeight(100);
  PortGap free_only = ParallelPortGap(*pair.n, true);
  EXPECT_TRUE(free_only.found);
  EXPECT_EQ(free_only.gap, 40);
  // Counting every side brings the right side back in, and with it the 20 between the ports at 40
  // and 60.
  EXPECT_EQ(ParallelPortGap(*pair.n, false).gap, 20);
  // Hiding the middle edge leaves two visible ones, and then no gap is reported, even with every
  // side counted.
  pair.input.edges[1]->is_invisible = true;
  EXPECT_FALSE(ParallelPortGap(*pair.n, false).found);
}

TEST(PortClearance, PortsMayOnlyBeCloseWhereTheyWereAlreadyClose) {
  struct Case {
    std::vector<double> before, after;
    bool kept;
  };
  // A gap under 40 is kept only if it was no wider before. 20 staying 20 passes, 20 shrinking to
  // 10 fails, and 40 shrinking to 39 fails. In the last case 10 grows to 50 and 70 shrinks to 40,
  // which is still enough.
  for (const Case& c :
       {Case{{40, 60, 100}, {40, 60, 100}, true}, Case{{40, 60, 100}, {40, 50, 100}, false},
        Case{{40, 80, 120}, {40, 79, 120}, false}, Case{{40, 80, 120}, {40, 80, 120}, true},
        Case{{40, 50, 120}, {40, 90, 130}, true}}) {
    SCOPED_TRACE(::testing::Message() << c.after[1]);
    Pair old_pair, new_pair;
    Lay(old_pair.input, 160, c.before);
    Lay(new_pair.input, 160, c.after);
    base::Context ctx = base::Background();
    limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "PortClearance", 1000);
    base::Result<bool> kept = PreservesPortClearance(guard, *old_pair.n, *new_pair.n);
    // Stops before the result is read, since a failed one holds no value to compare.
    ASSERT_TRUE(kept.ok()) << kept.error().Message();
    EXPECT_EQ(*kept, c.kept);
  }
}

TEST(DirectionAgreement, CountsDirectedEdgesAlongTheirContainersFlow) {
  auto arena = std::make_shared<layoutgraph::Arena>();
  Graph g{arena};
  Node* a = arena->NewNode(1, 10, 10);
  Node* b = arena->NewNode(2, 10, 10);
  a->SetTopLeft(arena->NewPoint(0, 0));
  b->SetTopLeft(arena->NewPoint(200, 0));
  g.AddNewNodeToContainer(nullptr, a);
  g.AddNewNodeToContainer(nullptr, b);
  auto edge = [&](const char* source, const char* target) {
    // Each edge is connected from a to b, so the arrowheads alone decide which way it counts.
    layoutgraph::Edge* e = g.Connect(a, b);
    e->source_arrowhead = source;
    e->target_arrowhead = target;
  };
  edge("", "arrow");       // a→b, along
  edge("", "arrow");       // the same pair again: total only
  edge("arrow", "");       // b→a, against
  edge("arrow", "arrow");  // both ends: ignored
  edge("none", "");        // no arrowhead: ignored
  base::Context ctx = base::Background();
  struct Case {
    geo::Orientation direction;
    int64_t distinct, total;
  };
  // The null key is the flow of the top level, where both nodes live. Flowing right, the two a→b
  // edges and the one b→a edge total 2 - 1 = 1, while counting each direction once gives 1 - 1 =
  // 0. Flowing left flips the signs, and flowing down leaves these level edges at 0.
  for (const Case& c : {Case{geo::Orientation::kRight, 0, 1}, Case{geo::Orientation::kLeft, 0, -1},
                        Case{geo::Orientation::kBottom, 0, 0}}) {
    (*g.directions)[nullptr] = c.direction;
    base::Result<DirectionAgreement> got = MeasureDirectionAgreement(ctx, g);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->distinct, c.distinct);
    EXPECT_EQ(got->total, c.total);
  }
  // With no flow recorded for the container, no edge can agree or disagree, so the total is 0.
  g.directions->clear();
  EXPECT_EQ(MeasureDirectionAgreement(ctx, g)->total, 0);
}

}  // namespace placement_axes_test
}  // namespace vela::velaostrellayout
