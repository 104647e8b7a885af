/*
 * Turns instants into RFC 3339 texts and back. Both formatters share one routine, which adds the
 * offset to get the local wall time and then splits that into calendar date, clock time and
 * fraction. Parsing runs the other way: a cursor consumes the fields strictly left to right, the
 * date and clock values are checked once the text is used up, and the offset is subtracted to give
 * the instant. The offset is returned beside the instant, so a parsed time can be written again
 * with the same local time.
 */
#include "base/timex/rfc3339.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/text/quote.h"

namespace base {

namespace {

using namespace std::chrono;

constexpr int kFractionDigits = 9;  // nanoseconds

std::string Format(system_clock::time_point time, minutes utc_offset, bool with_fraction) {
  // The local wall time is the instant shifted by the offset.
  nanoseconds local = time.time_since_epoch() + utc_offset;
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: an instant of
  // -1 ns falls on day -1 (1969-12-31) at 23:59:59.999999999.
  days day = floor<days>(local);
  year_month_day date{sys_days(day)};
  hh_mm_ss<nanoseconds> clock(local - day);

  char buffer[64];
  int length = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  std::string out(buffer, length);

  if (with_fraction && clock.subseconds().count() != 0) {
    char digits[kFractionDigits + 1];
    std::snprintf(digits, sizeof digits, "%09lld",
                  static_cast<long long>(clock.subseconds().count()));
    // The nine padded digits lose their trailing zeros: 500000000 ns becomes ".5", and 1000000 ns,
    // padded to "001000000", becomes ".001". The non-zero test above guarantees a digit for the
    // search to stop at.
    std::string_view fraction(digits, kFractionDigits);
    out += '.';
    out += fraction.substr(0, fraction.find_last_not_of('0') + 1);
  }

  if (utc_offset == minutes(0)) {
    out += 'Z';
  } else {
    // The sign is taken off before dividing, because the quotient and the remainder of a negative
    // offset would both carry a minus: -90 becomes '-' and 90, written "-01:30".
    int64_t offset = utc_offset.count();
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", sign,
                  static_cast<long long>(offset / 60), static_cast<long long>(offset % 60));
    out += buffer;
  }
  return out;
}

// Reads the text left to right; each step either consumes what it expects
// or records what was wrong.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ == text_.size(); }
  bool Peek(char c) const { return position_ < text_.size() && text_[position_] == c; }

  // Exactly `digits` decimal digits.
  bool Number(int digits, int& value) {
    // A failure leaves the position at the offending byte and a partial number in `value`, so
    // callers must give up on the first false. Signs and spaces are not digits and fail here.
    value = 0;
    for (int i = 0; i < digits; ++i) {
      if (position_ >= text_.size() || text_[position_] < '0' || text_[position_] > '9') {
        return false;
      }
      value = value * 10 + (text_[position_++] - '0');
    }
    return true;
  }

  // One of `choices` (a set of bytes); the byte read goes to `which`.
  bool OneOf(std::string_view choices, char& which) {
    if (position_ >= text_.size() || choices.find(text_[position_]) == std::string_view::npos) {
      return false;
    }
    which = text_[position_++];
    return true;
  }
  bool Literal(char c) {
    char ignored;
    return OneOf(std::string_view(&c, 1), ignored);
  }

  // One or more digits after the '.', kept to nanoseconds.
  bool Fraction(int64_t& nanos) {
    nanos = 0;
    int digits = 0;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
      // Digits past the ninth are consumed but not added, which keeps `nanos` below one second
      // however long the fraction is.
      if (digits < kFractionDigits) nanos = nanos * 10 + (text_[position_] - '0');
      ++digits;
      ++position_;
    }
    // Short fractions are scaled up: ".25" leaves 25 after two digits, and seven more
    // multiplications make it 250000000.
    for (int i = digits; i < kFractionDigits; ++i) nanos *= 10;
    return digits > 0;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

Error Invalid(std::string_view text, std::string_view problem) {
  return Error::Wrap("invalid RFC 3339 time " + Quote(text) + ": " + std::string(problem),
                     {ErrInvalidTime});
}

}  // namespace

std::string FormatRfc3339(system_clock::time_point time, minutes utc_offset) {
  return Format(time, utc_offset, /*with_fraction=*/false);
}

std::string FormatRfc3339Nano(system_clock::time_point time, minutes utc_offset) {
  return Format(time, utc_offset, /*with_fraction=*/true);
}

Result<OffsetTime> ParseRfc3339(std::string_view text) {
  // Checked before anything is read, and the message leaves the text out, so an overlong input is
  // not copied into the error.
  if (text.size() > kMaxTimeTextBytes) {
    return Error::Wrap("RFC 3339 time longer than " + std::to_string(kMaxTimeTextBytes) + " bytes",
                       {ErrInvalidTime});
  }
  // The fields, in the order they are written.
  Reader reader(text);
  int year, month, day, hour, minute, second;
  char ignored;
  if (!reader.Number(4, year) || !reader.Literal('-') || !reader.Number(2, month) ||
      !reader.Literal('-') || !reader.Number(2, day) || !reader.OneOf("Tt", ignored) ||
      !reader.Number(2, hour) || !reader.Literal(':') || !reader.Number(2, minute) ||
      !reader.Literal(':') || !reader.Number(2, second)) {
    return Invalid(text, "not in the form 2006-01-02T15:04:05Z07:00");
  }
  int64_t fraction_nanos = 0;
  // The fraction is optional, but once a '.' is present at least one digit must follow it.
  if (reader.Peek('.') && (!reader.Literal('.') || !reader.Fraction(fraction_nanos))) {
    return Invalid(text, "no digits after the decimal point");
  }
  int offset_minutes = 0;
  char zone;
  if (!reader.OneOf("Zz+-", zone)) return Invalid(text, "missing zone offset");
  if (zone == '+' || zone == '-') {
    int offset_hour, offset_minute;
    if (!reader.Number(2, offset_hour) || !reader.Literal(':') ||
        !reader.Number(2, offset_minute)) {
      return Invalid(text, "zone offset not in the form +07:00");
    }
    if (offset_hour > 23 || offset_minute > 59) return Invalid(text, "zone offset out of range");
    // "-07:30" gives (7 * 60 + 30) * -1 = -450. The sign covers the minutes as well as the hours.
    offset_minutes = (offset_hour * 60 + offset_minute) * (zone == '-' ? -1 : 1);
  }
  if (!reader.AtEnd()) return Invalid(text, "extra text after the time");

  // Range checks, the day against its month.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // The month goes first because date.ok() is also false for a bad month and would then blame the
  // day.
  if (month < 1 || month > 12) return Invalid(text, "month out of range");
  if (!date.ok()) return Invalid(text, "day out of range");
  // Only upper limits are needed from here on, since the reader accepts digits alone and cannot
  // yield a negative number.
  if (hour > 23) return Invalid(text, "hour out of range");
  if (minute > 59) return Invalid(text, "minute out of range");
  if (second > 59) return Invalid(text, "second out of range");

  // The instant: local wall time minus the offset, in nanoseconds.
  int64_t seconds_since_epoch = (sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) +
                                 std::chrono::seconds(second) - minutes(offset_minutes))
                                    .count();
  // The earliest time, 1677-09-21T00:12:43.145224192Z, is -9223372037 s plus 145224192 ns, and
  // that many seconds alone overflow as nanoseconds. Borrowing gives -9223372036 s and -854775808
  // ns, which add up to exactly the smallest int64_t.
  if (seconds_since_epoch < 0 && fraction_nanos > 0) {
    // Borrow a second so that the product stays in range near the earliest time.
    seconds_since_epoch += 1;
    fraction_nanos -= 1'000'000'000;
  }
  int64_t nanos;
  // The builtins return true when the exact result does not fit. Valid dates get here with years
  // from 0000 to 9999, far more than 64-bit nanoseconds can hold.
  if (__builtin_mul_overflow(seconds_since_epoch, int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, fraction_nanos, &nanos)) {
    return Invalid(text, "outside 1677-09-21 to 2262-04-11, the range of nanosecond times");
  }
  return OffsetTime{system_clock::time_point(nanoseconds(nanos)), minutes(offset_minutes)};
}

std::chrono::minutes LocalUtcOffset(std::chrono::system_clock::time_point time) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  // A time that cannot be converted to local time is reported as a zero offset, the same result as
  // for UTC.
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  // The cast cuts toward zero: -12630 s, which is -210.5 minutes, becomes -210.
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(local.tm_gmtoff));
}

}  // namespace base
