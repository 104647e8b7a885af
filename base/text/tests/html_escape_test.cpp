#include "base/text/html_escape.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace base {
namespace {

TEST(HtmlEscape, TheFiveSpecialCharactersBecomeReferences) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"plain text", "plain text"},
           {"&", "&amp;"},
           {"'", "&#39;"},
           {"<", "&lt;"},
           {">", "&gt;"},
           {"\"", "&#34;"},
           {"a<b & 'c' \"d\">", "a&lt;b &amp; &#39;c&#39; &#34;d&#34;&gt;"},
           // An existing reference is escaped again, not kept.
           {"&amp;", "&amp;amp;"},
           // Other bytes stand as they are, invalid UTF-8 and NUL too.
           {std::string_view("\xff\x00\xc3\xa9\n", 5), std::string_view("\xff\x00\xc3\xa9\n", 5)},
       }) {
    EXPECT_EQ(EscapeHtml(c.text), c.want) << c.text;
  }
}

TEST(HtmlEscape, AppendingKeepsWhatIsAlreadyThere) {
  std::string out = "<p>";
  AppendEscapedHtml(out, "x>y");
  AppendEscapedHtml(out, "");
  EXPECT_EQ(out, "<p>x&gt;y");
}

}  // namespace
}  // namespace base
