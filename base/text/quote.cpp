/*
 * Writes text as quoted literals, reads double-quoted ones back, and quotes words for a shell.
 * AppendQuoted copies plain ASCII runs whole and decodes the rest one character at a time;
 * AppendEscape then either writes an escape or leaves the copying to its caller. QuoteRune shares
 * that step with the other quote mark. Unquote walks the literal once, and every escape branch
 * moves the index past its own digits. ShellQuote stands apart and uses none of these helpers.
 */
#include "base/text/quote.h"

#include <utf8proc.h>

#include "base/text/utf8.h"

namespace base {
namespace {

// Exactly `digits` digits, highest first, leading zeros kept: 0xAD with 4 digits shifts by 12, 8,
// 4 and 0 and gives "00ad".
void AppendHex(std::string& out, char32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// The escape of one decoded character inside `quote` marks, or false when
// it is copied as is.
bool AppendEscape(std::string& out, char32_t rune, char quote) {
  // Only the surrounding mark is escaped here. The other kind of quote falls through to IsPrint
  // and is copied, so Quote leaves ' alone and QuoteRune leaves " alone.
  if (rune == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return true;
  }
  switch (rune) {
    case '\\':
      out += "\\\\";
      return true;
    case '\a':
      out += "\\a";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\v':
      out += "\\v";
      return true;
    default:
      break;
  }
  // On false nothing has been appended, so the caller can still copy the character in its own way.
  if (IsPrint(rune)) return false;
  if (rune < 0x80) {
    out += "\\x";
    AppendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHex(out, rune, 4);
  } else {
    out += "\\U";
    AppendHex(out, rune, 8);
  }
  return true;
}

}  // namespace

bool IsPrint(char32_t rune) {
  // ASCII is settled without the Unicode table; this is also where the plain space passes, as its
  // category is not in the list below.
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
  if (!ValidRune(rune)) return false;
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

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    // A run of printable ASCII other than the quote and the backslash (most
    // ids and names are nothing else) is copied as it stands.
    size_t plain = 0;
    // Bytes from 0x80 up fail one of the two range tests whether `char` is signed or not, so they
    // go on to DecodeRune.
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] < 0x7F && text[plain] != '"' &&
           text[plain] != '\\') {
      ++plain;
    }
    if (plain > 0) {
      out.append(text.data(), plain);
      text.remove_prefix(plain);
      continue;
    }
    DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid) {
      out += "\\x";
      // The raw byte is written, not the decoded character, so Unquote gives the same byte back.
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else if (!AppendEscape(out, decoded.rune, '"')) {
      out.append(text.substr(0, decoded.width));
    }
    text.remove_prefix(decoded.width);
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text);
  return out;
}

std::string QuoteRune(char32_t rune) {
  // Replaced before either append below, so both work on a valid character.
  if (!ValidRune(rune)) rune = kRuneError;
  std::string out = "'";
  if (!AppendEscape(out, rune, '\'')) AppendRune(out, rune);
  out += '\'';
  return out;
}

namespace quote_detail {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `digits` hexadecimal digits at `at`; -1 when they are not.
int64_t HexDigits(std::string_view text, size_t at, size_t digits) {
  if (at + digits > text.size()) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = HexValue(text[at + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The character an escape letter other than x, u, U and an octal digit
// stands for; 0 when it is not an escape.
char SimpleEscape(char e) {
  // 0 can mean "no escape" because none of these letters stands for NUL; a NUL is written as \x00
  // or \000 and handled by the caller.
  switch (e) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '\\':
      return '\\';
    case '"':
      return '"';
    default:
      return 0;
  }
}

}  // namespace quote_detail

std::optional<std::string> Unquote(std::string_view literal) {
  // The size test rejects a lone quote mark, which would otherwise count as both the first and the
  // last.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string_view text = literal.substr(1, literal.size() - 2);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash right before the end quote has nothing to escape: in "a\" the end quote is the
    // last mark, and the text inside ends in a bare backslash.
    if (i + 1 >= text.size()) return std::nullopt;
    char e = text[i + 1];
    // From here `i` is just past the escape letter, at the first digit if the escape has any.
    i += 2;
    if (char simple = quote_detail::SimpleEscape(e)) {
      out += simple;
    } else if (e == 'x') {
      int64_t v = quote_detail::HexDigits(text, i, 2);
      if (v < 0) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
    } else if (e == 'u' || e == 'U') {
      size_t digits = e == 'u' ? 4 : 8;
      int64_t v = quote_detail::HexDigits(text, i, digits);
      // The range is checked on the 64-bit value before it is narrowed; ValidRune then turns down
      // values in range that are not characters.
      if (v < 0 || v > kMaxRune || !ValidRune(static_cast<char32_t>(v))) return std::nullopt;
      AppendRune(out, static_cast<char32_t>(v));
      i += digits;
    } else {
      // Three octal digits, at most \377.
      if (e < '0' || e > '7' || i + 2 > text.size()) return std::nullopt;
      int v = e - '0';
      for (size_t k = 0; k < 2; ++k) {
        char d = text[i + k];
        if (d < '0' || d > '7') return std::nullopt;
        v = v * 8 + (d - '0');
      }
      if (v > 255) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
    }
  }
  return out;
}

std::string ShellQuote(std::string_view word) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // An empty word starts as not plain and comes out as '', since without the quotes the shell
  // would see no word at all.
  bool all_plain = !word.empty();
  for (char c : word) all_plain = all_plain && plain(c);
  if (all_plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes, so this closes them, adds a backslashed quote
      // and opens them again.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace base
