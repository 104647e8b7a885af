/*
 * Classifies code points and lowers, compares and trims UTF-8 text, answering ASCII by range tests
 * and the rest through utf8proc. The string functions advance by the width DecodeRune reports, so
 * malformed bytes pass through the same loops as valid runes. The trim functions return views into
 * the caller's text, which must outlive them.
 */
#include "vela/velaast/text.h"

#include <utf8proc.h>

#include "base/text/utf8.h"

namespace vela::velaast {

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
  // Values past the last code point come back unchanged and never reach the signed cast below.
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}
}  // namespace

std::string ToLower(std::string_view text) {
  // Names are ASCII nearly always: those bytes are lowered in place, and the
  // runes from the first other byte on are decoded one by one.
  std::string out(text);
  size_t ascii = 0;
  for (; ascii < out.size(); ++ascii) {
    auto c = static_cast<unsigned char>(out[ascii]);
    if (c >= 0x80) break;
    if (c >= 'A' && c <= 'Z') out[ascii] = static_cast<char>(c + 32);
  }
  if (ascii == out.size()) return out;
  // Drops the part not yet lowered; it is appended again rune by rune from text, which still views
  // the untouched input. A lowered rune may differ in length, so it cannot be written in place.
  out.resize(ascii);
  text.remove_prefix(ascii);
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    if (decoded.valid) {
      base::AppendRune(out, Lower(decoded.rune));
    } else {
      out += text[0];  // invalid bytes are kept as they are
    }
    text.remove_prefix(decoded.width);
  }
  return out;
}

bool EqualFold(std::string_view text, std::string_view word) {
  // Every code point that folds to an ASCII letter is at most 3 bytes long
  // (U+212A KELVIN SIGN, U+017F LONG S).
  if (text.size() < word.size() || text.size() > 3 * word.size()) return false;
  size_t w = 0;
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    text.remove_prefix(decoded.width);
    char32_t c = decoded.rune;
    // The text has more runes than the word, as "nulls" has against "null".
    if (w >= word.size()) return false;
    char32_t want = static_cast<unsigned char>(word[w++]);
    if (c == want || Lower(c) == want) continue;
    // Lowering alone misses U+017F, which is already lower case: its upper case is 'S', and
    // lowering that gives 's'.
    if (c >= 0x80 && c <= 0x10FFFF &&
        Lower(static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)))) == want) {
      continue;
    }
    return false;
  }
  // Catches a text that ends early: U+017F plus "u" is 3 bytes and passes the length test for
  // "sus", but matches only two letters.
  return w == word.size();
}

std::string_view TrimRightSpaceSlow(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    // Backs up over continuation bytes (10xxxxxx) to the start of the last rune, taking at most 4
    // bytes.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    base::DecodedRune decoded = base::DecodeRune(text.substr(start, end - start));
    // The rune must fill the whole span. In "x\xA0" the span starts at 'x' and decodes with width
    // 1 of 2, so the stray byte stays.
    if (decoded.width != end - start || !IsSpace(decoded.rune)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view TrimLeftSpace(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    if (!IsSpace(decoded.rune)) break;
    text.remove_prefix(decoded.width);
  }
  return text;
}

}  // namespace vela::velaast
