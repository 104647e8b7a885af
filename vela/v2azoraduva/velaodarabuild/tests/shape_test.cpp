/*
 * Tests how a diagram's shapes turn into scene nodes, from the smallest pieces up: colour text to
 * paints, paints to strokes, then fonts, label runs, shape effects, and class and table contents.
 * Most tests put one or two shapes on a board, wrap it in a BuilderFixture and call a single
 * builder step directly; ClampBorderRadius and ShapeLabelBox are called without a builder.
 * Expected coordinates are exact, so a change to a layout formula shows up here as a changed
 * number. Node ids and child order are pinned as well as geometry.
 */
#include <gtest/gtest.h>

#include "vela/lib/color/color.h"
#include "vela/lib/label/position.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace shape_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;

// Works only on a solid paint: std::get throws for an empty paint or a gradient, which fails the
// calling test.
velaodara::Color Solid(const Paint& p) { return std::get<velaodara::SolidPaint>(p).color; }

// Pins how colour text is sorted into kinds. Empty text and "none" in capitals give the empty
// paint, while "transparent" is a real solid paint with alpha 0. Theme names and the gradient
// prefix are matched by exact case, so "b1" and "Linear-gradient(...)" fall through to the CSS
// colour parser and fail with its message.
TEST(ScenePaint, Texts) {
  BuilderFixture f(Board({}));
  // The expected colour is read from catalogue entry 0 instead of being written out, so the test
  // checks that "B1" resolves to the theme's colour, whatever that colour is.
  r2ezeziv::Theme theme = z2udaduzudizeza::Find(0);
  auto [b1, ok] = color::ParseRGBA(theme.colors.b1);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*f.builder.PaintOf("NONE", "x")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*f.builder.PaintOf("", "x")));
  EXPECT_EQ(Solid(*f.builder.PaintOf("transparent", "x")).a, 0);
  EXPECT_EQ(Solid(*f.builder.PaintOf("B1", "x")), (velaodara::Color{b1.r, b1.g, b1.b, b1.a}));
  EXPECT_EQ(f.builder.PaintOf("b1", "shape \"a\" fill").error().Message(),
            "scene: parse shape \"a\" fill color \"b1\": invalid CSS color \"b1\"");
  EXPECT_EQ(f.builder.PaintOf("Linear-gradient(red, blue)", "x").error().Message(),
            "scene: parse x color \"Linear-gradient(red, blue)\": invalid CSS color "
            "\"Linear-gradient(red, blue)\"");
  // Theme names are not resolved inside a gradient. "to right" is the direction and not a stop, so
  // B1 is stop 0 and the error names it.
  base::Result<Paint> gradient = f.builder.PaintOf("linear-gradient(to right, B1, red)", "x");
  ASSERT_FALSE(gradient.ok());
  // rfind with position 0 can only match at the start, so this is a prefix test. The text after
  // "stop 0 color" is left free to change.
  EXPECT_EQ(gradient.error().Message().rfind(
                "scene: parse x gradient \"linear-gradient(to right, B1, red)\": stop 0 color", 0),
            0u);
}

TEST(ScenePaint, RepeatsGiveTheFirstAnswerAndFailuresTheirOwnLabel) {
  BuilderFixture f(Board({}));
  // A kept answer serves any label; a failure is made again for each caller.
  EXPECT_EQ(Solid(*f.builder.PaintOf("#102030", "a")), (velaodara::Color{16, 32, 48, 255}));
  EXPECT_EQ(Solid(*f.builder.PaintOf("#102030", "b")), (velaodara::Color{16, 32, 48, 255}));
  EXPECT_EQ(f.builder.PaintOf("b1", "shape \"a\" fill").error().Message(),
            "scene: parse shape \"a\" fill color \"b1\": invalid CSS color \"b1\"");
  EXPECT_EQ(f.builder.PaintOf("b1", "shape \"b\" stroke").error().Message(),
            "scene: parse shape \"b\" stroke color \"b1\": invalid CSS color \"b1\"");
  // The mixed-case spelling comes first, so the plain "none" after it must get the same empty
  // paint. "nono" has the same length and differs in one letter, yet must be an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*f.builder.PaintOf("nOnE", "x")));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*f.builder.PaintOf("none", "x")));
  EXPECT_FALSE(f.builder.PaintOf("nono", "x").ok());
}

// A name such as "B2" is recognised as a theme colour before its value is looked up. With an empty
// theme the failure is therefore reported as an unknown theme colour, not as an invalid CSS
// colour.
TEST(ScenePaint, UnknownThemeColor) {
  base::Context ctx = base::Background();
  v2irizoz::Diagram diagram;
  Builder builder(ctx, diagram, {}, r2ezeziv::Theme{});  // no colours at all
  EXPECT_EQ(builder.PaintOf("B2", "root fill").error().Message(),
            "scene: root fill has unknown theme color \"B2\"");
}

// No stroke is a successful result holding a null pointer, not an error. It comes either from a
// "none" colour or from a width of 0, even when the colour itself is valid.
TEST(SceneStroke, NoneZeroAndDashes) {
  BuilderFixture f(Board({}));
  using velaodara::LineCap;
  using velaodara::LineJoin;
  EXPECT_EQ(*f.builder.StrokeOf("none", LineCap::kCapButt, LineJoin::kJoinMiter, "x", 2, 0),
            nullptr);
  EXPECT_EQ(*f.builder.StrokeOf("red", LineCap::kCapButt, LineJoin::kJoinMiter, "x", 0, 0),
            nullptr);
  StrokePtr plain = *f.builder.StrokeOf("red", LineCap::kCapRound, LineJoin::kJoinRound, "x", 2, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->dashes.empty());
  EXPECT_EQ(plain->miter_limit, 4);
  // The first dash length scales with the width: width 2 times dash 5 gives 10. The second entry,
  // the gap, is only checked to exist.
  StrokePtr dashed = *f.builder.StrokeOf("red", LineCap::kCapButt, LineJoin::kJoinMiter, "x", 2, 5);
  ASSERT_EQ(dashed->dashes.size(), 2u);
  EXPECT_EQ(dashed->dashes[0], 10);
}

// A stroke asked for again with what the last one was made of is that
// stroke; any other field makes a new one, and a failed colour still fails.
TEST(SceneStroke, SameStrokeAskedAgainIsShared) {
  BuilderFixture f(Board({}));
  using velaodara::LineCap;
  using velaodara::LineJoin;
  // Dereferences the result at once, so it suits only colours that parse. The failing colour at
  // the end of the test calls StrokeOf directly to read its error.
  auto stroke = [&](std::string_view color, LineCap cap, LineJoin join, double width, double dash) {
    return *f.builder.StrokeOf(color, cap, join, "x", width, dash);
  };
  const StrokePtr first = stroke("red", LineCap::kCapButt, LineJoin::kJoinRound, 2, 0);
  EXPECT_EQ(stroke("red", LineCap::kCapButt, LineJoin::kJoinRound, 2, 0), first);
  struct Case {
    std::string name;
    std::string color;
    LineCap cap;
    LineJoin join;
    double width, dash;
  };
  // Each row changes one field of the first stroke and keeps the others, so the trace name tells
  // which field was ignored if the pointers come out equal.
  for (const Case& k : std::vector<Case>{
           {"colour", "blue", LineCap::kCapButt, LineJoin::kJoinRound, 2, 0},
           {"cap", "red", LineCap::kCapRound, LineJoin::kJoinRound, 2, 0},
           {"join", "red", LineCap::kCapButt, LineJoin::kJoinMiter, 2, 0},
           {"width", "red", LineCap::kCapButt, LineJoin::kJoinRound, 3, 0},
           {"dash", "red", LineCap::kCapButt, LineJoin::kJoinRound, 2, 4},
           {"negative zero dash", "red", LineCap::kCapButt, LineJoin::kJoinRound, 2, -0.0},
       }) {
    SCOPED_TRACE(k.name);
    const StrokePtr other = stroke(k.color, k.cap, k.join, k.width, k.dash);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->width, k.width);
    EXPECT_EQ(other->cap, k.cap);
    EXPECT_EQ(other->join, k.join);
    // Negative zero compares equal to 0, so that row expects no dashes, just like a plain zero.
    EXPECT_EQ(other->dashes.size(), k.dash != 0 ? 2u : 0u);
  }
  // "Q9" has the letter and digit shape of a theme name but is not treated as one, so the CSS
  // parser's message is expected, unlike "B2" with an empty theme.
  EXPECT_EQ(f.builder.StrokeOf("Q9", LineCap::kCapButt, LineJoin::kJoinRound, "x", 2, 0)
                .error()
                .Message(),
            "scene: parse x color \"Q9\": invalid CSS color \"Q9\"");
}

// The upper limit is half the shorter side: for a 40 by 100 box, a radius of 50 becomes 40 / 2 =
// 20. Negative radii become 0.
TEST(SceneShape, ClampBorderRadius) {
  EXPECT_EQ(ClampBorderRadius(50, 40, 100), 20);
  EXPECT_EQ(ClampBorderRadius(-3, 40, 100), 0);
}

// When a text is both bold and italic, bold wins. Family names are matched without regard to case.
TEST(SceneShape, Fonts) {
  BuilderFixture f(Board({}));
  v2irizoz::Text text;
  text.font_size = 16;
  text.bold = true;
  text.italic = true;
  velaodara::Font bold = *f.builder.FontOf(text);
  EXPECT_EQ(bold.style, "bold");
  EXPECT_EQ(bold.weight, 700);
  EXPECT_EQ(bold.asset, "font:SourceSansPro:bold");
  // Resets the flags and the size too, so the look-ups below are for a plain text that differs
  // only in family.
  text = {};
  text.font_family = "MONO";
  EXPECT_EQ(f.builder.FontOf(text)->family, "SourceCodePro");
  text.font_family = "Default";
  EXPECT_EQ(f.builder.FontOf(text)->family, "SourceSansPro");
  // Counted after this font has been resolved once; asking for it again must not add another
  // asset.
  size_t assets = f.builder.Assets().size();
  ASSERT_TRUE(f.builder.FontOf(text).ok());
  EXPECT_EQ(f.builder.Assets().size(), assets);
}

// The 80 by 60 label is centred in the 200 by 100 box, so its corner is at ((200 - 80) / 2, (100 -
// 60) / 2) = (60, 20). Runs are anchored in the middle, hence x = 60 + 40 = 100. Baselines start
// one font size below the top and step by 60 / 3 = 20, giving 36, 56 and 76.
TEST(SceneShape, LabelRunsPerLine) {
  v2irizoz::Shape shape = Rectangle("a", 0, 0, 200, 100);
  shape.label = "one\ntwo\nthree";
  shape.font_size = 16;
  shape.label_width = 80;
  shape.label_height = 60;
  shape.label_position = "INSIDE_MIDDLE_CENTER";
  BuilderFixture f(Board({shape}));
  std::vector<NodePtr> nodes = *f.builder.BuildShapeText(shape);
  ASSERT_EQ(nodes.size(), 3u);
  const double x = 60, y = 20;  // the label's top-left inside the box
  for (int j = 0; j < 3; ++j) {
    const auto& run = velaodara::TextRunOf(nodes[j]->primitive);
    EXPECT_EQ(nodes[j]->id, "a:label:" + std::to_string(j));
    EXPECT_EQ(run.origin, (velaodara::Point{x + 40, y + 16 + 20.0 * j}));
    EXPECT_EQ(run.anchor, velaodara::TextAnchor::kAnchorMiddle);
    EXPECT_EQ(run.ink.Height(), 20);
  }
  // A trailing newline still opens a line, so the second run exists with empty text. The new label
  // is read from the shape passed in, not from the board the fixture was built with.
  shape.label = "a\n";
  nodes = *f.builder.BuildShapeText(shape);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(velaodara::TextRunOf(nodes[1]->primitive).text, "");
}

// A fully transparent shape keeps its node and id but gets no children, not even for its label.
TEST(SceneShape, OpacityZeroAndClassColours) {
  v2irizoz::Shape hidden = Rectangle("h", 0, 0);
  hidden.opacity = 0;
  hidden.label = "x";
  v2irizoz::Shape klass = Rectangle("k", 0, 0, 200, 100);
  klass.type = "class";
  klass.fill = "red";
  klass.stroke = "blue";
  BuilderFixture f(Board({hidden, klass}));
  NodePtr empty = *f.builder.BuildShape(hidden);
  EXPECT_EQ(empty->id, "h");
  EXPECT_EQ(empty->opacity, 0);
  EXPECT_TRUE(empty->children.empty());
  // The fill is resolved even though nothing would be drawn, so a bad colour is still an error at
  // opacity 0.
  hidden.fill = "not-a-colour";
  EXPECT_FALSE(f.builder.BuildShape(hidden).ok());

  NodePtr node = *f.builder.BuildShape(klass);
  ASSERT_FALSE(node->children.empty());
  const auto& outline = std::get<velaodara::Rect>(node->children[0]->primitive);
  EXPECT_EQ(node->children[0]->id, "k:outline");
  // Class shapes swap their two colours: the outline is filled with the shape's stroke, blue, and
  // stroked with its fill, red.
  EXPECT_EQ(Solid(outline.fill), (velaodara::Color{0, 0, 255, 255}));
  EXPECT_EQ(Solid(outline.stroke->paint), (velaodara::Color{255, 0, 0, 255}));
}

// Pins which effect wins when several are set, and the order of the child nodes. Multiple and
// double border combine into four nodes, whereas the 3D effect replaces multiple entirely. Blend
// and shadow add no child of their own.
TEST(SceneShapeEffects, Nodes) {
  struct Case {
    std::function<void(v2irizoz::Shape&)> set;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{
           {[](auto& s) { s.multiple = true, s.double_border = true; },
            {"a:multiple:outer", "a:multiple:inner", "a:double-border:outer",
             "a:double-border:inner"}},
           {[](auto& s) { s.three_dee = true, s.multiple = true; },
            {"a:3d-main", "a:3d-sides", "a:3d-border"}},
           {[](auto& s) { s.multiple = true; }, {"a:multiple", "a:main"}},
           {[](auto& s) { s.type = "text", s.blend = true; }, {"a:shape"}},
           {[](auto& s) { s.shadow = true; }, {"a:shape"}},
       }) {
    v2irizoz::Shape shape = Rectangle("a", 0, 0);
    c.set(shape);
    BuilderFixture f(Board({shape}));
    NodePtr node = *f.builder.BuildShape(shape);
    std::vector<std::string> ids;
    for (const NodePtr& child : node->children) ids.push_back(child->id.str());
    EXPECT_EQ(ids, c.ids);
  }
}

// The inner border of a rectangle is transparent and lets the outer fill show, while the inner
// ellipse of an oval is painted with the fill again. The primitive type follows the shape type, so
// each branch must ask for its own.
TEST(SceneShapeEffects, DoubleBorderInnerFill) {
  for (std::string type : {"rectangle", "oval"}) {
    v2irizoz::Shape shape = Rectangle("a", 0, 0);
    shape.type = type;
    shape.double_border = true;
    shape.fill = "red";
    BuilderFixture f(Board({shape}));
    std::vector<NodePtr> nodes = *f.builder.BuildShapeEffects(
        Paint{velaodara::SolidPaint{{255, 0, 0, 255}}}, nullptr, shape);
    ASSERT_EQ(nodes.size(), 2u);
    const Paint& inner = type == "oval" ? std::get<velaodara::Ellipse>(nodes[1]->primitive).fill
                                        : std::get<velaodara::Rect>(nodes[1]->primitive).fill;
    EXPECT_EQ(Solid(inner).a, type == "oval" ? 255 : 0) << type;
  }
}

// The offsets are whole numbers cut toward zero, not rounded: 19.97 becomes 19, so the right-hand
// corner is at y = 50 + 19 = 69 where rounding would give 70.
TEST(SceneShapeEffects, ThreeDeeHexagonCorners) {
  v2irizoz::Shape shape = Rectangle("a", 100, 50, 10, 40);
  shape.type = "hexagon";
  shape.three_dee = true;
  BuilderFixture f(Board({shape}));
  std::vector<NodePtr> nodes = *f.builder.BuildShapeEffects(Paint{}, nullptr, shape);
  // With the 3D effect the nodes come as face, sides, border, so index 0 is the face and index 2
  // the border.
  const auto& face = std::get<velaodara::Path>(nodes[0]->primitive);
  EXPECT_EQ(face.commands[0].p1, (velaodara::Point{102, 50}));  // q1 = x + 2
  EXPECT_EQ(face.commands[1].p1, (velaodara::Point{107, 50}));  // q3 = x + 7
  EXPECT_EQ(face.commands[2].p1, (velaodara::Point{110, 69}));  // m = y + trunc(19.97)
  EXPECT_EQ(std::get<velaodara::Path>(nodes[2]->primitive).commands.size(), 18u);
}

// An animated shape carries its clip, animations and filters on its own node. The clip starts
// above and to the left of the box at the origin, so it reaches beyond the shape itself.
TEST(SceneShapeEffects, AnimatedShapeClip) {
  v2irizoz::Shape shape = Rectangle("a", 0, 0, 100, 50);
  shape.stroke_width = 0;
  shape.animated = true;
  BuilderFixture f(Board({shape}));
  NodePtr node = *f.builder.BuildShape(shape);
  ASSERT_NE(node->Clip(), nullptr);
  EXPECT_EQ(node->Clip()->path.commands[0].p1, (velaodara::Point{-143.12, -143.12}));
  EXPECT_EQ(node->Animations().size(), 3u);
  EXPECT_EQ(node->Filters().size(), 2u);
}

// Outside labels are placed against the box grown by the effect, upward and to the right. For the
// 100 by 50 shape, 3D adds 15 both ways, and multiple adds 10. A 3D hexagon adds 15 in width but
// only 7 in height, half of 15 cut to a whole number. In each row the height is 50 minus the top.
TEST(SceneLabels, OutsideBoxOfEffects) {
  struct Case {
    std::function<void(v2irizoz::Shape&)> set;
    double top, width, height;
  };
  for (const Case& c :
       std::vector<Case>{{[](auto& s) { s.type = "hexagon", s.three_dee = true; }, -7, 115, 57},
                         {[](auto& s) { s.three_dee = true; }, -15, 115, 65},
                         {[](auto& s) { s.multiple = true; }, -10, 110, 60}}) {
    v2irizoz::Shape shape = Rectangle("a", 0, 0, 100, 50);
    c.set(shape);
    geo::Box box = ShapeLabelBox(label::kOutsideTopCenter, shape);
    EXPECT_EQ(box.top_left->y, c.top);
    EXPECT_EQ(box.width, c.width);
    EXPECT_EQ(box.height, c.height);
  }
}

TEST(SceneStructured, ClassRowBaseline) {
  v2irizoz::Shape shape = Rectangle("k", 0, 0, 200, 120);
  shape.type = "class";
  shape.font_size = 16;
  // The fields are name, type, visibility and underline. Private gives the "-" mark, and an empty
  // visibility counts as public and gives "+".
  shape.fields = std::vector<v2irizoz::ClassField>{{"id", "int", "private", false},
                                                   {"name", "string", "", true}};
  shape.primary_accent_color = "red";
  shape.secondary_accent_color = "blue";
  BuilderFixture f(Board({shape}));
  // u = 120 / 4 = 30, header t = 60: field 0 at 60 (baseline 60 + 15 - 8 + 12).
  std::vector<NodePtr> nodes = *f.builder.BuildClassContents(0, 0, 200, 120, 0, shape);
  // Each row is prefix, name, type, so field 0 takes nodes 1 to 3 and field 1 takes nodes 4 to 6.
  ASSERT_EQ(nodes.size(), 8u);  // header, two rows of three, separator
  EXPECT_EQ(nodes[1]->id, "k:class-field:0:prefix");
  const auto& mark = velaodara::TextRunOf(nodes[1]->primitive);
  EXPECT_EQ(mark.text, "-");
  EXPECT_EQ(mark.origin, (velaodara::Point{10, 79}));
  const auto& type = velaodara::TextRunOf(nodes[3]->primitive);
  // The type text ends 20 inside the right edge, 200 - 20, so it is anchored at its end and grows
  // leftward.
  EXPECT_EQ(type.origin.x, 180);
  EXPECT_EQ(type.anchor, velaodara::TextAnchor::kAnchorEnd);
  EXPECT_EQ(velaodara::TextRunOf(nodes[4]->primitive).text, "+");
  EXPECT_TRUE(velaodara::TextRunOf(nodes[5]->primitive).underline);
  EXPECT_EQ(nodes[7]->id, "k:class-separator");
}

TEST(SceneStructured, TableReveal) {
  v2irizoz::Shape shape = Rectangle("t", 0, 0, 300, 150);
  shape.type = "sql_table";
  shape.font_size = 16;
  shape.border_radius = 4;
  shape.row_reveal = v2irizoz::SQLRowReveal{400};
  v2irizoz::SQLColumn column;
  column.name.label = "id";
  column.type.label = "int";
  column.constraint = std::vector<std::string>{"primary_key", "unique"};
  shape.columns = std::vector<v2irizoz::SQLColumn>{column, column, column};
  BuilderFixture f(Board({shape}));
  std::vector<NodePtr> nodes = *f.builder.BuildSQLTableContents(0, 0, 300, 150, 4, shape);
  // The rows are not returned as loose nodes: the row's texts are children of the group, so that
  // one clip and one transform cover them together.
  ASSERT_EQ(nodes.size(), 3u);  // header, clipped row group, separator
  const NodePtr& group = nodes[1];
  // The group is moved up by 50, the same as the height of its clip, which runs from y = 150, the
  // table's bottom edge, to 200.
  EXPECT_EQ(group->Transform(), velaodara::Translate(0, -50));
  EXPECT_EQ(group->Clip()->path.commands[0].p1, (velaodara::Point{0, 150}));
  EXPECT_EQ(group->Clip()->path.commands[2].p1, (velaodara::Point{300, 200}));
  const auto& constraint = velaodara::TextRunOf(group->children[2]->primitive);
  // Constraints are shortened and joined with a comma in the order given. The text is placed 10
  // inside the right edge, 300 - 10.
  EXPECT_EQ(constraint.text, "PK, UNQ");
  EXPECT_EQ(constraint.origin.x, 290);
  const auto& separator = std::get<velaodara::Path>(nodes[2]->primitive);
  EXPECT_EQ(nodes[2]->id, "t:table-row:0:separator");
  // The line starts at x = 4, the border radius passed in, which keeps it off the rounded corner
  // at the bottom of the table.
  EXPECT_EQ(separator.commands[0].p1, (velaodara::Point{4, 150}));
  // The header is drawn whole: its bottom corners stay square.
  EXPECT_EQ(std::get<velaodara::Path>(nodes[0]->primitive).commands.size(), 7u);
}

}  // namespace shape_test
}  // namespace vela::velaodarabuild
