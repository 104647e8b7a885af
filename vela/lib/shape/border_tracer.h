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
#include "vela/lib/geo/point.h"

namespace vela::shape {

class BorderTracer {
 public:
  // Crossings with the segment seg0-seg1 are measured from `ref`.
  BorderTracer(const geo::Point& seg0, const geo::Point& seg1, const geo::Point& ref);

  // Starts an outline on the top-left point with the two scales.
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

  double ReduceX(double base, double offset) const;
  double ReduceY(double base, double offset) const;
  geo::Point Relative(const geo::Point& base, double dx, double dy) const;
  // Where p lies from the segment's line: a x + b y + c, the line's
  // implicit form as the curve crossings compute it.
  double Side(double x, double y) const;
  // Keeps `bound_` above |x| and |y| (and the margins infinite after a
  // NaN).
  void Bound(double x, double y);
  void Grow(double magnitude);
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
  double current_side_;  // Side(current_)
  geo::Point seg0_;
  geo::Point seg1_;
  geo::Point ref_;
  // The segment's line a x + b y + c = 0, and |a| + |b|.
  double line_a_;
  double line_b_;
  double line_c_;
  double line_scale_;
  // Above every coordinate seen (seg0's, and every outline point's before
  // and after rounding), and the margins that the rounding errors of sides
  // and crossings of coordinates that size need; see Grow.
  double bound_ = 0;
  double line_margin_ = 0;
  double control_slack_ = 0;
  double side_slack_ = 0;
  double hull_floor_ = 0;
  // The range on the axis that a crossing's position along the segment is
  // measured on (x unless the segment is vertical), widened by the
  // tolerance the curve crossings accept and a margin for rounding.
  bool along_x_;
  double along_low_;
  double along_high_;
  double closest_distance_;
  geo::Point closest_;
  int closest_order_ = 0;
  bool found_ = false;
  int next_order_ = 0;
  int pending_count_ = 0;
  Piece pending_[kMaxPending];
};

}  // namespace vela::shape
