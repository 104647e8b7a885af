/*
 * Checks the label position values 1 to 36 and the functions that work on them. Three tests cover
 * values alone: names, transposing and mirroring, and the families. Three more place labels on a
 * box or along a route and compare exact coordinates, so a change in offsets or rounding shows up
 * here. The last covers the spacing a border label needs. The tests share no state.
 */
#include "vela/lib/label/position.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vela::label {
namespace {

TEST(LabelPosition, NamesConvertExactly) {
  // Matching is exact: a change of case or a leading space makes a name unknown, which gives 0.
  EXPECT_EQ(FromString("OUTSIDE_TOP_LEFT"), 1);
  EXPECT_EQ(FromString("outside_top_left"), 0);
  EXPECT_EQ(FromString(" OUTSIDE_TOP_LEFT"), 0);
  EXPECT_EQ(FromString(""), 0);
  EXPECT_EQ(String(0), "");
  EXPECT_EQ(String(37), "");
  EXPECT_EQ(String(-5), "");
  // The round trip also proves the names distinct: had two values shared one, FromString could
  // return only one of them.
  for (int v = 1; v <= 36; ++v) {
    EXPECT_EQ(FromString(String(static_cast<Position>(v))), v);
  }
}

TEST(LabelPosition, TransposedAndMirroredAreInvolutions) {
  EXPECT_EQ(Mirrored(0), 0);
  EXPECT_EQ(Mirrored(17), 17);
  // Out-of-range values are treated differently: Mirrored turns 40 into 0, while Transposed hands
  // -3 back unchanged.
  EXPECT_EQ(Mirrored(40), 0);
  EXPECT_EQ(Transposed(0), 0);
  EXPECT_EQ(Transposed(34), 34);
  EXPECT_EQ(Transposed(13), 13);
  EXPECT_EQ(Transposed(-3), -3);
  EXPECT_EQ(Transposed(kOutsideTopLeft), kOutsideLeftTop);
  EXPECT_EQ(Mirrored(kOutsideTopLeft), kOutsideBottomRight);
  for (int v = 1; v <= 36; ++v) {
    Position p = static_cast<Position>(v);
    EXPECT_EQ(Transposed(Transposed(p)), p) << v;
    EXPECT_EQ(Mirrored(Mirrored(p)), p) << v;
  }
}

TEST(LabelPosition, FamiliesCoverTheirRanges) {
  // Families overlap, so each row spells out all six answers: 17 is both a shape and an edge
  // position, while 34 and 35 are edge positions only. 0 and 37 lie just outside the range and
  // belong to no family.
  struct Case {
    Position p;
    bool shape, edge, outside, unlocked, border, on_edge;
  };
  for (const Case& c :
       std::initializer_list<Case>{{0, false, false, false, false, false, false},
                                   {1, true, true, true, false, false, false},
                                   {4, true, false, true, false, false, false},
                                   {11, true, true, true, false, false, false},
                                   {13, true, false, false, false, false, false},
                                   {17, true, true, false, false, false, true},
                                   {22, true, false, false, false, true, false},
                                   {33, true, false, false, false, true, false},
                                   {34, false, true, false, true, false, false},
                                   {35, false, true, false, true, false, true},
                                   {37, false, false, false, false, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.p));
    EXPECT_EQ(IsShapePosition(c.p), c.shape);
    EXPECT_EQ(IsEdgePosition(c.p), c.edge);
    EXPECT_EQ(IsOutside(c.p), c.outside);
    EXPECT_EQ(IsUnlocked(c.p), c.unlocked);
    EXPECT_EQ(IsBorder(c.p), c.border);
    EXPECT_EQ(IsOnEdge(c.p), c.on_edge);
  }
}

TEST(LabelPosition, PointsOnBox) {
  // With padding 5 and a 30 by 12 label, kOutsideTopLeft gives x = 10 - 5 = 5 and y = 20 - 5 - 12
  // = 3. kBorderTopCenter straddles the edge: y = 20 - 12 / 2 = 14. Values that are no shape
  // position (0, 35, 99) give the box's own corner.
  geo::Box box{geo::NewPoint(10, 20), 100, 50};
  struct Case {
    Position p;
    double x, y;
  };
  for (const Case& c : std::initializer_list<Case>{{0, 10, 20},
                                                   {35, 10, 20},
                                                   {99, 10, 20},
                                                   {kOutsideTopLeft, 5, 3},
                                                   {kOutsideBottomLeft, 15, 75},
                                                   {kOutsideRightMiddle, 115, 39},
                                                   {kInsideMiddleCenter, 45, 39},
                                                   {kInsideBottomRight, 75, 53},
                                                   {kBorderTopCenter, 45, 14},
                                                   {kBorderRightBottom, 95, 53},
                                                   {kBorderBottomRight, 75, 64}}) {
    SCOPED_TRACE(static_cast<int>(c.p));
    geo::PointRef got = GetPointOnBox(c.p, box, 5, 30, 12);
    EXPECT_EQ(got->x, c.x);
    EXPECT_EQ(got->y, c.y);
  }
}

TEST(LabelPosition, PointsOnRoute) {
  // The label is 20 by 10. Centred on x = 50 it starts at 40; kOutsideTopLeft is centred on a
  // quarter of the length and starts at 25 - 10 = 15. Of these rows only kUnlockedBottom uses the
  // 0.9: 90 - 10 = 80.
  geo::Route route{geo::NewPoint(0, 0), geo::NewPoint(100, 0)};
  struct Case {
    Position p;
    double x, y;
  };
  for (const Case& c : std::initializer_list<Case>{{kOutsideTopCenter, 40, -16},
                                                   {kInsideMiddleCenter, 40, -5},
                                                   {kOutsideBottomCenter, 40, 6},
                                                   {kOutsideTopLeft, 15, -16},
                                                   {kUnlockedBottom, 80, 6}}) {
    SCOPED_TRACE(static_cast<int>(c.p));
    auto [got, index] = GetPointOnRoute(c.p, route, 2, 0.9, 20, 10);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->x, c.x);
    EXPECT_EQ(got->y, c.y);
    EXPECT_EQ(index, 0);
  }
  // Values that are not edge positions give no point and the index -1.
  for (Position p : {0, 13, 22}) {
    auto [got, index] = GetPointOnRoute(p, route, 2, 0.5, 20, 10);
    EXPECT_FALSE(got);
    EXPECT_EQ(index, -1);
  }
  // The anchor's own segment for on-line values, 0 for offset values.
  geo::Route bent{geo::NewPoint(0, 0), geo::NewPoint(10, 0), geo::NewPoint(10, 100)};
  // The segments are 10 and 100 long, so the middle, at 55, falls on the second one.
  EXPECT_EQ(GetPointOnRoute(kInsideMiddleCenter, bent, 0, 0, 0, 0).second, 1);
  EXPECT_EQ(GetPointOnRoute(kOutsideTopCenter, bent, 0, 0, 0, 0).second, 0);
}

TEST(LabelPosition, RouteCornersSnapThroughSinglePrecision) {
  // 12.499999999 becomes 12.5 in single precision and rounds to 13, while 12.4999 stays below the
  // half. Halves round away from zero, so -2.5 gives -3.
  struct Case {
    double centre, want;
  };
  // A zero-size label on the line at x = centre gives snap(centre).
  for (const Case& c :
       std::initializer_list<Case>{{12.499999999, 13}, {12.4999, 12}, {-2.5, -3}, {-0.4, 0}}) {
    SCOPED_TRACE(c.centre);
    geo::Route route{geo::NewPoint(c.centre - 1, 0), geo::NewPoint(c.centre + 1, 0)};
    auto [got, index] = GetPointOnRoute(kInsideMiddleCenter, route, 0, 0, 0, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->x, c.want);
    // -0.0 compares equal to 0, so the sign needs its own check.
    if (c.want == 0) {
      EXPECT_FALSE(std::signbit(got->x));
    }
  }
}

TEST(LabelPosition, ReserveBorderHalfRaisesOnlyTheStraddledSide) {
  // Half the label's height of 10 is 5: it raises 3 to 5 but leaves 8 alone, as the larger value
  // wins and nothing is added.
  geo::Spacing spacing{3, 0, 0, 0};
  ReserveBorderHalf(kBorderTopCenter, spacing, 40, 10);
  EXPECT_EQ(spacing.top, 5);
  spacing.top = 8;
  ReserveBorderHalf(kBorderTopCenter, spacing, 40, 10);
  EXPECT_EQ(spacing.top, 8);
  geo::Spacing untouched{3, 0, 0, 0};
  ReserveBorderHalf(kInsideTopCenter, untouched, 40, 10);
  EXPECT_EQ(untouched.top, 3);
  // On the right side the width counts instead: 40 / 2 = 20.
  ReserveBorderHalf(kBorderRightMiddle, untouched, 40, 10);
  EXPECT_EQ(untouched.right, 20);
}

}  // namespace
}  // namespace vela::label
