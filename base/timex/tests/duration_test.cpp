/*
 * Pins the texts that FormatDuration writes and ParseDuration accepts or refuses. Tables of cases
 * fix the exact output, value or error message, and a randomized round trip then checks that the
 * two functions agree with each other over the whole 64-bit range. Each case puts its text in the
 * failure trace, so a failing row can be found without a debugger.
 */
#include "base/timex/duration.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace base {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The range is lopsided: the magnitude of kMin is one larger than kMax, so it cannot be held as a
// positive nanosecond count. Both ends appear in the tables for that reason.
constexpr nanoseconds kMax = nanoseconds::max();
constexpr nanoseconds kMin = nanoseconds::min();

// Below one second a single unit with a decimal fraction is expected, as in "2.2ms". From one
// second up the text is split into hours, minutes and seconds: leading zero units are dropped, but
// lower ones stay, as in "1h0m0s".
TEST(FormatDuration, WritesGoDurationTexts) {
  struct Case {
    nanoseconds in;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0ns, "0s"},
           {1ns, "1ns"},
           {999ns, "999ns"},
           {1us, "1\xc2\xb5s"},
           {2us, "2\xc2\xb5s"},
           {1100ns, "1.1\xc2\xb5s"},
           {1ms, "1ms"},
           {100ms, "100ms"},
           {2200us, "2.2ms"},
           {1s, "1s"},
           {1500ms, "1.5s"},
           {3300ms, "3.3s"},
           {90s, "1m30s"},
           {1min, "1m0s"},
           {4min + 5s, "4m5s"},
           {4min + 5001ms, "4m5.001s"},
           {1h, "1h0m0s"},
           {25h, "25h0m0s"},
           {5h + 6min + 7001ms, "5h6m7.001s"},
           {8min + 1ns, "8m0.000000001s"},
           {-1min, "-1m0s"},
           {-1500us, "-1.5ms"},
           {-1ns, "-1ns"},
           {kMax, "2562047h47m16.854775807s"},
           {kMin, "-2562047h47m16.854775808s"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

// Units may come in any order ("10.5s4m"), one side of the decimal point may be empty ("5.s",
// ".5s"), and a leading sign applies to the whole sum. Only a bare zero may go without a unit.
TEST(ParseDuration, ReadsGoDurationTexts) {
  struct Case {
    std::string_view in;
    nanoseconds want;
  };
  // Some rows guard precision. 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole
  // numbers must stay integers. The long run of threes in hours is a hair under 1200000000000 ns
  // exactly, yet the full 20 minutes are expected, so cutting the exact product down would fail.
  for (const Case& c : std::initializer_list<Case>{
           {"0", 0ns},
           {"-0", 0ns},
           {"+0", 0ns},
           {"0s", 0ns},
           {"5s", 5s},
           {"+5s", 5s},
           {"-5s", -5s},
           {"1478s", 1478s},
           {"5.0s", 5s},
           {"5.6s", 5600ms},
           {"5.s", 5s},
           {".5s", 500ms},
           {"1.004s", 1004ms},
           {"1.0040s", 1004ms},
           {"100.00100s", 100001ms},
           {"10ns", 10ns},
           {"11us", 11us},
           {"12\xc2\xb5s", 12us},  // U+00B5 micro sign
           {"12\xce\xbcs", 12us},  // U+03BC Greek mu
           {"13ms", 13ms},
           {"15m", 15min},
           {"16h", 16h},
           {"1.5h", 90min},
           {"1m30s", 90s},
           {"3h30m", 3h + 30min},
           {"-2h45m", -(2h + 45min)},
           {"10.5s4m", 4min + 10500ms},
           {"-2m3.4s", -(2min + 3400ms)},
           {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
           {"39h9m14.425s", 39h + 9min + 14425ms},
           {"52763797000ns", 52763797000ns},
           {"0.3333333333333333333h", 20min},
           {"9007199254740993ns", nanoseconds(9007199254740993)},
           {"9223372036854775807ns", kMax},
           {"9223372036854775.807us", kMax},
           {"9223372036s854ms775us807ns", kMax},
           {"-9223372036854775808ns", kMin},
           {"-9223372036854775.808us", kMin},
           {"0.100000000000000000000h", 6min},
           {"0.830103483285477580700h", 49min + 48s + 372539827ns},
       }) {
    SCOPED_TRACE(c.in);
    Result<nanoseconds> got = ParseDuration(c.in);
    // ASSERT leaves the test here, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->count(), c.want.count());
  }
}

TEST(ParseDuration, RejectsBadTextWithAClearError) {
  struct Case {
    std::string_view in, want;
  };
  // Three kinds of message are told apart: malformed or out-of-range text, a number with no unit,
  // and an unknown unit. The unit in "1s " is reported with its trailing space. The range rows sit
  // just past the limits: 2562047h48m is about 43 seconds beyond kMax. In the raw strings the
  // backslashes of \x85 are literal, so the error must show those bytes escaped.
  for (const Case& c : std::initializer_list<Case>{
           {"", R"(invalid duration "")"},
           {"-", R"(invalid duration "-")"},
           {"s", R"(invalid duration "s")"},
           {".", R"(invalid duration ".")"},
           {"-.", R"(invalid duration "-.")"},
           {".s", R"(invalid duration ".s")"},
           {"+.s", R"(invalid duration "+.s")"},
           {"1s ", R"(unknown unit "s " in duration "1s ")"},
           {"3", R"(missing unit in duration "3")"},
           {"1h30", R"(missing unit in duration "1h30")"},
           {"1d", R"(unknown unit "d" in duration "1d")"},
           {"\x85\x85", R"(invalid duration "\x85\x85")"},
           {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
           {"9223372036854775.808us", R"(invalid duration "9223372036854775.808us")"},
           {"-9223372036854775809ns", R"(invalid duration "-9223372036854775809ns")"},
           {"3000000h", R"(invalid duration "3000000h")"},
           {"2562047h48m", R"(invalid duration "2562047h48m")"},
           {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
       }) {
    SCOPED_TRACE(c.in);
    Result<nanoseconds> got = ParseDuration(c.in);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrInvalidDuration));
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // One byte over the limit. A text of digits alone would be refused anyway for lack of a unit, so
  // it is the message that shows the length check caught it.
  Result<nanoseconds> long_text = ParseDuration(std::string(kMaxDurationTextBytes + 1, '1'));
  EXPECT_TRUE(Is(long_text.error(), ErrInvalidDuration));
  EXPECT_EQ(long_text.error().Message(), "duration text longer than 64 bytes");
}

TEST(ParseDuration, ReadsBackWhateverFormatDurationWrites) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937_64 random(77);
  // The right shift of a signed value keeps its sign, so negative durations are covered too. A
  // shift of 0 leaves all 64 bits, and one of 63 leaves only 0 or -1.
  for (int i = 0; i < 5000; ++i) {
    // Spread over every magnitude, not only the huge ones.
    int64_t value = static_cast<int64_t>(random()) >> (random() % 64);
    nanoseconds duration(value);
    std::string text = FormatDuration(duration);
    SCOPED_TRACE(text);
    Result<nanoseconds> parsed = ParseDuration(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed->count(), value);
  }
  // Random values would hardly ever hit these exact edges. For kMin the digits read back exceed
  // kMax by one and are valid only together with the minus sign.
  for (nanoseconds edge : {kMax, kMin, 0ns}) {
    EXPECT_EQ(*ParseDuration(FormatDuration(edge)), edge);
  }
}

}  // namespace
}  // namespace base
