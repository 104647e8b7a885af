/*
 * Checks the clean-up of routes, the grid index and conflict counts behind it, and the placing of
 * self-loop labels, on graphs whose boxes and routes are set by hand, so no layout engine runs.
 * Box and Connect build the graph, the function under test changes it in place, and the
 * expectations read routes back as text or point counts. One test runs the linear and the grid
 * search over equal seeded boards and demands equal routes, so a change to one search has to be
 * matched in the other.
 */
#include "vela/velalayouts/velaeverirare/bends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/loops.h"

namespace vela::velaeverirare::internal {
namespace {

using velagraph::Edge;
using velagraph::Object;

// Places the box directly, with (x, y) as its top-left corner; y grows downwards, so a box at y 0
// with height 200 has its bottom at 200.
Object* Box(velagraph::Graph& g, std::string id, double x, double y, double w, double h) {
  Object* o = g.root->NewObject(std::move(id));
  o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
  o->MutableAttributes().shape.value = "rectangle";
  return o;
}

// The points are taken as given and not checked against the boxes, so a test must itself start and
// end the route on their sides. An empty list leaves the route for the caller to fill.
Edge* Connect(velagraph::Graph& g, Object* src, Object* dst,
              std::initializer_list<std::pair<double, double>> points) {
  Edge* e = g.MakeEdge();
  e->SetSrc(src);
  e->SetDst(dst);
  for (auto [x, y] : points) e->MutableRoute().push_back(geo::NewPoint(x, y));
  g.edges.push_back(e);
  return e;
}

// Joins the points in route order, so one string comparison covers their number, order and
// coordinates.
std::string RouteText(const Edge& e) {
  std::string out;
  for (const geo::PointRef& p : e.route()) out += p->ToString();
  return out;
}

TEST(ElkBends, AnEndSlidesAlongItsSideWhenNothingGetsWorse) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 200);
  Object* b = Box(*g, "b", -110, 100, 50, 50);
  // The start leaves a's left side at y 50 and the route ends on b's right side at y 120. Since
  // 120 also lies within a's side (0 to 200), the start can slide down to it, and both bends at x
  // -20 go.
  Edge* e = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-20, 120}, {-60, 120}});
  DeleteBends(*g, {}, nullptr, nullptr, LayeredOptions{});
  EXPECT_EQ(RouteText(*e), "(0, 120)(-60, 120)");
  // Kept routes, self-loops and short routes are left alone.
  Edge* kept = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-20, 120}, {-60, 120}});
  Edge* loop = Connect(*g, a, a, {{0, 50}, {-20, 50}, {-20, 120}, {0, 120}});
  Edge* short_route = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-60, 120}});
  // The second argument lists the edges whose routes must stay. The edge e, by now a straight line
  // at y 120, is still in the graph during this run.
  DeleteBends(*g, {kept}, nullptr, nullptr, LayeredOptions{});
  EXPECT_EQ(kept->route().size(), 4u);
  EXPECT_EQ(loop->route().size(), 4u);
  EXPECT_EQ(short_route->route().size(), 3u);
}

TEST(ElkBends, AnEndDoesNotSlideNearItsCornersOrIntoAnotherObject) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 200);
  Object* b = Box(*g, "b", -110, 195, 50, 50);
  // c.y = 195 is within 10 of a's bottom.
  Edge* near_corner = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-20, 195}, {-60, 195}});
  DeleteBends(*g, {}, nullptr, nullptr, LayeredOptions{});
  EXPECT_EQ(near_corner->route().size(), 4u);
  auto h = velagraph::NewGraph();
  Object* s = Box(*h, "s", 0, 0, 100, 200);
  Object* d = Box(*h, "d", -300, 100, 50, 50);
  Box(*h, "wall", -200, 110, 20, 20);  // the slid route would cross it
  // The slid start would be at y 120, 80 away from the nearer corner of s, so the corner rule of
  // the first case does not apply here.
  Edge* blocked = Connect(*h, s, d, {{0, 50}, {-150, 50}, {-150, 120}, {-250, 120}});
  DeleteBends(*h, {}, nullptr, nullptr, LayeredOptions{});
  EXPECT_EQ(blocked->route().size(), 4u) << RouteText(*blocked);
}

TEST(ElkBends, MergedEdgesKeepTheirSharedStart) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 200);
  Object* b = Box(*g, "b", -110, 100, 50, 50);
  // These are the points that shrink to a straight line in the first test. Here e2 shares the
  // start and the first bend, and with merge_edges set, sliding either edge would pull the common
  // trunk apart.
  Edge* e1 = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-20, 120}, {-60, 120}});
  Edge* e2 = Connect(*g, a, b, {{0, 50}, {-20, 50}, {-20, 130}, {-60, 130}});
  LayeredOptions merge;
  merge.merge_edges = true;
  DeleteBends(*g, {}, nullptr, nullptr, merge);
  EXPECT_EQ(e1->route().size(), 4u);
  EXPECT_EQ(e2->route().size(), 4u);
}

TEST(ElkBends, SmallGraphsAreSearchedLinearly) {
  // 2 objects and one route of n points: linear while 2 + (n - 1) <= 256.
  for (auto [points, linear] : {std::pair{255, true}, {256, false}}) {
    auto g = velagraph::NewGraph();
    Object* a = Box(*g, "a", 0, 0, 100, 200);
    Object* b = Box(*g, "b", 5000, 0, 100, 200);
    Edge* e = Connect(*g, a, b, {});
    for (int i = 0; i < points; ++i)
      e->MutableRoute().push_back(geo::NewPoint(100 + i * 10, 100 + i % 2));
    BendGrids grids;
    // The null third argument leaves the choice of search to the graph's size; other tests pass a
    // bool there to force it.
    DeleteBends(*g, {}, nullptr, &grids, LayeredOptions{});
    EXPECT_EQ(grids.last_linear, linear) << points;
  }
}

// A seeded board of boxes in rows and staircase routes between them, the
// same for the same seed.
void StaircaseBoard(velagraph::Graph& g, uint32_t seed, int objects, int edges) {
  std::mt19937 random(seed);
  // Each draw takes the next number of the one generator, so adding, removing or reordering a draw
  // changes everything after it on the board.
  auto below = [&](int n) { return int(random() % uint32_t(n)); };
  std::vector<Object*> boxes;
  // Boxes stand 8 to a row and cannot overlap: a box reaches at most 39 + 119 = 158 into its 240
  // wide column and 39 + 99 = 138 into its 200 high row.
  for (int i = 0; i < objects; ++i) {
    boxes.push_back(Box(g, "o" + std::to_string(i), (i % 8) * 240 + below(40),
                        (i / 8) * 200 + below(40), 60 + below(60), 40 + below(60)));
  }
  for (int i = 0; i < edges; ++i) {
    // Both ends are drawn independently, so some edges may be self-loops.
    Object* src = boxes[below(objects)];
    Object* dst = boxes[below(objects)];
    const geo::Box& s = *src->box();
    double x = s.top_left->x + s.width;
    // Heights run from 40 to 99, so below() gets at least 20 and never 0, and the start stays 10
    // or more away from both corners.
    double y = s.top_left->y + 10 + below(int(s.height) - 20);
    Edge* e = Connect(g, src, dst, {{x, y}});
    // Alternate horizontal and vertical steps, some of them zigzags.
    for (int k = 0, steps = 3 + below(5); k < steps; ++k) {
      if (k % 2 == 0) {
        x += 10 + below(120);
      } else {
        y += below(2) == 0 ? 10 + below(90) : -(10 + below(90));
      }
      e->MutableRoute().push_back(geo::NewPoint(x, y));
    }
    const geo::Box& d = *dst->box();
    // Goes to the middle height of the destination, and the next point then crosses to its left
    // side. After an even number of steps the last one was vertical too, so this point continues
    // on the same line.
    e->MutableRoute().push_back(geo::NewPoint(x, d.top_left->y + d.height / 2));
    e->MutableRoute().push_back(geo::NewPoint(d.top_left->x, d.top_left->y + d.height / 2));
  }
}

TEST(ElkBends, GridSearchCleansUpAsTheLinearSearchDoes) {
  int changed = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto linear = velagraph::NewGraph();
    auto grid = velagraph::NewGraph();
    auto stated = velagraph::NewGraph();
    // Sizes vary with the seed: seed 10 gives 14 objects and 3 + 70 % 60 = 13 edges.
    int objects = 4 + int(seed % 30), edges = 3 + int(seed * 7 % 60);
    for (velagraph::Graph* g : {linear.get(), grid.get(), stated.get()}) {
      StaircaseBoard(*g, seed, objects, edges);
    }
    std::vector<std::string> before;
    for (const Edge* e : linear->edges) before.push_back(RouteText(*e));
    const bool yes = true, no = false;
    DeleteBends(*linear, {}, &yes, nullptr, LayeredOptions{});
    BendGrids grids;
    DeleteBends(*grid, {}, &no, &grids, LayeredOptions{});
    // Positions from the layout's edge states, as the adapter passes them.
    std::vector<ElkEdgeState> states(stated->edges.size());
    // Holds pointers into states, which therefore has its full size already and must not grow from
    // here on.
    std::vector<ElkEdgeState*> edge_at;
    for (size_t i = 0; i < states.size(); ++i) {
      states[i].first = int(i);
      edge_at.push_back(&states[i]);
    }
    BendGrids stated_grids;
    stated_grids.edge_at = &edge_at;
    DeleteBends(*stated, {}, &no, &stated_grids, LayeredOptions{});
    EXPECT_FALSE(stated_grids.last_linear);
    for (size_t i = 0; i < linear->edges.size(); ++i) {
      std::string want = RouteText(*linear->edges[i]);
      EXPECT_EQ(RouteText(*grid->edges[i]), want) << "edge " << i;
      EXPECT_EQ(RouteText(*stated->edges[i]), want) << "edge " << i;
      // Counts the routes that the linear run altered, over all seeds; without this, three
      // untouched boards would pass as equal.
      if (want != before[i]) ++changed;
    }
  }
  // The boards give the clean-up work to do.
  EXPECT_GT(changed, 20);
}

TEST(ElkBends, GridCellsGrowToStayWithinTheirCount) {
  struct Case {
    SpatialBounds region;
    double cell;
    int cols, rows;
  };
  // A 1000 wide region needs 8 cells of 128. At 10000 that cell size would give 79 columns and
  // rows, so the cell doubles to 256 and 40 by 40 are enough. Empty, NaN and inverted regions fall
  // back to a single cell.
  const Case cases[] = {
      {{0, 0, 1000, 1000}, 128, 8, 8}, {{0, 0, 10000, 10000}, 256, 40, 40},
      {{0, 0, 0, 0}, 128, 1, 1},       {{NAN, 0, 1, 1}, 128, 1, 1},
      {{5, 5, 1, 1}, 128, 1, 1},
  };
  for (const Case& c : cases) {
    GridIndex grid;
    grid.Reset(c.region);
    EXPECT_EQ(grid.cell_size(), c.cell);
    EXPECT_EQ(grid.cols(), c.cols);
    EXPECT_EQ(grid.rows(), c.rows);
  }
  GridIndex grid;
  grid.Reset({0, 0, 1000, 1000});
  int32_t a = grid.Add({10, 10, 20, 20});
  int32_t b = grid.Add({100, 100, 400, 400});  // in many cells, found once
  // A box with a NaN coordinate can be added, but no query returns it, not even the next one,
  // whose area covers its other coordinates.
  int32_t odd = grid.Add({NAN, 0, 5, 5});
  std::vector<int32_t> found;
  grid.Collect(found, {0, 0, 500, 500});
  EXPECT_EQ(found, (std::vector<int32_t>{a, b}));
  found.clear();
  // The next query begins exactly at a's corner (20, 20), so a would still be found by touch if
  // Remove had left it in.
  grid.Remove(a);
  grid.Collect(found, {20, 20, 150, 150});  // touching counts
  EXPECT_EQ(found, (std::vector<int32_t>{b}));
  found.clear();
  grid.Collect(found, {NAN, NAN, NAN, NAN});
  EXPECT_TRUE(found.empty());
  (void)odd;
}

TEST(ElkBends, ParallelSegmentsCountByTheirGap) {
  struct Case {
    double gap;
    EdgeConflicts want;
  };
  // The counts are cumulative: a gap of 0.5 is close, very close and touching at once, 15 is only
  // close, and 25 is nothing. The gaps lie inside the bands, so the exact limits are not pinned
  // down here.
  const Case cases[] = {
      {15, {0, 1, 0, 0}}, {5, {0, 1, 1, 0}}, {0.5, {0, 1, 1, 1}}, {25, {0, 0, 0, 0}}};
  for (bool linear : {true, false}) {
    for (const Case& c : cases) {
      auto g = velagraph::NewGraph();
      Object* a = Box(*g, "a", 0, 0, 10, 10);
      Object* b = Box(*g, "b", 500, 0, 10, 10);
      Edge* other = Connect(*g, a, b, {{0, 100}, {300, 100}});
      Edge* mine = Connect(*g, a, b, {{0, 0}, {1, 1}});
      (void)other;
      // The segment under test comes from the two points, not from the route of mine. It spans x
      // 50 to 250, wholly alongside the other edge's 0 to 300.
      EdgeConflicts got = CountEdgeIntersects(*g, *mine, geo::Point{50, 100 + c.gap},
                                              geo::Point{250, 100 + c.gap}, linear, {});
      EXPECT_EQ(got.close, c.want.close) << c.gap;
      EXPECT_EQ(got.very_close, c.want.very_close) << c.gap;
      EXPECT_EQ(got.touching, c.want.touching) << c.gap;
      EXPECT_EQ(got.crossings, 0);
      // A vertical line at x 100 from y 0 to 300 meets the other edge once, at (100, 100).
      EdgeConflicts crossing =
          CountEdgeIntersects(*g, *mine, geo::Point{100, 0}, geo::Point{100, 300}, linear, {});
      EXPECT_EQ(crossing.crossings, 1);
    }
  }
}

// The first and last points lie on the box sides at x 100 and x 300 and stay in each case. Points
// inside a box go, such as (50, 50) in the source and (350, 50) in the destination, and so does
// the repeated (200, 50).
TEST(ElkBends, MrTreeRoutesLoseThePointsInsideTheirEnds) {
  struct Case {
    std::vector<std::pair<double, double>> route;
    std::string want;
  };
  // Source box 0..100 square, destination 300..400.
  const Case cases[] = {
      {{{100, 50}, {50, 50}, {200, 50}, {300, 50}}, "(100, 50)(200, 50)(300, 50)"},
      {{{100, 50}, {50, 50}, {350, 50}, {300, 50}}, "(100, 50)(300, 50)"},
      {{{100, 50}, {200, 50}, {200, 50}, {250, 60}, {300, 50}},
       "(100, 50)(200, 50)(250, 60)(300, 50)"},
      {{{100, 50}, {300, 50}}, "(100, 50)(300, 50)"},
  };
  for (const Case& c : cases) {
    auto g = velagraph::NewGraph();
    Object* s = Box(*g, "s", 0, 0, 100, 100);
    Object* d = Box(*g, "d", 300, 0, 100, 100);
    Edge* e = Connect(*g, s, d, {});
    for (auto [x, y] : c.route) e->MutableRoute().push_back(geo::NewPoint(x, y));
    TrimMrTreeBends(*e);
    EXPECT_EQ(RouteText(*e), c.want);
  }
}

// The route is 300 + 40 + 300 = 640 long, so its middle is halfway down the far vertical side.
// Loops on the same object get identical routes, and their labels start out exactly on top of each
// other.
Edge* Loop(velagraph::Graph& g, Object* o, std::string label) {
  const geo::Box& b = *o->box();
  double x = b.top_left->x, y = b.top_left->y;
  Edge* e = Connect(g, o, o,
                    {{x + b.width, y + 20},
                     {x + b.width + 300, y + 20},
                     {x + b.width + 300, y + 60},
                     {x + b.width, y + 60}});
  e->MutableAttributes().label.value = std::move(label);
  e->MutableAttributes().label_dimensions = {40, 20};
  e->SetLabelPosition("INSIDE_MIDDLE_CENTER");
  return e;
}

TEST(ElkLoopLabels, OverlappingLoopLabelsSpreadAlongTheirLoops) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 100);
  Edge* first = Loop(*g, a, "one");
  Edge* second = Loop(*g, a, "two");
  DeconflictSelfLoopLabels(*g);
  EXPECT_EQ(first->label_position(), "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(second->label_position(), "UNLOCKED_MIDDLE");
  // 0.4 of 640 is 256 along the route, at (356, 20) on the upper arm, clear of the first label
  // around (400, 40).
  EXPECT_EQ(second->label_percentage, 0.4);
  // A third takes the next free fraction.
  auto h = velagraph::NewGraph();
  Object* b = Box(*h, "b", 0, 0, 100, 100);
  Loop(*h, b, "one");
  Loop(*h, b, "two");
  Edge* third = Loop(*h, b, "three");
  DeconflictSelfLoopLabels(*h);
  EXPECT_EQ(third->label_position(), "UNLOCKED_MIDDLE");
  // With the middle and 0.4 taken, 0.6 leads to 384 along the route, at (356, 60) on the lower
  // arm.
  EXPECT_EQ(third->label_percentage, 0.6);
}

TEST(ElkLoopLabels, LabelsOverlappingByLittleStay) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 100);
  Edge* first = Loop(*g, a, "one");
  Edge* second = Loop(*g, a, "two");
  // Moved 36 along: the boxes (40 wide) overlap by 4.
  for (geo::PointRef& p : second->MutableRoute()) p = geo::NewPoint(p->x + 36, p->y);
  // The labels span x 380 to 420 and 416 to 456; so small an overlap is tolerated, and neither
  // position changes.
  DeconflictSelfLoopLabels(*g);
  EXPECT_EQ(first->label_position(), "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(second->label_position(), "INSIDE_MIDDLE_CENTER");
}

TEST(ElkLoopLabels, ALabelOnARoundedCornerMovesBesideTheLoop) {
  auto g = velagraph::NewGraph();
  Object* a = Box(*g, "a", 0, 0, 100, 100);
  // A short loop: its middle label covers the rounded corners.
  Edge* e = Connect(*g, a, a, {{100, 20}, {130, 20}, {130, 60}, {100, 60}});
  e->MutableAttributes().label.value = "loop";
  e->MutableAttributes().label_dimensions = {40, 20};
  e->SetLabelPosition("INSIDE_MIDDLE_CENTER");
  // The loop is 100 long with its middle at (130, 40), so the 40 by 20 label spans y 30 to 50 and
  // comes within 10 of the corners at (130, 20) and (130, 60).
  ClearSelfLoopLabelBends(*g);
  ASSERT_TRUE(e->label_position().has_value());
  EXPECT_TRUE(*e->label_position() == "UNLOCKED_TOP" || *e->label_position() == "UNLOCKED_BOTTOM")
      << *e->label_position();
  EXPECT_EQ(e->label_percentage, 0.5);
  // Two-point loops and labels already beside the loop are not examined.
  Edge* two = Connect(*g, a, a, {{100, 20}, {100, 60}});
  two->MutableAttributes().label.value = "x";
  two->SetLabelPosition("INSIDE_MIDDLE_CENTER");
  Edge* top = Connect(*g, a, a, {{100, 20}, {130, 20}, {130, 60}, {100, 60}});
  top->MutableAttributes().label.value = "x";
  top->SetLabelPosition("UNLOCKED_TOP");
  // Differs from the 0.5 that a moved label gets, as e did above, so a rewrite would show.
  top->label_percentage = 0.3;
  ClearSelfLoopLabelBends(*g);
  EXPECT_EQ(two->label_position(), "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(top->label_percentage, 0.3);
}

}  // namespace
}  // namespace vela::velaeverirare::internal
