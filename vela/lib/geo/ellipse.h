#pragma once
// `Ellipse`: axis-parallel, around a shared centre point (see geo.h).
#include <utility>

#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/point.h"

namespace vela::geo {

struct Segment;

struct Ellipse : Intersectable {
  PointRef center;
  double rx = 0;
  double ry = 0;

  Ellipse() = default;
  Ellipse(PointRef center_point, double radius_x, double radius_y)
      : center(std::move(center_point)), rx(radius_x), ry(radius_y) {}

  // At most two crossings; none when a radius is not positive. A tangent
  // gives one point.
  Points Intersections(const Segment& segment) const override;
};

Ellipse NewEllipse(PointRef center, double rx, double ry);

// Up to two crossings found on plain numbers; allocates nothing.
struct EllipseCrossings {
  int count = 0;
  Point points[2];
};

// The crossings of the segment (x1, y1)-(x2, y2) with the ellipse around
// (cx, cy) with radii rx, ry, in the order `Ellipse::Intersections` gives.
EllipseCrossings CrossEllipse(double cx, double cy, double rx, double ry, double x1, double y1,
                              double x2, double y2);

}  // namespace vela::geo
