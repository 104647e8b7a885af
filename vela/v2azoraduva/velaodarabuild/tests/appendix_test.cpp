/*
 * Checks the numbered list of tooltips and links drawn below a board, the badges that carry the
 * same numbers on the shapes, and tooltips drawn as boxes beside a shape. Several tests drive one
 * builder by hand: AddAppendixItem queues rows, MeasureAppendixLayout gives them sizes and places,
 * then ExpandAppendixViewBox makes room for them or BuildAppendix draws them. Rows have to be
 * added before the layout is measured, because the later steps take it as their input. Expected
 * sizes come from a separate measurement, and drawn nodes are looked up by id in a flattened tree.
 * Row sizes also pass through a cache shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaodarabuild {
namespace appendix_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// The first number bounds the items through a count of regions, the second bounds the bytes of
// their texts. The defaults leave room for a few short rows, so tests of the limits or of many
// rows pass their own.
Options WithAppendix(int64_t regions = 10, int64_t bytes = 1000) {
  Options o;
  o.appendix = true;
  o.link_budget = {regions, bytes};
  return o;
}

// Gives the expected size of a text without a builder, using a ruler made for this call. The font
// size of 16 has to match the one the appendix measures with, or each width and height derived
// from it would be off.
v2irizoz::TextDimensions Measured(const std::string& text) {
  auto ruler = *textmeasure::Ruler::New();
  v2irizoz::MText m;
  m.text = text;
  m.font_size = 16;
  return *velagraph::GetTextDimensionsWithMono({}, ruler.get(), m, std::nullopt, std::nullopt);
}

// Flattens a tree into a map from id to node, parents before children. Of two nodes with one id
// the later visited wins. The root must not be null, and a test that asks for a missing id with
// at() fails by the exception.
std::map<std::string, NodePtr> Index(const NodePtr& root) {
  std::map<std::string, NodePtr> found;
  // A std::function rather than auto, because the lambda calls itself by name.
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    found[node->id.str()] = node;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(root);
  return found;
}

// Runs of space, tab, line feed and carriage return fold to one space and vanish at both ends. A
// byte that is not valid UTF-8 becomes the replacement character U+FFFD, which is the three bytes
// EF BF BD.
TEST(SceneAppendix, RenderedText) {
  struct Case {
    std::string_view text, want;
  };
  for (const Case& c : std::vector<Case>{
           {"  a \t\n b\r\rc  ", "a b c"},
           {" \n ", ""},
           {"", ""},
           {"x\xff", "x\xef\xbf\xbd"},
           // Other runes stay as they are, an em space among them.
           {"\xc3\xa9 \t\xe2\x80\x83x", "\xc3\xa9 \xe2\x80\x83x"},
           // Plain rows come back as they are; any space to fold, control
           // byte or other rune takes the rune by rune way.
           {"https://x.test/a b", "https://x.test/a b"},
           {"a  b", "a b"},
           {" a", "a"},
           {"a ", "a"},
           {"a\x7f", "a\x7f"},
           {"a\x01b", "a\x01b"},
       }) {
    EXPECT_EQ(LegendRenderedText(c.text), c.want) << base::Quote(c.text);
  }
}

// Preflight looks at the whole board before any row is added, so these cases set tooltips and
// links on shapes and never call AddAppendixItem.
TEST(SceneAppendix, PreflightLimits) {
  v2irizoz::Shape a = Rectangle("a", 0, 0);
  a.tooltip = "one";
  a.link = "https://example.com";
  v2irizoz::Shape b = Rectangle("b", 200, 0);
  b.tooltip = "two";
  struct Case {
    Options options;
    std::string want;
  };
  // The board has three items, two on a and one on b. One region gives an item limit of 2, which
  // three exceed, while two regions let them pass. Their texts take 3 + 19 + 3 = 25 bytes, so a
  // limit of 25 is met exactly and 24 is one short. Default options do not ask for an appendix and
  // pass.
  for (const Case& k : std::vector<Case>{
           {WithAppendix(2, 1000), "ok"},
           {WithAppendix(1, 1000), "scene: appendix item count exceeds limit 2"},
           {WithAppendix(2, 24), "scene: appendix string bytes exceed limit 24"},
           {WithAppendix(2, 25), "ok"},
           {Options{}, "ok"},
       }) {
    BuilderFixture f(Board({a, b}), k.options);
    base::Error err = PreflightAppendix(f.builder);
    EXPECT_EQ(err ? err.Message() : "ok", k.want);
  }
  // A control character in a tooltip is refused, and the error names the shape by index and id so
  // that its source can be found. LegendRenderedText would let the same byte through, so the
  // refusal has to come from preflight.
  a.tooltip = "bad\x01";
  BuilderFixture f(Board({a}), WithAppendix());
  EXPECT_NE(PreflightAppendix(f.builder).Message().find("shape[0] \"a\""), std::string::npos);
}

TEST(SceneAppendix, RowLayout) {
  BuilderFixture f(Board({}), WithAppendix());
  ASSERT_FALSE(AddAppendixItem(f.builder, "shape[0] \"a\"", "tooltip", "word"));
  ASSERT_FALSE(AddAppendixItem(f.builder, "shape[0] \"a\"", "prettyLink", "first\n"));
  // The four numbers are the left, top, right and bottom of what is drawn already. The list hangs
  // from the bottom edge: its first row lies at 40 + 100 = 140.
  std::optional<AppendixLayout> layout = *MeasureAppendixLayout(f.builder, 0, 0, 200, 40);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->rows.size(), 2u);
  v2irizoz::TextDimensions word = Measured("word");
  const AppendixRow& first = layout->rows[0];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.y, 140);
  // The text starts 48 to the right of the row's start, behind the icon, so a row is 48 wider than
  // its text. Its height is at least 32, even where the text is lower.
  EXPECT_EQ(first.width, word.width + 48);
  EXPECT_EQ(first.height, std::max<int64_t>(word.height, 32));
  EXPECT_EQ(first.line_height, static_cast<double>(word.height));
  const AppendixRow& second = layout->rows[1];
  EXPECT_EQ(second.number, 2);
  // Rows are 20 apart. If the word is no higher than 32, the second row lies at 140 + 32 + 20 =
  // 192.
  EXPECT_EQ(second.y, first.y + first.height + 20);
  v2irizoz::TextDimensions two = Measured("first\n");
  // A trailing line feed opens a second, empty line, so the measured height is divided by two.
  EXPECT_EQ(second.line_height, static_cast<double>(two.height) / 2);
  EXPECT_EQ(layout->max_width, std::max(first.width, second.width));
  // Each row brings a gap of 20 below it, the last one too, and the list adds 20 more at its end.
  EXPECT_EQ(layout->height, first.height + 20 + second.height + 20 + 20);

  // The view box reaches 80 past the widest row and grows by the list.
  std::array<int64_t, 4> grown = *ExpandAppendixViewBox(layout, 0, -10, 10, 100);
  // The origin stays. The width of 10 gives way to the wider list, while the height is always a
  // sum: the old 100, the list and 50 more.
  EXPECT_EQ(grown,
            (std::array<int64_t, 4>{0, -10, layout->max_width + 80, 100 + layout->height + 50}));
  // Without a layout there is nothing to make room for, and the box comes back unchanged.
  EXPECT_EQ(*ExpandAppendixViewBox(std::nullopt, 1, 2, 3, 4), (std::array<int64_t, 4>{1, 2, 3, 4}));
  std::optional<AppendixLayout> huge = layout;
  // Only the height is out of range here, as the width still comes from the real rows. Adding even
  // the old 10 to the largest int64 overflows, which must end in an error and not in a wrapped,
  // negative height.
  huge->height = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(ExpandAppendixViewBox(huge, 0, 0, 10, 10).error().Message(),
            "scene: appendix height expansion exceeds the platform integer domain");
  // Now both sums overflow and the width is the one named, so it is checked first.
  huge->max_width = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(ExpandAppendixViewBox(huge, -1, 0, 10, 10).error().Message(),
            "scene: appendix width expansion exceeds the platform integer domain");

  // Rows far down overflow with the quantity named.
  EXPECT_EQ(MeasureAppendixLayout(f.builder, 0, 0, 0, std::numeric_limits<int64_t>::max() - 50)
                .error()
                .Message(),
            "scene: appendix row y position exceeds the platform integer domain");
}

// A row met by an earlier build keeps its size in the process's shared
// cache from its second measuring on, and later builds read it from there:
// more rows than one batch of look-ups, some of them repeated.
TEST(SceneAppendix, RowsMeasuredAgainAreAnsweredByTheProcess) {
  // This object outlives the test and may hold entries of other tests, so the counts below are
  // taken relative to what it held at the start.
  SharedShaping& shared = SharedShaping::Process();
  // With 40 rows over 23 texts, numbers 0 to 16 occur twice and 17 to 22 once. That makes 17
  // repeats within one build.
  constexpr int kRows = 40, kTexts = 23;
  std::vector<std::string> texts;
  std::vector<v2irizoz::TextDimensions> want;
  for (int i = 0; i < kRows; ++i) {
    texts.push_back(base::Sprintf("a row only this test measures %d", i % kTexts));
    want.push_back(Measured(texts.back()));
  }
  const size_t kept_before = shared.CurrentUsage().texts;
  // The first build keeps the 17 texts it meets twice. The second meets the other 6 for the second
  // time, which makes 23, and the third adds none. Each build must give the same sizes, whether
  // they were measured or read.
  for (size_t build = 1; build <= 3; ++build) {
    SCOPED_TRACE(build);
    // A new builder each time, so only the shared cache can carry a size from one build to the
    // next. The budget holds all 40 rows with room to spare.
    BuilderFixture f(Board({}), WithAppendix(kRows, 1 << 20));
    for (const std::string& text : texts) {
      ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", text));
    }
    std::optional<AppendixLayout> layout = *MeasureAppendixLayout(f.builder, 0, 0, 200, 40);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->rows.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(layout->rows[i].width, want[i].width + 48);
      EXPECT_EQ(layout->rows[i].height, std::max<int64_t>(want[i].height, 32));
    }
    // A repeat is met again in the first build already.
    EXPECT_EQ(shared.CurrentUsage().texts, kept_before + (build == 1 ? kRows - kTexts : kTexts));
  }

  // What the cache holds is what a build reads.
  const std::string planted = "a row this test plants";
  // The planted size is one the text would not measure to. A row 1000 + 48 = 1048 wide therefore
  // shows that the size was read from the cache, even though this builder meets the text for the
  // first time.
  SharedShapedText kept;
  // The key is made from font size and text, and must be the one a build asks with, or the entry
  // would never be found.
  SharedMeasureKey(kept.key, 16, planted);
  kept.width = 1000;
  kept.height = 40;
  shared.Store(std::move(kept));
  BuilderFixture f(Board({}), WithAppendix());
  ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", planted));
  std::optional<AppendixLayout> layout = *MeasureAppendixLayout(f.builder, 0, 0, 200, 40);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->rows[0].width, 1048);
  EXPECT_EQ(layout->rows[0].height, 40);
}

// The left edge is -30 here, so that what follows the board can be told from what stays put: the
// separator moves with it, the icons and texts do not.
TEST(SceneAppendix, Drawn) {
  BuilderFixture f(Board({}), WithAppendix());
  ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", "a  b"));
  ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", "top\n"));
  ASSERT_FALSE(AddAppendixItem(f.builder, "o", "tooltip", "x\n\ny"));
  std::optional<AppendixLayout> layout = *MeasureAppendixLayout(f.builder, -30, 0, 200, 40);
  NodePtr group = *BuildAppendix(f.builder, layout);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Classes(), std::vector<std::string>{"appendix"});
  std::map<std::string, NodePtr> found = Index(group);
  const auto& separator = std::get<velaodara::Path>(found.at("appendix:separator")->primitive);
  // The line reaches 40 past the board on both sides, from -30 - 40 to 200 + 40, and lies 50 below
  // its bottom edge, halfway to the first row.
  EXPECT_EQ(separator.commands[0].p1, (velaodara::Point{-70, 90}));
  EXPECT_EQ(separator.commands[1].p1, (velaodara::Point{240, 90}));
  const auto& icon =
      std::get<velaodara::Ellipse>(found.at("appendix:row:1:icon:circle")->primitive);
  EXPECT_EQ(icon.center, (velaodara::Point{16, 140}));
  const auto& text = velaodara::TextRunOf(found.at("appendix:row:1:text:0")->primitive);
  // Folding happens when the text is drawn, so the two spaces added above have become one.
  EXPECT_EQ(text.text, "a b");
  EXPECT_EQ(text.origin, (velaodara::Point{48, 145}));
  // An empty line of a many-line row is drawn as one blank.
  const auto& blank = velaodara::TextRunOf(found.at("appendix:row:2:text:1")->primitive);
  EXPECT_EQ(blank.text, " ");
  // A row's lines are its icon's siblings, one per line feed and one more.
  EXPECT_EQ(found.at("appendix:row:2")->children.size(), 3u);
  ASSERT_EQ(found.at("appendix:row:3")->children.size(), 4u);
  // A row is split at its line feeds before its spaces are folded. The other way round the feeds
  // would count as space, and this row would be the single line "x y".
  for (auto [line, want] : {std::pair{0, "x"}, {1, " "}, {2, "y"}}) {
    const std::string id = "appendix:row:3:text:" + std::to_string(line);
    EXPECT_EQ(velaodara::TextRunOf(found.at(id)->primitive).text, want) << id;
  }
  const auto& number = velaodara::TextRunOf(found.at("appendix:row:2:icon:number")->primitive);
  EXPECT_EQ(number.text, "2");
  EXPECT_EQ(number.font.weight, 700);
  EXPECT_EQ(number.anchor, velaodara::TextAnchor::kAnchorMiddle);
  const NodePtr& badge = found.at("appendix:row:2:icon");
  ASSERT_EQ(badge->Filters().size(), 1u);
  const auto& shadow = std::get<velaodara::DropShadow>(badge->Filters()[0]);
  EXPECT_EQ(shadow.sigma_x, 32);
  EXPECT_EQ(shadow.color, (velaodara::Color{31, 36, 58, 26}));
}

// The scene must place its icons where the SVG drawing does, apart from the rounding, so the
// expected points are computed with the SVG side's own function.
TEST(SceneAppendix, IconCentres) {
  struct Case {
    std::string type;
    bool both;
  };
  for (const Case& k : std::vector<Case>{{"rectangle", true},
                                         {"rectangle", false},
                                         {"circle", true},
                                         {"oval", true},
                                         {"hexagon", true},
                                         {"package", false}}) {
    SCOPED_TRACE(k.type);
    // The centre of this box is (53.5, 38.5), so points reckoned from it can fall between whole
    // units.
    v2irizoz::Shape s = Rectangle("s", 3, 7, 101, 63);
    s.type = k.type;
    s.tooltip = "t";
    if (k.both) s.link = "https://example.com";
    auto [tooltip, link] = *AppendixIconCenters(s);
    velasvg::AppendixIconPoints raw = velasvg::AppendixIconCenters(v2irizoz::Geometry(s), s);
    // Rounded up to whole units.
    EXPECT_EQ(tooltip, (velaodara::Point{std::ceil(raw.tooltip.x), std::ceil(raw.tooltip.y)}));
    EXPECT_EQ(link, (velaodara::Point{std::ceil(raw.link.x), std::ceil(raw.link.y)}));
    if (!k.both) {
      // A shape with only a tooltip has one icon, and both points name its place.
      EXPECT_EQ(tooltip, link);
    } else if (k.type == "circle" || k.type == "oval") {
      // Rounding each point up by itself can shift their distance by almost one unit, hence the
      // tolerance around 32.
      EXPECT_NEAR(tooltip.x - link.x, 32, 1);  // the link icon sits on the border
    } else {
      EXPECT_NEAR(tooltip.x - link.x, 32, 1);
      if (k.type == "rectangle") {
        EXPECT_EQ(tooltip, (velaodara::Point{104, 7}));
      }  // the corner
    }
  }
}

// Numbers run through the board in shape order, tooltip before link: a takes 1 and 2, b takes 3
// and c takes 4.
TEST(SceneAppendix, BadgesAndNumbersInADocument) {
  v2irizoz::Shape a = Rectangle("a", 0, 0);
  a.tooltip = "about a";
  a.link = "https://example.com/a";
  v2irizoz::Shape b = Rectangle("b", 200, 0);
  b.tooltip = "about b";
  // A tooltip with a position gets a box and no badge, yet it still uses up number 3, as c's link
  // shows by being 4.
  b.tooltip_position = "bottom-center";
  b.opacity = 0.5;
  v2irizoz::Shape c = Rectangle("c", 400, 0);
  c.link = "https://example.com/c";
  // The list shows the pretty link in place of the address when there is one.
  c.pretty_link = "the c page";
  v2irizoz::Diagram board = Board({a, b, c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, WithAppendix());
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, NodePtr> found = Index(doc->root);
  auto number = [&](const std::string& id) {
    return velaodara::TextRunOf(found.at(id + ":number")->primitive).text;
  };
  EXPECT_EQ(number("appendix:shape:0:tooltip"), "1");
  EXPECT_EQ(number("appendix:shape:0:link"), "2");
  EXPECT_FALSE(found.contains("appendix:shape:1:tooltip"));  // drawn as a box instead
  EXPECT_TRUE(found.contains("b:positioned-tooltip"));
  // The tooltip box takes over the opacity of its shape.
  EXPECT_EQ(found.at("b:positioned-tooltip")->opacity, 0.5);
  EXPECT_EQ(number("appendix:shape:2:link"), "4");
  EXPECT_EQ(velaodara::TextRunOf(found.at("appendix:row:4:text:0")->primitive).text, "the c page");
  // The badges lie above every shape; the list comes last.
  const auto& top = doc->root->children;
  EXPECT_EQ(top.back()->id, "appendix");
  // first_badge starts past the end so that any badge lowers it, and ends as the lowest badge. c
  // is the last shape on the board, so one comparison covers all three shapes.
  size_t last_shape = 0, first_badge = top.size();
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i]->id == "c") last_shape = i;
    if (top[i]->id.starts_with("appendix:shape:")) first_badge = std::min(first_badge, i);
  }
  EXPECT_LT(last_shape, first_badge);
  // Every badge, on a shape or in the list, reads one record of its class
  // and shadow.
  const NodePtr& first = found.at("appendix:shape:0:tooltip");
  EXPECT_EQ(first->Classes(), std::vector<std::string>{"appendix-icon"});
  ASSERT_EQ(first->Filters().size(), 1u);
  EXPECT_EQ(std::get<velaodara::DropShadow>(first->Filters()[0]).sigma_x, 32);
  for (const char* id : {"appendix:shape:0:link", "appendix:shape:2:link", "appendix:row:1:icon",
                         "appendix:row:4:icon"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(found.at(id)->SharedExtras().SharesWith(first->SharedExtras()));
  }
  // The background grows with the view box.
  const auto& background = std::get<velaodara::Rect>(found.at("root:background")->primitive);
  EXPECT_EQ(background.box.width, doc->view_box.width);
  EXPECT_EQ(background.box.height, doc->view_box.height);
}

// The first two corners are the tail's base, 8 wide on the edge facing the shape, and the third is
// its tip, 8 outside the box. For "top-left" the middle of the base lies 20 from the left side: 16
// to 24 on the bottom edge at 40, with the tip at (20, 48).
TEST(ScenePositionedTooltip, Tails) {
  Paint fill = velaodara::SolidPaint{{255, 255, 255, 255}};
  struct Case {
    std::string position;
    velaodara::Box box;
    std::array<velaodara::Point, 3> corners;
  };
  for (const Case& k : std::vector<Case>{
           {"bottom-right", {100, 150, 80, 40}, {{{156, 150}, {164, 150}, {160, 142}}}},
           {"center-left", {10, 100, 80, 40}, {{{90, 116}, {90, 124}, {98, 120}}}},
           {"center-right", {10, 100, 80, 40}, {{{10, 116}, {10, 124}, {2, 120}}}},
           {"top-left", {0, 0, 80, 40}, {{{16, 40}, {24, 40}, {20, 48}}}},
           {"top-center", {0, 0, 80, 40}, {{{36, 40}, {44, 40}, {40, 48}}}},
           {"bottom-center", {0, 0, 80, 40}, {{{36, 0}, {44, 0}, {40, -8}}}},
       }) {
    SCOPED_TRACE(k.position);
    NodePtr tail = *PositionedTooltipTail(k.position, fill, nullptr, k.box.x, k.box.y, k.box.width,
                                          k.box.height);
    const auto& path = std::get<velaodara::Path>(tail->primitive);
    // Three commands carry the corners and the fourth closes the triangle.
    ASSERT_EQ(path.commands.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(path.commands[i].p1, k.corners[i]);
    EXPECT_EQ(path.commands[3].kind, velaodara::PathCommandKind::kPathClose);
  }
}

TEST(ScenePositionedTooltip, Box) {
  v2irizoz::Shape s = Rectangle("s", 100, 100, 80, 40);
  s.tooltip = "**note**";
  s.tooltip_position = "bottom-right";
  BuilderFixture f(Board({s}));
  NodePtr group = *BuildPositionedTooltip(f.builder, s);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->id, "s:positioned-tooltip");
  // The order is box, tail, text, so the text comes after both and is not covered by them.
  ASSERT_EQ(group->children.size(), 3u);
  EXPECT_EQ(group->children[1]->id, "s:positioned-tooltip:tail");
  const NodePtr& markdown = group->children[2];
  EXPECT_EQ(markdown->id, "s:positioned-tooltip:markdown");
  const auto& box = std::get<velaodara::Rect>(group->children[0]->primitive);
  auto [x, y] = v2irizoz::CalculateTooltipPosition(box.box.width, box.box.height, "bottom-right",
                                                   100, 100, 80, 40);
  EXPECT_EQ(box.box.x, x);
  // Below the shape the place does not depend on the box's size: 100 + 40 and a gap of 10. The x
  // does depend on it, so it is computed from the measured box.
  EXPECT_EQ(box.box.y, 150);
  EXPECT_EQ(box.radius_x, 4);
  EXPECT_EQ(markdown->Transform(), velaodara::Translate(x + 10, 160));
  // Without a position there is no box, which is a null node and not an error.
  s.tooltip_position.clear();
  EXPECT_EQ(*BuildPositionedTooltip(f.builder, s), nullptr);
}

}  // namespace appendix_test
}  // namespace vela::velaodarabuild
