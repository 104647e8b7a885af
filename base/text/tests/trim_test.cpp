#include "base/text/trim.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace trim_test {

TEST(Trim, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {" \t\n", ""},
           {"  info ", "info"},
           {"\u00a0a b\u2003", "a b"},
           {"\u0085x\u3000", "x"},
           {"\xff"
            "a ",
            "\xff"
            "a"},                               // an invalid byte is not white space
           {" \xe2\x80", "\xe2\x80"},           // nor is a cut-off sequence
           {"\xef\xbb\xbfz", "\xef\xbb\xbfz"},  // U+FEFF is not White_Space
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

}  // namespace trim_test
}  // namespace base
