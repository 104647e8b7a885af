/*
 * Finds where a segment crosses an axis-parallel ellipse by solving the line and ellipse equations
 * together and keeping the solutions that lie on the segment. CrossEllipse does the work on plain
 * numbers; Ellipse::Intersections unpacks the shared points for it and wraps the results as new
 * ones. A line that misses the ellipse gives NaN coordinates, which fail the later tests, so there
 * is no separate check for a miss.
 */
#include "vela/lib/geo/ellipse.h"

#include <algorithm>
#include <cmath>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"

namespace vela::geo {
namespace {

// Whether y lies within [min(y1, y2), max(y1, y2)]: the middle of the three
// values after sorting equals y. NaN never does.
bool WithinRange(double y, double y1, double y2) {
  double values[3] = {y, y1, y2};
  if (values[1] < values[0]) std::swap(values[0], values[1]);
  if (values[2] < values[1]) std::swap(values[1], values[2]);
  if (values[1] < values[0]) std::swap(values[0], values[1]);
  return values[1] == y;
}

}  // namespace

EllipseCrossings CrossEllipse(double cx, double cy, double rx, double ry, double x1, double y1,
                              double x2, double y2) {
  EllipseCrossings out;
  if (rx <= 0 || ry <= 0) return out;
  // Work around the origin; move the answers back at the end.
  x1 -= cx;
  y1 -= cy;
  x2 -= cx;
  y2 -= cy;
  if (x1 != x2) {
    double m = (y2 - y1) / (x2 - x1);
    double c = y1 - m * x1;
    double rx2 = rx * rx;
    double ry2 = ry * ry;
    double d = m * m * rx2 + ry2;
    // Two solutions when d > c * c, a tangent with h = 0 when they are equal. With rx = 2, ry = 1
    // and the segment (-3, 0)-(3, 0), d is 1 and h is 2, giving (2, 0) and then (-2, 0): the
    // larger x comes first.
    double h = std::sqrt((d - c * c) * ry2 * rx2);
    Point first{(-c * m * rx2 + h) / d, (m * h + ry2 * c) / d};
    Point second{(-c * m * rx2 - h) / d, (ry2 * c - m * h) / d};
    Point a{x1, y1};
    Point b{x2, y2};
    // The solutions belong to the infinite line, so those off the segment are dropped here; less
    // than kPrecision past an end still counts.
    if (PrecisionCompare(first.DistanceToLine(a, b), 0, kPrecision) == 0) {
      out.points[out.count++] = first;
    }
    if (!(second.x == first.x && second.y == first.y) &&
        PrecisionCompare(second.DistanceToLine(a, b), 0, kPrecision) == 0) {
      out.points[out.count++] = second;
    }
  } else {
    // A vertical segment has no slope, so y follows from x: with both radii 5 and x = 3, y is 4.
    // The ends are compared without tolerance here.
    double x = x1;
    double y = ry * std::sqrt(rx * rx - x * x) / rx;
    if (WithinRange(y, y1, y2)) out.points[out.count++] = Point{x, y};
    // At x = rx or -rx the two halves meet at y = 0, which must count once.
    if (-y != 0 && WithinRange(-y, y1, y2)) out.points[out.count++] = Point{x, -y};
  }
  for (int i = 0; i < out.count; ++i) {
    out.points[i].x += cx;
    out.points[i].y += cy;
  }
  return out;
}

Points Ellipse::Intersections(const Segment& segment) const {
  // The centre and both segment ends must be set: they are dereferenced before the radii are
  // tested.
  EllipseCrossings crossings = CrossEllipse(center->x, center->y, rx, ry, segment.start->x,
                                            segment.start->y, segment.end->x, segment.end->y);
  Points points;
  for (int i = 0; i < crossings.count; ++i) {
    points.push_back(NewPoint(crossings.points[i].x, crossings.points[i].y));
  }
  return points;
}

Ellipse NewEllipse(PointRef center, double rx, double ry) {
  return Ellipse(std::move(center), rx, ry);
}

}  // namespace vela::geo
