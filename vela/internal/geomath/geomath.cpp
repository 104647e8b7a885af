/*
 * Finds where a segment meets another segment or the outline of a box, as plain numbers; the box
 * search runs the segment test on side after side and stops at the first hit.
 */
#include "vela/internal/geomath/geomath.h"

#include <cmath>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/segment.h"

namespace vela::geomath {

Crossing SegmentIntersection(double ax, double ay, double bx, double by, double cx, double cy,
                             double dx, double dy) {
  return geo::CrossSegments(ax, ay, bx, by, cx, cy, dx, dy);
}

Crossing FirstBoxIntersection(double x, double y, double w, double h, double ax, double ay,
                              double bx, double by) {
  double right = x + w;
  double bottom = y + h;
  // The sums are tested, not the inputs: x = -inf with w = +inf gives NaN although neither of the
  // two is NaN.
  if (std::isnan(right) || std::isnan(bottom)) {
    geo::BoxRef box = geo::NewBox(geo::NewPoint(x, y), w, h);
    geo::Points crossings =
        box->Intersections(geo::Segment(geo::NewPoint(ax, ay), geo::NewPoint(bx, by)));
    if (crossings.empty()) return {};
    return {true, crossings[0]->x, crossings[0]->y};
  }
  for (const geo::BoxSide& side : geo::BoxSides(x, y, right, bottom)) {
    Crossing crossing = SegmentIntersection(ax, ay, bx, by, side.x0, side.y0, side.x1, side.y1);
    if (crossing.found) return crossing;
  }
  return {};
}

}  // namespace vela::geomath
