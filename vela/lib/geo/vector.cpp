/*
 * Component-wise arithmetic, length and angles for vectors, where operations return new values and
 * leave the receiver unchanged.
 */
#include "vela/lib/geo/vector.h"

#include <cmath>
#include <numbers>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/point.h"

namespace vela::geo {

Vector Vector::Add(const Vector& w) const {
  Vector out(size());
  // Indexing is unchecked: a shorter `w` would be read past its end, while extra components of a
  // longer one are ignored.
  for (size_t i = 0; i < size(); ++i) out[i] = (*this)[i] + w[i];
  return out;
}

Vector Vector::Minus(const Vector& w) const {
  Vector out(size());
  for (size_t i = 0; i < size(); ++i) out[i] = (*this)[i] - w[i];
  return out;
}

Vector Vector::Multiply(double s) const {
  Vector out(size());
  for (size_t i = 0; i < size(); ++i) out[i] = (*this)[i] * s;
  return out;
}

double Vector::Length() const {
  double sum = 0;
  for (double component : *this) sum += component * component;
  return std::sqrt(sum);
}

Vector Vector::Unit() const { return Multiply(1 / Length()); }

// (3, 4) with d = 5 becomes (0.6, 0.8) times 10, or (6, 8). A d below -Length() turns the vector
// round, and a zero vector gives NaN.
Vector Vector::AddLength(double d) const { return Unit().Multiply(Length() + d); }

PointRef Vector::ToPoint() const { return NewPoint((*this)[0], (*this)[1]); }

double Vector::Radians() const { return RoundFloat32(std::atan2((*this)[1], (*this)[0])); }

double Vector::Degrees() const { return Radians() * 180 / std::numbers::pi; }

Vector Vector::Reverse() const {
  Vector out(size());
  for (size_t i = 0; i < size(); ++i) out[i] = -(*this)[i];
  return out;
}

}  // namespace vela::geo
