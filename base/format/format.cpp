/*
 * Turns type-erased arguments into text. FormatString walks a template once, handing each
 * directive the next argument and calling that argument's own format function, which comes back to
 * the Append and FormatFloat helpers here for numbers. Mistakes in a template become visible
 * markers in the text rather than failures. Errors met under %w are collected beside the text, and
 * MakeError then builds either a plain or a wrapping error from both. SprintArgs does the same
 * work without a template, and WriteLine sends a finished line to standard output.
 */
#include "base/format/format.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/timex/duration.h"

namespace base {

namespace {

// Turns the shortest scientific digits of to_chars ("1.2345e+06") into the
// default form: plain for exponents -4..5, else mantissa and a two-digit
// (or longer) signed exponent.
std::string ShortestToDefault(std::string_view scientific) {
  bool negative = !scientific.empty() && scientific[0] == '-';
  if (negative) scientific.remove_prefix(1);
  size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  // from_chars accepts a leading '-' but not a '+', so only the plus is stepped over.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'),
                  scientific.data() + scientific.size(), exponent);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out = negative ? "-" : "";
  // The digits now lack their point: "1.2345e+06" gives 12345 and exponent 6, and the point goes
  // back after the first digit.
  if (exponent < -4 || exponent > 5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  // 1.5e-03 has exponent -3, so two zeros follow the point: 0.0015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // 1.2345e+02 has three integer digits and becomes 123.45; 1e+05 has one digit and is filled with
  // five zeros to 100000.
  size_t integer_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, integer_digits);
    out += '.';
    out.append(digits, integer_digits);
  }
  return out;
}

// NaN and the infinities must be answered before to_chars, because ShortestToDefault relies on
// finding an 'e'.
template <typename Float>
std::string FormatShortest(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return ShortestToDefault(std::string_view(buffer, result.ptr - buffer));
}

size_t CountCodePoints(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character's lead
    // byte once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::string FormatFloat(double value) { return FormatShortest(value); }

// Stays in float to get the shortest digits for that type: 0.1f prints as 0.1, while widened to
// double it would need many more digits.
std::string FormatFloat32(float value) { return FormatShortest(value); }

std::string FormatFixed(double value, int precision) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // A double's exact decimal expansion ends within 1074 decimals (the
  // smallest subnormal is 2^-1074), so any further digits are zeros.
  constexpr int kExactDecimals = 1074;
  // The cap also bounds the buffer below, however large a precision is asked for; the zeros beyond
  // it are appended at the end.
  int converted = precision < 0 ? -1 : std::min(precision, kExactDecimals);
  // Sign, 309 integer digits, the point and the decimals; the shortest form
  // of the smallest subnormal has 324 decimals.
  std::string out(1 + 309 + 1 + (converted < 0 ? 330 : converted), '\0');
  char* first = out.data();
  char* last = first + out.size();
  std::to_chars_result result =
      converted < 0 ? std::to_chars(first, last, value, std::chars_format::fixed)
                    : std::to_chars(first, last, value, std::chars_format::fixed, converted);
  out.resize(static_cast<size_t>(result.ptr - first));
  if (precision > kExactDecimals) out.append(static_cast<size_t>(precision - kExactDecimals), '0');
  return out;
}

std::string Pad(std::string text, int width, bool left_justify) {
  size_t count = CountCodePoints(text);
  // The width is tested for sign first, as a negative one cast to size_t would become huge.
  if (width <= 0 || count >= static_cast<size_t>(width)) return text;
  size_t fill = static_cast<size_t>(width) - count;
  if (left_justify) {
    text.append(fill, ' ');
    return text;
  }
  return std::string(fill, ' ') + text;
}

namespace internal {

void AppendAddress(std::string& out, const void* address) {
  char buffer[24];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, reinterpret_cast<uintptr_t>(address), 16);
  out += "0x";
  out.append(buffer, result.ptr);
}

// The lowest int64_t takes 20 characters, so 24 bytes hold any value and the conversion cannot run
// out of room.
void AppendSigned(std::string& out, int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendUnsigned(std::string& out, uint64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendComplex(std::string& out, double real, double imaginary) {
  out += '(';
  out += FormatFloat(real);
  // NaN fails every comparison and needs its own test. An infinity already carries its sign from
  // FormatFloat, so no second '+' is added.
  if (imaginary >= 0 || std::isnan(imaginary)) {
    if (!std::isinf(imaginary)) out += '+';
  }
  out += FormatFloat(imaginary);
  out += "i)";
}

void AppendDuration(std::string& out, std::chrono::nanoseconds duration) {
  out += FormatDuration(duration);
}

// Each directive takes the next argument in order, whatever its verb. Only "%%", an unfinished
// directive and one with no argument left take none.
Formatted FormatString(std::string_view tmpl, std::span<const FormatArg> args) {
  Formatted result;
  std::string& out = result.text;
  out.reserve(tmpl.size() + 16 * args.size());
  size_t next_arg = 0;
  size_t i = 0;
  while (i < tmpl.size()) {
    // Copy the run of plain bytes up to the next directive.
    size_t percent = tmpl.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(tmpl, i);
      break;
    }
    out.append(tmpl, i, percent - i);
    size_t at = percent + 1;
    if (at < tmpl.size() && tmpl[at] == '%') {
      out += '%';
      i = at + 1;
      continue;
    }
    // Flags, width and an ignored precision.
    bool plus = false;
    bool left_justify = false;
    // A leading zero is consumed here as a flag, so "%05d" means width 5, padded with spaces.
    while (at < tmpl.size()) {
      char flag = tmpl[at];
      if (flag == '+') {
        plus = true;
      } else if (flag == '-') {
        left_justify = true;
      } else if (flag != ' ' && flag != '#' && flag != '0') {
        break;
      }
      ++at;
    }
    bool has_width = false;
    int width = 0;
    while (at < tmpl.size() && tmpl[at] >= '0' && tmpl[at] <= '9') {
      has_width = true;
      // Once the width reaches a million, further digits are read but not added. It therefore
      // stays at or below 9,999,999 and cannot overflow an int.
      if (width < 1'000'000) width = width * 10 + (tmpl[at] - '0');
      ++at;
    }
    if (at < tmpl.size() && tmpl[at] == '.') {
      ++at;
      while (at < tmpl.size() && tmpl[at] >= '0' && tmpl[at] <= '9') ++at;
    }
    if (at >= tmpl.size()) {
      out.append(tmpl, percent);  // an unfinished directive is copied as it stands
      break;
    }
    char verb = tmpl[at];
    i = at + 1;
    if (next_arg >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next_arg++];
    // Padding needs the finished text to count its code points, so such a value goes through
    // `scratch` first. With other verbs the width is dropped.
    bool padded = has_width && (verb == 'd' || verb == 's' || verb == 'v');
    // Unpadded values are written straight into the result.
    std::string scratch;
    std::string& text = padded ? scratch : out;
    if (verb != 'w') {
      arg.format(text, arg.value, FormatSpec{verb, plus});
    } else if (arg.is_nil) {
      // Tested before `error`, because an empty Error has both `is_nil` and `error` set and must
      // not be wrapped.
      text += "%!w(<nil>)";
    } else if (arg.error != nullptr) {
      result.wrapped.push_back(*arg.error);
      text += arg.error->Message();
    } else {
      text += "%!w(";
      text += arg.type_name(arg.value);
      text += '=';
      // The value is printed as for 'v', so its format function never sees the verb 'w'.
      arg.format(text, arg.value, FormatSpec{'v', plus});
      text += ')';
    }
    if (padded) out += Pad(std::move(scratch), width, left_justify);
  }
  // Left-over arguments are listed after the text: template "x" with the argument 5 gives
  // "x%!(EXTRA int=5)".
  if (next_arg < args.size()) {
    out += "%!(EXTRA";
    for (; next_arg < args.size(); ++next_arg) {
      const FormatArg& arg = args[next_arg];
      out += ' ';
      out += arg.type_name(arg.value);
      out += '=';
      arg.format(out, arg.value, FormatSpec{'v', false});
    }
    out += ')';
  }
  return result;
}

Error MakeError(Formatted formatted) {
  if (formatted.wrapped.empty()) return Error::New(std::move(formatted.text));
  return Error::Wrap(std::move(formatted.text), std::move(formatted.wrapped));
}

std::string SprintArgs(std::span<const FormatArg> args, bool spaces_between_all) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // One text neighbour is enough to drop the space: "a", 1, 2 gives "a1 2", or "a 1 2" when
    // spaces go between all.
    if (i > 0 && (spaces_between_all || (!args[i - 1].is_string && !args[i].is_string))) {
      out += ' ';
    }
    args[i].format(out, args[i].value, FormatSpec{'v', false});
  }
  return out;
}

void WriteLine(std::string line) {
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    // A write may take only part of the line, so the loop goes on from where it stopped. An
    // interrupted write is retried; on other errors the rest is dropped without a report.
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace internal
}  // namespace base
