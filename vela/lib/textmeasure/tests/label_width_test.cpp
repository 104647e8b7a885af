/*
 * Checks the widths a Ruler gives over the built-in fonts, then the Unicode classification
 * functions that need no ruler. Integer sizes are compared with the precise ones, and corrected,
 * estimated and legacy widths with figures from the same ruler, so few font metrics are written
 * into the expectations. Each fixture test makes a new ruler, so a flag changed in one test does
 * not reach the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"
#include "vela/lib/textmeasure/unicode.h"

namespace vela::textmeasure {
namespace {

using v2udura::MakeFont;

class LabelWidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The built-in fonts are set up before the ruler that measures with them; keep this order.
    testing::EnsureBuiltinFonts();
    ruler = MUST(Ruler::New());
  }
  std::unique_ptr<Ruler> ruler;
};

TEST_F(LabelWidthTest, MeasureRoundsTheExactWidthUp) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  for (std::string_view text : {"a", "Hello world", "x\ny"}) {
    auto [w, h] = ruler->MeasurePrecise(font, text);
    EXPECT_EQ(ruler->Measure(font, text), std::make_pair(static_cast<int64_t>(std::ceil(w)),
                                                         static_cast<int64_t>(std::ceil(h))))
        << text;
  }
}

TEST_F(LabelWidthTest, MeasureMonoCountsTrailingSpacesAndRestoresTheFlag) {
  Font font = MakeFont("SourceCodePro", 16, "regular");
  double space = ruler->SpaceWidth(font);
  auto plain = ruler->MeasureMono(font, "ab");
  auto spaced = ruler->MeasureMono(font, "ab  ");
  // Four monospace characters take four cells. Trimming the trailing spaces would leave two cells
  // and fail here.
  EXPECT_EQ(spaced.first, static_cast<int64_t>(std::ceil(4 * space)));
  EXPECT_GE(spaced.first, plain.first);
  EXPECT_FALSE(ruler->bounds_with_dot);
  // The flag is tried from both values, since a call that simply cleared it at the end would still
  // pass the first check.
  ruler->bounds_with_dot = true;
  ruler->MeasureMono(font, "x");
  EXPECT_TRUE(ruler->bounds_with_dot);
}

TEST_F(LabelWidthTest, WideClustersTakeTwoMonospaceCells) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  Font mono = MakeFont("SourceCodePro", 16, "regular");
  double plain = ruler->MeasurePrecise(font, "\u4e2d").first;
  double corrected = ruler->ScaleUnicode(font, "\u4e2d", plain);
  // The glyph's own box gives way to two cells of the monospace face.
  EXPECT_GE(corrected, plain);
  // One pixel less than two cells is tolerated.
  EXPECT_GE(corrected, 2 * ruler->SpaceWidth(mono) - 1);
  // The width passed in acts as a floor: 1000 is far more than three characters need, and it is
  // not reduced.
  EXPECT_GE(ruler->ScaleUnicode(font, "a\u4e2db", 1000), 1000);
  EXPECT_EQ(ruler->ScaleUnicode(font, "simple", 12.5), 12.5);
}

TEST_F(LabelWidthTest, FallbackEstimatesWhatNoFontHas) {
  Font font = MakeFont("SourceSansPro", 20, "regular");
  struct Case {
    std::string_view text;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\U0001F600", 25},  // colour emoji: max(2 x 20 x 0.5, 1.25 x 20)
           {"\u4e2d", 20},      // wide CJK: 2 x 20 x 0.5
           {"\u0f71", 0},       // lone combining mark the font lacks
           {"\u200d", 0},       // zero-width joiner
       }) {
    // 999 matches none of the expected widths, so handing it back unchanged would fail in each
    // case.
    EXPECT_DOUBLE_EQ(ruler->ScaleUnicodeFallback(font, c.text, true, 999), c.want) << c.text;
  }
  // Covered but not simple: the font's width of the widest line.
  std::string text = "caf\u00e9\nab";
  // The second line "ab" is the narrower one and adds nothing; adding the lines up would give too
  // much.
  EXPECT_DOUBLE_EQ(ruler->ScaleUnicodeFallback(font, text, true, 999),
                   ruler->MeasureFontWidth(font, "caf\u00e9").value());
}

TEST_F(LabelWidthTest, LegacyWidthDropsIgnorableRunes) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  auto [cleaned, changed] = LegacyMeasurementText("a\u200bb");
  EXPECT_EQ(cleaned, "ab");
  EXPECT_TRUE(changed);
  // A soft hyphen is kept, so the flag reports no change and the text comes back as it was.
  auto [same, unchanged] = LegacyMeasurementText("a\u00adb");
  EXPECT_EQ(same, "a\u00adb");
  EXPECT_FALSE(unchanged);
  // Once a rune has been dropped, the 500 passed in is ignored and the cleaned text "ab" is
  // measured afresh.
  EXPECT_DOUBLE_EQ(ruler->ScaleUnicodeLegacy(font, "a\u200bb", 500),
                   ruler->MeasurePrecise(font, "ab").first);
}

TEST(UnicodeClasses, DefaultIgnorableRunes) {
  for (char32_t r : {0x200B, 0x200D, 0xFE0F, 0xE0001})
    EXPECT_TRUE(IsDefaultIgnorableRune(r)) << static_cast<uint32_t>(r);
  // Unicode's own default-ignorable property includes U+00AD and U+3164, yet both must be rejected
  // here, so a plain property lookup cannot replace the function.
  for (char32_t r : {0x00AD, 0x3164, 0x0020, 0x0600, 0xFFFA}) {
    EXPECT_FALSE(IsDefaultIgnorableRune(r)) << static_cast<uint32_t>(r);
  }
}

TEST(UnicodeClasses, ColorEmojiClusters) {
  EXPECT_TRUE(IsColorEmojiGrapheme("\U0001F600"));
  EXPECT_TRUE(IsColorEmojiGrapheme("1\uFE0F\u20E3"));
  // Without the variation selector U+FE0F the keycap sequence counts as text.
  EXPECT_FALSE(IsColorEmojiGrapheme("1\u20E3"));
  EXPECT_FALSE(IsColorEmojiGrapheme("#"));
  EXPECT_TRUE(IsColorEmojiGrapheme("\u2764\uFE0F"));
  EXPECT_TRUE(HasUnicodeSymbol("a+b"));
  EXPECT_FALSE(HasUnicodeSymbol("ab"));
  EXPECT_TRUE(IsZeroWidthGrapheme(""));
  EXPECT_TRUE(IsZeroWidthGrapheme("\u0301"));
  EXPECT_FALSE(IsZeroWidthGrapheme("a"));
}

TEST(UnicodeClasses, GraphemesAndWidths) {
  auto g = Graphemes("a\r\ne\u0301\u4e2d\U0001F468\u200D\U0001F469");
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[1].str, "\r\n");
  EXPECT_EQ(g[2].str, "e\u0301");
  EXPECT_EQ(g[2].width, 1);
  EXPECT_EQ(g[3].width, 2);
  EXPECT_EQ(g[4].width, 2);
  // Invalid UTF-8 still advances: two bad bytes make two clusters.
  EXPECT_EQ(GraphemeCount("\xff\xfe"), 2u);
  // The space belongs to the word before it, so the first segment ends at 4, and the end of the
  // text closes the last one at 7.
  EXPECT_THAT(LineBreakSegmentEnds("one two"), ::testing::ElementsAre(4, 7));
  EXPECT_TRUE(LineBreakSegmentEnds("").empty());
}

}  // namespace
}  // namespace vela::textmeasure
