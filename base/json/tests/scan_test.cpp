/*
 * Checks the two low-level JSON scanners, one for string bodies and one for numbers, on tables of
 * input. Both take the text and a position that they move forward, so the tests check the stopping
 * point as well as the result. Failures must match ErrJsonSyntax and carry a telling part of the
 * message.
 */
#include "base/json/scan.h"

#include <gtest/gtest.h>

#include "base/json/codec.h"

namespace base {
namespace scan_test {

TEST(JsonStringReader, ReadsOneStringBody) {
  struct Case {
    std::string_view in;  // starts just after the opening quote
    std::string_view want;
    size_t end;  // where the reader stops
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\"", "", 1},
           {"abc\" rest", "abc", 4},
           {R"(a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", 21},
           {R"(\u00e9\u20AC\ud83d\ude00")", "é€😀", 25},
           {R"(\ud83d!")", "\xEF\xBF\xBD!", 8},  // lone high surrogate
           {R"(\ude00")", "\xEF\xBF\xBD", 7},    // lone low surrogate
           {R"(\ud83d\u0041")",
            "\xEF\xBF\xBD"
            "A",
            13},                                           // high, then no low
           {"\xff\xc3\"", "\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // invalid UTF-8
           {"\xc3\xa9\xe2\x82\xac\"", "é€", 6},
       }) {
    SCOPED_TRACE(c.in);
    size_t pos = 0;
    std::string out = "kept:";
    ASSERT_TRUE(ReadJsonString(c.in, pos, out).ok());
    EXPECT_EQ(out, "kept:" + std::string(c.want));
    EXPECT_EQ(pos, c.end);
  }
}

TEST(JsonStringReader, ErrorsNameTheProblem) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "unexpected end"},
           {"open", "unexpected end"},
           {"a\tb\"", "in string literal"},
           {"\\x\"", "in string escape code"},
           {"\\u12g4\"", "hexadecimal"},
           {"\\u12", "unexpected end"},
           {"\\", "unexpected end"},
       }) {
    SCOPED_TRACE(c.in);
    size_t pos = 0;
    std::string out;
    Result<void> got = ReadJsonString(c.in, pos, out);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrJsonSyntax));
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
  }
}

TEST(JsonScan, NumbersFollowTheGrammar) {
  struct Case {
    std::string_view in, want;  // want: the number, or a part of the error
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"0", "0", true},
           {"-0.5e-3,", "-0.5e-3", true},
           {"12E+4]", "12E+4", true},
           {"01", "0", true},  // the number ends at the second digit
           {"-", "unexpected end", false},
           {"-x", "in numeric literal", false},
           {"1.", "unexpected end", false},
           {"1.e5", "after decimal point", false},
           {"1e", "unexpected end", false},
           {"1e+}", "in exponent", false},
       }) {
    SCOPED_TRACE(c.in);
    size_t pos = 0;
    Result<std::string_view> got = ScanJsonNumber(c.in, pos);
    ASSERT_EQ(got.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
      // Scanning starts at 0, so the position equals the number's length; the comma or bracket
      // after it is left for the caller.
      EXPECT_EQ(pos, c.want.size());
    } else {
      EXPECT_TRUE(Is(got.error(), ErrJsonSyntax));
      EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << got.error().Message();
    }
  }
}

}  // namespace scan_test
}  // namespace base
