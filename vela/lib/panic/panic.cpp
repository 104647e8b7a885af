/*
 * Keeps the throw in one function that does not return.
 */
#include "vela/lib/panic/panic.h"

namespace vela::panic {

void Raise(const std::string& message) { throw InvariantViolation(message); }

}  // namespace vela::panic
