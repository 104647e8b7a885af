#pragma once
// Serialising nlohmann JSON values safely and in the system's escaping.
//
//   nlohmann::ordered_json reply = {{"title", title}, {"ok", true}};
//   std::string text = base::DumpJson(reply, base::kHtmlSafeJson);
//
// Unlike a plain dump(), invalid UTF-8 in a string (text from outside)
// becomes U+FFFD instead of throwing.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/json/escape.h"

namespace base {

// `indent` < 0 gives the compact form; otherwise nested values are indented
// by that many spaces per level.
std::string DumpJson(const nlohmann::json& value, JsonEscapeOptions options = {}, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& value, JsonEscapeOptions options = {},
                     int indent = -1);

}  // namespace base
