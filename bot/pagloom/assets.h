#pragma once
// The style sheets the Pagloom HTTP server serves under "/deps/": daisyUI
// (under two names), its theme sheet and the utility CSS made at build
// time from the class names of the Pagloom pages' sources.
//
//   std::optional<bot::pagloom::Asset> css = bot::pagloom::FindAsset("themes.css");
#include <optional>
#include <string_view>

namespace bot::pagloom {

struct Asset {
  std::string_view body;  // static storage
  std::string_view content_type;
};

// "daisyui@5.css", "ulvane-daisyui.css", "themes.css" or
// "ulvane-tailwind.css"; none for any other name.
std::optional<Asset> FindAsset(std::string_view name);

}  // namespace bot::pagloom
