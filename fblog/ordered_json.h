#pragma once
// JSON objects that keep their member order, repeated names included, for
// the log printer: a log line is printed member by member as written.
//
//   fblog::OrderedMap line = TRY(fblog::DecodeOrderedJSON(R"({"b":1,"a":2,"b":3})"));
//   line.KeyCount();   // 3: b, a, b
//   line.Key(2);       // "b"
//   line.ValueOf(0);   // 3: a repeated name reads its last value everywhere
//
// Every JSON number is held as a double. Text after the object's closing
// brace is not read. Strings with invalid UTF-8 or unpaired surrogate escapes
// hold U+FFFD in their place, so decoded text is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace fblog {

// Arrays and objects nested deeper than this are rejected; it also bounds
// the recursion of the decoder and of everything that walks a decoded line.
inline constexpr int kMaxJsonDepth = 512;

// Matched by every decoding error (bad syntax, not an object, too deep).
inline const base::Error& ErrJsonDecode = base::Error::Sentinel("json decode error");

struct JsonValue;
using JsonArray = std::vector<JsonValue>;

// A decoded object: every member name in document order (a name that occurs
// twice is listed twice) and, per distinct name, its last value.
class OrderedMap {
 public:
  // Names in document order, repeats included.
  size_t KeyCount() const { return order_.size(); }
  const std::string& Key(size_t i) const { return names_[order_[i]]; }
  // The last value of the i-th name.
  const JsonValue& ValueOf(size_t i) const;

  // The last value of `name`, or null when the object has no such member.
  const JsonValue* Find(std::string_view name) const;

  // Adds a member at the end; a name seen before keeps its first slot and
  // takes the new value.
  void Append(std::string name, JsonValue value);

 private:
  // Objects up to this many distinct names are searched in place; larger
  // ones get a hash index, so a line with many members stays linear.
  static constexpr size_t kLinearSearchNames = 16;

  size_t Slot(std::string_view name) const;  // names_.size() when absent

  std::vector<std::string> names_;                   // distinct names, first occurrence order
  std::vector<JsonValue> values_;                    // parallel to names_: the last value
  std::vector<uint32_t> order_;                      // per member in document order: its slot
  std::unordered_map<std::string, uint32_t> index_;  // filled past kLinearSearchNames
};

struct JsonValue {
  enum class Kind : uint8_t { kNull, kBool, kNumber, kText, kObject, kArray };

  // Alternatives in the order of Kind.
  std::variant<std::monostate, bool, double, std::string, OrderedMap, JsonArray> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool Bool() const { return std::get<bool>(value); }
  double Number() const { return std::get<double>(value); }
  const std::string& Text() const { return std::get<std::string>(value); }
  const OrderedMap& Object() const { return std::get<OrderedMap>(value); }
  const JsonArray& Array() const { return std::get<JsonArray>(value); }
};

inline const JsonValue& OrderedMap::ValueOf(size_t i) const { return values_[order_[i]]; }

// Decodes the JSON object at the start of `line` (white space before it is
// skipped). Errors match ErrJsonDecode: "expected JSON object" when the first
// token is another value, "expected string key", "unexpected delimiter: ]",
// and syntax errors naming the byte offset.
base::Result<OrderedMap> DecodeOrderedJSON(std::string_view line);

}  // namespace fblog
