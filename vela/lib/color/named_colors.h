#pragma once
// The named colours of CSS: the 148 colour keywords (every grey name in both
// spellings, and "rebeccapurple"), with "currentcolor" and "transparent" in
// the list of names that style checks accept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela::color {

// 0xRRGGBB of a lower-case colour keyword; none for other texts
// ("transparent" and "currentcolor" included).
std::optional<uint32_t> NamedColorRGB(std::string_view lower_name);
// The 150 lower-case names: "currentcolor", "transparent" and the keywords.
const std::vector<std::string>& NamedColorList();
bool IsNamedColor(std::string_view lower_name);
// The same for a name in any case of its ASCII letters ("Red", "RED").
bool IsNamedColorAnyCase(std::string_view name);
// The length of the longest name, "lightgoldenrodyellow".
constexpr size_t kLongestColorName = 20;

}  // namespace vela::color
