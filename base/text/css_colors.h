#pragma once
// The colour keywords of CSS: the 148 names (every grey in both spellings,
// and "rebeccapurple") with their sRGB values, lower case, sorted by name.
// "transparent" and "currentcolor" are not colours here; callers that accept
// them say so.
//
//   std::optional<uint32_t> rgb = base::CssColorRgb("rebeccapurple");  // 0x663399
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace base {

struct CssColorName {
  std::string_view name;  // lower case
  uint32_t rgb;           // 0xRRGGBB
};

// Every keyword, sorted by name.
std::span<const CssColorName> CssColorNames();
// 0xRRGGBB of a lower-case keyword; none for any other text.
std::optional<uint32_t> CssColorRgb(std::string_view lower_name);

}  // namespace base
