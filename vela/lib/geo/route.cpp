/*
 * Measures a route by walking its consecutive point pairs. PointAtDistance uses up the distance
 * segment by segment and interpolates in the one where it runs out; GetPointAtDistance wraps that
 * value as a new shared point. The points must not be null.
 */
#include "vela/lib/geo/route.h"

#include <algorithm>
#include <limits>

#include "vela/lib/geo/number.h"

namespace vela::geo {

double Route::Length() const {
  double length = 0;
  for (size_t i = 1; i < size(); ++i) {
    const Point& a = *(*this)[i - 1];
    const Point& b = *(*this)[i];
    length += EuclideanDistance(a.x, a.y, b.x, b.y);
  }
  return length;
}

std::pair<PointRef, int> Route::GetPointAtDistance(double d) const {
  auto [point, index] = PointAtDistance(d);
  return {std::make_shared<Point>(point), index};
}

std::pair<Point, int> Route::PointAtDistance(double d) const {
  double remaining = d;
  double last_length = 0;
  for (size_t i = 0; i + 1 < size(); ++i) {
    const Point& a = *(*this)[i];
    const Point& b = *(*this)[i + 1];
    last_length = EuclideanDistance(a.x, a.y, b.x, b.y);
    // A distance that ends exactly on a shared point belongs to the earlier segment. A negative d
    // stops at the first segment and extends it backwards.
    if (remaining <= last_length) {
      return {a.InterpolateValue(b, remaining / last_length), static_cast<int>(i)};
    }
    remaining -= last_length;
  }
  // With fewer than two points this would wrap around.
  size_t last = size() - 2;
  const Point& a = *(*this)[last];
  const Point& b = *(*this)[last + 1];
  // `remaining` is now the excess past the end and last_length belongs to the last segment. On (0,
  // 0), (3, 4), (3, 14) with d = 20, 5 is left over, so t is 1.5 and the result (3, 19).
  return {a.InterpolateValue(b, 1 + remaining / last_length), static_cast<int>(last)};
}

std::pair<PointRef, PointRef> Route::GetBoundingBox() const {
  // Starting from inverted infinities lets the first point set all four limits.
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double min_x = kInfinity, min_y = kInfinity;
  double max_x = -kInfinity, max_y = -kInfinity;
  for (const PointRef& p : *this) {
    min_x = std::min(min_x, p->x);
    min_y = std::min(min_y, p->y);
    max_x = std::max(max_x, p->x);
    max_y = std::max(max_y, p->y);
  }
  return {NewPoint(min_x, min_y), NewPoint(max_x, max_y)};
}

}  // namespace vela::geo
