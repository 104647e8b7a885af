/*
 * Prints a 64-bit integer in decimal with commas between groups of three digits, counted from the
 * right.
 */
#include "base/format/english.h"

namespace base {

void GroupedInteger::FormatTo(std::string& out, FormatSpec spec) const {
  bool negative = !is_unsigned && value < 0;
  // -(value + 1) + 1 is the magnitude without overflow at the lowest value.
  uint64_t magnitude = is_unsigned ? unsigned_value
                       : negative  ? static_cast<uint64_t>(-(value + 1)) + 1
                                   : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (negative) out += '-';
  size_t lead = digits.size() % 3;
  // Without this, 123456 would start with an empty group and print as ",123456".
  if (lead == 0) lead = 3;
  out.append(digits, 0, lead);
  for (size_t i = lead; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
}

}  // namespace base
