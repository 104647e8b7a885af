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
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.in)));
    EXPECT_EQ(LowerAscii(c.in), c.want);
  }
}

}  // namespace
}  // namespace base
