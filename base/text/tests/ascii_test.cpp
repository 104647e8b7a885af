/*
 * Checks both forms of LowerAscii and EqualFoldAscii from tables of cases. The cases crowd the
 * edges of the A-Z range and include bytes above 0x7F, where a careless fold would change too
 * much.
 */
#include "base/text/ascii.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace base {
namespace {

TEST(AsciiCase, OnlyUpperCaseLettersChange) {
  struct Case {
    char in, want;
  };
  for (const Case& c : std::initializer_list<Case>{{'A', 'a'},
                                                   {'Q', 'q'},
                                                   {'Z', 'z'},
                                                   {'@', '@'},  // just before 'A'
                                                   {'[', '['},  // just after 'Z'
                                                   {'a', 'a'},
                                                   {'z', 'z'},
                                                   {'0', '0'},
                                                   {'\0', '\0'},
                                                   {'\xc3', '\xc3'},  // a UTF-8 lead byte
                                                   {'\x8a', '\x8a'}}) {
    // Going through unsigned char shows a high byte as its value, 195 for '\xc3', and not as a
    // negative number.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.in)));
    EXPECT_EQ(LowerAscii(c.in), c.want);
  }
}

TEST(AsciiCase, TextsFoldTheirAsciiLettersOnly) {
  // The bytes c3 89 and c3 a9 are the two cases of one accented letter; the first must not turn
  // into the second.
  EXPECT_EQ(LowerAscii(std::string_view("Content-TYPE \xc3\x89t\xc3\xa9")),
            "content-type \xc3\x89t\xc3\xa9");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // '[' and '{' differ only in bit 0x20, as 'A' and 'a' do, so a comparison that merely ignored
  // that bit would wrongly match them. The last pair differs in the same bit.
  for (const Case& c : std::initializer_list<Case>{{"currentColor", "CURRENTCOLOR", true},
                                                   {"", "", true},
                                                   {"none", "non", false},
                                                   {"a[", "A{", false},  // '[' is not '{' lowered
                                                   {"\xc3\x89", "\xc3\xa9", false}}) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace base
