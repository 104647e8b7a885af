/*
 * Appends JSON pieces to a caller's string: quoted strings that can be placed in HTML, and numbers
 * through std::to_chars. Strings are read byte by byte for ASCII and by whole sequences for UTF-8,
 * with ValidSequenceLength deciding which bytes may be copied. Of the appenders only the float one
 * can fail, and it does so before it touches the output.
 */
#include "weft/pkg/errors/json_text.h"

#include <charconv>
#include <cmath>

#include "base/format/format.h"

namespace weft::errors {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xf];
  out += kHex[(code >> 8) & 0xf];
  out += kHex[(code >> 4) & 0xf];
  out += kHex[code & 0xf];
}

// Length of the valid UTF-8 sequence at `at`, or 0 when it is invalid.
size_t ValidSequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t code = 0;
  // 0xc0 and 0xc1 could only start overlong forms and bytes above 0xf4 only values past 0x10ffff,
  // so none of them is a lead byte.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    // Each following byte adds six bits: e2 80 a8 goes from 0x2 to 0x80 to 0x2028.
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  // Refuses values that a shorter sequence could hold, values past the Unicode range, and
  // surrogates: ed a0 80 gives 0xd800.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
      (code >= 0xd800 && code <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t length = ValidSequenceLength(text, i);
    if (length == 0) {
      out += "\\ufffd";
      // Moves on by one byte only, so a valid character right after a bad byte is kept. A cut-off
      // e2 80 at the end gives two replacements.
      ++i;
      continue;
    }
    std::string_view sequence = text.substr(i, length);
    if (sequence == "\xe2\x80\xa8") {
      out += "\\u2028";
    } else if (sequence == "\xe2\x80\xa9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    i += length;
  }
  out += '"';
}

base::Result<void> AppendJsonFloat(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    return base::Error::New("json: unsupported value: " + base::FormatFloat(value));
  }
  // Plain digits for magnitudes in [1e-6, 1e21), exponent form outside, as
  // the JSON writer's standard settings have it.
  double magnitude = std::fabs(value);
  char buffer[64];
  std::to_chars_result result;
  // Zero is tested on its own because it lies below 1e-6 and would otherwise get an exponent.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
    return base::Ok();
  }
  result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // "1e-07" is written "1e-7".
  size_t e = text.find('e');
  // std::to_chars writes at least two exponent digits, and e + 2 is the first one after the sign.
  // 1e+21 and 1e-100 have no zero there and stay as they are.
  if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') {
    text.erase(e + 2, 1);
  }
  out += text;
  return base::Ok();
}

void AppendJsonInt(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendJsonUint(std::string& out, uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace weft::errors
