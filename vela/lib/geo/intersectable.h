#pragma once
// `Intersectable`: a piece of an outline that a segment can cross. Segments,
// ellipses and Bezier curves are pieces; shape outlines are lists of them.
#include <memory>
#include <vector>

#include "vela/lib/geo/point.h"

namespace vela::geo {

struct Segment;

class Intersectable {
 public:
  virtual ~Intersectable() = default;
  // The crossings with the segment, as new points, in the piece's order.
  virtual Points Intersections(const Segment& segment) const = 0;
};

// A list of outline pieces. Pieces are immutable once made except for a
// Bezier curve's evaluation scratch, so lists may share them.
using Intersectables = std::vector<std::shared_ptr<Intersectable>>;

}  // namespace vela::geo
