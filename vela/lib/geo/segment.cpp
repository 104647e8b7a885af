/*
 * Crosses, compares and measures segments through their shared end points, reading the coordinates
 * anew at each call. Crossings are left to IntersectionPoint, while Overlaps and GetBounds compare
 * extents along the axes. Apart from ToString, which accepts absent ends, the methods dereference
 * both ends and need them set.
 */
#include "vela/lib/geo/segment.h"

#include <algorithm>
#include <limits>

#include "base/format/format.h"
#include "vela/lib/geo/number.h"

namespace vela::geo {

bool Segment::Intersects(const Segment& t) const {
  return IntersectionPoint(*start, *end, *t.start, *t.end) != nullptr;
}

Points Segment::Intersections(const Segment& t) const {
  // The crossing is rounded relative to this segment's start, so exchanging the two segments can
  // give a slightly different point. Collinear segments give none even where they overlap.
  PointRef crossing = IntersectionPoint(*start, *end, *t.start, *t.end);
  if (crossing == nullptr) return {};
  return {crossing};
}

bool Segment::Overlaps(const Segment& t, bool horizontal, double buffer) const {
  double a1, a2, b1, b2;
  if (horizontal) {
    a1 = std::min(start->y, end->y);
    a2 = std::max(start->y, end->y);
    b1 = std::min(t.start->y, t.end->y);
    b2 = std::max(t.start->y, t.end->y);
  } else {
    a1 = std::min(start->x, end->x);
    a2 = std::max(start->x, end->x);
    b1 = std::min(t.start->x, t.end->x);
    b2 = std::max(t.start->x, t.end->x);
  }
  // With extents 0 to 10 and 12 to 20 the gap is 2: buffer 5 gives true, buffer 2 gives false.
  if (a1 - b2 >= buffer) return false;
  if (b1 - a2 >= buffer) return false;
  return true;
}

std::pair<double, double> Segment::GetBounds(std::span<const Segment> segments,
                                             double buffer) const {
  double floor = -std::numeric_limits<double>::infinity();
  double ceiling = std::numeric_limits<double>::infinity();
  // Without a length there is no axis to move across, so nothing bounds the segment.
  if (start->Equals(*end)) return {floor, ceiling};
  bool horizontal = start->x != end->x;
  // Along the segment's axis (a) and across it (c).
  auto along = [horizontal](const Point& p) { return horizontal ? p.x : p.y; };
  auto across = [horizontal](const Point& p) { return horizontal ? p.y : p.x; };
  for (const Segment& t : segments) {
    // Skips segments that lie beyond this one's ends by more than `buffer`; a gap of exactly
    // `buffer` still counts. The test takes start as the lower end on both sides.
    if (along(*t.end) < along(*start) - buffer || along(*t.start) > along(*end) + buffer) continue;
    // The start stands for the whole of t, which fits a t parallel to this segment.
    double c = across(*t.start);
    // For (0, 5)-(10, 5) with neighbours at y = 2 and y = 9 the result is (2, 9). A neighbour at
    // the same y = 5 counts as floor, leaving no room toward lower coordinates.
    if (c <= across(*start)) {
      floor = std::max(floor, c);
    } else {
      ceiling = std::min(ceiling, c);
    }
  }
  return {floor, ceiling};
}

double Segment::Length() const { return EuclideanDistance(start->x, start->y, end->x, end->y); }

Vector Segment::ToVector() const { return Vector{end->x - start->x, end->y - start->y}; }

std::string Segment::ToString() const {
  // The geo:: prefix reaches the function for shared points, which the member of the same name
  // hides.
  return base::Sprintf("%v -> %v", geo::ToString(start), geo::ToString(end));
}

Segment NewSegment(PointRef start, PointRef end) {
  return Segment(std::move(start), std::move(end));
}

}  // namespace vela::geo
