/*
 * Tests text measurement by Ruler, and the reading of legacy kern tables from hand-made font
 * bytes. Each ruler has its own settings and may hold the start of an unfinished character between
 * calls, while the glyph tables behind it are shared by all rulers in the process and capped in
 * number. The fixture therefore gives each test a new ruler, but the shared tables carry over from
 * one test to the next. The kern tests need no ruler: they assemble small fonts in memory and
 * check the parsed pairs or the exact error text.
 */
#include "vela/lib/textmeasure/ruler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace vela::textmeasure {
namespace {

using v2udura::MakeFont;

class RulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureBuiltinFonts();
    auto made = Ruler::New();
    ASSERT_TRUE(made.ok()) << made.error().Message();
    ruler = std::move(*made);
  }
  std::unique_ptr<Ruler> ruler;
};

TEST(RulerThreads, RulersOnManyThreadsShareGlyphTablesSafely) {
  testing::EnsureBuiltinFonts();
  const std::vector<std::string> texts = {"alpha", "Beta gamma", "\u00e9t\u00e9\tx", "42\n43"};
  auto measure_all = [&](Ruler& ruler, int64_t first_size) {
    std::vector<std::pair<double, double>> out;
    // The fixed order of size, family and text lets whole result vectors be compared element by
    // element.
    for (int64_t size = first_size; size < first_size + 12; ++size) {
      for (const auto& family : v2udura::BuiltinFontFamilies()) {
        for (const auto& text : texts) {
          out.push_back(ruler.MeasurePrecise(MakeFont(family, size, "regular"), text));
        }
      }
    }
    return out;
  };
  // Sizes no other test uses, so the threads race to build their tables.
  auto reference_ruler = MUST(Ruler::New());
  constexpr int kThreads = 6;
  // Sized before any thread starts, so each thread writes only its own slot and the vector never
  // reallocates; no lock is needed.
  std::vector<std::vector<std::pair<double, double>>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied because the loop changes it while threads run. The other captures are
    // references, which stay valid because the threads are joined in this scope.
    threads.emplace_back([&, i] {
      auto ruler = MUST(Ruler::New());
      results[i] = measure_all(*ruler, 300);
    });
  }
  for (auto& t : threads) t.join();
  // Measured only after the join; done earlier, it would have built the tables and left the
  // threads nothing to race for.
  auto want = measure_all(*reference_ruler, 300);
  for (const auto& got : results) EXPECT_EQ(got, want);
}

TEST_F(RulerTest, EmptySpaceAndLineFeedMeasureZero) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  for (std::string_view text : {"", " ", "\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ruler->MeasurePrecise(font, text), std::make_pair(0.0, 0.0));
  }
  // With this setting a lone space measures its advance in width, but still has no height.
  ruler->bounds_with_dot = true;
  EXPECT_EQ(ruler->MeasurePrecise(font, " ").first, ruler->SpaceWidth(font));
  EXPECT_EQ(ruler->MeasurePrecise(font, " ").second, 0);
}

TEST_F(RulerTest, OneGlyphIsItsWholePixelInkBoxByAscentPlusDescent) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  auto [w, h] = ruler->MeasurePrecise(font, "H");
  auto metrics = ruler->AtlasMetrics(font);
  EXPECT_EQ(w, std::floor(w));
  EXPECT_GT(w, 0);
  // Rounding outward adds less than a pixel on each side, hence the margin of 2.
  EXPECT_LT(w, ruler->MeasureFontAdvance(font, "H").value() + 2);
  EXPECT_EQ(h, metrics.ascent + metrics.descent);
  EXPECT_EQ(ruler->MeasurePrecise(font, "   H").first, w);
  auto [w2, h2] = ruler->MeasurePrecise(font, "H\nH");
  // The second line adds one line height, 16 at this size; the factor of 1.5 set below makes it
  // 24.
  EXPECT_EQ(h2, metrics.ascent + metrics.descent + 16);
  ruler->line_height_factor = 1.5;
  EXPECT_EQ(ruler->MeasurePrecise(font, "H\nH").second, metrics.ascent + metrics.descent + 24);
}

TEST_F(RulerTest, RunesOutsideTheTablesMeasureAsTheReplacementGlyph) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  EXPECT_EQ(ruler->MeasurePrecise(font, "\u4e2d"), ruler->MeasurePrecise(font, "\ufffd"));
  EXPECT_EQ(ruler->MeasurePrecise(font, "a\u0394b"), ruler->MeasurePrecise(font, "a\ufffdb"));
}

TEST_F(RulerTest, TabMovesByTheDistanceSinceTheLastStop) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  double tab = ruler->TabWidth(font);
  EXPECT_EQ(tab, 4 * ruler->SpaceWidth(font));
  EXPECT_EQ(ruler->LineHeight(font), 16);
  for (double at : {0.0, tab}) {
    RulerPoint pen{at, 0};
    ASSERT_TRUE(ruler->ControlRune('\t', pen, font));
    EXPECT_EQ(pen.x, at + tab);
  }
  // From a third of a tab the pen moves by the third it has already covered, to two thirds, and
  // not on to the next stop. On a stop, as in the loop above, it moves a whole tab.
  RulerPoint pen{tab / 3, 0};
  ASSERT_TRUE(ruler->ControlRune('\t', pen, font));
  EXPECT_DOUBLE_EQ(pen.x, 2 * tab / 3);
}

TEST_F(RulerTest, FontLevelQueriesReportMissingGlyphsAndFaces) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  EXPECT_FALSE(ruler->MeasureFontAdvance(font, "a\u4e2d").has_value());
  // The explicit length keeps the zero byte in the string; a plain literal would end at it. A zero
  // byte does not count as a missing glyph.
  EXPECT_TRUE(ruler->MeasureFontAdvance(font, std::string("a\0b", 3)).has_value());
  Font missing = MakeFont("NoSuchFamily", 16, "regular");
  EXPECT_FALSE(ruler->MeasureFontAdvance(missing, "a").has_value());
  EXPECT_FALSE(ruler->CssFontBoxMetrics(missing, 16).has_value());
  EXPECT_FALSE(ruler->CssNormalLineHeight(missing, 16).has_value());
  auto box = ruler->CssFontBoxMetrics(font, 13.6);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->first, std::round(box->first));
  auto line = ruler->CssNormalLineHeight(font, 16);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, std::round(*line));
  EXPECT_TRUE(ruler->HasFontFamilyLoaded("SourceSansPro"));
  EXPECT_FALSE(ruler->HasFontFamilyLoaded("NoSuchFamily"));
}

TEST_F(RulerTest, UnfinishedUtf8StaysForTheNextMeasurement) {
  Font font = MakeFont("SourceSansPro", 16, "regular");
  // "é" split across two measurements.
  auto fresh = MUST(Ruler::New());
  // The expected values come from a second ruler, so that taking them can't disturb the bytes held
  // by the one under test.
  auto a = fresh->MeasurePrecise(font, "a");
  auto e = fresh->MeasurePrecise(font, "\u00e9");
  // The lone lead byte adds nothing to this result and is kept; the next call supplies the second
  // byte and measures the whole letter.
  EXPECT_EQ(ruler->MeasurePrecise(font, "a\xC3"), a);
  EXPECT_EQ(ruler->MeasurePrecise(font, "\xA9"), e);
}

TEST_F(RulerTest, TwoRulersShareOneGlyphTable) {
  Font font = MakeFont("SourceSansPro", 23, "bold");
  ruler->MeasurePrecise(font, "x");
  // Counted after the first ruler has built its table, so any increase would come from the second
  // ruler. The count covers the whole process, so only its change matters.
  int count = SharedAtlasCount();
  auto other = Ruler::New();
  ASSERT_TRUE(other.ok());
  (*other)->MeasurePrecise(font, "x");
  EXPECT_EQ(SharedAtlasCount(), count);
}

TEST_F(RulerTest, NewSizesStillMeasureOnceTheSharedCacheIsFull) {
  Font font = MakeFont("SourceCodePro", 0, "regular");
  // Each new size adds a table until the cap is reached; the bound of 1000 ends the loop even if
  // the count stops rising. The cache is not emptied afterwards, so later tests in the same
  // process find it full.
  for (int size = 100; SharedAtlasCount() < kMaxSharedAtlases && size < 1000; ++size) {
    font.size = size;
    ruler->MeasurePrecise(font, "x");
  }
  EXPECT_EQ(SharedAtlasCount(), kMaxSharedAtlases);
  font.size = 1500;
  // A size that finds no room must still measure, and the count must stay at the cap.
  EXPECT_GT(ruler->MeasurePrecise(font, "x").first, 0);
  EXPECT_EQ(SharedAtlasCount(), kMaxSharedAtlases);
}

// Big-endian helpers for hand-made font tables.
std::string Be16(int v) {
  // Keeps the low 16 bits, so negative kerning values come out in two's complement: -80 becomes FF
  // B0.
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string Be32(uint32_t v) {
  return Be16(static_cast<int>(v >> 16)) + Be16(static_cast<int>(v & 0xFFFF));
}

// An sfnt holding just one table.
std::string OneTableFont(std::string_view tag, const std::string& table) {
  // The header takes 12 bytes and the single table record 16, so the table begins at byte 28, the
  // offset written in the record. The checksum is left at zero.
  std::string font = Be32(0x00010000) + Be16(1) + Be16(16) + Be16(0) + Be16(0);
  font += std::string(tag) + Be32(0) + Be32(28) + Be32(static_cast<uint32_t>(table.size()));
  return font + table;
}
// Builds a version 0 kern table with one subtable. Its seven two-byte fields make the 14 in the
// length, and each pair adds 6 bytes. Pair i joins left glyph i + 1 to right glyph 2, which keeps
// the keys in ascending order.
std::string KernTable(int coverage, int pairs, int16_t value) {
  std::string sub =
      Be16(0) + Be16(6 * pairs + 14) + Be16(coverage) + Be16(pairs) + Be16(0) + Be16(0) + Be16(0);
  for (int i = 0; i < pairs; ++i) sub += Be32(static_cast<uint32_t>(i + 1) << 16 | 2) + Be16(value);
  return Be16(0) + Be16(1) + sub;
}

TEST(RulerKern, LegacyKerningScalesAndRoundsAwayFromZero) {
  // -80 units at 1000 per em and 16 px: -82 in 26.6.
  EXPECT_EQ(KernScale(-80, 16 * 64, 1000 * 64), -82);
  // 80 * 1024 / 1000 is 81.92, which becomes 82, the mirror image of the negative case.
  EXPECT_EQ(KernScale(80, 16 * 64, 1000 * 64), 82);
  auto pairs = ParseLegacyKern(OneTableFont("kern", KernTable(1, 2, -80)));
  ASSERT_TRUE(pairs.ok()) << pairs.error().Message();
  ASSERT_EQ(pairs->size(), 2u);
  // The left glyph is in the upper 16 bits of the key and the right glyph in the lower 16.
  EXPECT_EQ((*pairs)[1].key, (2u << 16) | 2u);
  EXPECT_EQ((*pairs)[1].value, -80);
}

TEST(RulerKern, MalformedTablesAreRefusedWithTheirError) {
  struct Case {
    std::string font;
    std::string want;
  };
  // A table without pairs is 4 + 14 = 18 bytes, so this is one byte short of a complete subtable
  // header.
  std::string short_kern = KernTable(1, 0, 0).substr(0, 17);
  // Each font breaks a single rule. For instance, 11 bytes is one less than an sfnt header, the
  // collection offset 1000 lies past its 16 bytes, and the last font is cut at 40 although its
  // record promises 24 bytes from byte 28.
  for (const Case& c : std::initializer_list<Case>{
           {OneTableFont("kern", KernTable(2, 1, 5)), "unsupported kern table coverage 0x0002"},
           {OneTableFont("kern", short_kern), "invalid kern table: too short"},
           {std::string(11, 'x'), "invalid sfnt: too short"},
           {"ttcf" + Be32(0x10000) + Be32(0) + Be32(0), "invalid font collection"},
           {"ttcf" + Be32(0x10000) + Be32(1) + Be32(1000), "invalid font collection offset"},
           {Be32(0x10000) + Be16(9) + Be16(0) + Be16(0) + Be16(0), "invalid sfnt table directory"},
           {OneTableFont("kern", KernTable(1, 1, 0)).substr(0, 40), "invalid kern table bounds"},
       }) {
    auto result = ParseLegacyKern(c.font);
    ASSERT_FALSE(result.ok()) << c.want;
    EXPECT_EQ(result.error().Message(), c.want);
  }
  // A font without a kern table is not an error but gives an empty list, which the comparison with
  // hb-shape relies on to choose its shaper.
  auto none = ParseLegacyKern(OneTableFont("glyf", "abcd"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vela::textmeasure
