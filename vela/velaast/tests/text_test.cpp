#include "vela/velaast/text.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string>

#include "base/text/utf8.h"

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

// Lowering against a rune-by-rune reference, over seeded texts that mix
// ASCII (upper and lower), runes of two to four bytes, bytes that begin no
// rune and runes cut short, the first non-ASCII byte anywhere.
TEST(Text, ToLowerAgreesWithLoweringEachRune) {
  auto reference = [](std::string_view text) {
    std::string out;
    while (!text.empty()) {
      base::DecodedRune decoded = base::DecodeRune(text);
      if (decoded.valid) {
        base::AppendRune(out, static_cast<char32_t>(
                                  utf8proc_tolower(static_cast<utf8proc_int32_t>(decoded.rune))));
      } else {
        out += text[0];
      }
      text.remove_prefix(decoded.width);
    }
    return out;
  };
  const std::string fragments[] = {"A",
                                   "z",
                                   "Q",
                                   "_",
                                   "0",
                                   "\xC3\x89",
                                   "\xC3\xA9",
                                   "\xCE\xA3",
                                   "\xE2\x84\xAA",
                                   "\xF0\x90\x90\x80",
                                   "\xFF",
                                   "\xC3",
                                   "\xE2\x84"};
  std::mt19937 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (size_t n = random() % 24; n > 0; --n) {
      text +=
          random() % 3 == 0 ? fragments[random() % std::size(fragments)] : fragments[random() % 5];
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(ToLower(text), reference(text));
  }
}

}  // namespace
}  // namespace vela::velaast
