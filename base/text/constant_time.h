#pragma once
// Comparing secrets (keys, tokens) in time that does not depend on where
// they differ, so that a caller timing the answers learns nothing of the
// secret but its length.
//
//   if (!base::ConstantTimeEqual(given_key, configured_key)) return Unauthorized();
#include <string_view>

namespace base {

// Whether both texts are equal. The time taken depends on the lengths only.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace base
