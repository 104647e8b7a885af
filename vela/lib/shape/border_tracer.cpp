#include "vela/lib/shape/border_tracer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/internal/geomath/geomath.h"
#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"

namespace vela::shape {
namespace {

// svg::ReducePathCoordinate, the path context's coordinate rule: the
// nearest whole number to v after a trip of v × 10000 through single
// precision. The trip moves v by less than 6.0e-8 |v|, so unless v lies
// within 1e-7 |v| of a half-way point it ends at the whole number nearest
// to v itself, which is all this computes then.
inline double ReduceCoordinate(double v) {
  // v + 1.5 × 2^52 has no fraction bits left: for |v| < 2^51 the sum and
  // difference round v to the nearest whole number (ties to even, but a tie
  // never takes this way), and 0 comes out as +0.
  constexpr double kShift = 6755399441055744.0;
  double whole = (v + kShift) - kShift;
  // 0.5 - |v - whole| is v's distance to the nearest half-way point; the
  // test fails for NaN, for the infinities and for |v| above 5e6.
  if (0.5 - std::fabs(v - whole) > 1e-7 * std::fabs(v)) return whole;
  double reduced = geo::RoundHalfAway(geo::RoundFloat32(v * 10000) / 10000);
  return reduced == 0 ? 0.0 : reduced;
}

// The margins below are far wider than any rounding error they cover, and
// far narrower than anything an outline's shape depends on.

// A relative margin for rounding errors in values of this size.
inline double RoundingSlack(double magnitude) { return 1e-9 * (1 + magnitude); }

// How far a coordinate can move under the coordinate rule.
inline double ReduceSlack(double v) { return 0.5 + 1e-6 * std::fabs(v); }

// A curve crossing counts for parameters up to 0.0001 beyond either end.
// Its Bernstein weights there sum to 1 with negative parts below 3.1e-4, so
// the extended curve stays within its control points' range widened by that
// share of the range; 1e-3 covers it.
constexpr double kCurveOvershoot = 1e-3;

// A crossing's position along the segment counts up to 0.0001 beyond its
// ends; 2e-4 of the segment's extent covers it.
constexpr double kSegmentOvershoot = 2e-4;

// The curve crossings skip a curve whose control points all lie on one side
// of the line by more than this share of their spread of sides.
constexpr double kHullSlack = 1e-2;

double Max4(double a, double b, double c, double d) {
  return std::max(std::max(a, b), std::max(c, d));
}
double Min4(double a, double b, double c, double d) {
  return std::min(std::min(a, b), std::min(c, d));
}

}  // namespace

BorderTracer::BorderTracer(const geo::Point& seg0, const geo::Point& seg1, const geo::Point& ref)
    : seg0_(seg0),
      seg1_(seg1),
      ref_(ref),
      // As geo::CrossCubic forms the line.
      line_a_(seg1.y - seg0.y),
      line_b_(seg0.x - seg1.x),
      line_c_(seg0.x * (seg0.y - seg1.y) + seg0.y * (seg1.x - seg0.x)),
      line_scale_(std::fabs(line_a_) + std::fabs(line_b_)),
      along_x_(seg0.x != seg1.x),
      closest_distance_(std::numeric_limits<double>::infinity()) {
  double a0 = along_x_ ? seg0.x : seg0.y;
  double a1 = along_x_ ? seg1.x : seg1.y;
  double slack = kSegmentOvershoot * std::fabs(a1 - a0) +
                 RoundingSlack(std::max(std::fabs(a0), std::fabs(a1)));
  along_low_ = std::min(a0, a1) - slack;
  along_high_ = std::max(a0, a1) + slack;
  Grow(std::fabs(seg0.x) + std::fabs(seg0.y));
  // The pen starts at (0, 0) until an outline is started.
  current_side_ = Side(0, 0);
}

BorderTracer& BorderTracer::NewPath(const geo::Point& top_left, double scale_x, double scale_y) {
  top_left_ = top_left;
  scale_x_ = scale_x;
  scale_y_ = scale_y;
  return *this;
}

inline double BorderTracer::ReduceX(double base, double offset) const {
  return ReduceCoordinate(base + offset * scale_x_);
}

inline double BorderTracer::ReduceY(double base, double offset) const {
  return ReduceCoordinate(base + offset * scale_y_);
}

inline geo::Point BorderTracer::Relative(const geo::Point& base, double dx, double dy) const {
  return geo::Point{ReduceX(base.x, dx), ReduceY(base.y, dy)};
}

geo::Point BorderTracer::Absolute(double x, double y) const { return Relative(top_left_, x, y); }

inline double BorderTracer::Side(double x, double y) const {
  return line_a_ * x + line_b_ * y + line_c_;
}

inline void BorderTracer::Bound(double x, double y) {
  // The sum is above both and, unlike a maximum, keeps a NaN.
  double magnitude = std::fabs(x) + std::fabs(y);
  if (!(magnitude <= bound_)) Grow(magnitude);
}

// The margins for coordinates up to the bound; it grows by half again more
// than asked, so that a wandering outline recomputes them rarely. Below
// kLargestSide every side and every sum of sides is a finite number; beyond
// it, or with a NaN anywhere, the margins are infinite and no piece is
// dropped unseen.
void BorderTracer::Grow(double magnitude) {
  constexpr double kLargestSide = 1e150;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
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
  if (!(side_magnitude < kLargestSide)) {
    bound_ = kInfinity;
    line_margin_ = kInfinity;
    control_slack_ = kInfinity;
    side_slack_ = kInfinity;
    hull_floor_ = kInfinity;
  }
}

inline void BorderTracer::MoveTo(const geo::Point& point) {
  current_ = point;
  current_side_ = Side(point.x, point.y);
  Bound(point.x, point.y);
}

void BorderTracer::StartAt(const geo::Point& point) {
  start_ = point;
  MoveTo(point);
}

void BorderTracer::L(bool relative, double x, double y) {
  LineTo(relative ? Relative(current_, x, y) : Absolute(x, y));
}

void BorderTracer::H(bool relative, double x) {
  if (relative) {
    LineTo(Relative(current_, x, 0));
  } else {
    LineTo(geo::Point{ReduceX(top_left_.x, x), current_.y});
  }
}

void BorderTracer::V(bool relative, double y) {
  if (relative) {
    LineTo(Relative(current_, 0, y));
  } else {
    LineTo(geo::Point{current_.x, ReduceY(top_left_.y, y)});
  }
}

void BorderTracer::Z() { LineTo(start_); }

// A segment whose ends lie on one side of the line by more than the
// rounding errors of the crossing's arithmetic has no crossing: its
// parameter, the ratio of the start's side to the difference of both
// sides, comes out below 0 or clearly above 1.
inline void BorderTracer::LineTo(geo::Point target) {
  double x0 = current_.x;
  double y0 = current_.y;
  double side0 = current_side_;
  MoveTo(target);
  double side1 = current_side_;
  if ((side0 > line_margin_ && side1 > line_margin_) ||
      (side0 < -line_margin_ && side1 < -line_margin_)) {
    return;
  }
  CrossLine(x0, y0);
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
  geomath::Crossing crossing =
      geomath::SegmentIntersection(x0, y0, x1, y1, seg0_.x, seg0_.y, seg1_.x, seg1_.y);
  if (crossing.found) Offer(geo::Point{crossing.x, crossing.y}, order);
}

void BorderTracer::C(bool relative, double x1, double y1, double x2, double y2, double x,
                     double y) {
  const geo::Point& base = relative ? current_ : top_left_;
  double x0 = current_.x;
  double y0 = current_.y;
  double side0 = current_side_;
  // The controls before rounding; see Piece.
  double cx1 = base.x + x1 * scale_x_;
  double cy1 = base.y + y1 * scale_y_;
  double cx2 = base.x + x2 * scale_x_;
  double cy2 = base.y + y2 * scale_y_;
  MoveTo(Relative(base, x, y));
  Bound(cx1, cy1);
  Bound(cx2, cy2);

  // geo::CrossCubic skips the curve when its four sides all lie beyond
  // kHullSlack of their spread plus 1e-9 of the largest side term. Here the
  // rounded controls' sides are known within side_slack_, the largest term
  // is below the one hull_floor_ is made from, and the test is made a hair
  // stricter for the rounding of the test itself. (Every value here is
  // finite, see Grow.)
  double side3 = current_side_;
  double side1 = Side(cx1, cy1);
  double side2 = Side(cx2, cy2);
  double lowest = Min4(side0, side3, side1 - side_slack_, side2 - side_slack_);
  double highest = Max4(side0, side3, side1 + side_slack_, side2 + side_slack_);
  double hull_slack = (kHullSlack * (highest - lowest) + hull_floor_) * (1 + 1e-9);
  if (lowest > hull_slack || highest < -hull_slack) return;
  KeepCurve(x0, y0, cx1, cy1, cx2, cy2);
}

// Kept out of line: most curves never get here, and their path stays lean.
[[gnu::noinline]] void BorderTracer::KeepCurve(double x0, double y0, double cx1, double cy1,
                                               double cx2, double cy2) {
  double x3 = current_.x;
  double y3 = current_.y;
  // The range of the control points, rounded or not, widened to where a
  // crossing can lie.
  double low_x = Min4(x0, x3, cx1 - control_slack_, cx2 - control_slack_);
  double high_x = Max4(x0, x3, cx1 + control_slack_, cx2 + control_slack_);
  double low_y = Min4(y0, y3, cy1 - control_slack_, cy2 - control_slack_);
  double high_y = Max4(y0, y3, cy1 + control_slack_, cy2 + control_slack_);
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
    piece.x[i] = ReduceCoordinate(piece.x[i]);
    piece.y[i] = ReduceCoordinate(piece.y[i]);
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
