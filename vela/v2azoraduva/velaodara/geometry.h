#pragma once
// 2-D geometry of the scene model: points, boxes, bounds with an explicit
// empty state, affine matrices, and the preserve-aspect-ratio placement of
// one box in another. Everything is a small value on 64-bit floats.
//
//   Matrix m = Translate(10, 0).Mul(Scale(2, 2));  // scale first
//   Point p = m.Point({1, 1});                       // (12, 2)
//   Bounds b = Box{0, 0, 10, 5}.Bounds().Transform(Rotate(kPi / 2));
//
// Non-finite inputs flow through the arithmetic; callers test results with
// IsFinite. Min and Max follow one rule everywhere: -inf wins Min, +inf wins
// Max, otherwise NaN poisons, and -0 < +0.
#include <cstdint>

#include "base/errors/result.h"

namespace vela::velaodara {

constexpr double kPi = 3.141592653589793;

// The min and max rule of the scene model (see above).
double Min(double x, double y);
double Max(double x, double y);
// Neither NaN nor infinite.
bool Finite(double v);

struct Bounds;

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
bool FinitePoint(Point p);

// A rectangle by its top-left corner and size.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
  // NewBounds(x, y, x + width, y + height): always valid.
  velaodara::Bounds Bounds() const;
};

// An axis-aligned rectangle by its corners; `valid` false means empty.
struct Bounds {
  Point min, max;
  bool valid = false;
  bool operator==(const Bounds&) const = default;

  double Width() const;
  double Height() const;
  velaodara::Box Box() const;
  Bounds Include(Point p) const;
  Bounds Union(const Bounds& other) const;
  Bounds Intersect(const Bounds& other) const;
  Bounds Expand(double dx, double dy) const;
  Bounds Translate(double dx, double dy) const;
  Bounds Transform(const struct Matrix& m) const;
  bool IsFinite() const;
};

// Valid bounds with ordered corners.
Bounds NewBounds(double x0, double y0, double x1, double y1);
// Empty bounds with every point included in order.
Bounds BoundsFromPoints(const Point* points, size_t count);

// x' = a*x + c*y + e, y' = b*x + d*y + f. The zero matrix is not the
// identity.
struct Matrix {
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  bool operator==(const Matrix&) const = default;

  // this * n: applies n first, then this.
  Matrix Mul(const Matrix& n) const;
  velaodara::Point Point(velaodara::Point p) const {
    return {a * p.x + c * p.y + e, b * p.x + d * p.y + f};
  }
  velaodara::Point Vector(velaodara::Point v) const {
    return {a * v.x + c * v.y, b * v.x + d * v.y};
  }
  double Determinant() const;
  // Fails with "velaodara: singular transform" when the determinant is 0 or
  // not finite; only the determinant is tested.
  base::Result<Matrix> Inverse() const;
  bool IsFinite() const;
  // The largest singular value of the linear part, overflow-safe.
  double MaxScale() const;
};

// In line: every node, paint, clip and mask starts from it.
constexpr Matrix Identity() { return {1, 0, 0, 1, 0, 0}; }
Matrix Translate(double tx, double ty);
Matrix Scale(double sx, double sy);
Matrix Rotate(double theta);
Matrix SkewX(double theta);
Matrix SkewY(double theta);
// Translate(cx, cy) * Rotate(theta) * Translate(-cx, -cy), grouped left first.
Matrix RotateAround(double theta, double cx, double cy);

// "non-finite box" or "negative box size"; a zero size is valid. Callers
// wrap the message with their own prefix.
base::Result<void> ValidateBox(const Box& box);

enum class AspectAlign : uint8_t;
enum class AspectFit : uint8_t;

// The fractions of the free space placed before the content on each axis.
void AspectAlignmentFractions(AspectAlign align, double* fx, double* fy);
// Maps `source` onto `destination` under a preserve-aspect-ratio policy.
base::Result<Matrix> AspectRatioMatrix(const Box& source, const Box& destination, AspectAlign align,
                                       AspectFit fit);

}  // namespace vela::velaodara
