#pragma once
// Exact matrix tests for the paint and image preparation: an inverse that
// falls back to rational arithmetic when the floating-point one overflows.
#include <optional>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/geometry.h"

namespace vela::r2avovur {

// The inverse of `m`: the floating-point one when it succeeds with finite
// entries, else each entry computed exactly from the six values and rounded
// to the nearest double. nullopt (no error) for a singular matrix; errors
// "non-finite transform" and "inverse is outside the finite numeric domain".
base::Result<std::optional<velaodara::Matrix>> FiniteAffineInverse(const velaodara::Matrix& m);

}  // namespace vela::r2avovur
