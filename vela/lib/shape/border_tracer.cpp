#include "vela/lib/shape/border_tracer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"

namespace vela::shape {
namespace {

// The margins below are far wider than any rounding error they cover, and
// far narrower than anything an outline's shape depends on.

// A relative margin for rounding errors in values of this size.
inline double RoundingSlack(double magnitude) { return 1e-9 * (1 + magnitude); }

// How far a coordinate can move under the coordinate rule: half a unit,
// plus the single-precision trip's 6.0e-8 |v|.
inline double ReduceSlack(double v) { return 0.5 + 1e-7 * std::fabs(v); }

// A curve crossing counts for parameters up to 0.0001 beyond either end.
// Its Bernstein weights there sum to 1 with negative parts below 3.1e-4, so
// the extended curve stays within its control points' range widened by that
// share of the range; 1e-3 covers it.
constexpr double kCurveOvershoot = 1e-3;

// A crossing's position along the segment counts up to 0.0001 beyond its
// ends; 2e-4 of the segment's extent covers it.
constexpr double kSegmentOvershoot = 2e-4;

}  // namespace

BorderTracer::BorderTracer(const geo::Point& seg0, const geo::Point& seg1, const geo::Point& ref)
    : seg0_(seg0),
      seg1_(seg1),
      ref_(ref),
      closest_distance_(std::numeric_limits<double>::infinity()) {}

// The line and the margins are made here rather than in the constructor: a
// tracer that only considers points (the ellipse kinds) never needs them.
// Until then the margins are infinite, and nothing is dropped unseen.
BorderTracer& BorderTracer::NewPath(const geo::Point& top_left, double scale_x, double scale_y) {
  top_left_ = top_left;
  scale_x_ = scale_x;
  scale_y_ = scale_y;
  // As geo::CrossCubic forms the line.
  line_a_ = seg1_.y - seg0_.y;
  line_b_ = seg0_.x - seg1_.x;
  line_c_ = seg0_.x * (seg0_.y - seg1_.y) + seg0_.y * (seg1_.x - seg0_.x);
  line_scale_ = std::fabs(line_a_) + std::fabs(line_b_);
  along_x_ = seg0_.x != seg1_.x;
  double a0 = along_x_ ? seg0_.x : seg0_.y;
  double a1 = along_x_ ? seg1_.x : seg1_.y;
  double slack = kSegmentOvershoot * std::fabs(a1 - a0) +
                 RoundingSlack(std::max(std::fabs(a0), std::fabs(a1)));
  along_low_ = std::min(a0, a1) - slack;
  along_high_ = std::max(a0, a1) + slack;
  // Outlines lie mostly between the segment's ends; start the bound there,
  // so that it rarely has to grow.
  Grow(2 *
       std::max(std::fabs(seg0_.x) + std::fabs(seg0_.y), std::fabs(seg1_.x) + std::fabs(seg1_.y)));
  // The pen stays where it was until StartAt.
  MoveTo(current_);
  return *this;
}

double BorderTracer::ReduceExactly(double v) {
  double reduced = geo::RoundHalfAway(geo::RoundFloat32(v * 10000) / 10000);
  return reduced == 0 ? 0.0 : reduced;
}

// The margins for coordinates up to the bound; it grows by half again more
// than asked, so that a wandering outline recomputes them rarely. Below
// kLargestCoordinate the coordinate rule stays within single precision's
// range, and below kLargestSide every side and every sum of sides is a
// finite number; beyond them, or with a NaN anywhere, the margins are
// infinite and no piece is dropped unseen.
void BorderTracer::Grow(double magnitude) {
  constexpr double kLargestCoordinate = 1e30;
  constexpr double kLargestSide = 1e150;
  bound_ = 1.5 * magnitude;
  // A segment's crossing arithmetic and the sides of its ends err by far
  // less than this.
  line_margin_ = line_scale_ * RoundingSlack(bound_);
  // How far a control point moves under the coordinate rule, and so its
  // side; and the largest term of any side.
  control_slack_ = ReduceSlack(bound_);
  double side_magnitude = line_scale_ * (bound_ + control_slack_) + std::fabs(line_c_);
  side_slack_ = line_scale_ * control_slack_ + RoundingSlack(side_magnitude);
  hull_floor_ = 1e-9 * side_magnitude;
  if (!(bound_ < kLargestCoordinate && side_magnitude < kLargestSide)) {
    bound_ = kInfinity;
    line_margin_ = kInfinity;
    control_slack_ = kInfinity;
    side_slack_ = kInfinity;
    hull_floor_ = kInfinity;
  }
}

// Segments are cheap to cross: done at once, unless the segment cannot
// hold a crossing nearer than the best one.
[[gnu::noinline]] void BorderTracer::CrossLine(double x0, double y0) {
  double x1 = current_.x;
  double y1 = current_.y;
  int order = next_order_++;
  if (found_) {
    // A crossing lies a whole number of units from the piece's start on
    // each axis, within the piece's range widened by half a unit.
    double slack = 0.5 + RoundingSlack(bound_);
    double reach = Reach(std::min(x0, x1) - slack, std::max(x0, x1) + slack,
                         std::min(y0, y1) - slack, std::max(y0, y1) + slack);
    if (reach > closest_distance_) return;
  }
  // geomath::SegmentIntersection, without its forwarding call.
  geo::Crossing crossing = geo::CrossSegments(x0, y0, x1, y1, seg0_.x, seg0_.y, seg1_.x, seg1_.y);
  if (crossing.found) Offer(geo::Point{crossing.x, crossing.y}, order);
}

// Kept out of line: most curves never get here, and their path stays lean.
[[gnu::noinline]] void BorderTracer::KeepCurve(double x0, double y0, double cx1, double cy1,
                                               double cx2, double cy2) {
  double x3 = current_.x;
  double y3 = current_.y;
  // The range of the control points, rounded or not, widened to where a
  // crossing can lie.
  double low_x = border_tracer_internal::Min4(x0, x3, cx1 - control_slack_, cx2 - control_slack_);
  double high_x = border_tracer_internal::Max4(x0, x3, cx1 + control_slack_, cx2 + control_slack_);
  double low_y = border_tracer_internal::Min4(y0, y3, cy1 - control_slack_, cy2 - control_slack_);
  double high_y = border_tracer_internal::Max4(y0, y3, cy1 + control_slack_, cy2 + control_slack_);
  double overshoot =
      kCurveOvershoot * std::max(high_x - low_x, high_y - low_y) + RoundingSlack(bound_);
  low_x -= overshoot;
  high_x += overshoot;
  low_y -= overshoot;
  high_y += overshoot;
  // A crossing counts only where its position along the segment is in
  // range; on the axis it is measured on, that bounds the crossing's
  // coordinate whatever the roots. (A NaN range passes and is crossed.)
  double low = along_x_ ? low_x : low_y;
  double high = along_x_ ? high_x : high_y;
  if (high < along_low_ || low > along_high_) return;
  Piece piece{{x0, cx1, cx2, x3}, {y0, cy1, cy2, y3}, 0, 0};
  Keep(piece, low_x, high_x, low_y, high_y);
}

// No crossing found in the given range lies nearer to `ref` than this.
inline double BorderTracer::Reach(double low_x, double high_x, double low_y, double high_y) const {
  double dx = std::max(std::max(low_x - ref_.x, ref_.x - high_x), 0.0);
  double dy = std::max(std::max(low_y - ref_.y, ref_.y - high_y), 0.0);
  double reach = std::sqrt(dx * dx + dy * dy) * (1 - 1e-9);
  return std::isnan(reach) ? 0 : reach;
}

// Takes a curve whose crossings all lie in the given range.
void BorderTracer::Keep(Piece& piece, double low_x, double high_x, double low_y, double high_y) {
  piece.order = next_order_++;
  piece.reach = Reach(low_x, high_x, low_y, high_y);
  if (found_ && piece.reach > closest_distance_) return;
  if (pending_count_ == kMaxPending) CrossPending();
  pending_[pending_count_++] = piece;
}

void BorderTracer::CrossPending() {
  while (pending_count_ > 0) {
    int nearest = 0;
    for (int i = 1; i < pending_count_; ++i) {
      if (pending_[i].reach < pending_[nearest].reach) nearest = i;
    }
    // Every piece left is at least as far: none can hold a nearer crossing.
    if (found_ && pending_[nearest].reach > closest_distance_) break;
    Piece piece = pending_[nearest];
    pending_[nearest] = pending_[pending_count_ - 1];
    --pending_count_;
    Cross(piece);
  }
  pending_count_ = 0;
}

void BorderTracer::Cross(Piece& piece) {
  for (int i = 1; i <= 2; ++i) {
    piece.x[i] = Reduce(piece.x[i]);
    piece.y[i] = Reduce(piece.y[i]);
  }
  geo::CubicCrossings crossings = geo::CrossCubic({piece.x[0], piece.x[1], piece.x[2], piece.x[3]},
                                                  {piece.y[0], piece.y[1], piece.y[2], piece.y[3]},
                                                  {seg0_.x, seg1_.x}, {seg0_.y, seg1_.y});
  for (int i = 0; i < crossings.count; ++i) Offer(crossings.points[i], piece.order);
}

void BorderTracer::Consider(const geo::Point& q) { Offer(q, next_order_++); }

void BorderTracer::Offer(const geo::Point& q, int order) {
  double distance = geo::EuclideanDistance(ref_.x, ref_.y, q.x, q.y);
  // Crossings come nearest piece first, not in drawing order: on a tie the
  // one drawn first wins, as if they had come in order.
  if (distance < closest_distance_ ||
      (found_ && distance == closest_distance_ && order < closest_order_)) {
    closest_distance_ = distance;
    closest_ = q;
    closest_order_ = order;
    found_ = true;
  }
}

bool BorderTracer::Found() {
  CrossPending();
  return found_;
}

const geo::Point& BorderTracer::Closest() {
  CrossPending();
  return closest_;
}

}  // namespace vela::shape
