#include "vela/lib/color/named_colors.h"

#include "base/text/css_colors.h"

namespace vela::color {

std::optional<uint32_t> NamedColorRGB(std::string_view lower_name) {
  return base::CssColorRgb(lower_name);
}

const std::vector<std::string>& NamedColorList() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"currentcolor", "transparent"};
    for (const base::CssColorName& entry : base::CssColorNames()) out.emplace_back(entry.name);
    return out;
  }();
  return names;
}

bool IsNamedColor(std::string_view lower_name) {
  return lower_name == "currentcolor" || lower_name == "transparent" ||
         NamedColorRGB(lower_name).has_value();
}

}  // namespace vela::color
