/*
 * Compares, measures, converts and changes points, and holds the segment crossing rule.
 * CrossSegments computes a crossing on plain numbers and IntersectionPoint wraps it as a shared
 * point, with null for no crossing. Methods returning a PointRef make a new point, while Transpose
 * and the two Truncate methods write into the existing one, so other holders of the same reference
 * see the change. The free functions taking a PointRef accept null; the list functions that read
 * coordinates do not.
 */
#include "vela/lib/geo/point.h"

#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "vela/lib/geo/number.h"

namespace vela::geo {

bool Point::Equals(const Point& q) const { return x == q.x && y == q.y; }

int Point::Compare(const Point& q) const {
  int by_x = Sign(x - q.x);
  if (by_x != 0) return by_x;
  return Sign(y - q.y);
}

PointRef Point::Copy() const { return NewPoint(x, y); }

Orientation Point::GetOrientation(const Point& q) const {
  // y grows downward, so the smaller y is the upper point: (0, 0) relative to (5, 5) is kTopLeft.
  // Comparisons are exact, so a tiny difference in y already turns kLeft into a corner.
  if (y < q.y) {
    if (x < q.x) return Orientation::kTopLeft;
    if (x > q.x) return Orientation::kTopRight;
    return Orientation::kTop;
  }
  if (y > q.y) {
    if (x < q.x) return Orientation::kBottomLeft;
    if (x > q.x) return Orientation::kBottomRight;
    return Orientation::kBottom;
  }
  if (x < q.x) return Orientation::kLeft;
  if (x > q.x) return Orientation::kRight;
  return Orientation::kNone;
}

std::string Point::ToString() const { return base::Sprintf("(%v, %v)", x, y); }

double Point::DistanceToLine(const Point& a, const Point& b) const {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  // When a and b coincide the squared length is 0 and the result is the distance to a.
  return std::sqrt(SquaredDistanceToSegment(a, b, dx, dy, dx * dx + dy * dy));
}

PointRef Point::AddVector(const Vector& v) const { return NewPoint(x + v[0], y + v[1]); }

Vector Point::VectorTo(const Point& q) const { return Vector{q.x - x, q.y - y}; }

Vector Point::ToVector() const { return Vector{x, y}; }

std::string Point::FormattedCoordinates() const {
  return base::Sprintf("%d,%d", TruncateToInt64(x), TruncateToInt64(y));
}

bool Point::OnOrthogonalSegment(const Point& a, const Point& b) const {
  // For an axis-parallel a-b the bounding box is the segment itself, so this is an exact
  // membership test. For a sloping one it also accepts points off the line, such as (1, 4) for (0,
  // 0)-(5, 5).
  return std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y &&
         y <= std::max(a.y, b.y);
}

PointRef Point::Interpolate(const Point& q, double t) const {
  return std::make_shared<Point>(InterpolateValue(q, t));
}

void Point::Transpose() { std::swap(x, y); }

void Point::TruncateFloat32() {
  x = RoundFloat32(x);
  y = RoundFloat32(y);
}

void Point::TruncateDecimals() {
  // The geo:: prefix is needed: inside the class the plain name finds this member, which takes no
  // arguments.
  x = geo::TruncateDecimals(x);
  y = geo::TruncateDecimals(y);
}

PointRef NewPoint(double x, double y) { return std::make_shared<Point>(Point{x, y}); }

bool Equals(const PointRef& p, const PointRef& q) {
  if (p == nullptr || q == nullptr) return p == nullptr && q == nullptr;
  return p->Equals(*q);
}

std::string ToString(const PointRef& p) { return p == nullptr ? std::string() : p->ToString(); }

void Transpose(const PointRef& p) {
  if (p != nullptr) p->Transpose();
}

PointRef Points::GetMedian() const {
  std::vector<double> xs;
  std::vector<double> ys;
  xs.reserve(size());
  ys.reserve(size());
  for (const PointRef& p : *this) {
    xs.push_back(p->x);
    ys.push_back(p->y);
  }
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  size_t middle = size() / 2;
  // x and y are sorted separately, so the result need not be a point of the list: (0, 9), (1, 0),
  // (2, 5) gives (1, 5).
  if (size() % 2 == 1) return NewPoint(xs[middle], ys[middle]);
  // An empty list would wrap middle - 1 around, hence the need for at least one point.
  return NewPoint((xs[middle - 1] + xs[middle]) / 2, (ys[middle - 1] + ys[middle]) / 2);
}

Points RemovePoints(const Points& points, const std::vector<bool>& remove) {
  Points kept;
  for (size_t i = 0; i < points.size(); ++i) {
    // `remove` must have a flag for each point. The kept entries refer to the same points as the
    // input, not to copies.
    if (!remove[i]) kept.push_back(points[i]);
  }
  return kept;
}

Crossing CrossSegments(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y,
                       double b2x, double b2y) {
  double rx = a2x - a1x;
  double ry = a2y - a1y;
  double sx = b2x - b1x;
  double sy = b2y - b1y;
  double denominator = ry * sx - sy * rx;
  // Zero for parallel segments, and also when either segment has no length, so a point lying on a
  // segment gives no crossing.
  if (denominator == 0) return {};
  // ua and ub are the fractions of the way along a and b. For (0, 0)-(3, 1) and (1, 0)-(1, 5) the
  // denominator is -15, ua is 1/3 and ub is 1/15.
  double ua = (sx * (b1y - a1y) - sy * (b1x - a1x)) / denominator;
  double ub = ((b1y - a1y) * rx - (b1x - a1x) * ry) / denominator;
  if (ua < 0 || ua > 1 || ub < 0 || ub > 1) return {};
  // In that example the offsets 1 and 0.33 round to 1 and 0, giving (1, 0). The rounded point can
  // lie slightly off both segments, and swapping a with b can change it because the rounding
  // starts from a1.
  return {true, a1x + RoundHalfAway(ua * rx), a1y + RoundHalfAway(ua * ry)};
}

PointRef IntersectionPoint(const Point& a1, const Point& a2, const Point& b1, const Point& b2) {
  Crossing crossing = CrossSegments(a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y);
  if (!crossing.found) return nullptr;
  return NewPoint(crossing.x, crossing.y);
}

}  // namespace vela::geo
