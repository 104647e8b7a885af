#pragma once
// Character tests and case helpers shared by the Vela syntax packages: the
// Unicode White_Space test, letters and digits, lower-casing and
// case-insensitive comparison. UTF-8 decoding, encoding and quoting come
// from base/text.
//
//   velaast::EqualFold("NULL", "null");  // true
#include <string>
#include <string_view>

namespace vela::velaast {

// The Unicode White_Space property.
inline bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsLetter(char32_t c);        // general category L*
bool IsDecimalDigit(char32_t c);  // general category Nd

// Unicode simple lower-case mapping of each code point.
std::string ToLower(std::string_view text);
// Whether `text` equals the ASCII lower-case `word` under simple case
// folding (so "NULL" and "Null" match "null").
bool EqualFold(std::string_view text, std::string_view word);
// Removes trailing (leading) Unicode white space.
std::string_view TrimRightSpaceSlow(std::string_view text);
inline std::string_view TrimRightSpace(std::string_view text) {
  // Most texts end in a character that is plain ASCII and not white space.
  if (!text.empty()) {
    auto last = static_cast<unsigned char>(text.back());
    if (last < 0x80 && last != ' ' && (last < 0x09 || last > 0x0D)) return text;
  }
  return TrimRightSpaceSlow(text);
}
std::string_view TrimLeftSpace(std::string_view text);
inline std::string_view TrimSpace(std::string_view text) {
  return TrimLeftSpace(TrimRightSpace(text));
}

}  // namespace vela::velaast
