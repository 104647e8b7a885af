/*
 * Serialises both nlohmann value types through one template that dumps first and escapes the
 * finished text afterwards, and parses outside text only once a scan has bounded its nesting.
 */
#include "base/json/dump.h"

#include <nlohmann/json.hpp>

#include "base/json/codec.h"
#include "base/json/scan.h"

namespace base {

namespace {

template <typename Json>
std::string Dump(const Json& value, JsonEscapeOptions options, int indent) {
  std::string text =
      value.dump(indent, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  if (!options.html && !options.line_separators) return text;
  return EscapeSerializedJson(text, options);
}

}  // namespace

std::string DumpJson(const nlohmann::json& value, JsonEscapeOptions options, int indent) {
  return Dump(value, options, indent);
}

std::string DumpJson(const nlohmann::ordered_json& value, JsonEscapeOptions options, int indent) {
  return Dump(value, options, indent);
}

template <typename Json>
Json ParseUntrustedJson(std::string_view text) {
  // The scan must come before the parse, so no over-deep tree is ever built. Callers see the same
  // discarded result as for a syntax error.
  if (JsonNestingDepth(text) > kMaxJsonDepth) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

template nlohmann::json ParseUntrustedJson<nlohmann::json>(std::string_view text);
template nlohmann::ordered_json ParseUntrustedJson<nlohmann::ordered_json>(std::string_view text);

}  // namespace base
