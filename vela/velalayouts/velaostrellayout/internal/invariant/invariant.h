#pragma once
// Errors for broken internal rules of the layout engine. A stage that finds
// its own bookkeeping inconsistent (a cycle where a tree must be, a slot
// table that disagrees with its nodes) returns one of these; callers match
// them with base::Is(err, ErrInvariantViolated). Where an operation has no
// error result, the same text is raised as vela::panic::InvariantViolation
// with Raise, and the engine's entry turns it back into an error.
//
//   if (seen.contains(node)) return invariant::New("cycle in transaction ancestry");
//   return invariant::Errorf("primal cost %d, dual value %d", primal, dual);
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/format/format.h"

namespace vela::invariant {

inline const base::Error& ErrInvariantViolated = base::Error::Sentinel("layout invariant violated");

// "layout invariant violated: <text>", wrapping ErrInvariantViolated.
base::Error New(std::string_view text);

// New of the formatted text.
template <typename... Args>
base::Error Errorf(std::string_view format, const Args&... args) {
  return New(base::Sprintf(format, args...));
}

// Throws vela::panic::InvariantViolation carrying the error's text.
[[noreturn]] void Raise(const base::Error& err);
// Raise(New(text)).
[[noreturn]] void Raise(std::string_view text);

}  // namespace vela::invariant
