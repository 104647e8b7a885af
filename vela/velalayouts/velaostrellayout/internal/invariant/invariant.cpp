/*
 * Turns text into errors that wrap one sentinel, or throws it; the text overload of Raise goes
 * through New, keeping the prefix.
 */
#include "vela/velalayouts/velaostrellayout/internal/invariant/invariant.h"

#include "vela/lib/panic/panic.h"

namespace vela::invariant {

base::Error New(std::string_view text) {
  return base::Errorf("%w: %s", ErrInvariantViolated, text);
}

void Raise(const base::Error& err) { panic::Raise(err.Message()); }

void Raise(std::string_view text) { Raise(New(text)); }

}  // namespace vela::invariant
