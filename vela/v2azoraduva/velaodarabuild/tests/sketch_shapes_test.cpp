/*
 * Checks how whole shapes are put together in sketch mode: figure nodes, pencil shading, fill
 * patterns, streak overlays, and stacked or doubled effects. BuildSketchOrdinaryShape and
 * BuildSketchShapeEffects return finished node lists, figure nodes before streak overlays, while
 * other tests call narrower functions such as AddPencilFill directly. Charges add up in the
 * builder's commands_used for as long as a fixture lives, so a total expected late in a test
 * includes what earlier calls paid. Node ids are checked closely because they tell which layer a
 * node belongs to.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"

namespace vela::velaodarabuild {
namespace sketch_shapes_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Rectangle;
using testing::SketchOptions;

// A null node becomes "<null>", so a bad list shows up as a readable difference instead of a
// crash.
std::vector<std::string> IDs(const std::vector<NodePtr>& nodes) {
  std::vector<std::string> ids;
  for (const NodePtr& n : nodes) ids.push_back(n ? n->id.str() : "<null>");
  return ids;
}

velaodara::Bounds PathBounds(const velaodara::Path& path) {
  velaodara::Bounds b;
  for (const velaodara::PathCommand& c : path.commands) {
    for (const velaodara::Point& p : {c.p1, c.p2, c.p3}) {
      if (c.kind == velaodara::PathCommandKind::kPathMove ||
          c.kind == velaodara::PathCommandKind::kPathLine) {
        if (&p != &c.p1) continue;
      }
      // While b is not valid, the point starts a box of zero size; after that each point can only
      // widen it. A path without commands returns the default bounds.
      b = b.valid ? b.Include(p) : velaodara::NewBounds(p.x, p.y, p.x, p.y);
    }
  }
  return b;
}

// A closed square path of 10 commands.
velaodara::Path TenCommands(bool stroked) {
  velaodara::Path path;
  path.commands.push_back(velaodara::MoveTo({0, 0}));
  // Eight lines, to x = 10 up to x = 80, with the move and the close make 1 + 8 + 1 = 10 commands.
  // The charge tests rely on that count, not on the outline drawn.
  for (int i = 1; i < 9; ++i) path.commands.push_back(velaodara::LineTo({i * 10.0, 0}));
  path.commands.push_back(velaodara::ClosePath());
  // The stroke is optional because a stroked figure costs an extra outline layer in the shading
  // tests.
  if (stroked) {
    auto stroke = std::make_shared<velaodara::Stroke>();
    stroke->width = 2;
    stroke->paint = velaodara::SolidPaint{{9, 9, 9, 255}};
    path.stroke = stroke;
  }
  return path;
}

// Bands are unit-wide strips side by side, given relative to the shape. The graphite opacity is
// the one thing the tests vary, since it decides whether a second layer of bands is made.
velasketch::PencilFill FourBands(double graphite) {
  velasketch::PencilFill pencil;
  pencil.paper = "#ffffff";
  pencil.ink = "#ff0000";
  pencil.graphite_opacity = graphite;
  for (int i = 0; i < 4; ++i) {
    // The corners run round the strip in order: band 1 goes (1, 0), (2, 0), (2, 5), (1, 5).
    pencil.bands.push_back(
        {velaodara::Point{double(i), 0}, {i + 1.0, 0}, {i + 1.0, 5}, {double(i), 5}});
  }
  return pencil;
}

TEST(SketchShapes, PencilShadingCharges) {
  struct Case {
    double graphite;
    bool stroked;
    int64_t want;
  };
  // The sums are the clip path (10), the ink bands (20), the graphite bands (20, only when the
  // opacity is above 0) and the separate outline (10, only when stroked). The paper path does not
  // appear in any of them.
  for (const Case& c : std::initializer_list<Case>{
           {0.1, true, 10 + 20 + 20 + 10},
           {0.1, false, 10 + 20 + 20},
           {0, true, 10 + 20 + 10},
           {0, false, 10 + 20},
       }) {
    SCOPED_TRACE(c.want);
    BuilderFixture f({}, SketchOptions());
    v2irizoz::Shape shape = Rectangle("a", 30, 40);
    NodePtr node = velaodara::NewNode("a:sketch:set:0", {});
    // A transform other than identity means the figure is drawn in the shape's own frame. The next
    // test covers the identity case, where the bands have to be moved.
    node->SetTransform(velaodara::Translate(30, 40));
    // The function returns an error that tests false on success, so ASSERT_FALSE means it worked.
    ASSERT_FALSE(AddPencilFill(f.builder, *node, TenCommands(c.stroked), shape,
                               FourBands(c.graphite), "shape \"a\""));
    EXPECT_EQ(f.builder.Sketch().commands_used, c.want);

    // Paper below, the clipped bands, the outline on top.
    const auto& paper = std::get<velaodara::Path>(node->primitive);
    EXPECT_EQ(std::get<velaodara::SolidPaint>(paper.fill).color,
              (velaodara::Color{255, 255, 255, 255}));
    // The paper gives up its stroke, because the bands would otherwise cover part of the outline;
    // the stroke moves to a child above them.
    EXPECT_EQ(paper.stroke, nullptr);
    // The children are the pencil group and, for a stroked figure, the outline after it.
    ASSERT_EQ(node->children.size(), c.stroked ? 2u : 1u);
    const NodePtr& group = node->children[0];
    EXPECT_EQ(group->id, "a:sketch:set:0:pencil");
    ASSERT_NE(group->Clip(), nullptr);
    // The clip is the figure's own ten-command path, which keeps bands from showing outside the
    // outline.
    EXPECT_EQ(group->Clip()->path.commands.size(), 10u);
    // With graphite at 0 no second layer is added at all, which is also why it costs nothing.
    ASSERT_EQ(group->children.size(), c.graphite > 0 ? 2u : 1u);
    const auto& ink = std::get<velaodara::Path>(group->children[0]->primitive);
    // Four bands at five commands each, so index 5 is where the second band begins, at x = 1.
    EXPECT_EQ(ink.commands.size(), 20u);
    // Drawn in the shape's frame, so the bands are not moved.
    EXPECT_EQ(ink.commands[5].p1, (velaodara::Point{1, 0}));
    EXPECT_EQ(std::get<velaodara::SolidPaint>(ink.fill).color, (velaodara::Color{255, 0, 0, 255}));
    if (c.graphite > 0) {
      // The opacity is set on the node, so the layer fades as a whole.
      EXPECT_EQ(group->children[1]->opacity, 0.1);
    }
    if (c.stroked) {
      const auto& outline = std::get<velaodara::Path>(node->children[1]->primitive);
      EXPECT_NE(outline.stroke, nullptr);
      // The outline has no fill, or it would hide the paper and bands beneath it.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(outline.fill));
    }
  }
}

TEST(SketchShapes, PencilWithoutBandsAndInAbsoluteFigures) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape shape = Rectangle("a", 30, 40);
  velasketch::PencilFill plain;
  plain.paper = "#00ff00";
  plain.ink = "#ff0000";
  NodePtr node = velaodara::NewNode();
  ASSERT_FALSE(AddPencilFill(f.builder, *node, TenCommands(true), shape, plain, "shape \"a\""));
  // Without bands there is nothing to layer: the one path takes the paper colour, keeps its
  // stroke, gains no children and costs no commands.
  const auto& path = std::get<velaodara::Path>(node->primitive);
  EXPECT_EQ(std::get<velaodara::SolidPaint>(path.fill).color, (velaodara::Color{0, 255, 0, 255}));
  EXPECT_NE(path.stroke, nullptr);
  EXPECT_TRUE(node->children.empty());
  EXPECT_EQ(f.builder.Sketch().commands_used, 0);

  // An identity figure is in scene coordinates: the bands move to the shape.
  NodePtr absolute = velaodara::NewNode();
  ASSERT_FALSE(
      AddPencilFill(f.builder, *absolute, TenCommands(false), shape, FourBands(0), "shape \"a\""));
  // The first child is the pencil group and its first child the ink. The first band's corner (0,
  // 0) moved by the shape's position gives (30, 40).
  const auto& ink = std::get<velaodara::Path>(absolute->children[0]->children[0]->primitive);
  EXPECT_EQ(ink.commands[0].p1, (velaodara::Point{30, 40}));

  // Charges that do not fit change nothing.
  BuilderFixture g({}, SketchOptions({1000000, 10000000, 59}));
  NodePtr tight = velaodara::NewNode();
  // A stroked figure with graphite costs 10 + 20 + 20 + 10 = 60 commands, one more than the limit.
  EXPECT_EQ(
      AddPencilFill(g.builder, *tight, TenCommands(true), shape, FourBands(0.1), "shape \"a\"")
          .Message(),
      "scene: shape \"a\" pencil shading sketch path command count exceeds limit 59");
  // The paper colour is parsed even when there are no bands, so a bad colour is reported for plain
  // fills too.
  EXPECT_EQ(AddPencilFill(g.builder, *tight, TenCommands(true), shape,
                          velasketch::PencilFill{"Q9", "#000", 0, {}}, "shape \"a\"")
                .Message(),
            "scene: parse shape \"a\" pencil paper color \"Q9\": invalid CSS color \"Q9\"");
}

TEST(SketchShapes, FigureColours) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape shape = Rectangle("a", 0, 0);
  roughgen::Call call;
  call.kind = roughgen::Kind::kRectangle;
  // The arguments are x, y, width and height, relative to the shape.
  call.args = {0, 0, 100, 50};
  call.options = SketchGeneratorOptions(2, {}, 0);
  roughgen::Drawable drawn = *DrawSketchFigure(f.builder, "shape \"a\"", call);
  // With an empty fill and a black stroke, each node must carry a stroke and no fill.
  std::vector<NodePtr> stroked =
      *CompileSketchShapeDrawable(f.builder, "shape \"a\"", "a:sketch", "", "#000000", 2, 0,
                                  velaodara::Identity(), {}, drawn, shape);
  ASSERT_FALSE(stroked.empty());
  EXPECT_EQ(stroked[0]->id, "a:sketch:set:0");
  for (const NodePtr& n : stroked) {
    const auto& path = std::get<velaodara::Path>(n->primitive);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(path.fill));
    EXPECT_NE(path.stroke, nullptr);
  }
  // With both colours empty nothing would be painted, so no nodes are made, although the drawable
  // itself is not empty.
  EXPECT_TRUE((*CompileSketchShapeDrawable(f.builder, "shape \"a\"", "a:sketch", "", "", 2, 0,
                                           velaodara::Identity(), {}, drawn, shape))
                  .empty());
  // With shading a node is made anyway.
  shape.sketch_fill_transition = v2irizoz::SketchFillTransition{"#ffffff", "#000000", 0.5};
  EXPECT_FALSE((*CompileSketchShapeDrawable(f.builder, "shape \"a\"", "a:sketch", "", "", 2, 0,
                                            velaodara::Identity(), {}, drawn, shape))
                   .empty());
}

TEST(SketchShapes, StreakOverlays) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape shape = Rectangle("a", 0, 0);
  velaodara::Rect box;
  box.box = {0, 0, 100, 50};
  // The areas to streak are given as primitives, and the colour decides the category of streak.
  std::vector<NodePtr> white =
      *BuildSketchStreakOverlays(f.builder, "#ffffff", "a:sketch", {box}, shape);
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0]->id, "a:sketch:streak:0");
  // The first class is common to streak overlays and the second names the luminance category.
  EXPECT_EQ(white[0]->Classes(),
            (std::vector<std::string>{"sketch-streak-overlay", "sketch-streak-bright"}));
  EXPECT_EQ(white[0]->blend, velaodara::BlendMode::kBlendDarken);
  // The 687 commands are the streak data, paid when the category's tile is first built; the
  // rectangle itself adds nothing.
  EXPECT_EQ(f.builder.Sketch().commands_used, 687);
  // A path area pays for its commands; the category's tile is reused.
  velaodara::Path area = TenCommands(false);
  std::vector<NodePtr> both =
      *BuildSketchStreakOverlays(f.builder, "#fefefe", "b", {box, area}, shape);
  // Overlays are numbered by their place in the list of areas, after the prefix the caller gives.
  EXPECT_EQ(IDs(both), (std::vector<std::string>{"b:streak:0", "b:streak:1"}));
  // "#fefefe" falls in the same category as "#ffffff", so this call adds only the 10 commands of
  // the path area.
  EXPECT_EQ(f.builder.Sketch().commands_used, 687 + 10);
  // Black is a new category and needs its own tile, which brings the total to 687 + 10 + 687 =
  // 1384.
  std::vector<NodePtr> black = *BuildSketchStreakOverlays(f.builder, "#000000", "c", {box}, shape);
  EXPECT_EQ(black[0]->blend, velaodara::BlendMode::kBlendLighten);
  // The overlay keeps the area's shape, but its fill is a pattern whose root holds the streaks as
  // children. On a black fill they are white and mostly transparent.
  const auto& tile = velaodara::PaintAs<velaodara::PatternPaint>(
      std::get<velaodara::Rect>(black[0]->primitive).fill);
  const auto& streak = std::get<velaodara::Path>(tile.root->children[0]->primitive);
  EXPECT_EQ(std::get<velaodara::SolidPaint>(streak.fill).color,
            (velaodara::Color{255, 255, 255, 61}));
  EXPECT_EQ(f.builder.Sketch().commands_used, 2 * 687 + 10);

  // No fill, no streaks; a changing fill is streaked by its current colour.
  for (std::string_view none : {"", "none", "NONE"}) {
    // "none" is matched whatever its case, and an empty colour means the same.
    EXPECT_TRUE((*BuildSketchStreakOverlays(f.builder, none, "d", {box}, shape)).empty());
  }
  EXPECT_TRUE((*BuildSketchStreakOverlays(f.builder, "#ffffff", "d", {}, shape)).empty());
  shape.sketch_fill_transition = v2irizoz::SketchFillTransition{"#ffffff", "#000000", 1};
  // The transition has progress 1 and so has arrived at black. That colour decides the category,
  // although white is still passed as the fill.
  std::vector<NodePtr> now = *BuildSketchStreakOverlays(f.builder, "#ffffff", "e", {box}, shape);
  EXPECT_EQ(now[0]->Classes()[1], "sketch-streak-darker");
  // Text cannot take a pattern this way, and the error gives the index of the offending area. A
  // new shape is passed so that the transition set above plays no part.
  EXPECT_EQ(
      BuildSketchStreakOverlays(f.builder, "#ffffff", "e", {velaodara::TextRun{}},
                                Rectangle("a", 0, 0))
          .error()
          .Message(),
      "scene: shape \"a\" streak overlay 0: primitive velaodara.TextRun cannot carry a sketch "
      "streak");
}

TEST(SketchShapes, OrdinaryShapes) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape text = Rectangle("t", 0, 0);
  text.type = "text";
  // A text shape has no outline to sketch, so the result is an empty list and not an error.
  EXPECT_TRUE((*BuildSketchOrdinaryShape(f.builder, "", text)).empty());

  // An empty type is a rectangle in the shape's own frame.
  v2irizoz::Shape plain = Rectangle("r", 10, 20);
  plain.type = "";
  std::vector<NodePtr> nodes = *BuildSketchOrdinaryShape(f.builder, "", plain);
  // At least one figure node and one streak overlay are needed for the checks on the first and
  // last node.
  ASSERT_GE(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->id, "r:sketch:set:0");
  // The figure is drawn about its own origin and moved into place by its node.
  EXPECT_EQ(nodes[0]->Transform(), velaodara::Translate(10, 20));
  EXPECT_EQ(nodes.back()->id, "r:sketch:streak:0");
  // The overlay is not moved by a transform, so its box holds scene coordinates, unlike the
  // figure's path.
  EXPECT_EQ(std::get<velaodara::Rect>(nodes.back()->primitive).box,
            (velaodara::Box{10, 20, 100, 50}));

  // A circle 100 by 60 is an ellipse about (50, 30), not made round.
  v2irizoz::Shape circle = Rectangle("c", 200, 300, 100, 60);
  circle.type = "circle";
  nodes = *BuildSketchOrdinaryShape(f.builder, "", circle);
  // The comparisons are loose because a hand-drawn line strays from the exact ellipse and because
  // control points can lie outside the curve they shape.
  velaodara::Bounds drawn = PathBounds(std::get<velaodara::Path>(nodes[0]->primitive));
  EXPECT_NEAR((drawn.min.x + drawn.max.x) / 2, 50, 5);
  EXPECT_NEAR((drawn.min.y + drawn.max.y) / 2, 30, 5);
  EXPECT_NEAR(drawn.max.x - drawn.min.x, 100, 10);
  EXPECT_NEAR(drawn.max.y - drawn.min.y, 60, 10);
  const auto& ellipse = std::get<velaodara::Ellipse>(nodes.back()->primitive);
  // The figure is centred on (50, 30) in its own frame; the overlay adds the position: 200 + 50
  // and 300 + 30.
  EXPECT_EQ(ellipse.center, (velaodara::Point{250, 330}));
  EXPECT_EQ(ellipse.radius_x, 50);
  EXPECT_EQ(ellipse.radius_y, 30);

  // Typed shapes draw absolute paths and streak them path by path.
  v2irizoz::Shape diamond = Rectangle("d", 0, 0);
  diamond.type = "diamond";
  nodes = *BuildSketchOrdinaryShape(f.builder, "", diamond);
  // The id carries a path index as well as a set index, because a typed shape may consist of
  // several paths.
  EXPECT_EQ(nodes[0]->id, "d:sketch:path:0:set:0");
  // The flattened points are already in scene coordinates, and a translation would move them
  // twice.
  EXPECT_EQ(nodes[0]->Transform(), velaodara::Identity());
  EXPECT_TRUE(std::holds_alternative<velaodara::Path>(nodes.back()->primitive));
  // Only the 16-character prefix is compared, so the test does not fix how many streaked paths
  // there are.
  EXPECT_EQ(nodes.back()->id.View().substr(0, 16), "d:sketch:streak:");
}

TEST(SketchShapes, PatternsAndShading) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape dotted = Rectangle("p", 0, 0);
  dotted.fill_pattern = "dots";
  std::vector<NodePtr> nodes = *BuildSketchOrdinaryShape(f.builder, "", dotted);
  // The pattern overlay comes directly after the figure set it covers, and its id extends that
  // set's id.
  EXPECT_EQ(nodes[1]->id, "p:sketch:set:0:fill-pattern");
  EXPECT_EQ(nodes[1]->Classes(), (std::vector<std::string>{"dots-overlay"}));

  dotted.fill_pattern = "zigzag";
  // An unknown pattern name is an error listing the valid names, not a fill left without a
  // pattern.
  EXPECT_EQ(BuildSketchOrdinaryShape(f.builder, "", dotted).error().Message(),
            "scene: shape \"p\" fill pattern: must be one of none, dots, lines, grain, or paper");

  // Shading gives the figure children, which an overlay cannot cover.
  v2irizoz::Shape shaded = Rectangle("s", 0, 0);
  shaded.fill_pattern = "dots";
  shaded.sketch_fill_transition = v2irizoz::SketchFillTransition{"#ffffff", "#000000", 0.5};
  // At progress 0.5 the figure is shaded and has a pencil group below it, so the pattern is
  // refused with the node's id instead of being dropped.
  EXPECT_EQ(BuildSketchOrdinaryShape(f.builder, "", shaded).error().Message(),
            "scene: cannot apply fill pattern to node \"s:sketch:set:0\" with children");
}

TEST(SketchShapes, StructuredHeaders) {
  struct Case {
    std::string type;
    int64_t height, rows, reveal, label_height;
    double want;
  };
  // For sql_table the height is shared among the rows and the header: 200 / (3 + 1) = 50. With a
  // row reveal its height counts instead: 300 / 4 = 75. For class only the label height differs
  // between the two cases, and the taller label raises the header from 40 to 50. Other types have
  // no header and give 0.
  for (const Case& c : std::initializer_list<Case>{
           {"sql_table", 200, 3, 0, 0, 50},
           {"sql_table", 200, 3, 300, 0, 75},
           {"class", 100, 3, 0, 20, 40},
           {"class", 100, 3, 0, 40, 50},
           {"rectangle", 100, 3, 0, 40, 0},
       }) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.want));
    v2irizoz::Shape shape = Rectangle("s", 0, 0, 100, c.height);
    shape.type = c.type;
    shape.label_height = c.label_height;
    if (c.type == "sql_table") shape.columns.emplace(c.rows);
    // Two fields and one method make up the 3 rows of the class cases; the rows value is read for
    // tables only.
    if (c.type == "class") {
      shape.fields.emplace(2);
      shape.methods.emplace(1);
    }
    // A reveal of 0 in the table of cases means the shape has none.
    if (c.reveal) shape.row_reveal = v2irizoz::SQLRowReveal{c.reveal};
    EXPECT_EQ(StructuredSketchHeaderHeight(shape), c.want);
  }
}

TEST(SketchShapes, EffectsAndLines) {
  BuilderFixture f({}, SketchOptions());
  v2irizoz::Shape stacked = Rectangle("m", 0, 0);
  stacked.multiple = true;
  Paint fill = velaodara::SolidPaint{{1, 1, 1, 255}};
  std::vector<NodePtr> nodes = *BuildSketchShapeEffects(f.builder, fill, nullptr, stacked);
  // The stacked copy comes first in the list, before the figure it stands behind, and it is a
  // plain rectangle, not a sketched path.
  EXPECT_EQ(nodes[0]->id, "m:multiple");
  EXPECT_TRUE(std::holds_alternative<velaodara::Rect>(nodes[0]->primitive));
  // The main figure gets a "main" part in its id, which keeps it apart from the copy.
  EXPECT_EQ(nodes[1]->id, "m:main:sketch:set:0");

  v2irizoz::Shape doubled = Rectangle("d", 0, 0);
  doubled.double_border = true;
  nodes = *BuildSketchShapeEffects(f.builder, fill, nullptr, doubled);
  // For a double border the outer figure comes first and the streaks last.
  EXPECT_EQ(nodes[0]->id, "d:double-border:outer:sketch:set:0");
  EXPECT_EQ(nodes.back()->id, "d:double-border:streak:0");

  // Asking for effects on a shape with neither flag is an error, so a caller has to check multiple
  // and double_border first.
  EXPECT_EQ(
      BuildSketchShapeEffects(f.builder, fill, nullptr, Rectangle("n", 0, 0)).error().Message(),
      "scene: shape \"n\" has no sketch shape effect");

  NodePtr line =
      PrimitiveNode("l", velaodara::Path{{velaodara::MoveTo({1, 2}), velaodara::LineTo({3, 4})}});
  // The four numbers are the start and end points, x before y.
  EXPECT_EQ(SketchLineEndpoints(line), (std::array<double, 4>{1, 2, 3, 4}));
  NodePtr bent =
      PrimitiveNode("b", velaodara::Path{{velaodara::MoveTo({1, 2}), velaodara::LineTo({3, 4}),
                                          velaodara::LineTo({5, 6})}});
  // Only a single move and a single line count as a line; a second line, or a primitive that is
  // not a path, gives no value.
  EXPECT_FALSE(SketchLineEndpoints(bent));
  EXPECT_FALSE(SketchLineEndpoints(PrimitiveNode("r", velaodara::Rect{})));
}

}  // namespace sketch_shapes_test
}  // namespace vela::velaodarabuild
