/*
 * Measures parsed HTML with MeasureMarkdownNode, without painting anything. The precise flag
 * selects between layout mode (false) and painting mode (true), which follow different rules for
 * headings, so an expectation holds for the mode it was written for. Expected widths come from the
 * same ruler, and margins are reported beside the height, not inside it. The fixture keeps the
 * parsed trees, because the tests hold raw pointers to their nodes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/tests/test_fonts.h"

namespace vela::textmeasure {
namespace {

class MarkdownMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureBuiltinFonts();
    ruler = MUST(Ruler::New());
    // The measuring function is called directly, so the fixture sets the line height itself. At 16
    // px it gives the 24 px lines the expected heights are built on.
    ruler->line_height_factor = 1.5;
  }
  MeasureContext Context(bool precise) {
    MeasureContext ctx;
    ctx.family = "SourceSansPro";
    ctx.mono_family = "SourceCodePro";
    ctx.font_size = 16;
    ctx.font_style = "regular";
    ctx.precise = precise;
    return ctx;
  }
  BlockAttrs MeasureBody(std::string_view html, bool precise) {
    // The tree is stored before its body is looked up, so the nodes outlive the call.
    trees.push_back(MUST(ParseHtmlDocument(html)));
    return MeasureMarkdownNode(*ruler, 0, FirstElement(trees.back().document, "body"),
                               Context(precise));
  }
  double TextWidth(std::string_view text, int64_t size, std::string_view style = "regular") {
    Font font = v2udura::MakeFont("SourceSansPro", size, style);
    return ruler->MeasurePrecise(font, text).first;
  }
  std::unique_ptr<Ruler> ruler;
  std::vector<HtmlTree> trees;
};

TEST_F(MarkdownMeasureTest, HeadingsMeasureAtTheirOwnSize) {
  // Layout mode: h2 at 24 px, h6 at trunc(16 x 0.85) = 13 px.
  BlockAttrs h2 = MeasureBody("<h2>Wide</h2>", false);
  // An h2 is 1.5 x 16 = 24 px and semibold. The regular face would give another width.
  EXPECT_DOUBLE_EQ(h2.width, TextWidth("Wide", 24, "semibold"));
  EXPECT_EQ(h2.margin_top, 24);
  EXPECT_EQ(h2.margin_bottom, 16);
  BlockAttrs h6 = MeasureBody("<h6>Wide</h6>", false);
  EXPECT_DOUBLE_EQ(h6.width, TextWidth("Wide", 13, "semibold"));
  // Painting mode: size 16 scaled by 1.5.
  BlockAttrs painted = MeasureBody("<h2>Wide</h2>", true);
  Font font = v2udura::MakeFont("SourceSansPro", 16, "semibold");
  // Painting mode measures the advance at the base size and multiplies it, instead of measuring a
  // 24 px font as layout mode does.
  EXPECT_DOUBLE_EQ(painted.width, ruler->MeasureFontAdvance(font, "Wide").value() * 1.5);
}

TEST_F(MarkdownMeasureTest, ParagraphMarginsCollapse) {
  BlockAttrs one = MeasureBody("<p>a</p>", false);
  BlockAttrs two = MeasureBody("<p>a</p><p>a</p>", false);
  // Two lines of 24 and one shared margin make 64. The last margin is left out of the height and
  // passed up to the parent as margin_bottom.
  EXPECT_EQ(two.height, 2 * one.height + 16);
  EXPECT_EQ(two.margin_bottom, 16);
  EXPECT_EQ(one.height, 24);
}

TEST_F(MarkdownMeasureTest, ListItemsAndNestedLists) {
  BlockAttrs list = MeasureBody("<ul><li>a</li><li>b</li></ul>", false);
  EXPECT_EQ(list.margin_bottom, 16);
  // Items stand a quarter of the font size apart: 24 + 4 + 24 = 52.
  EXPECT_EQ(list.height, 24 + 0.25 * 16 + 24);
  // The wider item decides, plus an indent of twice the font size. Which letter is wider depends
  // on the font, so both are measured.
  EXPECT_DOUBLE_EQ(list.width, TextWidth("a", 16) > TextWidth("b", 16) ? TextWidth("a", 16) + 32
                                                                       : TextWidth("b", 16) + 32);
  trees.push_back(MUST(ParseHtmlDocument("<ul><li>a<ul><li>b</li></ul></li></ul>")));
  HtmlNode* outer = FirstElement(trees.back().document, "ul");
  HtmlNode* inner = FirstElement(FirstElement(outer, "li"), "ul");
  // The inner list is measured in place inside its item, where its parents mark it as nested and
  // it loses its own margins.
  BlockAttrs nested = MeasureMarkdownNode(*ruler, 0, inner, Context(false));
  EXPECT_EQ(nested.margin_top, 0);
  EXPECT_EQ(nested.margin_bottom, 0);
  BlockAttrs loose = MeasureBody("<ul><li><p>a</p></li></ul>", false);
  // The paragraph's top margin passes through the item and becomes the margin of the list.
  EXPECT_EQ(loose.margin_top, 16);
}

TEST_F(MarkdownMeasureTest, BlockQuotesDropInnerEdgeMarginsAndAddTheirBar) {
  BlockAttrs quote = MeasureBody("<blockquote><p>a</p></blockquote>", true);
  BlockAttrs para = MeasureBody("<p>a</p>", true);
  // The bar takes 4 px and the padding 32.
  EXPECT_DOUBLE_EQ(quote.width, para.width + 4 + 32);
  // The paragraph's top margin is dropped inside the quote, not passed on, whereas the quote has a
  // bottom margin of its own.
  EXPECT_EQ(quote.margin_top, 0);
  EXPECT_EQ(quote.height, para.height);
  EXPECT_EQ(quote.margin_bottom, 16);
}

TEST_F(MarkdownMeasureTest, TablesAddCellPaddingAndBorders) {
  BlockAttrs table = MeasureBody(
      "<table><tbody><tr><td>aa</td><td>b</td></tr><tr><td>a</td><td>bbb</td></tr></tbody>"
      "</table>",
      true);
  Font font = v2udura::MakeFont("SourceSansPro", 16, "regular");
  double a = ruler->MeasureFontAdvance(font, "aa").value();
  double b = ruler->MeasureFontAdvance(font, "bbb").value();
  // The widest cell sets its column, here "aa" from the first row and "bbb" from the second. Each
  // column adds 26 px of padding, and two columns have three 1 px borders.
  EXPECT_DOUBLE_EQ(table.width, a + 26 + b + 26 + 3);
  // Painting mode: each row is its line height + 12 + 1, the table 2 more.
  EXPECT_DOUBLE_EQ(table.height, 2 * (24 + 12 + 1) + 2);
  EXPECT_EQ(table.margin_bottom, 16);
}

TEST_F(MarkdownMeasureTest, CodeBlocksAreThirtyTwoLargerThanTheirCode) {
  BlockAttrs pre = MeasureBody("<pre><code>ab\ncd\n</code></pre>", true);
  // This is a lower bound: two lines of 19.72 px and the padding make 71.44.
  EXPECT_GE(pre.height, 1.45 * 2 * 0.85 * 16 + 32);
  EXPECT_EQ(pre.margin_bottom, 16);
  trees.push_back(MUST(ParseHtmlDocument("<pre><code>ab\ncd\n</code></pre>")));
  HtmlNode* code = FirstElement(trees.back().document, "code");
  MeasureContext ctx = Context(false);
  BlockAttrs code_attrs = MeasureMarkdownNode(*ruler, 0, code, ctx);
  // The pre element is reached from its own code element, so both figures describe the same text
  // in the same mode.
  BlockAttrs layout_pre = MeasureMarkdownNode(*ruler, 0, code->parent, ctx);
  EXPECT_DOUBLE_EQ(layout_pre.width, code_attrs.width + 32);
}

TEST_F(MarkdownMeasureTest, LayoutModeSpacesAndLineFeeds) {
  trees.push_back(MUST(ParseHtmlDocument("<p><b>x</b> <i>y</i>\n</p>")));
  HtmlNode* p = FirstElement(trees.back().document, "p");
  HtmlNode* space = p->first_child->next_sibling;
  ASSERT_EQ(space->data, " ");
  Font font = v2udura::MakeFont("SourceSansPro", 16, "regular");
  // White space between two inline elements separates words, so it is as wide as a space of the
  // current font.
  EXPECT_DOUBLE_EQ(MeasureMarkdownNode(*ruler, 0, space, Context(false)).width,
                   ruler->SpaceWidth(font));
  HtmlNode* feed = p->last_child;
  ASSERT_EQ(feed->data, "\n");
  // A lone line feed at the end of the paragraph measures as empty and adds neither width nor
  // height.
  EXPECT_FALSE(MeasureMarkdownNode(*ruler, 0, feed, Context(false)).IsNotEmpty());
}

TEST_F(MarkdownMeasureTest, TreeNeighboursSkipBlankText) {
  trees.push_back(MUST(ParseHtmlDocument("<p>x<b>y</b> \n </p>")));
  HtmlNode* p = FirstElement(trees.back().document, "p");
  // The search begins at the node passed in: the blank last child is skipped and the b element
  // found.
  EXPECT_EQ(GetPrev(p->last_child), p->first_child->next_sibling);
  // "x" is not blank, so it is returned itself. A caller that wants the node after it has to start
  // from the sibling.
  EXPECT_EQ(GetNext(p->first_child), p->first_child);
  EXPECT_TRUE(HasPrev(p->last_child));
  EXPECT_FALSE(HasNext(p->last_child));
}

}  // namespace
}  // namespace vela::textmeasure
