/*
 * Checks where segments cross an ellipse given by its centre and two radii. The cases cover
 * unusable radii, tangents, segments that stop inside or short of the outline, and vertical
 * segments. The expected points also fix the order of the results, which does not follow the
 * direction of the segment.
 */
#include "vela/lib/geo/ellipse.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vela/lib/geo/segment.h"

namespace vela::geo {
namespace {

Segment Make(double x1, double y1, double x2, double y2) {
  return NewSegment(NewPoint(x1, y1), NewPoint(x2, y2));
}

TEST(Ellipse, ZeroRadiusHasNoCrossings) {
  EXPECT_TRUE(NewEllipse(NewPoint(0, 0), 0, 5).Intersections(Make(-10, 0, 10, 0)).empty());
  // A negative radius is treated like a zero one and yields an empty list.
  EXPECT_TRUE(NewEllipse(NewPoint(0, 0), 5, -1).Intersections(Make(-10, 0, 10, 0)).empty());
}

TEST(Ellipse, TangentGivesOnePoint) {
  Points crossings = NewEllipse(NewPoint(0, 0), 8, 5).Intersections(Make(-10, -5, 10, -5));
  // The line y = -5 touches the outline at its extreme point, where both candidates coincide and
  // must be reported once.
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_TRUE(crossings[0]->Equals(Point{0, -5})) << crossings[0]->ToString();
}

TEST(Ellipse, LineThroughTheCentreGivesTwoPointsFirstCandidateFirst) {
  Points crossings = NewEllipse(NewPoint(100, 50), 8, 5).Intersections(Make(80, 50, 120, 50));
  ASSERT_EQ(crossings.size(), 2u);
  // The segment starts at x = 80 and meets 92 first, yet 108 = 100 + 8 comes first in the list.
  EXPECT_TRUE(crossings[0]->Equals(Point{108, 50}));
  EXPECT_TRUE(crossings[1]->Equals(Point{92, 50}));
}

TEST(Ellipse, SegmentEndingInsideGivesOnlyTheReachedPoint) {
  Points crossings = NewEllipse(NewPoint(0, 0), 8, 5).Intersections(Make(-20, 0, 0, 0));
  ASSERT_EQ(crossings.size(), 1u);
  // The endless line would also meet x = 8, but the segment stops at the centre.
  EXPECT_TRUE(crossings[0]->Equals(Point{-8, 0}));
}

TEST(Ellipse, VerticalSegments) {
  Ellipse ellipse = NewEllipse(NewPoint(10, 10), 8, 5);
  Points both = ellipse.Intersections(Make(10, -10, 10, 30));
  ASSERT_EQ(both.size(), 2u);
  // With x at the centre the candidates are 10 + 5 and 10 - 5, the larger y first.
  EXPECT_TRUE(both[0]->Equals(Point{10, 15}));
  EXPECT_TRUE(both[1]->Equals(Point{10, 5}));
  // Tangent at the side: -y is 0, one point.
  Points side = ellipse.Intersections(Make(18, -10, 18, 30));
  ASSERT_EQ(side.size(), 1u);
  EXPECT_TRUE(side[0]->Equals(Point{18, 10}));
  // Outside the ellipse: NaN candidates fail.
  EXPECT_TRUE(ellipse.Intersections(Make(30, -10, 30, 30)).empty());
  // Ends included, but a segment that stops short of the outline misses.
  EXPECT_EQ(ellipse.Intersections(Make(10, 15, 10, 20)).size(), 1u);
  EXPECT_TRUE(ellipse.Intersections(Make(10, 16, 10, 20)).empty());
}

TEST(Ellipse, MissingLineGivesNothing) {
  // The slanted line passes x = 0 at y = -8.5, well clear of the outline at y = -5.
  EXPECT_TRUE(NewEllipse(NewPoint(0, 0), 8, 5).Intersections(Make(-10, -9, 10, -8)).empty());
}

}  // namespace
}  // namespace vela::geo
