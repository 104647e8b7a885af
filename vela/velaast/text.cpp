#include "vela/velaast/text.h"

#include <utf8proc.h>

namespace vela::velaast {

char32_t DecodeUtf8Slow(std::string_view text, size_t& i) {
  unsigned char b0 = static_cast<unsigned char>(text[i]);
  size_t left = text.size() - i;
  auto cont = [&](size_t k) {
    return k < left && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3Fu; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    char32_t c = ((b0 & 0x1Fu) << 6) | byte(1);
    i += 2;
    return c;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t c = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
    if (c >= 0x800 && !(c >= 0xD800 && c <= 0xDFFF)) {
      i += 3;
      return c;
    }
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t c = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      i += 4;
      return c;
    }
  }
  ++i;
  return kReplacementChar;
}

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

namespace {
char32_t Lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = DecodeUtf8(text, i);
    if (c == kReplacementChar && i == at + 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
      out.push_back(text[at]);  // keep invalid bytes as they are
      continue;
    }
    AppendUtf8(out, Lower(c));
  }
  return out;
}

bool EqualFold(std::string_view text, std::string_view word) {
  // Every code point that folds to an ASCII letter is at most 3 bytes long
  // (U+212A KELVIN SIGN, U+017F LONG S).
  if (text.size() < word.size() || text.size() > 3 * word.size()) return false;
  size_t w = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t c = DecodeUtf8(text, i);
    if (w >= word.size()) return false;
    char32_t want = static_cast<unsigned char>(word[w++]);
    if (c == want || Lower(c) == want) continue;
    if (c >= 0x80 && c <= 0x10FFFF &&
        Lower(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)))) == want) {
      continue;
    }
    return false;
  }
  return w == word.size();
}

std::string_view TrimRightSpace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    size_t i = start;
    char32_t c = DecodeUtf8(text, i);
    if (i != end || !IsSpace(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view TrimLeftSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    if (!IsSpace(DecodeUtf8(text, i))) return text.substr(at);
  }
  return text.substr(text.size());
}

}  // namespace vela::velaast

namespace vela::velaast {
namespace {

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

void AppendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendEscaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
  } else if (IsPrintable(c)) {
    AppendUtf8(out, c);
  } else if (c < 0x80) {
    out += "\\x";
    AppendHex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    AppendHex(out, c, 4);
  } else {
    out += "\\U";
    AppendHex(out, c, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = DecodeUtf8(text, i);
    if (c == kReplacementChar && i == at + 1 && static_cast<unsigned char>(text[at]) >= 0x80) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[at]), 2);
      continue;
    }
    AppendEscaped(out, c, '"');
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t c) {
  std::string out = "'";
  AppendEscaped(out, c, '\'');
  out += '\'';
  return out;
}

}  // namespace vela::velaast
