#pragma once
// `Route`: an edge's path, a list of shared points from first to last (see
// geo.h for conventions).
#include <utility>
#include <vector>

#include "vela/lib/geo/point.h"

namespace vela::geo {

class Route : public std::vector<PointRef> {
 public:
  using std::vector<PointRef>::vector;

  // Sum of the distances between consecutive points; 0 below two points.
  double Length() const;
  // The point at distance d along the route and the index of its segment. A
  // distance past the end extends the last segment. Needs two or more points
  // and segments of non-zero length.
  std::pair<PointRef, int> GetPointAtDistance(double d) const;
  // The same point as a value.
  std::pair<Point, int> PointAtDistance(double d) const;
  // (min x, min y) and (max x, max y); (+inf, +inf) and (-inf, -inf) for an
  // empty route.
  std::pair<PointRef, PointRef> GetBoundingBox() const;
};

}  // namespace vela::geo
