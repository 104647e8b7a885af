/*
 * Checks how a change of strikethrough between two Markdown labels is detected, measured and
 * animated. One group of tests asks whether two labels differ only in their strikes, finds the
 * struck byte ranges in a plain text, and turns those into fractions of the drawn width. The other
 * blends the strike rules of two layouts at a given progress, first with hand-made rectangles and
 * then from Markdown through a ruler. Input that can't be handled is expected to give an empty
 * optional, which is distinct from an empty list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace vela::textmeasure {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

TEST(MarkdownStrike, OnlyStrikeThroughChangesCount) {
  EXPECT_TRUE(MarkdownStrikeChanged("word", "~~word~~"));
  // The words agree once the markers are removed, so moving the strike from b to c counts as a
  // change.
  EXPECT_TRUE(MarkdownStrikeChanged("a ~~b~~ c", "a b ~~c~~"));
  EXPECT_FALSE(MarkdownStrikeChanged("word", "~~other~~"));
  EXPECT_FALSE(MarkdownStrikeChanged("~~same~~", "~~same~~"));
  EXPECT_FALSE(MarkdownStrikeChanged("plain", "**plain**"));
}

TEST(MarkdownStrike, PlainRangesComeFromOneParagraphOfStrikeTags) {
  // Ranges are half open offsets into the plain text: {2, 3} covers just the b of "a b".
  EXPECT_EQ(PlainMarkdownStrikes("a b", "a ~~b~~"), Ranges({{2, 3}}));
  EXPECT_EQ(PlainMarkdownStrikes("a b", "a <del>b</del>"), Ranges({{2, 3}}));
  EXPECT_EQ(PlainMarkdownStrikes("a b", "a b"), Ranges{});
  // Offsets count the decoded text, so "a & b" ends at 5 although its source spells the ampersand
  // with five characters.
  EXPECT_EQ(PlainMarkdownStrikes("a & b", "~~a &amp; b~~"), Ranges({{0, 5}}));
  // No value means that the Markdown is more than plain text with strikes, or does not match the
  // text; an empty list above means that nothing is struck.
  EXPECT_FALSE(PlainMarkdownStrikes("a b", "a **b**").has_value());
  EXPECT_FALSE(PlainMarkdownStrikes("a b", "a <del class=\"x\">b</del>").has_value());
  EXPECT_FALSE(PlainMarkdownStrikes("a\nb", "a\n~~b~~").has_value());
  EXPECT_FALSE(PlainMarkdownStrikes("a c", "a ~~b~~").has_value());
  EXPECT_FALSE(PlainMarkdownStrikes("", "").has_value());
}

TEST(MarkdownStrike, AdvancesAreFractionsOfTheDrawnWidth) {
  testing::EnsureBuiltinFonts();
  auto ruler = MUST(Ruler::New());
  using Fractions = std::vector<std::pair<double, double>>;
  EXPECT_EQ(StrikeAdvances(ruler.get(), "abc", {{0, 3}}, "SourceSansPro", "regular", 16),
            Fractions({{0, 1}}));
  // Two equal letters have equal advances, so the second starts at exactly half the width.
  auto half = StrikeAdvances(ruler.get(), "aa", {{1, 2}}, "SourceSansPro", "regular", 16);
  ASSERT_TRUE(half.has_value());
  EXPECT_DOUBLE_EQ((*half)[0].first, 0.5);
  // In turn: ranges out of order, ranges that overlap, and one that ends past the three bytes of
  // text.
  for (const Ranges& bad : {Ranges{{2, 3}, {0, 1}}, Ranges{{0, 2}, {1, 3}}, Ranges{{0, 5}}}) {
    EXPECT_FALSE(StrikeAdvances(ruler.get(), "abc", bad, "SourceSansPro", "regular", 16));
  }
  // The accented letter takes two bytes, so offset 1 falls inside it and the range is refused.
  EXPECT_FALSE(StrikeAdvances(ruler.get(), "\u00e9x", {{1, 3}}, "SourceSansPro", "regular", 16));
  EXPECT_FALSE(StrikeAdvances(nullptr, "abc", {{0, 1}}, "SourceSansPro", "regular", 16));
  EXPECT_FALSE(StrikeAdvances(ruler.get(), "abc", {{0, 1}}, "Nope", "regular", 16));
  EXPECT_FALSE(StrikeAdvances(ruler.get(), "abc", {{0, 1}}, "SourceSansPro", "regular", 0));
}

// Builds a strike line as a thin rectangle. The fixed y and height put all the rules on one line,
// so x, width and role alone decide which of them overlap.
MarkdownPrimitive Rule(double x, double width, std::string role = "foreground") {
  MarkdownPrimitive p;
  p.kind = "rect";
  p.decoration = "line-through";
  p.height = 1;
  p.x = x;
  p.y = 10;
  p.width = width;
  p.fill_role = std::move(role);
  return p;
}

TEST(MarkdownStrike, RulesGrowAndShrinkWithProgress) {
  MarkdownLayout old_layout, new_layout;
  old_layout.primitives = {Rule(0, 40), Rule(100, 20, "accent")};
  new_layout.primitives = {Rule(20, 40), Rule(200, 40)};
  // The foreground rules cover 0 to 40 and 20 to 60. At 0.25 the old part from 0 to 20 keeps 3/4
  // of its width, 15, the shared 20 to 40 stays whole, and the new part from 40 to 60 has grown to
  // 5. Each piece keeps its left edge.
  MarkdownLayout frame = TweenMarkdownStrike(&old_layout, &new_layout, 0.25);
  std::vector<std::tuple<double, double, std::string>> rules;
  for (const auto& p : frame.primitives) rules.emplace_back(p.x, p.width, p.fill_role);
  EXPECT_THAT(rules, ::testing::ElementsAre(
                         std::make_tuple(100.0, 15.0, std::string("accent")),     // old only: 3/4
                         std::make_tuple(0.0, 15.0, std::string("foreground")),   // old part
                         std::make_tuple(20.0, 20.0, std::string("foreground")),  // overlap: full
                         std::make_tuple(40.0, 5.0, std::string("foreground")),   // new part: 1/4
                         std::make_tuple(200.0, 10.0, std::string("foreground"))));
}

TEST(MarkdownStrike, FramesAtTheEndsAreTheLabelsThemselves) {
  testing::EnsureBuiltinFonts();
  auto ruler = MUST(Ruler::New());
  auto at0 = MUST(
      LayoutMarkdownStrikeFrame("word", "~~word~~", *ruler, std::nullopt, std::nullopt, 16, 0));
  auto old_layout = MUST(LayoutMarkdown("word", *ruler, std::nullopt, std::nullopt, 16));
  EXPECT_EQ(at0->primitives, old_layout->primitives);
  auto at1 = MUST(
      LayoutMarkdownStrikeFrame("word", "~~word~~", *ruler, std::nullopt, std::nullopt, 16, 1));
  auto new_layout = MUST(LayoutMarkdown("~~word~~", *ruler, std::nullopt, std::nullopt, 16));
  EXPECT_EQ(at1->primitives, new_layout->primitives);
  // Here the struck label is the old one, so the strike is shrinking. Its full width therefore
  // comes from new_layout, which was made from the same struck text.
  auto half = MUST(
      LayoutMarkdownStrikeFrame("~~word~~", "word", *ruler, std::nullopt, std::nullopt, 16, 0.5));
  double full = 0, now = 0;
  for (const auto& p : new_layout->primitives) {
    if (p.decoration == "line-through") full += p.width;
  }
  for (const auto& p : half->primitives) {
    if (p.decoration == "line-through") now += p.width;
  }
  // Without this, a layout that drew no strike at all would pass the next check as 0 equal to 0.
  EXPECT_GT(full, 0);
  EXPECT_DOUBLE_EQ(now, full / 2);
}

}  // namespace
}  // namespace vela::textmeasure
