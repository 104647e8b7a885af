#include "base/json/escape.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "base/format/format.h"

namespace base {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code_unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code_unit >> shift) & 0xF];
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when
// its first byte does not start one (overlong forms, surrogates and code
// points above U+10FFFF are invalid).
size_t ValidSequenceLength(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < second_min || byte(1) > second_max) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// U+2028 and U+2029 in UTF-8.
bool IsLineSeparator(std::string_view text) {
  return text.size() >= 3 && text[0] == '\xE2' && text[1] == '\x80' &&
         (text[2] == '\xA8' || text[2] == '\xA9');
}

// The escape for an ASCII byte, or null when it is copied as it stands.
const char* AsciiEscape(char c, JsonEscapeOptions options) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '<':
      return options.html ? "\\u003c" : nullptr;
    case '>':
      return options.html ? "\\u003e" : nullptr;
    case '&':
      return options.html ? "\\u0026" : nullptr;
    default:
      return nullptr;
  }
}

template <typename Integer>
void AppendInteger(std::string& out, Integer value) {
  char buffer[24];
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<size_t>(result.ptr - buffer));
}

// Go's encoding/json float rule, for either precision: plain digits unless
// the magnitude is below 1e-6 or at least 1e21, and "e-07" shortened to "e-7".
template <typename Float>
Result<void> AppendFloat(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    return Errorf("%w: %s", ErrUnsupportedJsonValue, FormatFloat(static_cast<double>(value)));
  }
  Float magnitude = std::fabs(value);
  // Whole numbers where neighbouring values lie at most 1 apart (below 2^53
  // for doubles, 2^24 for floats) have their exact digits as the shortest
  // form; written directly, they skip the general search.
  constexpr Float kExactWhole =
      std::is_same_v<Float, float> ? Float(16777216) : Float(9007199254740992.0);
  if (magnitude < kExactWhole && value == static_cast<Float>(static_cast<int64_t>(value))) {
    if (value == 0 && std::signbit(value)) {
      out += "-0";
    } else {
      AppendInteger(out, static_cast<int64_t>(value));
    }
    return Ok();
  }
  bool exponent = magnitude != 0 && (magnitude < Float(1e-6) || magnitude >= Float(1e21));
  char buffer[64];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t length = static_cast<size_t>(result.ptr - buffer);
  if (exponent && length >= 4 && buffer[length - 4] == 'e' && buffer[length - 3] == '-' &&
      buffer[length - 2] == '0') {
    buffer[length - 2] = buffer[length - 1];
    --length;
  }
  out.append(buffer, length);
  return Ok();
}

// ASCII bytes that every option set copies as they stand.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonEscapeOptions options) {
  if (out.capacity() - out.size() < text.size()) out.reserve(out.size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain bytes are copied at once.
    size_t run = i;
    while (run < text.size() && kPlainBytes[static_cast<unsigned char>(text[run])]) ++run;
    if (run != i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (const char* escape = AsciiEscape(text[i], options)) {
        out += escape;
      } else if (byte < 0x20) {
        AppendUnicodeEscape(out, byte);
      } else {
        out += text[i];
      }
      ++i;
      continue;
    }
    size_t length = ValidSequenceLength(text.substr(i));
    if (length == 0) {
      out += "\\ufffd";
      ++i;
    } else if (options.line_separators && IsLineSeparator(text.substr(i))) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

std::string EscapeJsonString(std::string_view text, JsonEscapeOptions options) {
  std::string out;
  AppendJsonString(out, text, options);
  return out;
}

std::string QuoteJsonString(std::string_view text, JsonEscapeOptions options) {
  std::string out = "\"";
  AppendJsonString(out, text, options);
  out += '"';
  return out;
}

std::string EscapeSerializedJson(std::string_view json, JsonEscapeOptions options) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (options.html && (c == '<' || c == '>' || c == '&')) {
      out += AsciiEscape(c, options);
    } else if (options.line_separators && IsLineSeparator(json.substr(i))) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Result<void> AppendJsonFloat(std::string& out, double value) { return AppendFloat(out, value); }
Result<void> AppendJsonFloat(std::string& out, float value) { return AppendFloat(out, value); }
void AppendJsonInt(std::string& out, int64_t value) { AppendInteger(out, value); }
void AppendJsonUint(std::string& out, uint64_t value) { AppendInteger(out, value); }

}  // namespace base
