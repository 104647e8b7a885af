#include "vela/v2irizoz/crossing.h"

#include <gtest/gtest.h>

#include <random>

#include "vela/lib/panic/panic.h"

namespace vela::v2irizoz {
namespace {

Connection Line(std::initializer_list<geo::Point> points, int64_t z = 0) {
  Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  c.stroke_width = 2;
  c.opacity = 1;
  c.stroke = "N1";
  c.z_index = z;
  for (const geo::Point& p : points) c.route.push_back(geo::NewPoint(p.x, p.y));
  return c;
}

using Gaps = std::vector<std::vector<ConnectionGap>>;

Gaps Search(const std::vector<Connection>& connections, bool sketch = false,
            const ShapeMap& shapes = {}) {
  Gaps sweep = ConnectionCrossings(connections, shapes, sketch, nullptr);
  EXPECT_EQ(sweep, ConnectionCrossingsAllPairs(connections, shapes, sketch, nullptr));
  // The end adjustments worked out beforehand give the same gaps.
  EXPECT_EQ(sweep, ConnectionCrossingsWithEnds(
                       connections, AllArrowheadAdjustments(connections, shapes), sketch, nullptr));
  return sweep;
}

TEST(Crossings, FewerThanTwoConnectionsGetNothing) {
  EXPECT_EQ(Search({}), Gaps{});
  EXPECT_EQ(Search({Line({{0, 0}, {10, 0}})}), Gaps(1));
}

TEST(Crossings, LowerConnectionGetsTheGap) {
  Connection h = Line({{0, 50}, {100, 50}});
  Connection v = Line({{50, 0}, {50, 100}});
  Gaps gaps = Search({h, v});
  ASSERT_EQ(gaps[0].size(), 1u);
  EXPECT_EQ(gaps[0][0], (ConnectionGap{{50, 50}, 6}));
  EXPECT_TRUE(gaps[1].empty());
  h.z_index = 1;
  gaps = Search({h, v});
  EXPECT_TRUE(gaps[0].empty());
  ASSERT_EQ(gaps[1].size(), 1u);
  EXPECT_EQ(gaps[1][0].center, (geo::Point{50, 50}));
}

TEST(Crossings, TouchingConnectionsGetNoGap) {
  // A shared end, one ending on the other, and two running along each other.
  EXPECT_EQ(Search({Line({{0, 0}, {100, 0}}), Line({{100, 0}, {100, 100}})}), Gaps(2));
  EXPECT_EQ(Search({Line({{0, 50}, {100, 50}}), Line({{50, 0}, {50, 50}})}), Gaps(2));
  EXPECT_EQ(Search({Line({{0, 50}, {100, 50}}), Line({{20, 50}, {80, 50}})}), Gaps(2));
  // A corner of one route that touches the other without crossing it.
  EXPECT_EQ(Search({Line({{0, 50}, {100, 50}}), Line({{20, 0}, {50, 50}, {80, 0}})}), Gaps(2));
}

TEST(Crossings, CrossingNearAnEndOrArrowheadGetsNoGap) {
  Connection h = Line({{0, 50}, {100, 50}});
  // The drawn start is at x = 1 (half the stroke); the clearance is r = 6.
  EXPECT_EQ(Search({h, Line({{7, 0}, {7, 100}})}), Gaps(2));
  EXPECT_EQ(Search({h, Line({{8, 0}, {8, 100}})})[0].size(), 1u);
  h.src_arrow = "triangle";
  // Marker width 10 plus radius 6; the adjusted start is at x = 3.
  EXPECT_EQ(Search({h, Line({{19, 0}, {19, 100}})}), Gaps(2));
  EXPECT_EQ(Search({h, Line({{21, 0}, {21, 100}})})[0].size(), 1u);
}

TEST(Crossings, EndShapeStrokesPullTheDrawnEndsBack) {
  Shape thick;
  thick.id = "a";
  thick.stroke_width = 20;
  ShapeMap shapes{{"a", &thick}};
  Connection h = Line({{0, 50}, {100, 50}});
  h.src = "a";
  // The drawn start moves from x = 1 to x = 11: a crossing at 14 falls
  // within the clearance (r = 6) only with the thick end shape.
  Connection v = Line({{14, 0}, {14, 100}});
  EXPECT_EQ(Search({h, v})[0].size(), 1u);
  EXPECT_EQ(Search({h, v}, false, shapes), Gaps(2));
  // A route with an absent point gets no adjustment and takes no part.
  Connection broken = Line({{0, 0}, {10, 0}});
  broken.route.push_back(nullptr);
  EndAdjustments ends = AllArrowheadAdjustments({broken, h}, shapes);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].first, (geo::Point{0, 0}));
  EXPECT_EQ(ends[1].first, (geo::Point{11, 0}));
  EXPECT_THROW(ConnectionCrossingsWithEnds({h, v}, EndAdjustments(1), false, nullptr),
               panic::InvariantViolation);
}

TEST(Crossings, InvisibleConnectionsTakeNoPart) {
  Connection h = Line({{0, 50}, {100, 50}});
  Connection v = Line({{50, 0}, {50, 100}});
  Connection clear = v;
  clear.opacity = 0;
  EXPECT_EQ(Search({h, clear}), Gaps(2));
  Connection thin = v;
  thin.stroke_width = 0;
  EXPECT_EQ(Search({h, thin}), Gaps(2));
  Connection none = v;
  none.stroke = "none";
  EXPECT_EQ(Search({h, none}), Gaps(2));
  EXPECT_EQ(ConnectionCrossings({h, v}, {}, false, [](std::string_view) { return false; }),
            Gaps(2));
}

TEST(Crossings, UpperDashGapsLeaveTheCrossingAlone) {
  // At width 2 a dash factor of 20 gives dashes of 40 and gaps of about 39.5.
  Connection h = Line({{0, 50}, {200, 50}});
  Connection dashed = Line({{50, 0}, {50, 200}});
  dashed.stroke_dash = 20;  // dash 40, gap ~39.5: 50 lies in the first gap
  EXPECT_EQ(Search({h, dashed}), Gaps(2));
  Connection on_dash = Line({{50, 30}, {50, 200}});
  on_dash.stroke_dash = 20;  // 20 along: inside the first dash
  EXPECT_EQ(Search({h, on_dash})[0].size(), 1u);
  Connection animated = dashed;
  animated.animated = true;  // counts as solid
  EXPECT_EQ(Search({h, animated})[0].size(), 1u);
  Connection bent = Line({{50, 0}, {50, 100}, {60, 100}});
  bent.stroke_dash = 20;
  // Sketch mode cannot know the phase of a multi-point dashed route.
  EXPECT_EQ(Search({h, bent}, true), Gaps(2));
}

TEST(Crossings, NeighbouringGapsShareTheRoom) {
  Connection h = Line({{0, 50}, {200, 50}});
  Gaps gaps = Search({h, Line({{95, 0}, {95, 100}}), Line({{105, 0}, {105, 100}})});
  ASSERT_EQ(gaps[0].size(), 2u);
  EXPECT_NEAR(gaps[0][0].radius, 4, 1e-9);
  EXPECT_NEAR(gaps[0][1].radius, 4, 1e-9);
  gaps = Search({h, Line({{98.5, 0}, {98.5, 100}}), Line({{101.5, 0}, {101.5, 100}})});
  EXPECT_TRUE(gaps[0].empty());
}

TEST(Crossings, ThreeConnectionsThroughOnePointMerge) {
  Connection h = Line({{0, 50}, {100, 50}});
  Connection v = Line({{50, 0}, {50, 100}});
  Connection d = Line({{0, 0}, {100, 100}});
  Gaps gaps = Search({h, v, d});
  ASSERT_EQ(gaps[0].size(), 1u);
  EXPECT_EQ(gaps[0][0], (ConnectionGap{{50, 50}, 6}));
  EXPECT_EQ(gaps[1].size(), 1u);
  EXPECT_TRUE(gaps[2].empty());
}

TEST(Crossings, FoldingRouteKeepsGapsOffItsOtherLegs) {
  // The lower route doubles back 6 below itself; the gap shrinks to stay
  // 0.125 + 1 away from the other leg.
  Connection fold = Line({{0, 50}, {100, 50}, {100, 56}, {70, 56}});
  Connection over = Line({{80, 0}, {80, 53}, {0, 53}}, 1);
  Gaps gaps = Search({fold, over});
  ASSERT_EQ(gaps[0].size(), 1u);
  EXPECT_DOUBLE_EQ(gaps[0][0].radius, 6 - 1.125);
  // With the legs 2 apart nothing above half the stroke is left.
  Connection tight = Line({{0, 50}, {100, 50}, {100, 52}, {70, 52}});
  Connection between = Line({{80, 0}, {80, 51}, {0, 51}}, 1);
  EXPECT_TRUE(Search({tight, between})[0].empty());
}

TEST(Crossings, BudgetsEmptyTheWholeBoard) {
  // A curve flattened into many segments per connection, enough of them to
  // pass the segment budget.
  std::vector<Connection> many;
  for (int i = 0; i < 600; ++i) {
    Connection c;
    c.stroke_width = 2;
    c.opacity = 1;
    c.stroke = "N1";
    c.src_arrow = c.dst_arrow = "none";
    c.is_curve = true;
    c.route.push_back(geo::NewPoint(0, i));
    for (int k = 0; k < 3; ++k) {
      c.route.push_back(geo::NewPoint(1000, i + 1000));
      c.route.push_back(geo::NewPoint(-1000, i - 1000));
      c.route.push_back(geo::NewPoint(2000 + k, i));
    }
    many.push_back(c);
  }
  Connection cross = Line({{50, -5000}, {50, 5000}});
  many.push_back(cross);
  Gaps gaps = ConnectionCrossings(many, {}, false, nullptr);
  for (const auto& list : gaps) EXPECT_TRUE(list.empty());
}

TEST(Crossings, SweepAgreesWithAllPairsOnRandomBoards) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> coordinate(0, 400);
  for (int board = 0; board < 50; ++board) {
    std::vector<Connection> connections;
    for (int i = 0; i < 30; ++i) {
      Connection c = Line({});
      int points = 2 + static_cast<int>(random() % 5);
      for (int k = 0; k < points; ++k) {
        c.route.push_back(
            geo::NewPoint(std::round(coordinate(random)), std::round(coordinate(random))));
      }
      c.border_radius = random() % 3 == 0 ? 10 : 0;
      c.z_index = random() % 3;
      c.stroke_dash = random() % 4 == 0 ? 3 : 0;
      connections.push_back(c);
    }
    SCOPED_TRACE(board);
    Gaps gaps = Search(connections, board % 2 == 1);
    size_t total = 0;
    for (const auto& list : gaps) {
      total += list.size();
      for (const ConnectionGap& g : list) EXPECT_GT(g.radius, 1);
    }
    EXPECT_GT(total, 0u);
  }
}

// Lower bounds a few billionths apart agree in their leading digits: the
// sweep must still order them exactly, or a short leg ending among them
// misses crossings that all pairs see.
TEST(Crossings, SweepOrdersNearlyEqualLowerBounds) {
  constexpr double kX = 100;
  std::vector<Connection> connections;
  for (int k = 9; k >= 1; --k) {  // created right to left
    double x = kX + k * 1e-10;
    connections.push_back(Line({{x, -10}, {x, 310}}));
  }
  // A two-pixel leg ending between the fourth and fifth vertical line.
  connections.push_back(
      Line({{kX - 100, 100}, {kX - 2, 150}, {kX + 4.5e-10, 150}, {kX + 100, 200}}, 1));
  Gaps gaps = Search(connections);
  size_t total = 0;
  for (const auto& list : gaps) total += list.size();
  EXPECT_GE(total, 4u);  // at least the four lines that cross the short leg
}

}  // namespace
}  // namespace vela::v2irizoz
