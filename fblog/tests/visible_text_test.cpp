#include "fblog/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace fblog {
namespace visible_text_test {

TEST(VisibleText, ControlsShowAsJsonEscapesAndTheRestStays) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"plain text", "plain text"},
           {"\n\t", "\n\t"},
           {std::string_view("\0", 1), R"(\u0000)"},
           {"\x01\x1b\x1f \x7e\x7f", R"(\u0001\u001b\u001f ~\u007f)"},
           {"\r\n", "\\u000d\n"},
           // C1 controls as UTF-8; U+00A0 and beyond stay.
           {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u009b\\u009f\xc2\xa0"},
           {"é€😀", "é€😀"},
           {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself
           // Bytes that are not UTF-8, one U+FFFD each: a lone C1 byte, an
           // overlong C1, a cut-off sequence at the end.
           {"\x9b"
            "2J",
            "\xef\xbf\xbd"
            "2J"},
           {"\xc1\x9b", "\xef\xbf\xbd\xef\xbf\xbd"},
           {"a\xc2", "a\xef\xbf\xbd"},
           {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
           // A backslash already in the text is not doubled.
           {R"(\u001b \x)", R"(\u001b \x)"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(VisibleText(c.in), c.want);
    std::string appended = "x";
    AppendVisibleText(appended, c.in);
    EXPECT_EQ(appended, "x" + std::string(c.want));
  }
}

}  // namespace visible_text_test
}  // namespace fblog
