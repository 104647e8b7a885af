// Edge tracing: a route made from box centres or box sides is clipped so
// that it begins and ends on an end's outside label, else its outside icon,
// else its box, moved onto the outline for shapes that are not rectangles.
#include <algorithm>
#include <cmath>
#include <span>

#include "vela/internal/geomath/geomath.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"

namespace vela::velagraph {

namespace trace_detail {

constexpr double kLabelPadding = 5;
constexpr double kLabelBoxWidening = 10;  // 5 on each side
constexpr double kSourceIconSize = 64;
constexpr double kShortSegment = 10;  // a clipped end this close absorbs the next point

double Distance(const geo::Point& a, const geo::Point& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// Of several crossings with an outside label or icon, the one farthest out
// on that side; equal keys keep the side order top, right, bottom, left.
geo::PointRef FindOuterIntersection(label::Position p, geo::Points crossings) {
  auto key = [p](const geo::PointRef& q) {
    if (p >= label::kOutsideTopLeft && p <= label::kOutsideTopRight) return q->y;
    if (p >= label::kOutsideLeftTop && p <= label::kOutsideLeftBottom) return q->x;
    if (p >= label::kOutsideRightTop && p <= label::kOutsideRightBottom) return -q->x;
    if (p >= label::kOutsideBottomLeft && p <= label::kOutsideBottomRight) return -q->y;
    return 0.0;
  };
  std::stable_sort(
      crossings.begin(), crossings.end(),
      [&key](const geo::PointRef& a, const geo::PointRef& b) { return key(a) < key(b); });
  return crossings.front();
}

// Which end of the range is traced.
enum class End : uint8_t { kSource, kDestination };

// points[start..end] with one end clipped; the indices move inwards as
// points are absorbed.
struct Range {
  std::span<geo::PointRef> points;
  size_t start;
  size_t end;

  // The end point and its inner neighbour.
  geo::PointRef& Outer(End which) { return points[which == End::kSource ? start : end]; }
  geo::PointRef& Inner(End which) { return points[which == End::kSource ? start + 1 : end - 1]; }
  bool CanAbsorb() const { return start + 1 < end; }
  void Absorb(End which) { which == End::kSource ? ++start : --end; }
};

// Puts the end on `taken`; a next point closer than the short segment
// takes it too.
void Replace(Range& r, End which, const geo::PointRef& taken) {
  geo::PointRef inner = r.Inner(which);
  r.Outer(which) = taken;
  if (r.CanAbsorb() && Distance(*inner, *taken) < kShortSegment) {
    r.Inner(which) = taken;
    r.Absorb(which);
  }
}

// Walks the end into the box past the points inside it, then puts it on
// the box's side where the route leaves. False when the route does not
// cross the box (the walk stays done).
bool ClipToBox(Range& r, End which, const geo::Box& box, label::Position p) {
  while (box.Contains(*r.Inner(which)) && r.CanAbsorb()) r.Absorb(which);
  geo::Points crossings = box.Intersections(geo::Segment(r.Inner(which), r.Outer(which)));
  if (crossings.empty()) return false;
  geo::PointRef taken =
      crossings.size() == 1 ? crossings.front() : FindOuterIntersection(p, std::move(crossings));
  Replace(r, which, taken);
  return true;
}

bool HasDrawnLabel(const Object& o) {
  const std::string& shape = o.attributes().shape.value;
  return shape != "code" && shape != "text" && shape != "class" && shape != "sql_table" &&
         !o.attributes().label.value.empty();
}

void TraceEnd(Range& r, End which, const Object& o) {
  const geo::Box& box = *o.box();
  bool done = false;
  if (HasDrawnLabel(o) && o.label_position().has_value()) {
    label::Position p = o.LabelPositionValue();
    if (label::IsOutside(p)) {
      double width = o.attributes().label_dimensions.width;
      double height = o.attributes().label_dimensions.height;
      geo::PointRef at = label::GetPointOnBox(p, box, kLabelPadding, width, height);
      geo::Box label_box{geo::NewPoint(at->x - kLabelBoxWidening / 2, at->y),
                         width + kLabelBoxWidening, height};
      done = ClipToBox(r, which, label_box, p);
    }
  }
  if (!done && o.attributes().icon.has_value() && o.attributes().shape.value != "image" &&
      o.icon_position().has_value()) {
    label::Position p = o.IconPositionValue();
    if (label::IsOutside(p)) {
      double size = which == End::kSource ? kSourceIconSize
                                          : static_cast<double>(v2irizoz::GetIconSize(box, p));
      geo::PointRef at = label::GetPointOnBox(p, box, kLabelPadding, size, size);
      geo::Box icon_box{at, size, size};
      done = ClipToBox(r, which, icon_box, p);
    }
  }
  if (!done) {
    const geo::Point& from = *r.Inner(which);
    const geo::Point& to = *r.Outer(which);
    geomath::Crossing hit = geomath::FirstBoxIntersection(
        box.top_left->x, box.top_left->y, box.width, box.height, from.x, from.y, to.x, to.y);
    if (hit.found) Replace(r, which, geo::NewPoint(hit.x, hit.y));
    r.Outer(which) = o.TraceToBorder(r.Outer(which), r.Inner(which));
  }
}

}  // namespace trace_detail

geo::PointRef Object::TraceToBorder(const geo::PointRef& p, const geo::PointRef& q) const {
  static const std::string_view kTraced[] = {
      shape::kOvalType,         shape::kPageType,     shape::kStepType,
      shape::kCloudType,        shape::kQueueType,    shape::kCircleType,
      shape::kPersonType,       shape::kCalloutType,  shape::kDiamondType,
      shape::kHexagonType,      shape::kPackageType,  shape::kC4PersonType,
      shape::kCylinderType,     shape::kDocumentType, shape::kStoredDataType,
      shape::kParallelogramType};
  std::string type = internal::OutlineType(attributes().shape.value);
  if (std::find(std::begin(kTraced), std::end(kTraced), type) == std::end(kTraced)) return p;
  // The tracer may round the point it is given; the route's own stays.
  return shape::TraceToShapeBorder(ToShape(), p->Copy(), *q);
}

std::pair<size_t, size_t> Edge::TraceToShape(std::span<geo::PointRef> points, size_t start,
                                             size_t end) const {
  using trace_detail::End;
  if (start >= end || end >= points.size()) return {start, end};
  trace_detail::Range r{points, start, end};
  auto placed = [](const Object* o) { return o != nullptr && o->box() && o->box()->top_left; };
  if (placed(src())) trace_detail::TraceEnd(r, End::kSource, *src());
  if (placed(dst())) trace_detail::TraceEnd(r, End::kDestination, *dst());
  return {r.start, r.end};
}

}  // namespace vela::velagraph
