#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"
#include "vela/velair/compiler_helpers.h"
#include "vela/velair/internal.h"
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

// The hash and comparison used by the name indexes skip building folded
// texts for ASCII names; they must answer exactly as the folded texts do.
TEST(VelaIrCaseFold, FoldHashAndFoldEqualAgreeWithFoldString) {
  // Pieces that fold alike across ASCII and other letters, invalid bytes,
  // and the characters next to the ASCII letters.
  const char* const pieces[] = {"a",        "A",    "k",        "K",        "\xE2\x84\xAA",
                                "s",        "S",    "\xC5\xBF", "\xCF\x83", "\xCF\x82",
                                "\xCE\xA3", "\xFF", "\xC3\x9F", "ss",       "_",
                                "-",        "1",    "@",        "[",        "Z",
                                "z",        "`",    "{"};
  std::mt19937 rng(20261218);
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    std::string name;
    int length = static_cast<int>(rng() % 12);  // past eight bytes too
    for (int j = 0; j < length; ++j) name += pieces[rng() % std::size(pieces)];
    names.push_back(name);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& a = names[i];
    EXPECT_EQ(internal::FoldHash(a), internal::FoldHash(FoldString(a))) << a;
    bool ascii = std::all_of(a.begin(), a.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(internal::IsAscii(a), ascii) << a;
    for (size_t j = i; j < names.size() && j < i + 40; ++j) {
      const std::string& b = names[j];
      bool same = FoldString(a) == FoldString(b);
      ASSERT_EQ(internal::FoldEqual(a, b), same) << a << " / " << b;
      if (same) {
        EXPECT_EQ(internal::FoldHash(a), internal::FoldHash(b)) << a << " / " << b;
      }
    }
  }
}

// A name index's hash of a name: names that fold alike hash alike, and a
// whole hash (that of a short folded text of common characters) is equal
// only for texts that fold alike, so that it decides without the names.
TEST(VelaIrCaseFold, NameHashesFoldAlikeAndWholeOnesDecide) {
  struct Case {
    const char* text;
    bool whole;
  };
  const Case cases[] = {
      {"", true},
      {"c999", true},
      {"N9999", true},
      {"a-b_c", true},
      {"x.y z", true},
      {"abcdef", false},
      {"a|b", false},
      {"a~b", false},
      {"\xE2\x84\xAA", true},     // KELVIN SIGN folds to "k"
      {"lin\xE2\x84\xAA", true},  // six bytes that fold to "link"
      {"\xC5\xBFhape", true},     // long s: "shape"
      {"\xC3\x9F", false},        // sharp s folds to itself
      {"l\xC4\xB0nk", false},     // so does capital I with dot
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::NameHashIsWhole(internal::NameTextHash(c.text)), c.whole) << c.text;
  }
  // Every text of up to three of these pieces, against every other.
  const char* const pieces[] = {"a", "A", "k", "\xE2\x84\xAA", "0", "-", "|", "\xC3\x9F"};
  std::vector<std::string> names{""};
  for (size_t from = 0, length = 1; length <= 3; ++length) {
    size_t to = names.size();
    for (size_t i = from; i < to; ++i) {
      for (const char* piece : pieces) names.push_back(names[i] + piece);
    }
    from = to;
  }
  std::vector<std::string> folded;
  std::vector<uint32_t> hashes;
  for (const std::string& name : names) {
    folded.push_back(FoldString(name));
    hashes.push_back(internal::NameTextHash(name));
  }
  int wrong = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      bool same_text = folded[i] == folded[j];
      bool decided = hashes[i] == hashes[j] && internal::NameHashIsWhole(hashes[i]);
      if ((same_text && hashes[i] != hashes[j]) || (decided && !same_text)) {
        if (++wrong <= 5) ADD_FAILURE() << names[i] << " / " << names[j];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The keyword readers answer as the syntax tree's sets do.
TEST(VelaIrCaseFold, KeywordReadersAgreeWithTheSyntaxTreeSets) {
  for (std::string_view k : velaast::kReservedKeywords) {
    SCOPED_TRACE(k);
    EXPECT_EQ(internal::ReservedKeywordOf(k), k);
    EXPECT_EQ(internal::IsBoardKeyword(k), velaast::kBoardKeywords.count(k) != 0);
    EXPECT_EQ(internal::IsCompositeKeyword(k), velaast::kCompositeReservedKeywords.count(k) != 0);
  }
  // Other letter cases, near misses and runes that lower-case to ASCII,
  // against lower-casing the text and looking it up.
  for (std::string_view text : {"STYLE",
                                "Label",
                                "steps",
                                "Steps",
                                "3D",
                                "stroke-Width",
                                "styles",
                                "styl",
                                "",
                                "x",
                                "vars.",
                                "sha pe",
                                "lin\u212A",
                                "\u212Aabel",
                                "labe\u0301l",
                                "fill\u00e9",
                                "source-arrowheads",
                                "elk-layer-constraint",
                                "elk-layer-constraints",
                                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    SCOPED_TRACE(text);
    std::string lower = velaast::ToLower(text);
    std::string want = velaast::kReservedKeywords.count(lower) != 0 ? lower : std::string();
    EXPECT_EQ(internal::ReservedKeywordOf(text), want);
    EXPECT_EQ(internal::IsBoardKeyword(text), velaast::kBoardKeywords.count(text) != 0);
    EXPECT_EQ(internal::IsCompositeKeyword(text),
              velaast::kCompositeReservedKeywords.count(text) != 0);
  }
}

}  // namespace
}  // namespace vela::velair
