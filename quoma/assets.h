#pragma once
// The browser client files every live page serves under P/assets/:
// "jquery.js" (jQuery 4.0.0, slim build), "idiomorph.min.js" (idiomorph
// 0.8.0), both taken from npm by quoma/assets/package-lock.json, and
// "quoma.js", the client itself. All three are compiled into the program.
//
//   std::optional<std::string_view> js = quoma::AssetFile("quoma.js");
#include <optional>
#include <string_view>

namespace quoma {

// The file's bytes (static storage), or none for another name.
std::optional<std::string_view> AssetFile(std::string_view name);

}  // namespace quoma
