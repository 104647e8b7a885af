/*
 * Turns a text holding a whole number into an ISO 8601 UTC time and returns other text unchanged.
 * The number is measured against now twice, once as seconds and once as milliseconds, and the
 * nearer reading is split into whole seconds and a remainder and formatted with integer calendar
 * arithmetic.
 */
#include "fblog/timestamp.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace fblog {
namespace timestamp_detail {

// Base-10 signed 64-bit integer with an optional sign; nothing else.
bool ParseInt64(std::string_view text, int64_t& out) {
  size_t digits_at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Catches the empty text too (0 == 0), so text[0] can be read below.
  if (digits_at == text.size()) return false;
  for (size_t i = digits_at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // std::from_chars takes a minus sign but no plus sign.
  if (text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// |now - instant| in nanoseconds, with the difference first held to the
// 64-bit range (as a duration of that width saturates) and then cut to
// whole milliseconds.
int64_t DistanceMs(__int128 now_ns, __int128 instant_ns) {
  __int128 diff = now_ns - instant_ns;
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  if (diff > kMax) diff = kMax;
  if (diff < kMin) diff = kMin;
  // Both ends of the range become 9223372036854000000 in size, so two saturated distances tie
  // whatever their signs, and the negated minimum fits in 64 bits.
  diff -= diff % 1'000'000;  // toward zero
  return static_cast<int64_t>(diff < 0 ? -diff : diff);
}

// The width counts digits only, not the sign: -5 at width 4 gives -0005.
void AppendPadded(std::string& out, int64_t value, int width) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day
// count a 64-bit second count can reach.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Counts from 0000-03-01 instead, so that a leap day ends its year. Day 0 becomes 719468: era 4,
  // year_of_era 369, day_of_year 306, mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 =
  // 1970.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t day_of_era = days - era * 146097;
  int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// Rounds down where C++ division rounds toward zero, so remainders stay non-negative before 1970:
// -1 ms is second -1 plus 999 ms.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string Iso8601(int64_t seconds, int64_t millis) {
  int64_t days = FloorDiv(seconds, 86400);
  int64_t second_of_day = seconds - days * 86400;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  std::string out;
  out.reserve(24);
  AppendPadded(out, year, 4);
  out += '-';
  AppendPadded(out, month, 2);
  out += '-';
  AppendPadded(out, day, 2);
  out += 'T';
  AppendPadded(out, second_of_day / 3600, 2);
  out += ':';
  AppendPadded(out, second_of_day / 60 % 60, 2);
  out += ':';
  AppendPadded(out, second_of_day % 60, 2);
  out += '.';
  AppendPadded(out, millis, 3);
  out += 'Z';
  return out;
}

}  // namespace timestamp_detail

std::string TryConvertTimestampToReadable(std::string_view text) {
  return TryConvertTimestampToReadable(text, std::chrono::system_clock::now());
}

std::string TryConvertTimestampToReadable(std::string_view text,
                                          std::chrono::system_clock::time_point now) {
  using namespace timestamp_detail;
  int64_t n = 0;
  if (!ParseInt64(text, n)) return std::string(text);
  // 128 bits, because n times 1'000'000'000 can exceed 64.
  __int128 now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t as_seconds = DistanceMs(now_ns, static_cast<__int128>(n) * 1'000'000'000);
  int64_t as_millis = DistanceMs(now_ns, static_cast<__int128>(n) * 1'000'000);
  // A tie falls through to milliseconds.
  if (as_seconds < as_millis) return Iso8601(n, 0);
  int64_t seconds = FloorDiv(n, 1000);
  return Iso8601(seconds, n - seconds * 1000);
}

}  // namespace fblog
