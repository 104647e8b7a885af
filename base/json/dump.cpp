#include "base/json/dump.h"

#include <nlohmann/json.hpp>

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

}  // namespace base
