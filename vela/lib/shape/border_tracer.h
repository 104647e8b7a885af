#pragma once
// `BorderTracer`: runs a kind's outline routine to find where a line crosses
// the outline, nearest to a reference point. It offers the drawing operations
// of svg::SvgPathContext with the same coordinate rule, on plain values, so
// tracing allocates nothing. Used by TraceToShapeBorder; exposed for the
// layout engine's own shape models.
//
//   BorderTracer tracer(previous, far, border);
//   tracer.NewPath(top_left, 1, 1);
//   tracer.StartAt(tracer.Absolute(0, 0));
//   tracer.L(false, 10, 0);
//   ...
//   if (tracer.Found()) use(tracer.Closest());
//
// Pieces that lie clearly on one side of the segment's line are dropped as
// they are drawn. Other segments are crossed at once; other curves are kept
// (up to kMaxPending at a time) and crossed nearest first when the answer
// is read. A piece that cannot hold a crossing nearer than the best one
// found is never crossed at all.
// The answer is the one that crossing every piece in drawing order would
// give, ties going to the earlier crossing.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/point.h"

namespace vela::shape {

class BorderTracer {
 public:
  // Crossings with the segment seg0-seg1 are measured from `ref`.
  BorderTracer(const geo::Point& seg0, const geo::Point& seg1, const geo::Point& ref);

  // Starts an outline on the top-left point with the two scales. Drawing
  // before the first NewPath works but drops no piece early.
  BorderTracer& NewPath(const geo::Point& top_left, double scale_x, double scale_y);
  geo::Point Absolute(double x, double y) const;
  void StartAt(const geo::Point& point);
  void L(bool relative, double x, double y);
  void H(bool relative, double x);
  void V(bool relative, double y);
  void C(bool relative, double x1, double y1, double x2, double y2, double x, double y);
  void Z();
  // Keeps q when it is strictly nearer to `ref` than the closest crossing
  // of everything drawn before it (and no later crossing beats it on a tie).
  void Consider(const geo::Point& q);

  const geo::Point& Seg0() const { return seg0_; }
  const geo::Point& Seg1() const { return seg1_; }
  // Both cross the pieces still pending first.
  bool Found();
  const geo::Point& Closest();

  // Curves held before they are crossed; an outline with more is crossed in
  // batches of this size, which changes nothing but the work done.
  static constexpr int kMaxPending = 16;

 private:
  // A curve waiting to be crossed with the line.
  struct Piece {
    // The controls [1] and [2] are kept before the coordinate rule's
    // rounding, which only a curve that is really crossed needs.
    double x[4];
    double y[4];
    // No crossing found on the curve lies nearer to `ref` than this.
    double reach;
    int order;  // drawing order, for ties
  };

  // The curve crossings skip a curve whose control points all lie on one side
  // of the line by more than this share of their spread of sides.
  static constexpr double kHullSlack = 1e-2;
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  // svg::ReducePathCoordinate.
  static double Reduce(double v);
  [[gnu::cold]] static double ReduceExactly(double v);
  double ReduceX(double base, double offset) const;
  double ReduceY(double base, double offset) const;
  geo::Point Relative(const geo::Point& base, double dx, double dy) const;
  // Where p lies from the segment's line: a x + b y + c, the line's
  // implicit form as the curve crossings compute it.
  double Side(double x, double y) const;
  // Keeps `bound_` above |x| + |y| (and the margins infinite after a NaN).
  void Bound(double x, double y);
  [[gnu::cold]] void Grow(double magnitude);
  void MoveTo(const geo::Point& point);
  void LineTo(geo::Point target);
  // The rest of the work on a piece that may cross, which ends at current_.
  void CrossLine(double x0, double y0);
  void KeepCurve(double x0, double y0, double cx1, double cy1, double cx2, double cy2);
  double Reach(double low_x, double high_x, double low_y, double high_y) const;
  void Keep(Piece& piece, double low_x, double high_x, double low_y, double high_y);
  void CrossPending();
  void Cross(Piece& piece);
  void Offer(const geo::Point& q, int order);

  geo::Point top_left_;
  double scale_x_ = 1;
  double scale_y_ = 1;
  geo::Point start_;
  geo::Point current_;
  double current_side_ = 0;  // Side(current_)
  geo::Point seg0_;
  geo::Point seg1_;
  geo::Point ref_;
  // The segment's line a x + b y + c = 0, and |a| + |b|.
  double line_a_ = 0;
  double line_b_ = 0;
  double line_c_ = 0;
  double line_scale_ = 0;
  // Above |x| + |y| of every point seen since NewPath (the segment's ends,
  // and every outline point before and after rounding), and the margins
  // that the rounding errors of sides and crossings of coordinates that
  // size need; see Grow. Infinite, so dropping nothing, before NewPath.
  double bound_ = kInfinity;
  double line_margin_ = kInfinity;
  double control_slack_ = kInfinity;
  double side_slack_ = kInfinity;
  double hull_floor_ = kInfinity;
  // The range on the axis that a crossing's position along the segment is
  // measured on (x unless the segment is vertical), widened by the
  // tolerance the curve crossings accept and a margin for rounding.
  bool along_x_ = true;
  double along_low_ = -kInfinity;
  double along_high_ = kInfinity;
  double closest_distance_;
  geo::Point closest_;
  int closest_order_ = 0;
  bool found_ = false;
  int next_order_ = 0;
  int pending_count_ = 0;
  Piece pending_[kMaxPending];
};

// The drawing operations, inline: the outline routines call them for every
// piece, and most pieces end here.

namespace border_tracer_internal {
inline double Max4(double a, double b, double c, double d) {
  return std::max(std::max(a, b), std::max(c, d));
}
inline double Min4(double a, double b, double c, double d) {
  return std::min(std::min(a, b), std::min(c, d));
}

}  // namespace border_tracer_internal

// svg::ReducePathCoordinate, the path context's coordinate rule: the
// nearest whole number to v after a trip of v × 10000 through single
// precision. The trip moves v by less than 6.0e-8 |v|, so unless v lies
// within 1e-7 |v| of a half-way point it ends at the whole number nearest
// to v itself, which is all this computes then.
inline double BorderTracer::Reduce(double v) {
  // v + 1.5 × 2^52 has no fraction bits left: for |v| < 2^51 the sum and
  // difference round v to the nearest whole number (ties to even, but a tie
  // never takes this way), and 0 comes out as +0.
  constexpr double kShift = 6755399441055744.0;
  double whole = (v + kShift) - kShift;
  // 0.5 - |v - whole| is v's distance to the nearest half-way point; the
  // test fails for NaN, for the infinities and for |v| above 5e6.
  if (0.5 - std::fabs(v - whole) > 1e-7 * std::fabs(v)) [[likely]] {
    return whole;
  }
  return ReduceExactly(v);
}

inline double BorderTracer::ReduceX(double base, double offset) const {
  return Reduce(base + offset * scale_x_);
}

inline double BorderTracer::ReduceY(double base, double offset) const {
  return Reduce(base + offset * scale_y_);
}

inline geo::Point BorderTracer::Relative(const geo::Point& base, double dx, double dy) const {
  return geo::Point{ReduceX(base.x, dx), ReduceY(base.y, dy)};
}

inline geo::Point BorderTracer::Absolute(double x, double y) const {
  return Relative(top_left_, x, y);
}

inline double BorderTracer::Side(double x, double y) const {
  return line_a_ * x + line_b_ * y + line_c_;
}

inline void BorderTracer::Bound(double x, double y) {
  // The sum is above both and, unlike a maximum, keeps a NaN.
  double magnitude = std::fabs(x) + std::fabs(y);
  if (!(magnitude <= bound_)) [[unlikely]] {
    Grow(magnitude);
  }
}

inline void BorderTracer::MoveTo(const geo::Point& point) {
  current_ = point;
  current_side_ = Side(point.x, point.y);
  Bound(point.x, point.y);
}

inline void BorderTracer::StartAt(const geo::Point& point) {
  start_ = point;
  MoveTo(point);
}

inline void BorderTracer::L(bool relative, double x, double y) {
  LineTo(relative ? Relative(current_, x, y) : Absolute(x, y));
}

inline void BorderTracer::H(bool relative, double x) {
  if (relative) {
    LineTo(Relative(current_, x, 0));
  } else {
    LineTo(geo::Point{ReduceX(top_left_.x, x), current_.y});
  }
}

inline void BorderTracer::V(bool relative, double y) {
  if (relative) {
    LineTo(Relative(current_, 0, y));
  } else {
    LineTo(geo::Point{current_.x, ReduceY(top_left_.y, y)});
  }
}

inline void BorderTracer::Z() { LineTo(start_); }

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

inline void BorderTracer::C(bool relative, double x1, double y1, double x2, double y2, double x,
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
  Bound(std::fabs(cx1) + std::fabs(cy1), std::fabs(cx2) + std::fabs(cy2));

  // geo::CrossCubic skips the curve when its four sides all lie beyond
  // kHullSlack of their spread plus 1e-9 of the largest side term. Here the
  // rounded controls' sides are known within side_slack_, the largest term
  // is below the one hull_floor_ is made from, and the test is made a hair
  // stricter for the rounding of the test itself. (Every value here is
  // finite, see Grow.)
  double side3 = current_side_;
  double side1 = Side(cx1, cy1);
  double side2 = Side(cx2, cy2);
  double lowest =
      border_tracer_internal::Min4(side0, side3, side1 - side_slack_, side2 - side_slack_);
  double highest =
      border_tracer_internal::Max4(side0, side3, side1 + side_slack_, side2 + side_slack_);
  double hull_slack = (kHullSlack * (highest - lowest) + hull_floor_) * (1 + 1e-9);
  if (lowest > hull_slack || highest < -hull_slack) return;
  KeepCurve(x0, y0, cx1, cy1, cx2, cy2);
}

}  // namespace vela::shape
