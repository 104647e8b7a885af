#pragma once
// Reading text from outside into nlohmann JSON values, and serialising them
// safely and in the system's escaping.
//
//   nlohmann::ordered_json reply = {{"title", title}, {"ok", true}};
//   std::string text = base::DumpJson(reply, base::kHtmlSafeJson);
//   auto value = base::ParseUntrustedJson<nlohmann::json>(peer_text);
//   if (value.is_discarded()) return Errorf("not JSON");
//
// Unlike a plain dump(), invalid UTF-8 in a string (text from outside)
// becomes U+FFFD instead of throwing.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/json/escape.h"

namespace base {

// `indent` < 0 gives the compact form; otherwise nested values are indented
// by that many spaces per level.
std::string DumpJson(const nlohmann::json& value, JsonEscapeOptions options = {}, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& value, JsonEscapeOptions options = {},
                     int indent = -1);

// `text` parsed, or a discarded value when it is not one JSON value or nests
// arrays and objects deeper than kMaxJsonDepth (codec.h). nlohmann parses
// any depth, but its dump, copy and comparison recurse once per level: a
// peer's or a model's text of a few hundred kilobytes of brackets would
// overflow the stack there. For nlohmann::json and nlohmann::ordered_json.
template <typename Json>
Json ParseUntrustedJson(std::string_view text);

}  // namespace base
