/*
 * Decodes and encodes single characters and builds the whole-text functions on them. ValidUtf8,
 * ToValidUtf8 and IsBlank share one loop: decode at the front, act on the result, drop `width`
 * bytes. It ends because a non-empty text gives a width of at least 1.
 */
#include "base/text/utf8.h"

namespace base {

namespace utf8_internal {

DecodedRune DecodeRuneOutOfLine(std::string_view text) {
  if (text.empty()) return {kRuneError, 0, false};
  constexpr DecodedRune kInvalid{kRuneError, 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};
  size_t width;
  char32_t rune;
  char32_t minimum;  // smaller values are overlong forms
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below 0x80.
  // The last range stops at 0xF4 because 0xF5 would start at 0x140000, past kMaxRune.
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    rune = first & 0x1F;
    minimum = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    rune = first & 0x0F;
    minimum = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    rune = first & 0x07;
    minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // Must come before the loop, which reads up to byte(width - 1).
  if (text.size() < width) return kInvalid;
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    // E2 86 92 goes from 0x2 to 0x86 to 0x2192.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // E0 80 AF gives 0x2F, below 0x800, and ED A0 80 gives 0xD800; both have the right form but are
  // refused here.
  if (rune < minimum || !ValidRune(rune)) return kInvalid;
  return {rune, width, true};
}

void AppendRuneOutOfLine(std::string& out, char32_t rune) {
  // Replacing first means the branches below see nothing above 0x10FFFF, which fits in four bytes.
  if (!ValidRune(rune)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace utf8_internal

bool ValidRune(char32_t rune) { return rune <= kMaxRune && !(rune >= 0xD800 && rune <= 0xDFFF); }

std::string EncodeRune(char32_t rune) {
  std::string out;
  AppendRune(out, rune);
  return out;
}

bool ValidUtf8(std::string_view text) {
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.width);
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (ValidUtf8(text)) return std::string(text);
  std::string out;
  // A bad byte grows from one byte to three, so the 8 spare bytes cover four replacements.
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (decoded.valid) {
      out.append(text.substr(0, decoded.width));
    } else {
      AppendRune(out, kRuneError);
    }
    text.remove_prefix(decoded.width);
  }
  return out;
}

bool IsWhiteSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
         r == 0x3000;
}

bool IsBlank(std::string_view text) {
  while (!text.empty()) {
    DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid || !IsWhiteSpace(decoded.rune)) return false;
    text.remove_prefix(decoded.width);
  }
  return true;
}

}  // namespace base
