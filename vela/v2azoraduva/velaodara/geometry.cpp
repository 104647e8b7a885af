/*
 * Implements the scene's rectangle and affine-matrix arithmetic on plain doubles. Bounds are
 * grown, combined and mapped through Min and Max, so NaN, infinities and signed zeros follow one
 * rule throughout. Empty bounds are a separate state that each operation checks before reading the
 * corners. Matrices compose by Mul, and Bounds::Transform applies one to the corners and gathers
 * the results with Include.
 */
#include "vela/v2azoraduva/velaodara/geometry.h"

#include <cmath>
#include <limits>

#include "base/format/format.h"

namespace vela::velaodara {

double Min(double x, double y) {
  // Tested before NaN, so Min(-inf, NaN) is -inf rather than NaN.
  if ((std::isinf(x) && x < 0) || (std::isinf(y) && y < 0)) {
    return -std::numeric_limits<double>::infinity();
  }
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  // -0 and +0 compare equal, so the sign bit has to choose between them.
  if (x == 0 && x == y) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

double Max(double x, double y) {
  if ((std::isinf(x) && x > 0) || (std::isinf(y) && y > 0)) {
    return std::numeric_limits<double>::infinity();
  }
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0 && x == y) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

bool Finite(double v) { return std::isfinite(v); }
bool FinitePoint(Point p) { return Finite(p.x) && Finite(p.y); }

// A negative size is put in order: x = 10 with width -4 spans 6 to 10.
Bounds Box::Bounds() const { return NewBounds(x, y, x + width, y + height); }

Bounds NewBounds(double x0, double y0, double x1, double y1) {
  return {{Min(x0, x1), Min(y0, y1)}, {Max(x0, x1), Max(y0, y1)}, true};
}

Bounds BoundsFromPoints(const Point* points, size_t count) {
  Bounds b;
  for (size_t i = 0; i < count; i++) b = b.Include(points[i]);
  return b;
}

double Bounds::Width() const { return valid ? max.x - min.x : 0; }
double Bounds::Height() const { return valid ? max.y - min.y : 0; }

Box Bounds::Box() const {
  if (!valid) return {};
  return {min.x, min.y, Width(), Height()};
}

Bounds Bounds::Include(Point p) const {
  // The first point replaces the default corners; merging with them would pull the origin into the
  // bounds.
  if (!valid) return {p, p, true};
  return {{Min(min.x, p.x), Min(min.y, p.y)}, {Max(max.x, p.x), Max(max.y, p.y)}, true};
}

Bounds Bounds::Union(const Bounds& o) const {
  if (!valid) return o;
  if (!o.valid) return *this;
  return NewBounds(Min(min.x, o.min.x), Min(min.y, o.min.y), Max(max.x, o.max.x),
                   Max(max.y, o.max.y));
}

Bounds Bounds::Intersect(const Bounds& o) const {
  if (!valid || !o.valid) return {};
  double x0 = Max(min.x, o.min.x), y0 = Max(min.y, o.min.y);
  double x1 = Min(max.x, o.max.x), y1 = Min(max.y, o.max.y);
  // Bounds that only touch still meet: 0..10 and 10..20 give a valid, zero-width 10..10.
  if (x0 > x1 || y0 > y1) return {};
  return NewBounds(x0, y0, x1, y1);
}

Bounds Bounds::Expand(double dx, double dy) const {
  if (!valid) return *this;
  // Negative amounts shrink. For 0..10, dx = -5 leaves 5..5, while dx = -6 gives 6 > 4 and so
  // empty; without this test NewBounds would swap the corners into a valid 4..6.
  if (min.x - dx > max.x + dx || min.y - dy > max.y + dy) return {};
  return NewBounds(min.x - dx, min.y - dy, max.x + dx, max.y + dy);
}

Bounds Bounds::Translate(double dx, double dy) const {
  if (!valid) return *this;
  return {{min.x + dx, min.y + dy}, {max.x + dx, max.y + dy}, true};
}

Bounds Bounds::Transform(const Matrix& m) const {
  if (!valid) return *this;
  // Rotation or skew can make any corner the extreme one, so all four are mapped. The result
  // encloses the mapped rectangle and may be larger than it.
  Bounds out;
  for (velaodara::Point p : {velaodara::Point{min.x, min.y}, velaodara::Point{max.x, min.y},
                             velaodara::Point{max.x, max.y}, velaodara::Point{min.x, max.y}}) {
    out = out.Include(m.Point(p));
  }
  return out;
}

bool Bounds::IsFinite() const { return !valid || (FinitePoint(min) && FinitePoint(max)); }

Matrix Translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
Matrix Scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
Matrix Rotate(double theta) {
  double s = std::sin(theta), c = std::cos(theta);
  return {c, s, -s, c, 0, 0};
}
Matrix SkewX(double theta) { return {1, 0, std::tan(theta), 1, 0, 0}; }
Matrix SkewY(double theta) { return {1, std::tan(theta), 0, 1, 0, 0}; }
Matrix RotateAround(double theta, double cx, double cy) {
  return Translate(cx, cy).Mul(Rotate(theta)).Mul(Translate(-cx, -cy));
}

// The translation of `n` passes through this linear part: Scale(2, 2).Mul(Translate(10, 0)) has e
// = 20, the reverse order e = 10.
Matrix Matrix::Mul(const Matrix& n) const {
  return {a * n.a + c * n.b, b * n.a + d * n.b,     a * n.c + c * n.d,
          b * n.c + d * n.d, a * n.e + c * n.f + e, b * n.e + d * n.f + f};
}

double Matrix::Determinant() const { return a * d - b * c; }

base::Result<Matrix> Matrix::Inverse() const {
  double det = d * a - c * b;
  // Finite also catches a NaN determinant, which compares unequal to 0. The divisions below can
  // still overflow, so a successful result may hold infinities.
  if (det == 0 || !Finite(det)) return base::Error::New("velaodara: singular transform");
  return Matrix{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

bool Matrix::IsFinite() const {
  return Finite(a) && Finite(b) && Finite(c) && Finite(d) && Finite(e) && Finite(f);
}

double Matrix::MaxScale() const {
  double s = Max(Max(std::fabs(a), std::fabs(b)), Max(std::fabs(c), std::fabs(d)));
  if (s == 0 || std::isinf(s) || std::isnan(s)) return s;
  // Dividing by the largest entry keeps the squares from overflowing. For Scale(3, 4), s = 4, t =
  // 1.5625 and det = 0.75, so sigma2 = (1.5625 + 0.4375) / 2 = 1 and the result is 4.
  double na = a / s, nb = b / s, nc = c / s, nd = d / s;
  double t = nd * nd + (na * na + nb * nb + nc * nc);
  double det = nd * na - nc * nb;
  // For a pure rotation t * t equals 4 * det * det, and rounding could leave a tiny negative
  // number for sqrt.
  double disc = Max(0, t * t - 4 * det * det);
  double sigma2 = Max(0, (t + std::sqrt(disc)) * 0.5);
  return std::sqrt(sigma2) * s;
}

base::Result<void> ValidateBox(const Box& box) {
  // Comes first because a NaN size would pass the `< 0` test below.
  if (!Finite(box.x) || !Finite(box.y) || !Finite(box.width) || !Finite(box.height)) {
    return base::Error::New("non-finite box");
  }
  if (box.width < 0 || box.height < 0) return base::Error::New("negative box size");
  return base::Ok();
}

}  // namespace vela::velaodara
