/*
 * Adds the called function's name to a tool call's JSON arguments as "type", returning them
 * unchanged when there is at most one function, they are no JSON object, or a top-level string
 * member already equals the name.
 */
#include <nlohmann/json.hpp>

#include "base/json/dump.h"
#include "vantic/shaper/core/shaper.h"

namespace vantic::shaper {

namespace {
using Json = nlohmann::ordered_json;
}  // namespace

std::string TagToolCall(std::string_view arguments, std::string_view function_name,
                        size_t function_count) {
  if (function_count <= 1) return std::string(arguments);
  Json object = base::ParseUntrustedJson<Json>(arguments);
  if (object.is_discarded() || !object.is_object()) return std::string(arguments);
  for (auto& [key, value] : object.items()) {
    if (value.is_string() && value.get<std::string>() == function_name)
      return std::string(arguments);
  }
  // Replaces the value of an existing "type" in place; otherwise the member goes last, since
  // ordered_json keeps insertion order.
  object["type"] = std::string(function_name);
  try {
    return object.dump();
  } catch (const nlohmann::json::exception&) {
    return std::string(arguments);
  }
}

}  // namespace vantic::shaper
