#pragma once
// `Point`, `PointRef` and `Points`, with the segment crossing rule that every
// intersection in the diagram code goes through (see geo.h for conventions).
//
//   geo::PointRef p = geo::NewPoint(0, 0);
//   geo::PointRef crossing = geo::IntersectionPoint(*p, geo::Point{3, 1},
//                                                   geo::Point{1, 0}, geo::Point{1, 5});
//   // crossing is (1, 0): offsets from the first point are whole numbers.
#include <memory>
#include <string>
#include <vector>

#include "base/record/record.h"
#include "vela/lib/geo/orientation.h"
#include "vela/lib/geo/vector.h"

namespace vela::geo {

struct Point;
// A shared point; null means absent.
using PointRef = std::shared_ptr<Point>;

struct Point {
  double x = 0;
  double y = 0;

  // Exact equality, no tolerance.
  bool Equals(const Point& q) const;
  // Sign(x - q.x) when it is not 0, else Sign(y - q.y).
  int Compare(const Point& q) const;
  PointRef Copy() const;
  // Where this point lies relative to q; kNone when they coincide.
  Orientation GetOrientation(const Point& q) const;
  // "(x, y)" with numbers in their shortest round-trip form.
  std::string ToString() const;
  // Distance to the segment a-b (not to the infinite line).
  double DistanceToLine(const Point& a, const Point& b) const;
  // Its square, given b - a as (dx, dy) and dx^2 + dy^2, for callers that
  // test several points against one segment.
  double SquaredDistanceToSegment(const Point& a, const Point& b, double dx, double dy,
                                  double length_squared) const {
    double t = -1;
    if (length_squared != 0) t = ((y - a.y) * dy + (x - a.x) * dx) / length_squared;
    double nearest_x = a.x + t * dx;
    double nearest_y = a.y + t * dy;
    if (t < 0) {
      nearest_x = a.x;
      nearest_y = a.y;
    } else if (t > 1) {
      nearest_x = b.x;
      nearest_y = b.y;
    }
    double ex = x - nearest_x;
    double ey = y - nearest_y;
    return ex * ex + ey * ey;
  }
  // (x + v[0], y + v[1]); v has at least two components.
  PointRef AddVector(const Vector& v) const;
  Vector VectorTo(const Point& q) const;
  Vector ToVector() const;
  // "%d,%d" of both coordinates truncated toward zero.
  std::string FormattedCoordinates() const;
  // Whether this point lies in the bounding box of a-b, borders included.
  bool OnOrthogonalSegment(const Point& a, const Point& b) const;
  // (q.x * t + x * (1 - t), q.y * t + y * (1 - t)).
  PointRef Interpolate(const Point& q, double t) const;
  // The same point as a value, for callers that keep no shared point.
  Point InterpolateValue(const Point& q, double t) const {
    return Point{q.x * t + x * (1 - t), q.y * t + y * (1 - t)};
  }

  // These three change the point itself.
  void Transpose();
  void TruncateFloat32();
  void TruncateDecimals();

  friend bool operator==(const Point& a, const Point& b) = default;

  LARIMO_RECORD(Point, "geo.Point", LARIMO_FIELD(x, R"(json:"x")"), LARIMO_FIELD(y, R"(json:"y")"))
};

PointRef NewPoint(double x, double y);

// True when both are absent; false when one is; else exact equality.
bool Equals(const PointRef& p, const PointRef& q);
// The point's text, or the empty text for an absent point.
std::string ToString(const PointRef& p);
// Exchanges x and y in place; an absent point is left alone.
void Transpose(const PointRef& p);

class Points : public std::vector<PointRef> {
 public:
  using std::vector<PointRef>::vector;

  // The median x paired with the median y (each sorted on its own; the mean
  // of the two middle values for an even count). Needs at least one point.
  PointRef GetMedian() const;
};

// The points whose flag in the parallel list `remove` is false, in order.
Points RemovePoints(const Points& points, const std::vector<bool>& remove);

// A crossing found on plain numbers; allocates nothing.
struct Crossing {
  bool found = false;
  double x = 0;
  double y = 0;
};

// The crossing of segment a1-a2 with segment b1-b2, on plain numbers. None
// for parallel (also collinear) segments or when either segment parameter
// lies outside [0, 1] (no tolerance, ends included). The crossing lies a whole
// number of units from a1 on each axis: its offsets are rounded, halves away
// from zero.
Crossing CrossSegments(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y,
                       double b2x, double b2y);

// `CrossSegments` on points; null when there is no crossing.
PointRef IntersectionPoint(const Point& a1, const Point& a2, const Point& b1, const Point& b2);

}  // namespace vela::geo
