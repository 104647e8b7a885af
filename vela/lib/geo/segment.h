#pragma once
// `Segment`: two shared end points (see geo.h for conventions).
#include <span>
#include <string>
#include <utility>

#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/geo/vector.h"

namespace vela::geo {

struct Segment : Intersectable {
  PointRef start;
  PointRef end;

  Segment() = default;
  Segment(PointRef start_point, PointRef end_point)
      : start(std::move(start_point)), end(std::move(end_point)) {}

  // Whether IntersectionPoint(start, end, t.start, t.end) exists.
  bool Intersects(const Segment& t) const;
  // That one crossing, or the empty list.
  Points Intersections(const Segment& t) const override;
  // Whether the Y extents (horizontal) or X extents of the two segments come
  // closer than `buffer`: false when either extent starts `buffer` or more
  // past the other's end. Buffer 0 is a strict overlap test; a negative
  // buffer demands an overlap deeper than its size.
  bool Overlaps(const Segment& t, bool horizontal, double buffer) const;
  // How far this segment can move across its own axis before it meets one of
  // `segments` (the others; pass this segment's neighbours, not itself):
  // (floor, ceiling), infinite when nothing bounds it. A segment is
  // horizontal when its ends' x differ; segments are expected with their
  // start at the lower coordinate.
  std::pair<double, double> GetBounds(std::span<const Segment> segments, double buffer) const;
  double Length() const;
  // end - start.
  Vector ToVector() const;
  // "(x, y) -> (x, y)", an absent end written as the empty text.
  std::string ToString() const;
};

Segment NewSegment(PointRef start, PointRef end);

}  // namespace vela::geo
