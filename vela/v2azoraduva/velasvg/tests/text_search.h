#pragma once
// Text searches shared by the SVG renderer's tests; one definition, so that
// test files compiled in one unity batch do not collide.
#include <string_view>

namespace vela::velasvg::testing {

inline bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace vela::velasvg::testing
