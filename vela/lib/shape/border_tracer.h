#pragma once
// `BorderTracer`: runs a kind's outline routine to find where a line crosses
// the outline, nearest to a reference point. It offers the drawing operations
// of svg::SvgPathContext with the same coordinate rule, on plain values, so
// tracing allocates nothing. Used by TraceToShapeBorder; exposed for the
// layout engine's own shape models.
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
  // Keeps q when it is strictly nearer to `ref` than the closest so far.
  void Consider(const geo::Point& q);

  const geo::Point& Seg0() const { return seg0_; }
  const geo::Point& Seg1() const { return seg1_; }
  bool Found() const { return found_; }
  const geo::Point& Closest() const { return closest_; }

 private:
  geo::Point Relative(const geo::Point& base, double dx, double dy) const;
  void LineTo(const geo::Point& target);

  geo::Point top_left_;
  double scale_x_ = 1;
  double scale_y_ = 1;
  geo::Point start_;
  geo::Point current_;
  geo::Point seg0_;
  geo::Point seg1_;
  geo::Point ref_;
  double closest_distance_;
  geo::Point closest_;
  bool found_ = false;
};

}  // namespace vela::shape
