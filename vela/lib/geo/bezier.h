#pragma once
// `BezierCurve`: a Bezier curve over shared control points, evaluated in
// Bernstein form and crossed with segments in closed form (the cubic is
// solved with the trigonometric and Cardano formulas, tolerance 0.0001).
//
//   geo::BezierCurve curve = geo::NewBezierCurve(
//       {geo::NewPoint(0, 0), geo::NewPoint(0, 10), geo::NewPoint(10, 10), geo::NewPoint(10, 0)});
//   geo::PointRef middle = curve.At(0.5);  // (5, 7.5)
//   geo::Points crossings = curve.Intersections(segment);
#include <array>
#include <vector>

#include "vela/lib/geo/intersectable.h"
#include "vela/lib/geo/point.h"

namespace vela::geo {

struct Segment;

class BezierCurve : public Intersectable {
 public:
  BezierCurve() = default;

  // The point at parameter t (0 to 1), a new point. Writes the curve's
  // scratch storage: never evaluate one curve from two threads at once.
  PointRef At(double t);
  // Crossings with a segment, treating the curve as cubic (its first four
  // control points; it must have at least four), in ascending order of t.
  Points Intersections(const Segment& segment) const override;
  // The control points given at creation.
  const Points& ControlPoints() const { return points_; }

 private:
  friend BezierCurve NewBezierCurve(Points points);

  struct ControlPoint {
    Point control;  // the control point times its binomial coefficient
    Point scratch;  // overwritten by every evaluation
  };
  std::vector<ControlPoint> curve_;
  Points points_;
};

// Copies the control points' coordinates and prepares their binomial factors
// once; keeps `points` as given. An empty list gives an empty curve.
BezierCurve NewBezierCurve(Points points);

// Up to three crossings found on plain numbers; allocates nothing.
struct CubicCrossings {
  int count = 0;
  Point points[3];
};

// The crossings of the cubic curve with control x values px and y values py
// and the segment (lx[0], ly[0])-(lx[1], ly[1]), in ascending order of t. A
// crossing counts when its curve parameter and its position along the
// segment both lie in [0, 1] within 0.0001.
CubicCrossings CrossCubic(const std::array<double, 4>& px, const std::array<double, 4>& py,
                          const std::array<double, 2>& lx, const std::array<double, 2>& ly);

// `CrossCubic` as new points.
Points ComputeIntersections(const std::array<double, 4>& px, const std::array<double, 4>& py,
                            const std::array<double, 2>& lx, const std::array<double, 2>& ly);

}  // namespace vela::geo
