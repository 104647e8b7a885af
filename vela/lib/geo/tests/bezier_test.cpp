#include "vela/lib/geo/bezier.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "vela/lib/geo/segment.h"

namespace vela::geo {
namespace {

Segment Make(double x1, double y1, double x2, double y2) {
  return NewSegment(NewPoint(x1, y1), NewPoint(x2, y2));
}

BezierCurve Curve(std::initializer_list<Point> points) {
  Points refs;
  for (const Point& p : points) refs.push_back(NewPoint(p.x, p.y));
  return NewBezierCurve(refs);
}

TEST(BezierCurve, AtEndsIsTheFirstAndLastControlPoint) {
  BezierCurve curve = Curve({{1, 2}, {0, 10}, {10, 10}, {11, 3}});
  EXPECT_TRUE(curve.At(0)->Equals(Point{1, 2}));
  EXPECT_TRUE(curve.At(1)->Equals(Point{11, 3}));
  BezierCurve symmetric = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  EXPECT_TRUE(symmetric.At(0.5)->Equals(Point{5, 7.5}));
}

TEST(BezierCurve, AtWorksForAnyDegree) {
  BezierCurve quadratic = Curve({{0, 0}, {5, 10}, {10, 0}});
  EXPECT_TRUE(quadratic.At(0.5)->Equals(Point{5, 5}));
  BezierCurve line = Curve({{0, 0}, {8, 4}});
  EXPECT_TRUE(line.At(0.25)->Equals(Point{2, 1}));
}

TEST(BezierCurve, KeepsTheGivenControlPoints) {
  Points points{NewPoint(0, 0), NewPoint(1, 1), NewPoint(2, 2), NewPoint(3, 3)};
  BezierCurve curve = NewBezierCurve(points);
  EXPECT_EQ(curve.ControlPoints()[2], points[2]);
  EXPECT_TRUE(NewBezierCurve({}).ControlPoints().empty());
}

TEST(BezierCurve, EvenlySpacedStraightCurveIsSolvedAsLinear) {
  // x = 5, y = -10 + 30 t: the t^3 and t^2 coefficients vanish.
  BezierCurve curve = Curve({{5, -10}, {5, 0}, {5, 10}, {5, 20}});
  Points crossings = curve.Intersections(Make(0, 0, 10, 0));
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_TRUE(crossings[0]->Equals(Point{5, 0})) << crossings[0]->ToString();
}

TEST(BezierCurve, CrossingsJustBeyondTheEndsCountWithinTheTolerance) {
  BezierCurve curve = Curve({{5, -10}, {5, 0}, {5, 10}, {5, 20}});
  struct Case {
    const char* name;
    Segment segment;
    size_t want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"s = 1.00005", Make(0, 0, 5 / 1.00005, 0), 1},
                                   {"s = 1.0002", Make(0, 0, 5 / 1.0002, 0), 0},
                                   {"t = 1.00005", Make(0, 20.0015, 10, 20.0015), 1},
                                   {"t = 1.0003", Make(0, 20.009, 10, 20.009), 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(curve.Intersections(c.segment).size(), c.want);
  }
}

TEST(BezierCurve, VerticalSegmentMeasuresAlongY) {
  BezierCurve curve = Curve({{0, 5}, {10, 5}, {20, 5}, {30, 5}});
  EXPECT_EQ(curve.Intersections(Make(12, 0, 12, 10)).size(), 1u);
  EXPECT_TRUE(curve.Intersections(Make(12, 0, 12, 4)).empty());
}

TEST(BezierCurve, ArchCrossingsComeInAscendingT) {
  // An arch from (0, 0) up to y = 7.5 and back down to (10, 0).
  BezierCurve curve = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  Points crossings = curve.Intersections(Make(-5, 5, 15, 5));
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_LT(crossings[0]->x, crossings[1]->x);
  EXPECT_NEAR(crossings[0]->y, 5, 1e-9);
  EXPECT_NEAR(crossings[0]->x + crossings[1]->x, 10, 1e-9);
}

TEST(BezierCurve, SegmentThatMissesGivesNothing) {
  BezierCurve curve = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  EXPECT_TRUE(curve.Intersections(Make(-5, 20, 15, 20)).empty());
  EXPECT_TRUE(curve.Intersections(Make(-5, 5, -1, 5)).empty());
}

TEST(BezierCurve, TouchingLineKeepsTheCrossing) {
  // The arch's top is at y = 7.5; a line a hair below it is nearly tangent.
  BezierCurve curve = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  Points crossings = curve.Intersections(Make(-5, 7.4999, 15, 7.4999));
  EXPECT_FALSE(crossings.empty());
  for (const PointRef& p : crossings) EXPECT_NEAR(p->y, 7.4999, 1e-9);
}

TEST(BezierCurve, ThreeCrossingsWithASmallDiscriminantAreAllFound) {
  // The normalised cubic's discriminant is about -3.7e-5: inside the
  // tolerance, yet three distinct real roots.
  CubicCrossings crossings =
      CrossCubic({13.7696, 89.8853, 17.9997, 94.0913}, {47.0337, 14.8427, 79.3081, 66.3314},
                 {83.3259, 24.0374}, {73.4491, 16.4266});
  EXPECT_EQ(crossings.count, 3);
}

}  // namespace
}  // namespace vela::geo
