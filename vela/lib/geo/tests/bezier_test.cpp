/*
 * Checks point evaluation on Bezier curves and the points where a straight segment crosses a
 * cubic. Hand-made curves with known answers come first: ends, straight curves, an arch, near
 * misses and near tangents. PlainCrossCubic then recomputes the crossing step by step as a
 * reference, and the last test feeds the same seeded random input to it and to CrossCubic and
 * demands identical counts and coordinates. Because that comparison is exact, a change in the
 * order of the arithmetic in either function can make it fail even when both results are
 * mathematically right.
 */
#include "vela/lib/geo/bezier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <random>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"

namespace vela::geo {
namespace {

Segment Make(double x1, double y1, double x2, double y2) {
  return NewSegment(NewPoint(x1, y1), NewPoint(x2, y2));
}

// Takes plain coordinates and gives each one its own new point, since NewBezierCurve works on
// point references.
BezierCurve Curve(std::initializer_list<Point> points) {
  Points refs;
  for (const Point& p : points) refs.push_back(NewPoint(p.x, p.y));
  return NewBezierCurve(refs);
}

TEST(BezierCurve, AtEndsIsTheFirstAndLastControlPoint) {
  BezierCurve curve = Curve({{1, 2}, {0, 10}, {10, 10}, {11, 3}});
  EXPECT_TRUE(curve.At(0)->Equals(Point{1, 2}));
  EXPECT_TRUE(curve.At(1)->Equals(Point{11, 3}));
  // At t = 0.5 the four weights are 1/8, 3/8, 3/8 and 1/8, so x = (30 + 10) / 8 = 5 and y = (30 +
  // 30) / 8 = 7.5.
  BezierCurve symmetric = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  EXPECT_TRUE(symmetric.At(0.5)->Equals(Point{5, 7.5}));
}

TEST(BezierCurve, AtWorksForAnyDegree) {
  BezierCurve quadratic = Curve({{0, 0}, {5, 10}, {10, 0}});
  // The quadratic weights at 0.5 are 1/4, 1/2 and 1/4: x = 2.5 + 2.5 = 5 and y = 10 / 2 = 5.
  EXPECT_TRUE(quadratic.At(0.5)->Equals(Point{5, 5}));
  BezierCurve line = Curve({{0, 0}, {8, 4}});
  EXPECT_TRUE(line.At(0.25)->Equals(Point{2, 1}));
}

TEST(BezierCurve, KeepsTheGivenControlPoints) {
  Points points{NewPoint(0, 0), NewPoint(1, 1), NewPoint(2, 2), NewPoint(3, 3)};
  BezierCurve curve = NewBezierCurve(points);
  // Compares references, not coordinates: the curve must hand back the caller's own points.
  EXPECT_EQ(curve.ControlPoints()[2], points[2]);
  EXPECT_TRUE(NewBezierCurve({}).ControlPoints().empty());
}

TEST(BezierCurve, EvenlySpacedStraightCurveIsSolvedAsLinear) {
  // x = 5, y = -10 + 30 t: the t^3 and t^2 coefficients vanish.
  BezierCurve curve = Curve({{5, -10}, {5, 0}, {5, 10}, {5, 20}});
  Points crossings = curve.Intersections(Make(0, 0, 10, 0));
  ASSERT_EQ(crossings.size(), 1u);
  // -10 + 30 t is 0 at t = 1/3, which lies well inside the curve.
  EXPECT_TRUE(crossings[0]->Equals(Point{5, 0})) << crossings[0]->ToString();
}

TEST(BezierCurve, CrossingsJustBeyondTheEndsCountWithinTheTolerance) {
  BezierCurve curve = Curve({{5, -10}, {5, 0}, {5, 10}, {5, 20}});
  struct Case {
    const char* name;
    Segment segment;
    size_t want;
  };
  // The curve reaches t = 1 at y = 20 and the segment reaches s = 1 at its second end. A segment
  // ending at x = 5 / 1.00005 meets x = 5 at s = 1.00005, inside the 1e-4 tolerance. A line at y =
  // 20.009 gives t = 30.009 / 30 = 1.0003, outside it. The two parameters are tested apart, so
  // each has one case that passes and one that fails.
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
  // The segment has no extent in x, so its parameter must come from y. The curve runs along y = 5,
  // which gives s = 5 / 10 = 0.5 for the first segment and 5 / 4 = 1.25, past the end, for the
  // second.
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
  // The arch is symmetric about x = 5, so the crossings at t and 1 - t have x values that add up
  // to 10.
  EXPECT_NEAR(crossings[0]->x + crossings[1]->x, 10, 1e-9);
}

TEST(BezierCurve, SegmentThatMissesGivesNothing) {
  BezierCurve curve = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  // All control points lie below y = 20, so the line misses the whole curve. In the next check the
  // endless line y = 5 does cross the arch, but at x above 0, past the segment's end at x = -1.
  EXPECT_TRUE(curve.Intersections(Make(-5, 20, 15, 20)).empty());
  EXPECT_TRUE(curve.Intersections(Make(-5, 5, -1, 5)).empty());
}

TEST(BezierCurve, TouchingLineKeepsTheCrossing) {
  // The arch's top is at y = 7.5; a line a hair below it is nearly tangent.
  BezierCurve curve = Curve({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  Points crossings = curve.Intersections(Make(-5, 7.4999, 15, 7.4999));
  // The two true crossings lie at about t = 0.5 - 0.0018 and 0.5 + 0.0018. The test asks for at
  // least one, and for each reported point to lie on the line.
  EXPECT_FALSE(crossings.empty());
  for (const PointRef& p : crossings) EXPECT_NEAR(p->y, 7.4999, 1e-9);
}

TEST(BezierCurve, ThreeCrossingsWithASmallDiscriminantAreAllFound) {
  // The normalised cubic's discriminant is about -3.7e-5: inside the
  // tolerance, yet three distinct real roots.
  CubicCrossings crossings =
      CrossCubic({13.7696, 89.8853, 17.9997, 94.0913}, {47.0337, 14.8427, 79.3081, 66.3314},
                 {83.3259, 24.0374}, {73.4491, 16.4266});
  // A solver that took this discriminant for zero would leave the three-root formula and lose
  // crossings, so the sign has to be tested exactly as well as with the tolerance.
  EXPECT_EQ(crossings.count, 3);
}

// The crossing computed plainly, step by step as the curve code is
// described, with PrecisionCompare for every tolerant test and every root
// evaluated: the fast one must give the very same bits.
CubicCrossings PlainCrossCubic(const std::array<double, 4>& px, const std::array<double, 4>& py,
                               const std::array<double, 2>& lx, const std::array<double, 2>& ly) {
  auto compare = [](double a, double b) { return PrecisionCompare(a, b, kPrecision); };
  // The segment's line as a x + b y + c = 0. Putting a point into the left side gives a signed
  // value that is zero on the line and has opposite signs on its two sides.
  double a = ly[1] - ly[0];
  double b = lx[0] - lx[1];
  double c = lx[0] * (ly[0] - ly[1]) + ly[0] * (lx[1] - lx[0]);
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  double magnitude = std::fabs(c);
  for (int i = 0; i < 4; ++i) {
    double side = a * px[i] + b * py[i] + c;
    lowest = std::min(lowest, side);
    highest = std::max(highest, side);
    magnitude = std::max(
        magnitude, (std::fabs(a) + std::fabs(b)) * std::max(std::fabs(px[i]), std::fabs(py[i])));
  }
  // For t from 0 to 1 the curve's side value stays between the lowest and highest of its control
  // points, so if these all lie on one side there is no crossing. The slack keeps curves whose
  // crossing lies just past an end: a step of 1e-4 in t moves the value by roughly 3e-4 of the
  // spread at most, far less than the 1e-2 allowed. The second term covers rounding when the
  // coordinates are large.
  double slack = 1e-2 * (highest - lowest) + 1e-9 * magnitude;
  if (lowest > slack || highest < -slack) return {};
  // Turns control values into polynomial coefficients, highest power first: index 0 belongs to t^3
  // and index 3 is the constant.
  auto coeffs = [](const std::array<double, 4>& q) {
    return std::array<double, 4>{-q[0] + 3 * q[1] - 3 * q[2] + q[3], 3 * q[0] - 6 * q[1] + 3 * q[2],
                                 -3 * q[0] + 3 * q[1], q[0]};
  };
  std::array<double, 4> bx = coeffs(px);
  std::array<double, 4> by = coeffs(py);
  // Substituting x(t) and y(t) into the line equation leaves one cubic in t, whose roots are the
  // crossings.
  std::array<double, 4> p{a * bx[0] + b * by[0], a * bx[1] + b * by[1], a * bx[2] + b * by[2],
                          a * bx[3] + b * by[3] + c};
  // -1 stands for "no root". It lies outside the accepted range, so the later steps pass over it.
  std::array<double, 3> t{-1, -1, -1};
  bool general = true;
  if (compare(p[0], 0) == 0 && compare(p[1], 0) == 0) {
    t = {-p[3] / p[2], -1, -1};
    general = false;
  } else if (compare(p[0], 0) == 0) {
    double dq = p[2] * p[2] - 4 * p[1] * p[3];
    if (compare(dq, 0) != -1) {
      // dq may be slightly negative and still count as zero; without the clamp the square root
      // would be NaN instead of giving a double root.
      double root = std::sqrt(std::max(dq, 0.0));
      t = {-(p[2] + root) / (2 * p[1]), (root - p[2]) / (2 * p[1]), -1};
      general = false;
    }
  }
  if (general) {
    double ra = p[1] / p[0];
    double rb = p[2] / p[0];
    double rc = p[3] / p[0];
    // Cardano's method on t^3 + ra t^2 + rb t + rc. The sign of d decides the case: negative means
    // three distinct real roots, positive one real root and a complex pair.
    double q = (3 * rb - ra * ra) / 9;
    double r = (9 * ra * rb - 27 * rc - 2 * ra * ra * ra) / 54;
    double d = q * q * q + r * r;
    // The exact test d < 0 catches values the tolerance treats as zero. Without it they would
    // reach the other branch, where the square root of d is NaN.
    if (compare(d, 0) == -1 || d < 0) {
      double theta = std::acos(r / std::sqrt(-(q * q * q)));
      double scale = 2 * std::sqrt(-q);
      for (int k = 0; k < 3; ++k) {
        t[k] = scale * std::cos((theta + 2 * std::numbers::pi * k) / 3) - ra / 3;
      }
    } else {
      double root = std::sqrt(d);
      // The sign is taken out first because std::pow returns NaN for a negative base with a
      // fractional exponent.
      double s = (r + root < 0 ? -1 : 1) * std::pow(std::fabs(r + root), 1.0 / 3);
      double u = (r - root < 0 ? -1 : 1) * std::pow(std::fabs(r - root), 1.0 / 3);
      t[0] = -ra / 3 + (s + u);
      t[1] = -ra / 3 - (s + u) / 2;
      t[2] = -ra / 3 - (s + u) / 2;
      // The value tested is the imaginary part of the complex pair. When it is zero within the
      // tolerance the pair is a real double root and stays; otherwise both entries are dropped.
      if (compare(std::fabs(std::sqrt(3.0) * (s - u) / 2), 0) != 0) t[1] = t[2] = -1;
    }
  }
  for (double& v : t) {
    if (compare(v, 0) == -1 || compare(v, 1) == 1) v = -1;
  }
  // Sorts the roots upwards and moves the -1 entries to the end. For example {-1, 0.7, 0.2}
  // becomes {0.7, 0.2, -1} after one pass and {0.2, 0.7, -1} after the next. Roots equal within
  // the tolerance are not swapped, so the loop ends.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < 3; ++i) {
      if (compare(t[i + 1], 0) != -1 && (compare(t[i], t[i + 1]) == 1 || compare(t[i], 0) == -1)) {
        std::swap(t[i], t[i + 1]);
        swapped = true;
      }
    }
  }
  CubicCrossings out;
  for (double v : t) {
    double x = bx[0] * v * v * v + bx[1] * v * v + bx[2] * v + bx[3];
    double y = by[0] * v * v * v + by[1] * v * v + by[2] * v + by[3];
    // The position along the segment is measured in x, or in y when the segment is vertical, where
    // the x form would divide by zero.
    double s = lx[1] != lx[0] ? (x - lx[0]) / (lx[1] - lx[0]) : (y - ly[0]) / (ly[1] - ly[0]);
    if (compare(v, 0) != -1 && compare(v, 1) != 1 && compare(s, 0) != -1 && compare(s, 1) != 1) {
      out.points[out.count++] = Point{x, y};
    }
  }
  return out;
}

// Random curves, crossed by random lines and by lines through points of the
// curve just inside and just outside both ends' tolerance.
TEST(BezierCurve, CrossingsMatchThePlainComputationBitForBit) {
  // The fixed seed and the left-to-right evaluation of the braced lists make case i the same on
  // each run with the same library.
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> coordinate(-100, 100);
  std::uniform_real_distribution<double> unit(0, 1);
  int crossings = 0;
  for (int i = 0; i < 30000; ++i) {
    std::array<double, 4> px, py;
    for (int k = 0; k < 4; ++k) {
      px[k] = coordinate(random);
      py[k] = coordinate(random);
      if (i % 2 == 0) {
        px[k] = std::round(px[k]);
        py[k] = std::round(py[k]);
      }
    }
    std::array<double, 2> lx{coordinate(random), coordinate(random)};
    std::array<double, 2> ly{coordinate(random), coordinate(random)};
    // i / 3 % 10 steps through the ten parameters: i = 1 takes -2e-4, i = 4 takes -1e-4. The list
    // is built in full each time, so unit(random) is drawn whichever entry is picked.
    if (i % 3 == 1) {
      // Through the curve at a parameter near an end, in a random direction.
      double t = std::vector<double>{-2e-4, -1e-4,    -5e-5,    0,        5e-5,
                                     1,     1 + 5e-5, 1 + 1e-4, 1 + 2e-4, unit(random)}[i / 3 % 10];
      double u = 1 - t;
      double x =
          u * u * u * px[0] + 3 * u * u * t * px[1] + 3 * u * t * t * px[2] + t * t * t * px[3];
      double y =
          u * u * u * py[0] + 3 * u * u * t * py[1] + 3 * u * t * t * py[2] + t * t * t * py[3];
      double angle = 2 * std::numbers::pi * unit(random);
      double before = 50 * unit(random), after = 50 * unit(random);
      // The chosen point lies between the ends, up to 50 units from each, so the curve parameter
      // is what decides most of these cases.
      lx = {x - before * std::cos(angle), x + after * std::cos(angle)};
      ly = {y - before * std::sin(angle), y + after * std::sin(angle)};
    }
    // Applied last, so it also overrides the aimed segments. Vertical ones exercise the branch
    // that measures along y.
    if (i % 7 == 2) lx[1] = lx[0];
    if (i % 7 == 3) ly[1] = ly[0];
    CubicCrossings want = PlainCrossCubic(px, py, lx, ly);
    CubicCrossings got = CrossCubic(px, py, lx, ly);
    std::string input = testing::PrintToString(px) + testing::PrintToString(py) +
                        testing::PrintToString(lx) + testing::PrintToString(ly);
    // The counts must agree before the loop below compares the points pairwise.
    ASSERT_EQ(got.count, want.count) << input;
    crossings += got.count;
    for (int k = 0; k < got.count; ++k) {
      ASSERT_TRUE(got.points[k].Equals(want.points[k])) << input;
    }
  }
  // Guards against a run in which both functions agree merely because they find almost nothing.
  EXPECT_GT(crossings, 10000);
}

}  // namespace
}  // namespace vela::geo
