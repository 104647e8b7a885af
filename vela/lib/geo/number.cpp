/*
 * Sign, rounding, truncation and unit normal helpers; TruncateDecimals goes through
 * TruncateToInt64 and so takes over its handling of NaN and huge values.
 */
#include "vela/lib/geo/number.h"

#include <cmath>
#include <limits>

namespace vela::geo {

int Sign(double x) {
  if (x < 0) return -1;
  if (x > 0) return 1;
  return 0;
}

double RoundFloat32(double v) { return static_cast<double>(static_cast<float>(v)); }

// 1.2345 is scaled to 1234.5, cut to 1234 and returned as 1.234; -1.2345 gives -1.234.
double TruncateDecimals(double v) { return static_cast<double>(TruncateToInt64(v * 1000)) / 1000; }

int64_t TruncateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  // Strict, because -2^63 itself fits in an int64_t.
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

UnitNormal GetUnitNormalVector(double x1, double y1, double x2, double y2) {
  double length = EuclideanDistance(x1, y1, x2, y2);
  // (0, 0) to (3, 4) has length 5 and gives (-0.8, 0.6); coincident points divide by zero and give
  // NaN.
  return {(y1 - y2) / length, (x2 - x1) / length};
}

}  // namespace vela::geo
