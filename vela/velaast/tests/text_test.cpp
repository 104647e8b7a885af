#include "vela/velaast/text.h"

#include <gtest/gtest.h>

namespace vela::velaast {
namespace {

TEST(Text, SpaceLettersAndCase) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', char32_t{0x85}, char32_t{0xA0},
                     char32_t{0x2007}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<uint32_t>(c);
  }
  EXPECT_FALSE(IsSpace(0x200B));
  EXPECT_TRUE(IsLetter(0xE9));
  EXPECT_TRUE(IsDecimalDigit(0x0663));  // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(IsLetter('_'));
  EXPECT_EQ(ToLower("ÉtÉ LAYERS"), "été layers");
  EXPECT_EQ(ToLower("A\xFF\xC3"
                    "B"),
            "a\xFF\xC3"
            "b");  // invalid bytes are kept
  EXPECT_TRUE(EqualFold("NuLL", "null"));
  EXPECT_TRUE(EqualFold("\xC5\xBFuspend", "suspend"));  // long s folds to s
  EXPECT_FALSE(EqualFold("nul", "null"));
  EXPECT_FALSE(EqualFold("nulls", "null"));
  EXPECT_EQ(TrimRightSpace("a b \t\xC2\xA0"), "a b");
  EXPECT_EQ(TrimSpace("\xE3\x80\x80 x "), "x");
  EXPECT_EQ(TrimRightSpace("x\xA0 "), "x\xA0");  // a stray byte is no space
  EXPECT_EQ(TrimLeftSpace(" \xC2"), "\xC2");
}

}  // namespace
}  // namespace vela::velaast
