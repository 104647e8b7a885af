/*
 * Inspects the primitives that painting leaves behind: their order, positions, sizes and colour
 * roles. Whole documents go through the fixture's Layout, while tests that need a certain width,
 * alignment or heading tag give inline nodes to a painter directly. Rules, bars and bullets carry
 * no name, so tests pick them out by role, decoration or shape. Expected positions are worked out
 * at the 16 px body size.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "vela/lib/textmeasure/markdown.h"
#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/tests/markdown_fixture.h"

namespace vela::textmeasure {
namespace {

class MarkdownPaintTest : public testing::MarkdownTest {
 protected:
  // Returns copies in paint order, so an index into the result follows the order of drawing.
  static std::vector<MarkdownPrimitive> Find(const MarkdownLayout& layout,
                                             std::string_view fill_role) {
    std::vector<MarkdownPrimitive> out;
    for (const auto& p : layout.primitives) {
      if (p.fill_role == fill_role) out.push_back(p);
    }
    return out;
  }
};

TEST_F(MarkdownPaintTest, RulesAreAQuarterOfTheFontSize) {
  auto layout = Layout("a\n\n---\n\nb");
  auto rules = Find(*layout, "border");
  ASSERT_EQ(rules.size(), 1u);
  // A quarter of 16 px.
  EXPECT_EQ(rules[0].height, 4);
  EXPECT_EQ(rules[0].width, layout->width);
}

TEST_F(MarkdownPaintTest, QuoteBarsFollowTheirContentAndSpanIt) {
  auto layout = Layout("> one\n>\n> two");
  ASSERT_FALSE(layout->primitives.empty());
  // The bar follows its content in the list, so it is looked up at the back.
  const MarkdownPrimitive& bar = layout->primitives.back();
  EXPECT_EQ(bar.fill_role, "border");
  EXPECT_EQ(bar.width, 4);
  EXPECT_EQ(bar.y, 0);
  // One bar covers both paragraphs and the gap between them.
  EXPECT_EQ(bar.height, layout->height);
  for (const auto& p : layout->primitives) {
    if (p.kind == "text") {
      EXPECT_EQ(p.fill_role, "muted");
    }
  }
}

TEST_F(MarkdownPaintTest, BigHeadingsGetABottomRule) {
  auto layout = Layout("# Title");
  auto rules = Find(*layout, "border-muted");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].height, 1);
  // At the bottom edge of the painted heading: its line, 1 px and 0.3 em.
  EXPECT_EQ(rules[0].y, std::floor(32 * 1.25 + 1 + 0.3 * 32 - 1 + 0.5));
  EXPECT_EQ(rules[0].width, layout->width);
}

TEST_F(MarkdownPaintTest, SecondAndFifthLevelHeadingsSitOnePixelHigher) {
  PaintContext ctx = testing::BodyPaintContext();
  for (std::string_view tag : {"h2", "h5"}) {
    SCOPED_TRACE(tag);
    std::string html = "<" + std::string(tag) + ">A <code>b</code></" + std::string(tag) + ">";
    auto tree = MUST(ParseHtmlDocument(html));
    HtmlNode* heading = FirstElement(tree.document, tag);
    std::vector<HtmlNode*> nodes;
    for (HtmlNode* c = heading->first_child; c != nullptr; c = c->next_sibling) nodes.push_back(c);
    // Two painters draw the same nodes into separate layouts, so the runs can be compared index by
    // index.
    MarkdownLayout corrected, plain;
    MeasureCache cache;
    MarkdownPainter a(*ruler, corrected, cache), b(*ruler, plain, cache);
    PaintContext heading_ctx = a.ChildContext(heading, ctx);
    a.PaintInlineNodes(nodes, 0, 0, 0, heading_ctx);
    heading_ctx.heading = "h3";  // same size, no correction
    b.PaintInlineNodes(nodes, 0, 0, 0, heading_ctx);
    int texts = 0;
    ASSERT_EQ(corrected.primitives.size(), plain.primitives.size());
    for (size_t i = 0; i < plain.primitives.size(); ++i) {
      // Other primitives, such as the box behind the code, are left out; the shift is checked on
      // text alone.
      if (plain.primitives[i].kind != "text") continue;
      ++texts;
      // y grows downwards, so the corrected run has the smaller value.
      EXPECT_EQ(corrected.primitives[i].y + 1, plain.primitives[i].y) << plain.primitives[i].text;
    }
    EXPECT_EQ(texts, 2);  // "A " and the code "b"
  }
}

TEST_F(MarkdownPaintTest, LeadingLineBreakIsABlankLine) {
  auto plain = Layout("a");
  auto broken = Layout("<br>a");
  // The break opens one empty line of 24 px above the text.
  EXPECT_EQ(broken->height, plain->height + 24);
}

TEST_F(MarkdownPaintTest, StrikeRulesTakeTheRoleWhereTheyStartAndNestOnce) {
  auto layout = Layout("[~~gone~~](https://x.example) ~~a ~~b~~ c~~");
  std::vector<MarkdownPrimitive> strikes;
  for (const auto& p : layout->primitives) {
    if (p.decoration == "line-through") strikes.push_back(p);
  }
  // One rule belongs to the link and one to the outer strike. The inner strike around "b" draws no
  // second rule over it.
  ASSERT_EQ(strikes.size(), 2u);
  EXPECT_EQ(strikes[0].fill_role, "accent");
  EXPECT_EQ(strikes[1].fill_role, "foreground");
  EXPECT_EQ(strikes[0].height, 1);
}

TEST_F(MarkdownPaintTest, BulletsChangeShapeWithDepth) {
  auto layout = Layout("- a\n  - b\n    - c");
  std::vector<MarkdownPrimitive> bullets;
  for (const auto& p : layout->primitives) {
    // Bullets are recognised as rectangles with equal, non-zero sides.
    if (p.kind == "rect" && p.width == p.height && p.width > 0) bullets.push_back(p);
  }
  ASSERT_EQ(bullets.size(), 3u);
  // A radius of half the width makes the first level a filled disc. The second is outlined with no
  // fill, and the third is a square with no radius.
  EXPECT_EQ(bullets[0].radius, bullets[0].width / 2);
  EXPECT_EQ(bullets[0].fill_role, "foreground");
  EXPECT_EQ(bullets[1].stroke_role, "foreground-stroke");
  EXPECT_EQ(bullets[1].fill_role, "");
  EXPECT_EQ(bullets[2].radius, 0);
  // 0.3 x 16 rounds to 5 px; the minimum of 3 matters for small fonts.
  EXPECT_EQ(bullets[0].width, std::max(std::floor(0.3 * 16 + 0.5), 3.0));
}

TEST_F(MarkdownPaintTest, OrderedMarkersEndOneSpaceBeforeTheItem) {
  auto layout = Layout("3. a\n4. b");
  std::vector<MarkdownPrimitive> markers;
  for (const auto& p : layout->primitives) {
    if (p.kind == "text" && (p.text == "3." || p.text == "4.")) markers.push_back(p);
  }
  ASSERT_EQ(markers.size(), 2u);
  Font font = v2udura::MakeFont("SourceSansPro", 16, "regular");
  // The marker is placed by its right edge: its width plus one space ends at 32, where the item's
  // text begins.
  EXPECT_DOUBLE_EQ(markers[0].x + markers[0].width + ruler->SpaceWidth(font), 32);
}

TEST_F(MarkdownPaintTest, LineBreaksInsideInlineCodeAreIgnored) {
  testing::PaintTarget target(*ruler);
  auto tree = MUST(ParseHtmlDocument("<p><code>a<br>b</code></p>"));
  HtmlNode* p = FirstElement(tree.document, "p");
  PaintContext ctx = testing::BodyPaintContext();
  // One line of 24 px is expected; obeying the break would give two. A width of 0 sets no limit,
  // so nothing wraps either.
  EXPECT_EQ(target.painter.PaintInlineNodes({p->first_child}, 0, 0, 0, ctx), 24);
}

TEST_F(MarkdownPaintTest, TableCellsCentreHeadersAndGrowForEmoji) {
  testing::PaintTarget target(*ruler);
  PaintContext ctx = testing::BodyPaintContext();
  ctx.table_cell = true;
  ctx.line_height_factor = 1.25;
  auto tree = MUST(ParseHtmlDocument("<p>a \U0001F600</p><p>plain</p>"));
  HtmlNode* emoji = FirstElement(tree.document, "p");
  double h = target.painter.PaintInlineNodes({emoji->first_child}, 0, 0, 200, ctx);
  // The cell's usual line is 1.25 x 16 = 20 px, and an emoji raises it to at least 26.
  EXPECT_GE(h, std::round(16 * 1.625));
  ctx.text_align = "center";
  target.layout.primitives.clear();
  // The markup has no white space between the paragraphs, so the next sibling is the second
  // paragraph and not a text node.
  HtmlNode* plain = emoji->next_sibling;
  target.painter.PaintInlineNodes({plain->first_child}, 0, 0, 200, ctx);
  ASSERT_EQ(target.layout.primitives.size(), 1u);
  const auto& run = target.layout.primitives[0];
  // Half of the free width goes to the left of the run.
  EXPECT_DOUBLE_EQ(run.x, (200 - run.width) / 2);
}

}  // namespace
}  // namespace vela::textmeasure
