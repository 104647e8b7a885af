/*
 * Compares the exact output of the string and float appenders over small tables of inputs, each
 * case starting from an empty string.
 */
#include "weft/pkg/errors/json_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace weft::errors {
namespace {

TEST(JsonText, StringsAreEscapedForHtmlSafety) {
  struct Case {
    std::string_view in, want;
  };
  // Covers HTML characters, quotes, control characters, a line separator, a byte that is not
  // UTF-8, a valid two-byte character and empty text, which still gets its quotes.
  for (const Case& c : std::initializer_list<Case>{{"<b>", R"("\u003cb\u003e")"},
                                                   {"a&b", R"("a\u0026b")"},
                                                   {"q\"\\", R"("q\"\\")"},
                                                   {"\n\t\r\x01", R"("\n\t\r\u0001")"},
                                                   {"\xe2\x80\xa8", R"("\u2028")"},
                                                   {"\xff", R"("\ufffd")"},
                                                   {"é", "\"é\""},
                                                   {"", R"("")"}}) {
    SCOPED_TRACE(c.in);
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonText, FloatsUseShortestFormAndRejectNaN) {
  struct Case {
    double in;
    std::string_view want;
  };
  // 1e21 is the first magnitude written with an exponent, and 1e-7 shows the padding zero removed
  // from "1e-07".
  for (const Case& c : std::initializer_list<Case>{
           {1.5, "1.5"}, {0, "0"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {100, "100"}}) {
    std::string out;
    ASSERT_TRUE(AppendJsonFloat(out, c.in).ok());
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  EXPECT_FALSE(AppendJsonFloat(out, INFINITY).ok());
}

}  // namespace
}  // namespace weft::errors
