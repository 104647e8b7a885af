// The shared curves and shape tests of the transition planners.
#include <gtest/gtest.h>

#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace easing_test {

// Checks the functions that turn a fraction of time into a position, scale or opacity, and the
// helpers that compare and index shapes. The curves are pinned at both ends and near the middle,
// since a motion has to start on one board and end on the other without an offset.
TEST(VelaTransitionEasing, Curves) {
  EXPECT_DOUBLE_EQ(GridPhase(0.5, 0.2, 0.8), 0.5);
  EXPECT_EQ(GridPhase(0.1, 0.2, 0.8), 0);
  EXPECT_EQ(GridPhase(0.9, 0.2, 0.8), 1);
  EXPECT_EQ(GridEase(0.5), 0.5);
  EXPECT_EQ(GridEase(0), 0);
  EXPECT_EQ(GridEase(1), 1);
  EXPECT_EQ(BoardGlide(0), 0);
  EXPECT_EQ(BoardGlide(1), 1);
  EXPECT_EQ(BoardGlide(0.5), 0.7734375);
  EXPECT_EQ(BoardStroke(0), 0);
  EXPECT_EQ(BoardStroke(1), 1);
  EXPECT_EQ(BoardStroke(0.5), 0.6875);
  // The next double above 0.5 must give nearly the same value, so the curve has no jump there.
  EXPECT_NEAR(BoardStroke(std::nextafter(0.5, 1.0)), 0.6875, 1e-12);
  EXPECT_EQ(GridPop(0), std::make_pair(0.4, 0.0));
  EXPECT_EQ(GridPop(0.36).second, 1);
  EXPECT_EQ(GridPop(1), std::make_pair(1.0, 1.0));
}

TEST(VelaTransitionEasing, BoardCornerSlowsAroundTheCorner) {
  for (double r : {0.0, 0.3, 0.5, 1.0}) {
    // A window of zero or less turns the slowing off.
    EXPECT_EQ(BoardCorner(r, 0.5, 0), r);
    EXPECT_EQ(BoardCorner(r, 0.9, -1), r);
  }
  EXPECT_EQ(BoardCorner(0.5, 0.5, 0.1), 0.5);
  EXPECT_GT(BoardCorner(0.45, 0.5, 0.1), 0.45);  // lingers before the corner
  EXPECT_LT(BoardCorner(0.55, 0.5, 0.1), 0.55);
  EXPECT_EQ(BoardCorner(0.7, 0.5, 0.1), 0.7);  // outside the window
}

TEST(VelaTransitionEasing, GridLerpIntRoundsHalvesAwayFromZero) {
  struct Case {
    int64_t a, b;
    double t;
    int64_t want;
  };
  // 1.5 becomes 2 and -1.5 becomes -2, so motion in either direction rounds alike.
  for (const Case& c : std::initializer_list<Case>{
           {0, 3, 0.5, 2}, {0, -3, 0.5, -2}, {10, 20, 0, 10}, {10, 20, 1, 20}, {0, 1, 0.49, 0}}) {
    EXPECT_EQ(GridLerpInt(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
  }
}

TEST(VelaTransitionEasing, ShapeTests) {
  v2irizoz::Shape code;
  code.type = "rectangle";
  code.language = "go";
  EXPECT_TRUE(IntegralBoardText(code));
  code.language = "markdown";
  EXPECT_FALSE(IntegralBoardText(code));
  code.language = "";
  code.type = "sql_table";
  EXPECT_TRUE(IntegralBoardText(code));

  v2irizoz::Shape a;
  a.pos = {10, 20};
  a.width = 30;
  a.height = 40;
  v2irizoz::Shape b = a;
  EXPECT_TRUE(SameSlot(a, b));
  b.height = 41;
  EXPECT_FALSE(SameSlot(a, b));
  FloatPoint c = GridEdgeCenter(a);
  EXPECT_EQ(c.x, 25);
  EXPECT_EQ(c.y, 40);

  v2irizoz::Diagram d;
  d.shapes.emplace();
  a.id = "x";
  b.id = "x";
  d.shapes->push_back(a);
  d.shapes->push_back(b);
  auto map = GridEdgeShapeMap(d);
  ASSERT_EQ(map.size(), 1u);
  // The map holds pointers into d.shapes, so that list must not grow while the map is in use.
  EXPECT_EQ(map.at("x"), &d.shapes->at(1));  // the later one
}

}  // namespace easing_test
}  // namespace vela::velalib::internal
