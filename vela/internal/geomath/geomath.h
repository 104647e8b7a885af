#pragma once
// Intersection tests on plain numbers that allocate nothing, for the hot
// paths of the border tracer, the graph model and the layout adapters. They
// follow the very rules of `geo::IntersectionPoint` and `geo::Box`, so both
// always agree (see vela/lib/geo/geo.h for conventions).
//
//   geomath::Crossing hit = geomath::SegmentIntersection(0, 0, 3, 1, 1, 0, 1, 5);
//   if (hit.found) { ... hit.x, hit.y ... }  // (1, 0)
#include "vela/lib/geo/point.h"

namespace vela::geomath {

using Crossing = geo::Crossing;

// The crossing of segment a-b with segment c-d, exactly as
// geo::IntersectionPoint(a, b, c, d) finds it, rounding included.
Crossing SegmentIntersection(double ax, double ay, double bx, double by, double cx, double cy,
                             double dx, double dy);

// The first crossing of segment a-b with the sides of the box (x, y, w, h),
// sides in the order top, right, bottom, left. When x + w or y + h is not a
// number, the first of geo::Box::Intersections instead.
Crossing FirstBoxIntersection(double x, double y, double w, double h, double ax, double ay,
                              double bx, double by);

}  // namespace vela::geomath
