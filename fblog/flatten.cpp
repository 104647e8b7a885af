/*
 * Turns a decoded object into a flat list of key and text pairs by walking it depth first.
 * FlattenObject and FlattenElement call each other for nested values, and FlattenScalar ends each
 * branch by adding at most one pair. One Budget is passed by reference through the whole walk, and
 * each step charges it before going deeper. FlattenOrdered looks at it at the end and drops the
 * partial list if it ran out.
 */
#include "fblog/flatten.h"

#include "base/format/format.h"

namespace fblog {
namespace flatten_detail {

// What one line's flattening may still make, in bytes of keys and values.
class Budget {
 public:
  // Whether `bytes` more fit; once they do not, nothing more is made.
  bool Take(size_t bytes) {
    // Using up the last byte exactly is still a success: left_ becomes 0 but spent_ stays false.
    // That is why running out has its own flag, which is never cleared, instead of being read from
    // left_ == 0.
    if (bytes > left_) {
      left_ = 0;
      spent_ = true;
      return false;
    }
    left_ -= bytes;
    return true;
  }
  bool Spent() const { return spent_; }

 private:
  size_t left_ = kMaxFlatBytes;
  bool spent_ = false;
};

// Declared ahead because FlattenElement and FlattenObject are mutually recursive.
void FlattenObject(const OrderedMap& object, const std::string& prefix, FlatPairs& out,
                   Budget& budget);

// The pair of a scalar named `name`; a null gives `null_text`, or no pair
// when that is null.
void FlattenScalar(std::string name, const JsonValue& value, const char* null_text, FlatPairs& out,
                   Budget& budget) {
  std::string text;
  switch (value.kind()) {
    case JsonValue::Kind::kText:
      text = value.Text();
      break;
    case JsonValue::Kind::kNumber:
      text = NumberText(value.Number());
      break;
    case JsonValue::Kind::kBool:
      text = value.Bool() ? "true" : "false";
      break;
    case JsonValue::Kind::kNull:
      // Object members pass no null text and so leave no pair, while array elements pass "<nil>"
      // and keep their place in the numbering.
      if (null_text == nullptr) return;
      text = null_text;
      break;
    case JsonValue::Kind::kObject:
    case JsonValue::Kind::kArray:
      return;
  }
  // Only the value is charged here; the callers have already charged the name.
  if (!budget.Take(text.size())) return;
  out.emplace_back(std::move(name), std::move(text));
}

// One array element. Nested arrays number their elements from 1, unlike the
// member's own array, which numbers from 0.
void FlattenElement(std::string name, const JsonValue& element, FlatPairs& out, Budget& budget) {
  switch (element.kind()) {
    case JsonValue::Kind::kObject:
      name += " > ";
      if (budget.Take(name.size())) FlattenObject(element.Object(), name, out, budget);
      return;
    case JsonValue::Kind::kArray: {
      const JsonArray& array = element.Array();
      for (size_t i = 0; i < array.size() && !budget.Spent(); ++i) {
        // For {"c":[[true]]} the outer array gives "c[0]" and this line gives "c[0][1]".
        std::string inner = name + "[" + std::to_string(i + 1) + "]";
        if (budget.Take(inner.size())) FlattenElement(std::move(inner), array[i], out, budget);
      }
      return;
    }
    default:
      FlattenScalar(std::move(name), element, "<nil>", out, budget);
      return;
  }
}

void FlattenObject(const OrderedMap& object, const std::string& prefix, FlatPairs& out,
                   Budget& budget) {
  for (size_t i = 0; i < object.KeyCount() && !budget.Spent(); ++i) {
    std::string full = prefix + object.Key(i);
    // Intermediate names are charged as well as final ones. For {"a":{"b":1}} the charges are "a"
    // 1, "a > " 4, "a > b" 5 and the value 1, which makes 11 bytes.
    if (!budget.Take(full.size())) return;
    const JsonValue& value = object.ValueOf(i);
    switch (value.kind()) {
      case JsonValue::Kind::kObject:
        full += " > ";
        if (budget.Take(full.size())) FlattenObject(value.Object(), full, out, budget);
        break;
      case JsonValue::Kind::kArray: {
        const JsonArray& array = value.Array();
        for (size_t j = 0; j < array.size() && !budget.Spent(); ++j) {
          std::string name = full + "[" + std::to_string(j) + "]";
          if (budget.Take(name.size())) FlattenElement(std::move(name), array[j], out, budget);
        }
        break;
      }
      default:
        FlattenScalar(std::move(full), value, nullptr, out, budget);
        break;
    }
  }
}

}  // namespace flatten_detail

base::Result<FlatPairs> FlattenOrdered(const OrderedMap& object, const std::string& prefix) {
  FlatPairs out;
  out.reserve(object.KeyCount());
  flatten_detail::Budget budget;
  flatten_detail::FlattenObject(object, prefix, out, budget);
  // Must be checked after the walk, since the walk returns nothing and simply stops early when the
  // budget runs out.
  if (budget.Spent()) {
    return base::Errorf("%w: more than %d bytes of keys and values", ErrFlatTooLarge,
                        kMaxFlatBytes);
  }
  return out;
}

std::string NumberText(double number) { return base::FormatFloat(number); }

}  // namespace fblog
