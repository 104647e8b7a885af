#include "bot/pagloom/assets.h"

namespace bot::pagloom {

// Compiled in from npm's daisyUI and the Tailwind build (CMakeLists.txt).
namespace assets_internal {
std::string_view DaisyCss();
std::string_view ThemesCss();
std::string_view TailwindCss();
}  // namespace assets_internal

std::optional<Asset> FindAsset(std::string_view name) {
  using namespace assets_internal;
  constexpr std::string_view kCss = "text/css; charset=utf-8";
  if (name == "daisyui@5.css" || name == "ulvane-daisyui.css") return Asset{DaisyCss(), kCss};
  if (name == "themes.css") return Asset{ThemesCss(), kCss};
  if (name == "ulvane-tailwind.css") return Asset{TailwindCss(), kCss};
  return std::nullopt;
}

}  // namespace bot::pagloom
