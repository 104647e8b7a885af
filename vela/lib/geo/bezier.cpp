#include "vela/lib/geo/bezier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"

namespace vela::geo {
namespace {

// The comparisons at the curve code's tolerance, each PrecisionCompare(a,
// b, kPrecision) reduced to the one test that decides it, NaN and the
// infinities included (a - b is at least 0 exactly when a >= b):
// PrecisionCompare(a, b) == 1 when a - b is not below the tolerance,
inline bool Above(double a, double b) { return !(a - b < kPrecision); }
// PrecisionCompare(a, 0) == -1 when a is at or below minus the tolerance,
inline bool BelowZero(double a) { return a <= -kPrecision; }
// and PrecisionCompare(a, 0) == 0 when |a| is below it.
inline bool NearZero(double a) { return std::fabs(a) < kPrecision; }

// Coefficients of one axis of the cubic, highest power first.
std::array<double, 4> BezierCoeffs(const std::array<double, 4>& p) {
  return {-p[0] + 3 * p[1] - 3 * p[2] + p[3], 3 * p[0] - 6 * p[1] + 3 * p[2], -3 * p[0] + 3 * p[1],
          p[0]};
}

double SignOrOne(double x) { return x < 0 ? -1 : 1; }

// The cosine of (theta + 2 pi k) / 3 for theta in [0, pi] lies in
// [0.5, 1], [-1, -0.5] and [-0.5, 0.5] for k = 0, 1, 2: widened here by far
// more than the rounding of the angle and of the cosine.
struct CosineRange {
  double low;
  double high;
};
constexpr CosineRange kCosineRanges[3] = {
    {0.5 - 1e-9, 1 + 1e-9}, {-1 - 1e-9, -0.5 + 1e-9}, {-0.5 - 1e-9, 0.5 + 1e-9}};

// Whether scale × c - shift, for every c in the range, lies so far below 0
// or above 1 that the tolerant range test surely drops it (NaN: no).
bool OutsideUnitRange(double scale, CosineRange cosine, double shift) {
  double slack = 1e-9 * (std::fabs(scale) + std::fabs(shift) + 1);
  double low = scale * cosine.low - shift - slack;
  double high = scale * cosine.high - shift + slack;
  return high < -2 * kPrecision || low > 1 + 2 * kPrecision;
}

// Repeated passes over neighbours until one swaps nothing: parameters in
// range first, ascending, the -1 markers last.
void SortSpecial(std::array<double, 3>& a) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < 3; ++i) {
      double x = a[i];
      double y = a[i + 1];
      if (!BelowZero(y) && (Above(x, y) || BelowZero(x))) {
        a[i] = y;
        a[i + 1] = x;
        swapped = true;
      }
    }
  }
}

// Three candidate parameters of the roots of P in [0, 1]; -1 for none.
std::array<double, 3> CubicRoots(const std::array<double, 4>& p) {
  std::array<double, 3> t{-1, -1, -1};
  if (NearZero(p[0]) && NearZero(p[1])) {
    t = {-p[3] / p[2], -1, -1};
  } else {
    bool general = true;
    if (NearZero(p[0])) {
      double dq = p[2] * p[2] - 4 * p[1] * p[3];
      if (!BelowZero(dq)) {
        // A discriminant within the tolerance below zero is a touching line:
        // its square root is taken as 0 rather than NaN, which would lose the
        // crossing.
        double root = std::sqrt(std::max(dq, 0.0));
        t = {-(p[2] + root) / (2 * p[1]), (root - p[2]) / (2 * p[1]), -1};
        general = false;
      }
    }
    if (general) {
      double a = p[1] / p[0];
      double b = p[2] / p[0];
      double c = p[3] / p[0];
      double q = (3 * b - a * a) / 9;
      double r = (9 * a * b - 27 * c - 2 * a * a * a) / 54;
      double d = q * q * q + r * r;
      // Any negative discriminant means three real roots. The trigonometric
      // form also takes those within the tolerance below zero: Cardano's
      // form would take the square root of a negative number there and lose
      // all three crossings.
      if (BelowZero(d) || d < 0) {
        double theta = std::acos(r / std::sqrt(-(q * q * q)));
        double scale = 2 * std::sqrt(-q);
        for (int k = 0; k < 3; ++k) {
          // With theta in [0, pi] the cosine lies in a known third of
          // [-1, 1]; a root that cannot come within the tolerance of [0, 1]
          // would only be dropped below, so its cosine is not computed.
          if (OutsideUnitRange(scale, kCosineRanges[k], a / 3)) continue;
          t[k] = scale * std::cos((theta + 2 * std::numbers::pi * k) / 3) - a / 3;
        }
      } else {
        double root = std::sqrt(d);
        double s = SignOrOne(r + root) * std::pow(std::fabs(r + root), 1.0 / 3);
        double u = SignOrOne(r - root) * std::pow(std::fabs(r - root), 1.0 / 3);
        t[0] = -a / 3 + (s + u);
        t[1] = -a / 3 - (s + u) / 2;
        t[2] = -a / 3 - (s + u) / 2;
        double imaginary = std::fabs(std::sqrt(3.0) * (s - u) / 2);
        if (!NearZero(imaginary)) {
          t[1] = -1;
          t[2] = -1;
        }
      }
    }
  }
  for (double& candidate : t) {
    if (BelowZero(candidate) || Above(candidate, 1)) candidate = -1;
  }
  SortSpecial(t);
  return t;
}

}  // namespace

BezierCurve NewBezierCurve(Points points) {
  BezierCurve curve;
  size_t n = points.size();
  curve.curve_.resize(n);
  double coefficient = 1;
  for (size_t i = 0; i < n; ++i) {
    if (i == 1) {
      coefficient = static_cast<double>(n - 1);
    } else if (i > 1) {
      coefficient = coefficient * static_cast<double>(n - i) / static_cast<double>(i);
    }
    curve.curve_[i].control = Point{points[i]->x * coefficient, points[i]->y * coefficient};
  }
  curve.points_ = std::move(points);
  return curve;
}

PointRef BezierCurve::At(double t) {
  size_t n = curve_.size();
  if (n == 0) return NewPoint(0, 0);
  curve_[0].scratch = curve_[0].control;
  double power = t;
  for (size_t i = 1; i < n; ++i) {
    curve_[i].scratch = Point{curve_[i].control.x * power, curve_[i].control.y * power};
    power *= t;
  }
  double u = 1 - t;
  Point result = curve_[n - 1].scratch;
  double u_power = u;
  for (size_t k = n - 1; k-- > 0;) {
    result.x += curve_[k].scratch.x * u_power;
    result.y += curve_[k].scratch.y * u_power;
    u_power *= u;
  }
  return NewPoint(result.x, result.y);
}

Points BezierCurve::Intersections(const Segment& segment) const {
  std::array<double, 4> px{points_[0]->x, points_[1]->x, points_[2]->x, points_[3]->x};
  std::array<double, 4> py{points_[0]->y, points_[1]->y, points_[2]->y, points_[3]->y};
  return ComputeIntersections(px, py, {segment.start->x, segment.end->x},
                              {segment.start->y, segment.end->y});
}

CubicCrossings CrossCubic(const std::array<double, 4>& px, const std::array<double, 4>& py,
                          const std::array<double, 2>& lx, const std::array<double, 2>& ly) {
  // The segment's implicit line A x + B y + C = 0.
  double a = ly[1] - ly[0];
  double b = lx[0] - lx[1];
  double c = lx[0] * (ly[0] - ly[1]) + ly[0] * (lx[1] - lx[0]);
  // The curve lies in the convex hull of its control points. When all four
  // lie clearly on one side of the line (with room for the tolerance that
  // accepts parameters slightly beyond the curve's ends), nothing crosses:
  // the roots below would all be rejected, so skip them.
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
  double slack = 1e-2 * (highest - lowest) + 1e-9 * magnitude;
  if (lowest > slack || highest < -slack) return {};

  std::array<double, 4> bx = BezierCoeffs(px);
  std::array<double, 4> by = BezierCoeffs(py);
  std::array<double, 4> p{a * bx[0] + b * by[0], a * bx[1] + b * by[1], a * bx[2] + b * by[2],
                          a * bx[3] + b * by[3] + c};
  std::array<double, 3> roots = CubicRoots(p);
  CubicCrossings out;
  for (double t : roots) {
    // The -1 markers of no root come last and never count.
    if (t == -1) break;
    double x = bx[0] * t * t * t + bx[1] * t * t + bx[2] * t + bx[3];
    double y = by[0] * t * t * t + by[1] * t * t + by[2] * t + by[3];
    double s;
    if (lx[1] != lx[0]) {
      s = (x - lx[0]) / (lx[1] - lx[0]);
    } else {
      s = (y - ly[0]) / (ly[1] - ly[0]);
    }
    bool t_inside = !BelowZero(t) && !Above(t, 1);
    bool s_inside = !BelowZero(s) && !Above(s, 1);
    if (t_inside && s_inside) out.points[out.count++] = Point{x, y};
  }
  return out;
}

Points ComputeIntersections(const std::array<double, 4>& px, const std::array<double, 4>& py,
                            const std::array<double, 2>& lx, const std::array<double, 2>& ly) {
  CubicCrossings crossings = CrossCubic(px, py, lx, ly);
  Points points;
  for (int i = 0; i < crossings.count; ++i) {
    points.push_back(NewPoint(crossings.points[i].x, crossings.points[i].y));
  }
  return points;
}

}  // namespace vela::geo
