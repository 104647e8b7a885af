/*
 * Decodes, encodes and classifies Unicode characters for the SVG text code, and quotes strings for
 * messages. DecodeRune reads one character from the front of a text and tells how far to advance;
 * Quote loops over it and picks an escape for what does not print. The utf8proc library supplies
 * the character categories.
 */
#include <utf8proc.h>

#include <cstdio>

#include "vela/lib/svg/utf8_internal.h"

namespace vela::svg::internal {

// The text must not be empty, as the first byte is read without a check. Bad input gives U+FFFD
// with width 1, so a caller moves on by one byte and meets the rest again. The valid flag is
// needed because a properly encoded U+FFFD has the same rune.
Decoded DecodeRune(std::string_view text) {
  constexpr Decoded kInvalid{kReplacement, 1, false};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};
  size_t width;
  char32_t rune;
  char32_t minimum;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 lie past
  // U+10FFFF, so they fall through to invalid.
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
  if (text.size() < width) return kInvalid;
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    // Each following byte adds six bits: for C3 A9, 0x03 shifted by six plus 0x29 is 0xE9.
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The minimum refuses overlong forms, such as E0 80 AF for a slash, and the last range refuses
  // surrogates, so ED A0 80, which decodes to 0xD800, is invalid.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  return {rune, width, true};
}

// The reverse of DecodeRune: 0xE9 becomes C3 A9. Surrogates and values past U+10FFFF are not
// checked for, so the caller must not pass them.
void AppendRune(std::string& out, char32_t rune) {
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

bool IsXMLCharacter(char32_t rune) {
  return rune == 0x09 || rune == 0x0A || rune == 0x0D || (rune >= 0x20 && rune <= 0xD7FF) ||
         (rune >= 0xE000 && rune <= 0xFFFD) || (rune >= 0x10000 && rune <= 0x10FFFF);
}

namespace {

bool Prints(char32_t rune) {
  // The plain space is handled first because its category is not in the list; other spaces, such
  // as U+00A0, therefore get escaped, as do control, format and unassigned characters.
  if (rune == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  // The longest result, a backslash, U and eight digits, needs 11 bytes with its terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    Decoded decoded = DecodeRune(text);
    if (!decoded.valid) {
      // The raw byte is shown, not U+FFFD. Without the cast a signed char would be widened with
      // its sign and print eight digits.
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
    } else {
      char32_t rune = decoded.rune;
      // The quote and the backslash must be caught before Prints, which would let them through
      // unescaped.
      switch (rune) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (Prints(rune)) {
            out.append(text.substr(0, decoded.width));
          } else if (rune < 0x20 || rune == 0x7F) {
            AppendHex(out, "\\x%02x", rune);
          } else if (rune < 0x10000) {
            AppendHex(out, "\\u%04x", rune);
          } else {
            AppendHex(out, "\\U%08x", rune);
          }
      }
    }
    // The width is at least 1, even for invalid input, so the loop ends.
    text.remove_prefix(decoded.width);
  }
  out += '"';
  return out;
}

}  // namespace vela::svg::internal
