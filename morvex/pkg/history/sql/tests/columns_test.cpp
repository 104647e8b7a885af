/*
 * Checks the text forms that history columns are stored in, by writing values out, reading them
 * back and comparing. Malformed text must come back as an error result instead of a value. The
 * tests call the conversion functions directly, with no database, and share no state.
 */
#include "morvex/pkg/history/sql/columns.h"

#include <gtest/gtest.h>

namespace morvex::history::sql {
namespace columns_test {

using namespace std::chrono;

TEST(HistoryColumns, TimesAreFixedWidthTextInTimeOrder) {
  WallTime t = sys_days(2024y / May / 1) + hours(12) + nanoseconds(1);
  EXPECT_EQ(FormatDbTime(t), "2024-05-01 12:00:00.000000001Z");
  EXPECT_EQ(FormatDbTime(WallTime{}), "1970-01-01 00:00:00.000000000Z");
  WallTime later = t + milliseconds(1500);
  // Zero-padded fields of fixed width make text order equal time order: here 12:00:00 and 12:00:01
  // first differ in the last digit of the seconds.
  EXPECT_LT(FormatDbTime(t), FormatDbTime(later));
  for (WallTime time : {t, later, WallTime{}, WallTime(floor<seconds>(system_clock::now()))}) {
    EXPECT_EQ(MUST(ParseDbTime(FormatDbTime(time))), time);
  }
  for (const char* bad : {"", "2024-05-01", "2024-13-01 00:00:00.000000000Z",
                          "2024-02-30 00:00:00.000000000Z", "2024-05-01T12:00:00.000000001Z",
                          "2024-05-01 12:00:00.00000000xZ", "0000-01-01 00:00:00.000000000Z"}) {
    SCOPED_TRACE(bad);
    base::Result<WallTime> got = ParseDbTime(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), ErrColumn));
  }
}

TEST(HistoryColumns, JsonColumnsRoundTripAndRefuseHostileText) {
  // The last tick is the largest 64-bit value, which a parser going through a signed integer or a
  // double would not return exactly.
  machine::Time ticks{0, 1, ~uint64_t{0}};
  EXPECT_EQ(TicksJson(ticks), "[0,1,18446744073709551615]");
  EXPECT_EQ(MUST(ParseTicksJson(TicksJson(ticks))), ticks);
  EXPECT_EQ(MUST(ParseTicksJson(" [ 1 , 2 ] ")), (machine::Time{1, 2}));
  EXPECT_TRUE(MUST(ParseTicksJson("[]")).empty());
  EXPECT_EQ(MUST(ParseIndexesJson(IndexesJson({3, -1}))), (std::vector<int>{3, -1}));
  EXPECT_EQ(MUST(ParseNamesJson(NamesJson({"A", "\"q\""}))), (machine::S{"A", "\"q\""}));
  std::map<std::string, std::string> args{{"a", "<b>"}};
  EXPECT_EQ(MUST(ParseArgumentsJson(ArgumentsJson(args))), args);
  machine::Schema schema{{"A", {.multi = true, .require = machine::S{"B"}}}, {"B", {}}};
  EXPECT_EQ(MUST(ParseSchemaJson(MUST(SchemaJson(schema)))), schema);

  // Builds a well-formed array of 70000 zeros, with commas at the even positions, so its refusal
  // below is due to size and not syntax.
  std::string many = "[" + std::string(70000 * 2 - 1, '0') + "]";
  for (size_t i = 2; i < many.size() - 1; i += 2) many[i] = ',';
  for (const char* bad : {"", "[", "[1,]", "[1 2]", "[-1]", "[1.5]", "[1e3]", "{}", "[1] x",
                          "[99999999999999999999]", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTicksJson(bad).ok());
  }
  EXPECT_FALSE(ParseTicksJson(many).ok());
  // One more than the largest 32-bit int, so it must be refused and not wrap to a negative index.
  EXPECT_FALSE(ParseIndexesJson("[2147483648]").ok());
  // Wrong types, an unclosed array and 600 nested brackets: both parsers must return an error for
  // each.
  std::vector<std::string> hostile{"[1]", "{\"a\":1}", "[\"a\"", std::string(600, '[')};
  for (const std::string& bad : hostile) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseArgumentsJson(bad).ok());
    EXPECT_FALSE(ParseSchemaJson(bad).ok());
  }
  EXPECT_FALSE(ParseNamesJson("[1]").ok());
}

}  // namespace columns_test
}  // namespace morvex::history::sql
