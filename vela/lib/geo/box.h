#pragma once
// `Box`: a shared top-left point with a width and a height (see geo.h for
// conventions). Boxes themselves are shared through `BoxRef`.
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "vela/lib/geo/point.h"
#include "vela/lib/geo/segment.h"

namespace vela::geo {

struct Box;
// A shared box; null means absent.
using BoxRef = std::shared_ptr<Box>;

struct Box {
  PointRef top_left;
  double width = 0;
  double height = 0;

  // A new box with a copy of the top-left point.
  BoxRef Copy() const;
  PointRef Center() const;
  // Borders included.
  bool Contains(const Point& p) const;
  // Strict on both axes: boxes that only touch do not overlap.
  bool Overlaps(const Box& c) const;
  // Whether the segment crosses a side of this box grown by `buffer` on
  // every side (sides tested top, right, bottom, left).
  bool Intersects(const Segment& segment, double buffer) const;
  // Crossings of the segment with the sides top (top-left to top-right),
  // right, bottom (bottom-right to bottom-left) and left, in that order; a
  // segment through a corner yields the corner twice.
  Points Intersections(const Segment& segment) const;
  // "{TopLeft: (x, y), Width: w, Height: h}", sizes without decimals.
  std::string ToString() const;
};

// One side of a rectangle: the segment from (x0, y0) to (x1, y1).
struct BoxSide {
  double x0, y0, x1, y1;
};
// The sides of the rectangle from (left, top) to (right, bottom) in the order
// every box crossing test takes them: top (left to right), right (top to
// bottom), bottom (right to left), left (bottom to top).
inline std::array<BoxSide, 4> BoxSides(double left, double top, double right, double bottom) {
  return {{{left, top, right, top},
           {right, top, right, bottom},
           {right, bottom, left, bottom},
           {left, bottom, left, top}}};
}

BoxRef NewBox(PointRef top_left, double width, double height);
// Null for an absent box.
BoxRef Copy(const BoxRef& box);
// Empty text for an absent box.
std::string ToString(const BoxRef& box);

}  // namespace vela::geo
