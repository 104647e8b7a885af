#pragma once
// Exact matrix tests for the paint, image and vector-asset preparation:
// invertibility and an inverse that fall back to rational arithmetic when
// floating point cannot be trusted (overflowing or underflowing products,
// rounded products that tie).
#include <optional>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/geometry.h"

namespace vela::velaodara {

// The inverse of `m`: the floating-point one when it succeeds with finite
// entries, else each entry computed exactly from the six values and rounded
// to the nearest double. nullopt (no error) for a singular matrix; errors
// "non-finite transform" and "inverse is outside the finite numeric domain".
base::Result<std::optional<Matrix>> FiniteAffineInverse(const Matrix& m);

// True when all six entries are finite and the linear part is invertible,
// decided exactly: a row of zeros is never invertible, differing float
// products A D and B C settle it, and otherwise the exact products are
// compared.
bool FiniteLinearTransformInvertible(const Matrix& m);

}  // namespace vela::velaodara
