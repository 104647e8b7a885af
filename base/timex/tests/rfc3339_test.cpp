/*
 * Pins down how instants become RFC 3339 text and come back, and how the local UTC offset follows
 * the TZ setting. Fixed tables drive the formatters and the parser separately, with the failing
 * row named by a trace; a seeded random round trip then feeds formatter output to the parser, so
 * the two must agree. The tables lean on one reference instant, shifted by a fraction where
 * needed. Only the time zone test touches process-wide state, and it restores it by scope.
 */
#include "base/timex/rfc3339.h"

#include <gtest/gtest.h>

#include <random>

#include "base/timex/tests/scoped_time_zone.h"

namespace base {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The sum has nanosecond resolution, so returning it without a cast needs a system_clock that
// ticks in nanoseconds.
system_clock::time_point At(year_month_day date, nanoseconds time_of_day = 0ns) {
  return sys_days(date) + time_of_day;
}

// 2006-01-02T15:04:05Z plus a fraction.
system_clock::time_point Reference(nanoseconds fraction = 0ns) {
  return At(2006y / January / 2, 15h + 4min + 5s + fraction);
}

// The offset changes the clock reading, never the instant: 15:04:05Z at +09:00 reads 00:04:05 on
// the next day. The -03:30 row shows that the sign covers the minutes as well as the hours.
TEST(FormatRfc3339, WritesWholeSecondsAndTheOffset) {
  struct Case {
    system_clock::time_point time;
    minutes offset;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {system_clock::time_point(), 0min, "1970-01-01T00:00:00Z"},
           {Reference(), 0min, "2006-01-02T15:04:05Z"},
           {Reference(999ms), 0min, "2006-01-02T15:04:05Z"},  // dropped, not rounded
           {Reference(), -7h, "2006-01-02T08:04:05-07:00"},
           {Reference(), 9h, "2006-01-03T00:04:05+09:00"},
           {Reference(), 5h + 30min, "2006-01-02T20:34:05+05:30"},
           {Reference(), -(3h + 30min), "2006-01-02T11:34:05-03:30"},
           {system_clock::time_point(-1s), 0min, "1969-12-31T23:59:59Z"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRfc3339(c.time, c.offset), c.want);
  }
}

// Times before 1970 need flooring: -500ms is second -1 plus 500ms, hence 23:59:59.5. At the
// minimum, the floored second lies below what 64-bit nanoseconds can hold, so the fraction can't
// be found by converting that second back to nanoseconds.
TEST(FormatRfc3339Nano, WritesTheFractionWithoutTrailingZeros) {
  struct Case {
    system_clock::time_point time;
    minutes offset;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {Reference(), 0min, "2006-01-02T15:04:05Z"},
           {Reference(123456789ns), 0min, "2006-01-02T15:04:05.123456789Z"},
           {Reference(100ms), 0min, "2006-01-02T15:04:05.1Z"},
           {Reference(1ns), 2h, "2006-01-02T17:04:05.000000001+02:00"},
           {Reference(120us), -7h, "2006-01-02T08:04:05.00012-07:00"},
           {system_clock::time_point(-500ms), 0min, "1969-12-31T23:59:59.5Z"},
           {system_clock::time_point::max(), 0min, "2262-04-11T23:47:16.854775807Z"},
           {system_clock::time_point::min(), 0min, "1677-09-21T00:12:43.145224192Z"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRfc3339Nano(c.time, c.offset), c.want);
  }
}

// The instant is the written clock time minus the offset: 08:04:05 at -07:00 gives 15:04:05Z.
// Fraction digits past the ninth are accepted and dropped, so 13 digits still give 123456789ns.
TEST(ParseRfc3339, ReadsTheInstantAndItsOffset) {
  struct Case {
    std::string_view in;
    OffsetTime want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2006-01-02T15:04:05Z", {Reference(), 0min}},
           {"2006-01-02t15:04:05z", {Reference(), 0min}},
           {"2006-01-02T08:04:05-07:00", {Reference(), -7h}},
           {"2006-01-02T20:34:05.5+05:30", {Reference(500ms), 5h + 30min}},
           {"2006-01-02T15:04:05.123456789Z", {Reference(123456789ns), 0min}},
           {"2006-01-02T15:04:05.1234567891234Z", {Reference(123456789ns), 0min}},
           {"2006-01-02T15:04:05+00:00", {Reference(), 0min}},
           {"2006-01-02T15:04:05-00:00", {Reference(), 0min}},
           {"2004-02-29T00:00:00Z", {At(2004y / February / 29), 0min}},
           {"2000-02-29T23:59:59Z", {At(2000y / February / 29, 23h + 59min + 59s), 0min}},
           {"1969-12-31T23:59:59.5Z", {system_clock::time_point(-500ms), 0min}},
           {"2262-04-11T23:47:16.854775807Z", {system_clock::time_point::max(), 0min}},
           {"1677-09-21T00:12:43.145224192Z", {system_clock::time_point::min(), 0min}},
       }) {
    SCOPED_TRACE(c.in);
    Result<OffsetTime> got = ParseRfc3339(c.in);
    // Must be an ASSERT, since the next lines read the value; a failure also skips the remaining
    // rows.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // Raw counts make a mismatch print as plain integers.
    EXPECT_EQ(got->time.time_since_epoch().count(), c.want.time.time_since_epoch().count());
    EXPECT_EQ(got->utc_offset.count(), c.want.utc_offset.count());
  }
}

// The last two rows lie one nanosecond outside the limits that the previous test accepts.
TEST(ParseRfc3339, RejectsBadTextWithAClearError) {
  struct Case {
    std::string_view in, problem;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "not in the form 2006-01-02T15:04:05Z07:00"},
           {"2006-01-02", "not in the form 2006-01-02T15:04:05Z07:00"},
           {"2006-1-02T15:04:05Z", "not in the form 2006-01-02T15:04:05Z07:00"},
           {"2006-01-02 15:04:05Z", "not in the form 2006-01-02T15:04:05Z07:00"},
           {"2006-01-02T15:04:05", "missing zone offset"},
           {"2006-01-02T15:04:05.Z", "no digits after the decimal point"},
           {"2006-01-02T15:04:05+0700", "zone offset not in the form +07:00"},
           {"2006-01-02T15:04:05+24:00", "zone offset out of range"},
           {"2006-01-02T15:04:05+07:60", "zone offset out of range"},
           {"2006-01-02T15:04:05Zjunk", "extra text after the time"},
           {"2006-13-02T15:04:05Z", "month out of range"},
           {"2006-00-02T15:04:05Z", "month out of range"},
           {"2006-02-29T15:04:05Z", "day out of range"},
           {"2006-04-31T15:04:05Z", "day out of range"},
           {"2006-01-00T15:04:05Z", "day out of range"},
           {"2006-01-02T24:00:00Z", "hour out of range"},
           {"2006-01-02T15:60:05Z", "minute out of range"},
           {"2006-01-02T15:04:60Z", "second out of range"},
           {"1600-01-01T00:00:00Z",
            "outside 1677-09-21 to 2262-04-11, the range of nanosecond times"},
           {"1677-09-21T00:12:43.145224191Z",
            "outside 1677-09-21 to 2262-04-11, the range of nanosecond times"},
           {"2262-04-11T23:47:16.854775808Z",
            "outside 1677-09-21 to 2262-04-11, the range of nanosecond times"},
       }) {
    SCOPED_TRACE(c.in);
    Result<OffsetTime> got = ParseRfc3339(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrInvalidTime));
    // The whole message is compared, so rewording it or changing how the input is quoted breaks
    // every row.
    EXPECT_EQ(got.error().Message(),
              "invalid RFC 3339 time \"" + std::string(c.in) + "\": " + std::string(c.problem));
  }
  // Well formed apart from its length, which is 21 bytes over kMaxTimeTextBytes; long fractions
  // are otherwise accepted.
  Result<OffsetTime> long_text =
      ParseRfc3339("2006-01-02T15:04:05." + std::string(kMaxTimeTextBytes, '1') + "Z");
  EXPECT_TRUE(Is(long_text.error(), ErrInvalidTime));
}

TEST(ParseRfc3339, ReadsBackWhatTheFormattersWrite) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(3339);
  for (int i = 0; i < 5000; ++i) {
    // The cast turns the upper half of the unsigned values negative, so times before 1970 are
    // covered too.
    auto time = system_clock::time_point(nanoseconds(static_cast<int64_t>(random())));
    // Keep the local time inside the representable range as well.
    if (time > system_clock::time_point::max() - 24h ||
        time < system_clock::time_point::min() + 24h) {
      continue;
    }
    // The remainder is 0 to 2878, so the offset runs from -1439 to 1439 minutes, or -23:59 to
    // +23:59; 24:00 would be rejected. The cast comes before the subtraction, which would wrap in
    // unsigned arithmetic.
    minutes offset(static_cast<int64_t>(random() % (2 * 24 * 60 - 1)) - (24 * 60 - 1));
    std::string nano = FormatRfc3339Nano(time, offset);
    SCOPED_TRACE(nano);
    Result<OffsetTime> parsed = ParseRfc3339(nano);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*parsed, (OffsetTime{time, offset}));
    Result<OffsetTime> whole = ParseRfc3339(FormatRfc3339(time, offset));
    ASSERT_TRUE(whole.ok());
    // Floor, not truncation: -1.5s must come back as -2s.
    EXPECT_EQ(whole->time, floor<seconds>(time));
  }
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// Neither rule has daylight saving time, so the expected offset holds whatever the current time
// is.
TEST(LocalUtcOffset, FollowsTheTimeZone) {
  {
    ScopedTimeZone zone("UTC-2");  // POSIX signs: two hours east of UTC
    EXPECT_EQ(LocalUtcOffset(std::chrono::system_clock::now()), std::chrono::minutes(120));
  }
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(LocalUtcOffset(std::chrono::system_clock::now()), std::chrono::minutes(0));
}

}  // namespace
}  // namespace base
