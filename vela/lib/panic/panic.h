#pragma once
// Programming errors of the diagram code.
//
// The diagram packages report bad input with `base::Error` values. When the
// program itself breaks one of their rules (an SVG name, id or number that it
// built wrongly, a precondition of a geometry routine), they raise
// `InvariantViolation` instead; the boundary that runs a diagram job catches
// it like any other programming error.
//
//   if (!IsElementName(name)) {
//     vela::panic::Raise(base::Sprintf("invalid SVG element name %q", name));
//   }
#include <stdexcept>
#include <string>

namespace vela::panic {

// Carries the fixed message that names the broken rule.
class InvariantViolation : public std::logic_error {
 public:
  explicit InvariantViolation(const std::string& message) : std::logic_error(message) {}
};

// Throws `InvariantViolation` with the message.
[[noreturn]] void Raise(const std::string& message);

}  // namespace vela::panic
