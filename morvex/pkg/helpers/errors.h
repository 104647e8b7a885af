#pragma once
// Sentinel errors that the helpers return. The machine package does not
// define them yet; they move there once it does, and these become aliases.
#include "base/errors/error.h"

namespace morvex::helpers {

// A timed wait ran out.
inline const base::Error ErrTimeout = base::Error::New("timeout");
// A mutation was canceled.
inline const base::Error ErrCanceled = base::Error::New("transition canceled");

}  // namespace morvex::helpers
