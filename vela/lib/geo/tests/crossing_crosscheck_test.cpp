// Segment/segment and segment/Bezier crossings checked against independent
// computations on a few thousand seeded random cases: exact rational
// arithmetic for segments, and root bracketing in long double for curves.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/point.h"

namespace vela::geo {
namespace {

constexpr int kCases = 4000;

mpq_class Exact(double v) { return mpq_class(v); }

// Distance of an exact value from the nearest half-integer.
double DistanceToHalf(const mpq_class& v) {
  double d = v.get_d();
  return std::fabs(d - std::floor(d) - 0.5);
}

TEST(CrossingCrossCheck, SegmentsAgreeWithExactRationalArithmetic) {
  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<int> coordinate(-500, 500);
  int crossings = 0;
  for (int i = 0; i < kCases; ++i) {
    double v[8];
    for (double& value : v) value = coordinate(random) / 10.0;
    Crossing got = CrossSegments(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);

    mpq_class a1x = Exact(v[0]), a1y = Exact(v[1]), a2x = Exact(v[2]), a2y = Exact(v[3]);
    mpq_class b1x = Exact(v[4]), b1y = Exact(v[5]), b2x = Exact(v[6]), b2y = Exact(v[7]);
    mpq_class rx = a2x - a1x, ry = a2y - a1y, sx = b2x - b1x, sy = b2y - b1y;
    mpq_class denominator = ry * sx - sy * rx;
    std::string input = testing::PrintToString(std::vector<double>(v, v + 8));
    if (denominator == 0) {
      EXPECT_FALSE(got.found) << input;
      continue;
    }
    mpq_class ua = (sx * (b1y - a1y) - sy * (b1x - a1x)) / denominator;
    mpq_class ub = ((b1y - a1y) * rx - (b1x - a1x) * ry) / denominator;
    bool want = ua >= 0 && ua <= 1 && ub >= 0 && ub <= 1;
    // Inputs are tenths, so a parameter a rounding error away from 0 or 1
    // is exactly 0 or 1; only the half-way offsets below are ambiguous.
    ASSERT_EQ(got.found, want) << input;
    if (!want) continue;
    ++crossings;
    mpq_class offset_x = ua * rx, offset_y = ua * ry;
    if (DistanceToHalf(offset_x) < 1e-9 || DistanceToHalf(offset_y) < 1e-9) continue;
    EXPECT_EQ(got.x, v[0] + std::round(offset_x.get_d())) << input;
    EXPECT_EQ(got.y, v[1] + std::round(offset_y.get_d())) << input;
  }
  EXPECT_GT(crossings, kCases / 10);
}

struct Reference {
  bool clear = true;  // no root close to a tolerance boundary or a tangency
  std::vector<Point> points;
};

// Roots of A x(t) + B y(t) + C on [0, 1] by sign changes on a fine grid and
// bisection, in long double.
Reference ReferenceCrossings(const std::array<double, 4>& px, const std::array<double, 4>& py,
                             const std::array<double, 2>& lx, const std::array<double, 2>& ly) {
  using Real = long double;
  auto x_at = [&](Real t) {
    Real u = 1 - t;
    return u * u * u * px[0] + 3 * u * u * t * px[1] + 3 * u * t * t * px[2] + t * t * t * px[3];
  };
  auto y_at = [&](Real t) {
    Real u = 1 - t;
    return u * u * u * py[0] + 3 * u * u * t * py[1] + 3 * u * t * t * py[2] + t * t * t * py[3];
  };
  Real a = ly[1] - ly[0], b = Real(lx[0]) - lx[1];
  auto f = [&](Real t) { return a * (x_at(t) - lx[0]) + b * (y_at(t) - ly[0]); };
  Reference out;
  constexpr int kSteps = 4000;
  // Look a little past both ends so that roots near 0 and 1 are seen.
  Real previous_t = -0.01;
  Real previous = f(previous_t);
  Real scale = std::fabs(a) + std::fabs(b);
  for (int i = 1; i <= kSteps; ++i) {
    Real t = -0.01 + 1.02L * i / kSteps;
    Real value = f(t);
    // A local extremum close to zero between samples: a near-tangency.
    if (std::fabs(value) < 1e-3 * scale && std::fabs(value - previous) < 1e-2 * scale) {
      if ((value > 0) == (previous > 0)) out.clear = false;
    }
    if ((value > 0) != (previous > 0)) {
      Real low = previous_t, high = t;
      for (int k = 0; k < 200; ++k) {
        Real middle = (low + high) / 2;
        if ((f(middle) > 0) == (previous > 0)) {
          low = middle;
        } else {
          high = middle;
        }
      }
      Real root = (low + high) / 2;
      Real x = x_at(root), y = y_at(root);
      Real s = lx[1] != lx[0] ? (x - lx[0]) / (Real(lx[1]) - lx[0])
                              : (y - ly[0]) / (Real(ly[1]) - ly[0]);
      auto near_edge = [](Real v) { return std::fabs(v) < 1e-3 || std::fabs(v - 1) < 1e-3; };
      if (near_edge(root) || near_edge(s)) out.clear = false;
      if (root >= 0 && root <= 1 && s >= 0 && s <= 1) {
        out.points.push_back(Point{static_cast<double>(x), static_cast<double>(y)});
      }
    }
    previous = value;
    previous_t = t;
  }
  return out;
}

TEST(CrossingCrossCheck, CubicCrossingsAgreeWithRootBracketing) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coordinate(0, 100);
  int compared = 0, found = 0;
  for (int i = 0; i < kCases; ++i) {
    std::array<double, 4> px, py;
    for (int k = 0; k < 4; ++k) {
      px[k] = coordinate(random);
      py[k] = coordinate(random);
    }
    std::array<double, 2> lx{coordinate(random), coordinate(random)};
    std::array<double, 2> ly{coordinate(random), coordinate(random)};
    Reference want = ReferenceCrossings(px, py, lx, ly);
    if (!want.clear) continue;
    ++compared;
    CubicCrossings got = CrossCubic(px, py, lx, ly);
    std::string input = testing::PrintToString(px) + testing::PrintToString(py) +
                        testing::PrintToString(lx) + testing::PrintToString(ly);
    ASSERT_EQ(got.count, static_cast<int>(want.points.size())) << input;
    found += got.count;
    for (int k = 0; k < got.count; ++k) {
      EXPECT_NEAR(got.points[k].x, want.points[k].x, 1e-6) << input;
      EXPECT_NEAR(got.points[k].y, want.points[k].y, 1e-6) << input;
    }
  }
  EXPECT_GT(compared, kCases * 9 / 10);
  EXPECT_GT(found, kCases / 10);
}

}  // namespace
}  // namespace vela::geo
