#pragma once
// Character helpers shared by the Vela syntax packages: UTF-8 decoding and
// encoding, the Unicode White_Space test, letters and digits, lower-casing
// and case-insensitive comparison.
//
//   size_t i = 0;
//   char32_t c = velaast::DecodeUtf8("é", i);  // U+00E9, i == 2
#include <cstdint>
#include <string>
#include <string_view>

namespace vela::velaast {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point at `i` and moves `i` past it. An invalid or
// truncated sequence yields U+FFFD and moves `i` by one byte.
char32_t DecodeUtf8Slow(std::string_view text, size_t& i);
inline char32_t DecodeUtf8(std::string_view text, size_t& i) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return DecodeUtf8Slow(text, i);
}

// Appends the UTF-8 encoding of `c`; values without one append U+FFFD.
inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementChar;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    AppendUtf8(out, kReplacementChar);
  }
}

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
std::string_view TrimRightSpace(std::string_view text);
std::string_view TrimLeftSpace(std::string_view text);
inline std::string_view TrimSpace(std::string_view text) {
  return TrimLeftSpace(TrimRightSpace(text));
}

}  // namespace vela::velaast

namespace vela::velaast {

// `text` as a double-quoted literal with backslash escapes (\n, \", \\, \x7f,
// \u200b, ...); printable characters are kept as they are.
std::string Quote(std::string_view text);
// `c` as a single-quoted literal with the same escapes (';' for a semicolon).
std::string QuoteRune(char32_t c);

}  // namespace vela::velaast
