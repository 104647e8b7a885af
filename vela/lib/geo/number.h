#pragma once
// Number helpers shared by the geometry types (see geo.h for conventions).
#include <cstdint>

namespace vela::geo {

// Tolerance of the curve and ellipse code's comparisons.
inline constexpr double kPrecision = 0.0001;

// Distance between two points; exact for axis-parallel pairs (when x1 == x2
// it is |y1 - y2|, when y1 == y2 it is |x1 - x2|).
double EuclideanDistance(double x1, double y1, double x2, double y2);

// 0 when |a - b| < precision, else -1 when a < b, else 1.
int PrecisionCompare(double a, double b, double precision);

// -1 below zero, 1 above zero, 0 otherwise (NaN included).
int Sign(double x);

// v with three decimals, truncated toward zero (not rounded).
double TruncateDecimals(double v);

// Nearest whole number, halves away from zero.
double RoundHalfAway(double v);

// v rounded to single precision and widened back.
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
