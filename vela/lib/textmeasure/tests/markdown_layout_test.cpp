/*
 * Takes Markdown through LayoutMarkdown to a list of drawing primitives and checks sizes, order,
 * colour roles and the inputs that are refused. Tests that expect success mostly use the fixture's
 * Layout at 16 px, while those that expect an error call LayoutMarkdown themselves to read its
 * message. Wrapping is tested one level lower, by handing parsed HTML nodes to a painter with a
 * chosen width. The last group calls the helpers for tabs, list markers, column widths and white
 * space directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/tests/markdown_fixture.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::textmeasure {
namespace {

using MarkdownLayoutTest = testing::MarkdownTest;

TEST_F(MarkdownLayoutTest, EmptyMarkdownIsAnEmptyLayout) {
  auto layout = Layout("");
  EXPECT_EQ(layout->width, 0);
  EXPECT_EQ(layout->height, 0);
  EXPECT_TRUE(layout->primitives.empty());
  EXPECT_EQ(layout->corpus, "");
}

TEST_F(MarkdownLayoutTest, UnsupportedElementsAreRefusedAndTheRulerIsRestored) {
  // An unusual factor is set first, so that a refused layout which left its own line height behind
  // in the ruler would show.
  ruler->line_height_factor = 1.2;
  for (std::string_view tag : {"span", "i", "div", "sup", "input"}) {
    std::string text = "a <" + std::string(tag) + ">b</" + std::string(tag) + ">";
    auto layout = LayoutMarkdown(text, *ruler, std::nullopt, std::nullopt, 16);
    ASSERT_FALSE(layout.ok()) << tag;
    EXPECT_EQ(layout.error().Message(),
              "native Markdown SVG does not support HTML element <" + std::string(tag) + ">");
  }
  EXPECT_EQ(ruler->line_height_factor, 1.2);
  EXPECT_FALSE(ruler->bounds_with_dot);
  // A comment is not an element, so it does not cause a refusal.
  EXPECT_TRUE(LayoutMarkdown("a <!-- note --> b", *ruler, std::nullopt, std::nullopt, 16).ok());
}

TEST_F(MarkdownLayoutTest, FontSizesOutsideTheLimitAreRefused) {
  // The values lie just below zero, just past the limit, and at the largest integer, where scaling
  // the size before checking it would overflow.
  for (int64_t size : {int64_t{-1}, kMaxMarkdownFontSize + 1, INT64_MAX}) {
    auto layout = LayoutMarkdown("a", *ruler, std::nullopt, std::nullopt, size);
    ASSERT_FALSE(layout.ok()) << size;
    EXPECT_THAT(layout.error().Message(), ::testing::HasSubstr("Markdown font size"));
  }
  auto zero = LayoutMarkdown("# a\n\n```\n\tx\n```", *ruler, std::nullopt, std::nullopt, 0);
  ASSERT_TRUE(zero.ok());
  // Size 0 is accepted. Its text takes no width, which leaves the 16 px of padding on each side of
  // the code block.
  EXPECT_EQ((*zero)->width, 32);  // the code block padding alone
  EXPECT_TRUE(LayoutMarkdown("# a", *ruler, std::nullopt, std::nullopt, kMaxMarkdownFontSize).ok());
}

TEST_F(MarkdownLayoutTest, DeepNestingIsRefusedNotRecursedInto) {
  // Each ">" opens a block quote, so this single short line asks for 5000 levels.
  std::string quotes(5000, '>');
  auto layout = LayoutMarkdown(quotes + " a", *ruler, std::nullopt, std::nullopt, 16);
  ASSERT_FALSE(layout.ok());
  EXPECT_THAT(layout.error().Message(), ::testing::HasSubstr("nests deeper than"));
  std::string spans;
  // Inline elements count towards nesting too: these tags are never closed, so each one sits
  // inside the one before.
  for (int i = 0; i < 20000; ++i) spans += "<b>";
  EXPECT_FALSE(LayoutMarkdown(spans, *ruler, std::nullopt, std::nullopt, 16).ok());
  // Ordinary depth must still pass: 20 levels are accepted.
  EXPECT_TRUE(
      LayoutMarkdown(std::string(20, '>') + " a", *ruler, std::nullopt, std::nullopt, 16).ok());
}

TEST_F(MarkdownLayoutTest, NestedTablesAreBoundedAndQuick) {
  // Builds n tables, each in the single cell of the one around it, with "x" in the innermost.
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<table><tr><td>";
    s += "x";
    for (int i = 0; i < n; ++i) s += "</td></tr></table>";
    return s;
  };
  auto deep =
      LayoutMarkdown(nested(kMaxMarkdownTableNesting + 1), *ruler, std::nullopt, std::nullopt, 16);
  ASSERT_FALSE(deep.ok());
  // The expected text spells out the limit, so it has to change together with
  // kMaxMarkdownTableNesting.
  EXPECT_EQ(deep.error().Message(), "Markdown tables nest deeper than 4 levels");
  auto allowed = Layout(nested(kMaxMarkdownTableNesting));
  EXPECT_GT(allowed->width, 0);
}

TEST_F(MarkdownLayoutTest, ParagraphMarginsCollapseAndEdgesAddNothing) {
  auto one = Layout("alpha");
  auto two = Layout("alpha\n\nalpha");
  EXPECT_EQ(one->height, 24);  // one line at 1.5 x 16
  // One 16 px margin stands between the paragraphs, giving 64 in all. Margins at the outer edges
  // would make it taller, and so would adding two adjoining margins together.
  EXPECT_EQ(two->height, 24 + 16 + 24);
  // The corpus joins the text of blocks with no separator.
  EXPECT_EQ(two->corpus, "alphaalpha");
}

TEST_F(MarkdownLayoutTest, CodeBlocksCountTheirLines) {
  auto layout = Layout("```\na\n\nb\n```");
  ASSERT_FALSE(layout->primitives.empty());
  // The background comes first in the list, so the code drawn later lies over it.
  const MarkdownPrimitive& background = layout->primitives[0];
  EXPECT_EQ(background.kind, "rect");
  EXPECT_EQ(background.fill_role, "canvas-subtle");
  // The blank line counts: three lines of 1.45 x 13.6 px make 59.16, and 32 px of padding brings
  // that to 91.16.
  EXPECT_DOUBLE_EQ(background.height, 3 * 1.45 * 0.85 * 16 + 32);
  int texts = 0;
  for (const auto& p : layout->primitives) texts += p.kind == "text";
  // The blank line takes up height but draws no text, hence two runs for three lines.
  EXPECT_EQ(texts, 2);
  auto empty = Layout("```\n```");
  ASSERT_FALSE(empty->primitives.empty());
  EXPECT_EQ(empty->primitives[0].height, 32);
}

TEST_F(MarkdownLayoutTest, InlineCodeIsMonoWithABoxAndLinksAreAccent) {
  auto layout = Layout("**bold `code`** and [link](https://example.com)");
  bool code = false, link = false, box = false;
  for (const auto& p : layout->primitives) {
    if (p.kind == "rect" && p.fill_role == "neutral-muted") box = true;
    if (p.kind == "text" && p.text == "code") {
      code = true;
      EXPECT_EQ(p.font, "mono");
      // Bold code stays in the mono face and is marked for synthetic bold instead of changing its
      // font.
      EXPECT_TRUE(p.synthetic_bold);
      EXPECT_DOUBLE_EQ(p.font_size, 16 * 0.85);
    }
    if (p.kind == "text" && p.text == "link") {
      link = true;
      EXPECT_EQ(p.fill_role, "accent");
      EXPECT_EQ(p.link, "https://example.com");
    }
  }
  EXPECT_TRUE(code);
  EXPECT_TRUE(link);
  EXPECT_TRUE(box);
}

TEST_F(MarkdownLayoutTest, NarrowWidthWrapsWithoutLeadingSpaces) {
  testing::PaintTarget target(*ruler);
  // The nodes are reached through raw pointers, so the tree is held in a local for as long as p is
  // used.
  auto tree = MUST(ParseHtmlDocument("<p>one two three four five six</p>"));
  HtmlNode* p = FirstElement(tree.document, "p");
  PaintContext ctx = testing::BodyPaintContext();
  ctx.role = "foreground";
  double wide = target.painter.PaintInlineNodes({p->first_child}, 0, 0, 1000, ctx);
  EXPECT_EQ(wide, 24);
  ASSERT_EQ(target.layout.primitives.size(), 1u);  // one token per text node
  // Painting appends to the target's layout, so the first run has to be cleared before the second
  // is inspected.
  target.layout.primitives.clear();
  double narrow = target.painter.PaintInlineNodes({p->first_child}, 0, 0, 60, ctx);
  EXPECT_GT(narrow, 24);
  for (const auto& prim : target.layout.primitives) {
    // A space that falls at a wrap must not open the next line, where it would push the text to
    // the right.
    if (prim.x == 0) {
      EXPECT_NE(prim.text, " ");
    }
    // The small excess over 60 allows for floating-point rounding.
    EXPECT_LE(prim.x + prim.width, 60.001);
  }
}

TEST_F(MarkdownLayoutTest, LongWordsAreCutAtGraphemes) {
  testing::PaintTarget target(*ruler);
  auto tree = MUST(ParseHtmlDocument("<p>abcdefghijklmnopqrstuvwxyz</p>"));
  HtmlNode* p = FirstElement(tree.document, "p");
  PaintContext ctx = testing::BodyPaintContext();
  target.painter.PaintInlineNodes({p->first_child}, 0, 0, 50, ctx);
  std::string joined;
  for (const auto& prim : target.layout.primitives) {
    joined += prim.text;
    EXPECT_LE(prim.width, 50.001);
  }
  // The pieces must add up to the word again: a cut neither loses a letter nor adds a hyphen.
  EXPECT_EQ(joined, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_GT(target.layout.primitives.size(), 2u);
}

TEST_F(MarkdownLayoutTest, SoftHyphenBreaksDrawAHyphen) {
  testing::PaintTarget target(*ruler);
  // The soft hyphen is written as its two UTF-8 bytes. The hex escape ends at "o"; a letter from a
  // to f there would be read as part of it.
  auto tree = MUST(ParseHtmlDocument("<p>extra\xC2\xADordinarily long</p>"));
  HtmlNode* p = FirstElement(tree.document, "p");
  PaintContext ctx = testing::BodyPaintContext();
  target.painter.PaintInlineNodes({p->first_child}, 0, 0, 45, ctx);
  bool hyphen = false;
  for (const auto& prim : target.layout.primitives) {
    if (prim.text == "-") {
      hyphen = true;
      EXPECT_TRUE(prim.text_length);
      // The hyphen is given a third of the font size, 16 / 3 = 5.33 px, and text_length is set on
      // the run.
      EXPECT_DOUBLE_EQ(prim.width, 16.0 / 3);
    }
  }
  EXPECT_TRUE(hyphen);
}

TEST_F(MarkdownLayoutTest, TooltipBoundsMeasureTheirMarkdown) {
  // The measurer is installed process-wide, which is why it is taken out again below before the
  // results are compared.
  InstallMarkdownMeasurer();
  v2irizoz::Shape s;
  s.pos = {0, 0};
  s.width = 100;
  s.height = 50;
  s.tooltip = "**hello** world";
  s.tooltip_position = "bottom-left";
  auto [w, h] = MUST(MeasureMarkdown(s.tooltip, *ruler, std::nullopt, std::nullopt, 16));
  v2irizoz::IntBounds bounds = v2irizoz::CalculateTooltipBounds(std::nullopt, std::nullopt, s);
  v2irizoz::SetMarkdownMeasurer(nullptr);
  // The box is 20 px larger than the measured Markdown in each direction.
  EXPECT_EQ(bounds.x2 - bounds.x1, w + 20);
  EXPECT_EQ(bounds.y2 - bounds.y1, h + 20);
}

TEST(MarkdownBlocks, TabsExpandToColumnsOfFour) {
  struct Case {
    std::string_view in, want;
  };
  // A tab fills up to the next multiple of four columns: after "ab" at column 2 it adds two
  // spaces. The CJK character also takes two columns, although it is one character of three bytes.
  for (const Case& c : std::initializer_list<Case>{
           {"\tx", "    x"}, {"ab\tx", "ab  x"}, {"\u4e2d\tx", "\u4e2d  x"}, {"plain", "plain"}}) {
    EXPECT_EQ(ExpandMarkdownTabs(c.in), c.want) << c.in;
  }
}

TEST(MarkdownBlocks, ListMarkersCountInTheirStyle) {
  // Letters have no zero, so 0 falls back to digits. After "z" the count goes on with "aa" at 27,
  // and 26 x 26 + 26 = 702 is "zz", the last pair.
  EXPECT_EQ(LowerAlpha(0), "0");
  EXPECT_EQ(LowerAlpha(1), "a");
  EXPECT_EQ(LowerAlpha(27), "aa");
  EXPECT_EQ(LowerAlpha(702), "zz");
  EXPECT_EQ(LowerAlpha(703), "aaa");
  EXPECT_EQ(LowerRoman(3999), "mmmcmxcix");
  // Roman numerals stop at 3999, and larger numbers are written in digits.
  EXPECT_EQ(LowerRoman(4000), "4000");
  // Upper-case styles still give lower-case markers.
  EXPECT_EQ(OrderedListMarker(4, "I"), "iv.");
  EXPECT_EQ(OrderedListMarker(3, "A"), "c.");
  EXPECT_EQ(OrderedListMarker(3, "1"), "3.");
  // The three lists cover a start of 3, a start that is no number and counts from 1, and a nested
  // list, which switches to roman numerals.
  auto tree = MUST(
      ParseHtmlDocument("<ol start=\"3\"><li>a</li><li>b</li></ol><ol start=\"x\"><li>a</li></ol>"
                        "<ol><li><ol><li>x</li><li>y</li></ol></li></ol>"));
  std::vector<std::string> markers;
  std::vector<HtmlNode*> stack{tree.document};
  // Visits parents before children, so the markers arrive in document order. A std::function lets
  // the lambda call itself.
  std::function<void(HtmlNode*)> walk = [&](HtmlNode* n) {
    if (n->IsElement("li")) markers.push_back(MarkdownListMarker(n));
    for (HtmlNode* c = n->first_child; c; c = c->next_sibling) walk(c);
  };
  walk(tree.document);
  EXPECT_THAT(markers, ::testing::ElementsAre("3.", "4.", "1.", "1.", "i.", "ii."));
}

TEST(MarkdownBlocks, TableColumnsFitTheirTarget) {
  // Natural widths fit.
  EXPECT_THAT(FitMarkdownTableColumns({40, 60}, {30, 30}, 200), ::testing::ElementsAre(40, 60));
  // Too wide: shrink in proportion to slack, ending exactly at the target.
  auto fit = FitMarkdownTableColumns({100, 100}, {50, 20}, 103);
  // Three 1 px borders come off the 103, which leaves 100 for two columns. Of the 200 wanted, 100
  // must go, shared by slacks of 50 and 80: the widths become about 61.5 and 38.5, both above
  // their minimums.
  EXPECT_NEAR(fit[0] + fit[1], 100, 1e-9);
  EXPECT_GE(fit[0], 50);
  EXPECT_GE(fit[1], 20);
  // Minimums do not fit: the minimums, wider than asked.
  EXPECT_THAT(FitMarkdownTableColumns({100, 100}, {80, 70}, 1), ::testing::ElementsAre(80, 70));
  EXPECT_TRUE(FitMarkdownTableColumns({}, {}, 10).empty());
}

TEST_F(MarkdownLayoutTest, TablesDrawBackgroundStripesAndBordersOnTop) {
  auto layout = Layout("| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |");
  ASSERT_FALSE(layout->primitives.empty());
  EXPECT_EQ(layout->primitives[0].fill_role, "canvas");
  int stripes = 0;
  for (const auto& p : layout->primitives) stripes += p.fill_role == "canvas-subtle";
  EXPECT_EQ(stripes, 1);  // the second body row
  // Borders come last, so cell backgrounds and stripes cannot cover them.
  EXPECT_EQ(layout->primitives.back().fill_role, "border");
  for (const auto& p : layout->primitives) {
    if (p.kind == "text" && p.text == "a") {
      EXPECT_EQ(p.font, "semibold");
    }
  }
}

TEST(MarkdownTree, WhitespaceCollapsesInsideBlocks) {
  auto tree = MUST(ParseHtmlDocument("<p>  one \n  two  </p>\n<p>x</p><pre> a  b </pre>"));
  HtmlNode* body = FirstElement(tree.document, "body");
  NormalizeMarkdownWhitespaceTree(body);
  HtmlNode* p = FirstElement(body, "p");
  EXPECT_EQ(p->first_child->data, "one two");
  // The line feed between the paragraphs is emptied, but its node stays in the tree, so code that
  // walks siblings still meets it.
  EXPECT_EQ(p->next_sibling->data, "");
  EXPECT_EQ(FirstElement(body, "pre")->first_child->data, " a  b ");
  EXPECT_EQ(MarkdownPreLineCount(""), 0);
  EXPECT_EQ(MarkdownPreLineCount("a"), 1);
  EXPECT_EQ(MarkdownPreLineCount("a\nb"), 2);
  // A final line feed ends its line instead of starting another, so "a\n" is one line while "\n\n"
  // is two empty ones.
  EXPECT_EQ(MarkdownPreLineCount("a\n"), 1);
  EXPECT_EQ(MarkdownPreLineCount("\n\n"), 2);
}

}  // namespace
}  // namespace vela::textmeasure
