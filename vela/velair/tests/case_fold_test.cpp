#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "vela/velair/velair.h"

namespace vela::velair {
namespace {

TEST(VelaIrCaseFold, AgreesWithIcuOnEveryCodePoint) {
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    auto icu = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    if (FoldRune(c) != icu && ++mismatches <= 5) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << " folds to "
                    << static_cast<uint32_t>(FoldRune(c)) << ", ICU says "
                    << static_cast<uint32_t>(icu);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(VelaIrCaseFold, NamesCompareUnderSimpleFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Server", "sERVER", true},
      {"\xCF\x83", "\xCF\x82", true},  // σ and final ς
      {"\xC2\xB5", "\xCE\xBC", true},  // micro sign and μ
      {"\xE2\x84\xAA", "k", true},     // Kelvin sign
      {"stra\xC3\x9F"
       "e",
       "strasse", false},         // simple folding keeps ß
      {"a\xFF", "a\xFE", false},  // invalid bytes stay apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FoldString(c.a) == FoldString(c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace vela::velair
