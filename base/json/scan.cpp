/*
 * Turns the body of a JSON string into UTF-8 text, cuts the text of a number out of its input and
 * measures bracket nesting. The two token readers share one convention: the caller owns `pos`, it
 * moves past what was consumed, and a failure comes back as an ErrJsonSyntax error carrying a byte
 * offset. String reading alternates between copying plain runs, decoding single UTF-8 characters
 * and handing backslashes to the escape reader, which advances the same `pos`. The nesting count
 * works on its own, in one pass without a parser.
 */
#include "base/json/scan.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/text/utf8.h"

namespace base {
namespace scan_detail {

// Reads in[pos], so callers must have ruled out the end of input first; End covers that case.
Error Invalid(std::string_view in, size_t pos, std::string_view context) {
  return Errorf("%w: invalid character '%s' %s (offset %d)", ErrJsonSyntax, std::string(1, in[pos]),
                context, pos);
}

Error End(size_t pos) {
  return Errorf("%w: unexpected end of JSON input (offset %d)", ErrJsonSyntax, pos);
}

// Needs pos <= in.size(), since the subtraction is unsigned. Each digit shifts the earlier ones up
// four bits, so 00e9 ends as 0xE9.
Result<uint32_t> Hex4(std::string_view in, size_t& pos) {
  if (in.size() - pos < 4) return End(in.size());
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i, ++pos) {
    char c = in[pos];
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return Invalid(in, pos, "in \\u hexadecimal character escape");
    }
    value = value << 4 | digit;
  }
  return value;
}

// At a backslash.
Result<void> Escape(std::string_view in, size_t& pos, std::string& out) {
  ++pos;
  if (pos >= in.size()) return End(pos);
  char c = in[pos];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      ++pos;
      return {};
    case 'b':
      out += '\b';
      ++pos;
      return {};
    case 'f':
      out += '\f';
      ++pos;
      return {};
    case 'n':
      out += '\n';
      ++pos;
      return {};
    case 'r':
      out += '\r';
      ++pos;
      return {};
    case 't':
      out += '\t';
      ++pos;
      return {};
    case 'u':
      ++pos;
      break;
    default:
      return Invalid(in, pos, "in string escape code");
  }
  uint32_t unit = TRY(Hex4(in, pos));
  if (unit >= 0xD800 && unit < 0xDC00 && in.substr(pos, 2) == "\\u") {
    size_t saved = pos;
    pos += 2;
    uint32_t low = TRY(Hex4(in, pos));
    if (low >= 0xDC00 && low < 0xE000) {
      AppendRune(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      return {};
    }
    pos = saved;  // the next escape stands on its own
  }
  AppendRune(out, unit >= 0xD800 && unit < 0xE000 ? kRuneError : unit);
  return {};
}

}  // namespace scan_detail

Result<void> ReadJsonString(std::string_view in, size_t& pos, std::string& out) {
  using namespace scan_detail;
  while (true) {
    // Plain ASCII runs are copied in one piece.
    size_t run = pos;
    while (run < in.size()) {
      // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
      // for control characters.
      unsigned char c = static_cast<unsigned char>(in[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(in.data() + pos, run - pos);
    pos = run;
    if (pos >= in.size()) return End(pos);
    unsigned char c = static_cast<unsigned char>(in[pos]);
    if (c == '"') {
      ++pos;
      return {};
    }
    if (c < 0x20) return Invalid(in, pos, "in string literal");
    if (c >= 0x80) {
      DecodedRune rune = DecodeRune(in.substr(pos));
      if (rune.valid) {
        out.append(in.data() + pos, rune.width);
      } else {
        AppendRune(out, kRuneError);
      }
      pos += rune.width;
      continue;
    }
    TRY(Escape(in, pos, out));
  }
}

Result<std::string_view> ScanJsonNumber(std::string_view in, size_t& pos) {
  using scan_detail::End;
  using scan_detail::Invalid;
  auto digits = [&] {
    size_t from = pos;
    while (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') ++pos;
    return pos - from;
  };
  size_t start = pos;
  if (pos < in.size() && in[pos] == '-') ++pos;
  if (pos >= in.size()) return End(pos);
  // A leading zero ends the integer part, so 01 yields "0" with `pos` on the 1; the caller has to
  // judge what follows.
  if (in[pos] == '0') {
    ++pos;
  } else if (digits() == 0) {
    return Invalid(in, pos, "in numeric literal");
  }
  if (pos < in.size() && in[pos] == '.') {
    ++pos;
    if (digits() == 0) {
      if (pos >= in.size()) return End(pos);
      return Invalid(in, pos, "after decimal point in numeric literal");
    }
  }
  if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
    ++pos;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) ++pos;
    if (digits() == 0) {
      if (pos >= in.size()) return End(pos);
      return Invalid(in, pos, "in exponent of numeric literal");
    }
  }
  return in.substr(start, pos - start);
}

int JsonNestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped byte, so the \" in "a\"[" does not close the string and the bracket
      // stays uncounted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace base
