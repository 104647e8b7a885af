#pragma once
// Number helpers shared by the geometry types (see geo.h for conventions).
#include <cmath>
#include <cstdint>

namespace vela::geo {

// Tolerance of the curve and ellipse code's comparisons.
inline constexpr double kPrecision = 0.0001;

// Distance between two points; exact for axis-parallel pairs (when x1 == x2
// it is |y1 - y2|, when y1 == y2 it is |x1 - x2|).
inline double EuclideanDistance(double x1, double y1, double x2, double y2) {
  if (x1 == x2) return std::fabs(y1 - y2);
  if (y1 == y2) return std::fabs(x1 - x2);
  double dx = x1 - x2;
  double dy = y1 - y2;
  return std::sqrt(dx * dx + dy * dy);
}

// 0 when |a - b| < precision, else -1 when a < b, else 1.
inline int PrecisionCompare(double a, double b, double precision) {
  if (std::fabs(a - b) < precision) return 0;
  if (a < b) return -1;
  return 1;
}

// -1 below zero, 1 above zero, 0 otherwise (NaN included).
int Sign(double x);

// v with three decimals, truncated toward zero (not rounded).
double TruncateDecimals(double v);

// Nearest whole number, halves away from zero: std::round, without the
// library call (the path coordinates and the border tracer round every
// coordinate they make).
inline double RoundHalfAway(double v) {
  // From 2^52 on every double is whole; NaN and the infinities pass too.
  if (!(std::fabs(v) < 4503599627370496.0)) return v;
  double whole = static_cast<double>(static_cast<int64_t>(v));  // truncated
  double fraction = v - whole;                                  // exact
  if (fraction >= 0.5) {
    whole += 1;
  } else if (fraction <= -0.5) {
    whole -= 1;
  }
  return std::copysign(whole, v);  // -0.3 gives -0, as std::round does
}

// v rounded to single precision and widened back. Kept out of line: g++ 12
// at -O2 and above drops `p.x = double(float(p.x)); p.y = double(float(p.y));`
// entirely once it sees both conversions (its pair vectoriser folds the
// round trip away). vela/ builds with that vectoriser off, and a test checks
// the pair at -O2, but one call here keeps the rounding safe either way.
double RoundFloat32(double v);

// The truncation of v toward zero as an integer; out-of-range values
// saturate and NaN gives 0.
int64_t TruncateToInt64(double v);

struct UnitNormal {
  double x = 0;
  double y = 0;
};

// The direction (x1, y1) -> (x2, y2) turned a quarter turn, with unit
// length: ((y1 - y2) / L, (x2 - x1) / L).
UnitNormal GetUnitNormalVector(double x1, double y1, double x2, double y2);

}  // namespace vela::geo
