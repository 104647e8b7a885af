// Default label and icon positions, and the spacing settings of a graph's
// data.
#include <charconv>
#include <cstdint>

#include "base/format/format.h"
#include "vela/lib/label/position.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace vela::veladagrelayout::internal {
namespace labels_detail {  // this file's helpers; a unity batch keeps them apart

bool HasPosition(const std::optional<std::string>& position) { return position.has_value(); }

bool IsTextShape(const std::string& shape) {
  return shape == "code" || shape == "text" || shape == "class" || shape == "sql_table";
}

// The value as a text: integers in decimal, floats in their shortest plain
// form (a float that is a whole number reads as that number at either
// width), texts as they are, anything else empty.
template <typename T>
bool IntegerText(const base::Any& value, std::string& out) {
  if (const T* v = value.Get<T>()) {
    out = std::to_string(*v);
    return true;
  }
  return false;
}

std::string ValueText(const base::Any& value) {
  std::string out;
  // Each integer type is asked for by name: long and long long are distinct types even where they
  // have the same width.
  if (IntegerText<int>(value, out) || IntegerText<long>(value, out) ||
      IntegerText<long long>(value, out) || IntegerText<unsigned>(value, out) ||
      IntegerText<unsigned long>(value, out) || IntegerText<unsigned long long>(value, out) ||
      IntegerText<short>(value, out) || IntegerText<unsigned short>(value, out) ||
      IntegerText<signed char>(value, out) || IntegerText<unsigned char>(value, out)) {
    return out;
  }
  if (const double* v = value.Get<double>()) return base::FormatFixed(*v, -1);
  if (const float* v = value.Get<float>()) return base::FormatFixed(*v, -1);
  if (const std::string* v = value.Get<std::string>()) return *v;
  return "";
}

// A decimal integer with an optional sign, the whole text.
bool ParseDecimal(std::string_view text, int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // One sign has been removed by now, so "--5", "+-5" and a lone "-" fail here.
  if (text.empty() || text.front() == '+' || text.front() == '-') return false;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The end test refuses trailing text: "12px" stops at the p. A number too large for 64 bits sets
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative) {
    // The negative range reaches one further than the positive, so a magnitude of exactly 2^63 is
    // allowed. Subtracting from 0 while still unsigned wraps to the right bit pattern, where
    // negating a signed value would overflow.
    if (magnitude > uint64_t{1} << 63) return false;
    out = magnitude == 0 ? 0 : static_cast<int64_t>(0 - magnitude);
    return true;
  }
  if (magnitude > uint64_t{INT64_MAX}) return false;
  out = static_cast<int64_t>(magnitude);
  return true;
}

}  // namespace labels_detail

// Positions that are already set are kept. The icon is settled first because the label's default
// place depends on whether there is an icon.
void PositionLabelsIcons(Object& o) {
  using namespace labels_detail;
  const bool container = !o.children_array().empty();
  // Icon.
  if (o.attributes().icon.has_value() && !HasPosition(o.icon_position())) {
    if (container) {
      o.SetIconPosition(label::kOutsideTopLeft);
      // Icon and label share the top edge of a container, so they take opposite corners. The
      // return keeps the general label rules below from moving the label to the centre.
      if (!HasPosition(o.label_position())) {
        o.SetLabelPosition(label::kOutsideTopRight);
        return;
      }
    } else if (o.sql_table().has_value() || o.class_members().has_value() ||
               !o.attributes().language().empty()) {
      o.SetIconPosition(label::kOutsideTopLeft);
    } else {
      o.SetIconPosition(label::kInsideMiddleCenter);
    }
  }
  // Label.
  if (IsTextShape(o.attributes().shape.value) || o.attributes().label.value.empty() ||
      HasPosition(o.label_position())) {
    return;
  }
  const std::string& shape = o.attributes().shape.value;
  if (container) {
    o.SetLabelPosition(label::kOutsideTopCenter);
  } else if (shape == "image" || shape == "person") {
    o.SetLabelPosition(label::kOutsideBottomCenter);
  } else if (o.attributes().icon.has_value()) {
    o.SetLabelPosition(label::kInsideTopCenter);
  } else {
    o.SetLabelPosition(label::kInsideMiddleCenter);
  }
  double width = o.box() ? o.box()->width : 0;
  double height = o.box() ? o.box()->height : 0;
  // A label larger than the box in either dimension goes outside: 120 wide on a box of 100 moves
  // below it, while exactly 100 stays. An object without a box counts as 0 by 0, so any label with
  // a positive size moves out.
  if (o.attributes().label_dimensions.width > width ||
      o.attributes().label_dimensions.height > height) {
    o.SetLabelPosition(container ? label::kOutsideTopCenter : label::kOutsideBottomCenter);
  }
}

base::Result<int64_t> DiagramSpacing(const std::map<std::string, base::Any>& data,
                                     std::string_view key, int64_t fallback) {
  auto found = data.find(std::string(key));
  if (found == data.end()) return fallback;
  int64_t value = 0;
  // A value of a type ValueText does not know becomes empty text, which ParseDecimal refuses. So
  // "80" and "+80" give 80, while "80.5", "-1" and " 80" are errors. The fallback is used only
  // when the key is absent.
  if (!labels_detail::ParseDecimal(labels_detail::ValueText(found->second), value) || value < 0) {
    return base::Errorf("%s must be a non-negative integer", key);
  }
  return value;
}

}  // namespace vela::veladagrelayout::internal
