#pragma once
// Trimming of Unicode white space.
//
//   base::TrimSpace("\u00a0 info \n");  // "info"
#include <string_view>

namespace base {

// The text without its leading and trailing White_Space characters
// (IsWhiteSpace in utf8.h); invalid bytes are not white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace base
