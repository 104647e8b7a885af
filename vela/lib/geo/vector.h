#pragma once
// `Vector`: a list of doubles. Geometry uses two components; the operations
// work over the receiver's length (see geo.h for conventions).
#include <memory>
#include <vector>

namespace vela::geo {

struct Point;
using PointRef = std::shared_ptr<Point>;

class Vector : public std::vector<double> {
 public:
  using std::vector<double>::vector;

  // Component by component over this vector's length; `w` is at least as long.
  Vector Add(const Vector& w) const;
  Vector Minus(const Vector& w) const;
  Vector Multiply(double s) const;
  double Length() const;
  // Every component times 1 / Length(); a zero vector gives non-finite ones.
  Vector Unit() const;
  // Stretched by d along its own direction; a negative d shortens it.
  Vector AddLength(double d) const;
  // (v[0], v[1]); needs two components.
  PointRef ToPoint() const;
  // atan2(v[1], v[0]) rounded to single precision; needs two components.
  double Radians() const;
  // Radians() * 180 / pi.
  double Degrees() const;
  // Every component with its sign flipped (0 becomes -0).
  Vector Reverse() const;
};

}  // namespace vela::geo
