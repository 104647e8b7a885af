#include "vela/lib/shape/border_tracer.h"

#include <limits>

#include "vela/internal/geomath/geomath.h"
#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/svg/path_context.h"

namespace vela::shape {

BorderTracer::BorderTracer(const geo::Point& seg0, const geo::Point& seg1, const geo::Point& ref)
    : seg0_(seg0),
      seg1_(seg1),
      ref_(ref),
      closest_distance_(std::numeric_limits<double>::infinity()) {}

BorderTracer& BorderTracer::NewPath(const geo::Point& top_left, double scale_x, double scale_y) {
  top_left_ = top_left;
  scale_x_ = scale_x;
  scale_y_ = scale_y;
  return *this;
}

geo::Point BorderTracer::Relative(const geo::Point& base, double dx, double dy) const {
  return geo::Point{svg::ReducePathCoordinate(base.x + dx * scale_x_),
                    svg::ReducePathCoordinate(base.y + dy * scale_y_)};
}

geo::Point BorderTracer::Absolute(double x, double y) const { return Relative(top_left_, x, y); }

void BorderTracer::StartAt(const geo::Point& point) {
  start_ = point;
  current_ = point;
}

void BorderTracer::L(bool relative, double x, double y) {
  LineTo(relative ? Relative(current_, x, y) : Absolute(x, y));
}

void BorderTracer::H(bool relative, double x) {
  if (relative) {
    LineTo(Relative(current_, x, 0));
  } else {
    LineTo(geo::Point{Absolute(x, 0).x, current_.y});
  }
}

void BorderTracer::V(bool relative, double y) {
  if (relative) {
    LineTo(Relative(current_, 0, y));
  } else {
    LineTo(geo::Point{current_.x, Absolute(0, y).y});
  }
}

void BorderTracer::C(bool relative, double x1, double y1, double x2, double y2, double x,
                     double y) {
  geo::Point control1 = relative ? Relative(current_, x1, y1) : Absolute(x1, y1);
  geo::Point control2 = relative ? Relative(current_, x2, y2) : Absolute(x2, y2);
  geo::Point end = relative ? Relative(current_, x, y) : Absolute(x, y);
  geo::CubicCrossings crossings = geo::CrossCubic({current_.x, control1.x, control2.x, end.x},
                                                  {current_.y, control1.y, control2.y, end.y},
                                                  {seg0_.x, seg1_.x}, {seg0_.y, seg1_.y});
  for (int i = 0; i < crossings.count; ++i) Consider(crossings.points[i]);
  current_ = end;
}

void BorderTracer::Z() { LineTo(start_); }

void BorderTracer::LineTo(const geo::Point& target) {
  geomath::Crossing crossing = geomath::SegmentIntersection(
      current_.x, current_.y, target.x, target.y, seg0_.x, seg0_.y, seg1_.x, seg1_.y);
  if (crossing.found) Consider(geo::Point{crossing.x, crossing.y});
  current_ = target;
}

void BorderTracer::Consider(const geo::Point& q) {
  double distance = geo::EuclideanDistance(ref_.x, ref_.y, q.x, q.y);
  if (distance < closest_distance_) {
    closest_distance_ = distance;
    closest_ = q;
    found_ = true;
  }
}

}  // namespace vela::shape
