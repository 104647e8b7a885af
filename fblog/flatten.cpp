#include "fblog/flatten.h"

#include "base/format/format.h"

namespace fblog {
namespace flatten_detail {

void FlattenObject(const OrderedMap& object, const std::string& prefix, FlatPairs& out);

// One array element. Nested arrays number their elements from 1, unlike the
// member's own array, which numbers from 0.
void FlattenElement(const std::string& name, const JsonValue& element, FlatPairs& out) {
  switch (element.kind()) {
    case JsonValue::Kind::kObject:
      FlattenObject(element.Object(), name + " > ", out);
      return;
    case JsonValue::Kind::kArray: {
      const JsonArray& array = element.Array();
      for (size_t i = 0; i < array.size(); ++i) {
        FlattenElement(name + "[" + std::to_string(i + 1) + "]", array[i], out);
      }
      return;
    }
    case JsonValue::Kind::kText:
      out.emplace_back(name, element.Text());
      return;
    case JsonValue::Kind::kNumber:
      out.emplace_back(name, NumberText(element.Number()));
      return;
    case JsonValue::Kind::kBool:
      out.emplace_back(name, element.Bool() ? "true" : "false");
      return;
    case JsonValue::Kind::kNull:
      out.emplace_back(name, "<nil>");
      return;
  }
}

void FlattenObject(const OrderedMap& object, const std::string& prefix, FlatPairs& out) {
  for (size_t i = 0; i < object.KeyCount(); ++i) {
    std::string full = prefix + object.Key(i);
    const JsonValue& value = object.ValueOf(i);
    switch (value.kind()) {
      case JsonValue::Kind::kObject:
        FlattenObject(value.Object(), full + " > ", out);
        break;
      case JsonValue::Kind::kArray: {
        const JsonArray& array = value.Array();
        for (size_t j = 0; j < array.size(); ++j) {
          FlattenElement(full + "[" + std::to_string(j) + "]", array[j], out);
        }
        break;
      }
      case JsonValue::Kind::kText:
        out.emplace_back(std::move(full), value.Text());
        break;
      case JsonValue::Kind::kNumber:
        out.emplace_back(std::move(full), NumberText(value.Number()));
        break;
      case JsonValue::Kind::kBool:
        out.emplace_back(std::move(full), value.Bool() ? "true" : "false");
        break;
      case JsonValue::Kind::kNull:
        break;
    }
  }
}

}  // namespace flatten_detail

FlatPairs FlattenOrdered(const OrderedMap& object, const std::string& prefix) {
  FlatPairs out;
  out.reserve(object.KeyCount());
  flatten_detail::FlattenObject(object, prefix, out);
  return out;
}

std::string NumberText(double number) { return base::FormatFloat(number); }

}  // namespace fblog
