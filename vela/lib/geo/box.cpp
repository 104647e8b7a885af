/*
 * Answers containment, overlap and crossing questions for axis-aligned rectangles stored as a
 * top-left point plus sizes. Copying and printing pass an absent corner along, but the geometric
 * tests dereference it, so it must be set. Both segment tests walk the same four sides through
 * `CrossSegments`.
 */
#include "vela/lib/geo/box.h"

#include "base/format/format.h"

namespace vela::geo {

BoxRef Box::Copy() const {
  return NewBox(top_left == nullptr ? nullptr : top_left->Copy(), width, height);
}

PointRef Box::Center() const {
  return NewPoint(width * 0.5 + top_left->x, height * 0.5 + top_left->y);
}

bool Box::Contains(const Point& p) const {
  return top_left->x <= p.x && p.x <= top_left->x + width && top_left->y <= p.y &&
         p.y <= top_left->y + height;
}

bool Box::Overlaps(const Box& c) const {
  // Two spans overlap when each starts before the other ends: 0 to 10 and 10 to 20 fail, as 10 <
  // 10 is false.
  return top_left->x < c.top_left->x + c.width && c.top_left->x < top_left->x + width &&
         top_left->y < c.top_left->y + c.height && c.top_left->y < top_left->y + height;
}

bool Box::Intersects(const Segment& segment, double buffer) const {
  const Point& a = *segment.start;
  const Point& b = *segment.end;
  for (const BoxSide& side :
       BoxSides(top_left->x - buffer, top_left->y - buffer, top_left->x + width + buffer,
                top_left->y + height + buffer)) {
    // Only the sides count, so a segment wholly inside the grown box gives false.
    if (CrossSegments(a.x, a.y, b.x, b.y, side.x0, side.y0, side.x1, side.y1).found) return true;
  }
  return false;
}

Points Box::Intersections(const Segment& segment) const {
  const Point& a = *segment.start;
  const Point& b = *segment.end;
  Points crossings;
  for (const BoxSide& side :
       BoxSides(top_left->x, top_left->y, top_left->x + width, top_left->y + height)) {
    Crossing crossing = CrossSegments(a.x, a.y, b.x, b.y, side.x0, side.y0, side.x1, side.y1);
    if (crossing.found) crossings.push_back(NewPoint(crossing.x, crossing.y));
  }
  return crossings;
}

std::string Box::ToString() const {
  // Sizes without decimals, rounded half to even.
  return base::Sprintf("{TopLeft: %s, Width: %s, Height: %s}", geo::ToString(top_left),
                       base::FormatFixed(width, 0), base::FormatFixed(height, 0));
}

BoxRef NewBox(PointRef top_left, double width, double height) {
  // The box shares the caller's point, so moving that point moves the box; `Copy` separates them.
  return std::make_shared<Box>(Box{std::move(top_left), width, height});
}

BoxRef Copy(const BoxRef& box) { return box == nullptr ? nullptr : box->Copy(); }

std::string ToString(const BoxRef& box) { return box == nullptr ? std::string() : box->ToString(); }

}  // namespace vela::geo
