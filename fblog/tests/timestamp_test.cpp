#include "fblog/timestamp.h"

#include <gtest/gtest.h>

namespace fblog {
namespace timestamp_test {

using std::chrono::system_clock;

system_clock::time_point At(int64_t unix_ms) {
  return system_clock::time_point(std::chrono::milliseconds(unix_ms));
}

TEST(Timestamp, WholeNumbersNearNowReadAsSecondsOrMilliseconds) {
  const system_clock::time_point now = At(1'700'000'000'500);  // 2023-11-14T22:13:20.500Z
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"1700000000", "2023-11-14T22:13:20.000Z"},  // seconds
           {"+1700000000", "2023-11-14T22:13:20.000Z"},
           {"1700000000123", "2023-11-14T22:13:20.123Z"},  // milliseconds
           {"0", "1970-01-01T00:00:00.000Z"},              // the same instant both ways: a tie
           {"1", "1970-01-01T00:00:01.000Z"},  // one second lies nearer to now than 1 ms
           {"-1", "1969-12-31T23:59:59.999Z"},
           {"86400000", "1972-09-27T00:00:00.000Z"},
           {"4102444800", "1970-02-17T11:34:04.800Z"},  // 2100 as seconds is farther
           {"253402300800", "1978-01-11T21:31:40.800Z"},
           // Both distances saturate: a tie, read as milliseconds; years past
           // 9999 and before 0 keep every digit.
           {"9223372036854775807", "292278994-08-17T07:12:55.807Z"},
           {"-9223372036854775808", "-292275055-05-16T16:47:04.192Z"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TryConvertTimestampToReadable(c.in, now), c.want);
  }
}

TEST(Timestamp, OtherTextsStayAsTheyAre) {
  for (std::string_view text :
       {"", "1.7e+09", "2025-06-01T10:20:30Z", " 1700000000", "1700000000 ", "+", "-", "+-5", "--5",
        "0x10", "١٢", "9223372036854775808", "-9223372036854775809", "12a"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TryConvertTimestampToReadable(text, At(0)), text);
  }
}

TEST(Timestamp, TheClockDecidesBetweenSecondsAndMilliseconds) {
  // Ten digits of the present second read as seconds; the same instant in
  // thirteen digits reads as milliseconds; both give the same second.
  auto now = system_clock::now();
  int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string as_seconds = TryConvertTimestampToReadable(std::to_string(seconds));
  std::string as_millis = TryConvertTimestampToReadable(std::to_string(seconds * 1000 + 250));
  ASSERT_EQ(as_seconds.size(), 24u);
  EXPECT_EQ(as_seconds.substr(0, 19), as_millis.substr(0, 19));
  EXPECT_EQ(as_seconds.substr(19), ".000Z");
  EXPECT_EQ(as_millis.substr(19), ".250Z");
}

}  // namespace timestamp_test
}  // namespace fblog
