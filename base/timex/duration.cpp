/*
 * Converts durations to and from text, working on unsigned nanosecond magnitudes with the sign
 * kept apart, since the negative side reaches 2^63 and the positive side stops one short.
 * FormatDuration picks the unit by size and peels decimals off the integer, without floating
 * point. ParseDuration adds up number-and-unit groups and uses double just for the fractions. Its
 * errors wrap ErrInvalidDuration, whether built by Invalid or directly for an overlong text.
 */
#include "base/timex/duration.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "base/text/quote.h"

namespace base {

namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
// The magnitude of the most negative duration; positive ones stop one short.
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

// Appends the decimal digits of `value`.
void AppendInt(std::string& out, uint64_t value) { out += std::to_string(value); }

// Splits off the `digits` lowest decimal digits of `value` as a fraction:
// appends ".ddd" without trailing zeros (nothing when they are all zero) and
// returns the remaining whole part.
uint64_t AppendFraction(std::string& out, uint64_t value, int digits) {
  // The callers here pass 3, 6 or 9 digits; more than 16 would overrun the buffer.
  char buffer[16];
  int end = digits;  // one past the last digit to print
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
    // `end` moves left as long as the zeros run unbroken from the right. For 1500000 with 6 digits
    // the buffer holds "500000", `end` drops to 1, ".5" is appended and 1 is returned.
    if (buffer[i] == '0' && end == i + 1) end = i;
  }
  if (end > 0) {
    out += '.';
    out.append(buffer, end);
  }
  return value;
}

// Formats `fraction` digits after the whole part, which comes first.
void AppendWithFraction(std::string& out, uint64_t value, int digits) {
  // The digits come off the low end first, so the fraction is held aside until the whole part is
  // written.
  std::string fraction;
  uint64_t whole = AppendFraction(fraction, value, digits);
  AppendInt(out, whole);
  out += fraction;
}

Error Invalid(std::string_view text, std::string_view problem) {
  // Quote turns control characters and bytes outside UTF-8 into escapes, so the message stays
  // printable.
  return Error::Wrap(std::string(problem) + " " + Quote(text), {ErrInvalidDuration});
}

std::optional<uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // Two lookalike characters are accepted: U+00B5, which FormatDuration writes, and the Greek
  // letter U+03BC.
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return kMicrosecond;  // µs μs
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  int64_t count = duration.count();
  bool negative = count < 0;
  // Unsigned negation is exact for the most negative value too.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (magnitude == 0) return "0s";

  std::string out = negative ? "-" : "";
  if (magnitude < kMicrosecond) {
    AppendInt(out, magnitude);
    out += "ns";
  } else if (magnitude < kMillisecond) {
    AppendWithFraction(out, magnitude, 3);
    out += "\xc2\xb5s";  // µs, U+00B5
  } else if (magnitude < kSecond) {
    AppendWithFraction(out, magnitude, 6);
    out += "ms";
  } else {
    // For 3723500000000 ns the fraction is ".5" and 3723 whole seconds remain, which make 62
    // minutes and 1 hour. The remainders 62 % 60 and 3723 % 60 then give "1h2m3.5s".
    std::string seconds;
    uint64_t whole_seconds = AppendFraction(seconds, magnitude, 9);
    uint64_t minutes = whole_seconds / 60;
    uint64_t hours = minutes / 60;
    if (hours > 0) {
      AppendInt(out, hours);
      out += 'h';
    }
    // Tests the total minutes, not the remainder, so an exact hour keeps its zero minutes:
    // "1h0m0s".
    if (minutes > 0) {
      AppendInt(out, minutes % 60);
      out += 'm';
    }
    AppendInt(out, whole_seconds % 60);
    out += seconds;
    out += 's';
  }
  return out;
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  if (text.size() > kMaxDurationTextBytes) {
    return Error::Wrap(
        "duration text longer than " + std::to_string(kMaxDurationTextBytes) + " bytes",
        {ErrInvalidDuration});
  }
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // The sign is already gone, so "-0" and "+0" are accepted as well.
  if (rest == "0") return std::chrono::nanoseconds(0);
  if (rest.empty()) return Invalid(text, "invalid duration");

  uint64_t total = 0;
  while (!rest.empty()) {
    if (rest[0] != '.' && !IsDigit(rest[0])) return Invalid(text, "invalid duration");

    // The whole part: digits, possibly none.
    uint64_t whole = 0;
    size_t whole_digits = 0;
    for (; whole_digits < rest.size() && IsDigit(rest[whole_digits]); ++whole_digits) {
      // Tested before multiplying: `whole` is then at most 2^63 / 10, so ten times it plus a digit
      // cannot wrap around 64 bits.
      if (whole > kMaxMagnitude / 10) return Invalid(text, "invalid duration");
      whole = whole * 10 + static_cast<uint64_t>(rest[whole_digits] - '0');
      if (whole > kMaxMagnitude) return Invalid(text, "invalid duration");
    }
    rest.remove_prefix(whole_digits);

    // The fraction: digits beyond what 63 bits hold are read and ignored.
    uint64_t fraction = 0;
    // The power of ten that belongs to the fraction digits kept: for "1.25" `fraction` is 25 and
    // `scale` 100.
    double scale = 1;
    size_t fraction_digits = 0;
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      bool full = false;
      for (; fraction_digits < rest.size() && IsDigit(rest[fraction_digits]); ++fraction_digits) {
        uint64_t digit = static_cast<uint64_t>(rest[fraction_digits] - '0');
        // Once a digit does not fit, `full` stays set, so that a later, smaller digit is not added
        // in the wrong place. The loop goes on counting, because remove_prefix below must skip the
        // ignored digits too.
        if (full || fraction > (kMaxMagnitude - 1) / 10 || fraction * 10 + digit > kMaxMagnitude) {
          full = true;
          continue;
        }
        fraction = fraction * 10 + digit;
        scale *= 10;
      }
      rest.remove_prefix(fraction_digits);
    }
    // Refuses a lone "." but lets "1.s" and ".5s" through, where one side has digits.
    if (whole_digits == 0 && fraction_digits == 0) return Invalid(text, "invalid duration");

    // The unit: everything up to the next number.
    size_t unit_length = 0;
    // A sign does not end the unit, so "1h-5m" yields the unit "h-" and is refused as unknown: a
    // sign counts at the front alone.
    while (unit_length < rest.size() && rest[unit_length] != '.' && !IsDigit(rest[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Invalid(text, "missing unit in duration");
    std::string_view unit_text = rest.substr(0, unit_length);
    rest.remove_prefix(unit_length);
    std::optional<uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return Invalid(text, "unknown unit " + Quote(unit_text) + " in duration");
    }

    // Add it up, refusing anything past the range.
    if (whole > kMaxMagnitude / *unit) return Invalid(text, "invalid duration");
    uint64_t value = whole * *unit;
    if (fraction > 0) {
      // For "1.5s" this is 5 * (1000000000 / 10), or 500000000 ns. The cast drops anything below
      // one nanosecond.
      value += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(*unit) / scale));
      if (value > kMaxMagnitude) return Invalid(text, "invalid duration");
    }
    total += value;
    if (total > kMaxMagnitude) return Invalid(text, "invalid duration");
  }
  // The negative case returns before the check below because 2^63 is in range for it: 0 - total
  // leaves 2^63 unchanged, and the cast makes it the lowest int64_t. As a positive count it would
  // not fit.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return Invalid(text, "invalid duration");
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace base
