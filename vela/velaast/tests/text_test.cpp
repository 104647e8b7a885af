#include "vela/velaast/text.h"

#include <gtest/gtest.h>

namespace vela::velaast {
namespace {

TEST(Text, DecodeUtf8ReplacesInvalidBytesOneAtATime) {
  std::string_view text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3";
  std::vector<char32_t> got;
  for (size_t i = 0; i < text.size();) got.push_back(DecodeUtf8(text, i));
  EXPECT_EQ(got, (std::vector<char32_t>{'a', 0xE9, 0x20AC, 0x1F600, 0xFFFD, 0xFFFD}));
  std::string out;
  for (char32_t c : got) AppendUtf8(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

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
  EXPECT_TRUE(EqualFold("NuLL", "null"));
  EXPECT_TRUE(EqualFold("\xC5\xBFuspend", "suspend"));  // long s folds to s
  EXPECT_FALSE(EqualFold("nul", "null"));
  EXPECT_FALSE(EqualFold("nulls", "null"));
  EXPECT_EQ(TrimRightSpace("a b \t\xC2\xA0"), "a b");
  EXPECT_EQ(TrimSpace("\xE3\x80\x80 x "), "x");
}

TEST(Text, QuoteEscapesLikeLiterals) {
  EXPECT_EQ(Quote("a\"b\\c\n\x01\xFF\xE2\x80\x8B"
                  "é"),
            R"("a\"b\\c\n\x01\xff\u200bé")");
  EXPECT_EQ(QuoteRune(';'), "';'");
  EXPECT_EQ(QuoteRune('\''), R"('\'')");
  EXPECT_EQ(QuoteRune('\t'), R"('\t')");
}

}  // namespace
}  // namespace vela::velaast
