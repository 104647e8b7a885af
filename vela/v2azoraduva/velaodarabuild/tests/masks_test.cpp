/*
 * Checks the masks that cut gaps into lines and outlines, and the nodes that draw connection
 * labels. A mask is a white rectangle over the view followed by black holes, for border labels,
 * connection labels or crossings; with nothing to cut there is no mask at all. Most tests put a
 * small board in a BuilderFixture and call BuildConnectionMask or BuildConnectionLabels directly,
 * taking expected positions from the same routing helpers. Others run the full Build and look for
 * the result in the document tree.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"
#include "vela/v2irizoz/connection.h"

namespace vela::velaodarabuild {
namespace masks_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// Runs from (-100, -100) to (300, 200), which surrounds the routes and shapes used with it.
const velaodara::Box kView{-100, -100, 400, 300};

// Keeps the order of the children, which is their paint order, so comparing the list checks order
// as well as presence.
std::vector<std::string> ChildIDs(const NodePtr& node) {
  std::vector<std::string> ids;
  for (const NodePtr& child : node->children) ids.push_back(child->id.str());
  return ids;
}

// Throws if the node is not a rectangle, so a hole of another kind cannot slip through.
const velaodara::Rect& RectOf(const NodePtr& node) {
  return std::get<velaodara::Rect>(node->primitive);
}

velaodara::Color SolidColor(const velaodara::Paint& paint) {
  return std::get<velaodara::SolidPaint>(paint).color;
}

// A straight route 200 long with a label of known size, so hole and text positions follow from
// simple sums. The id is "c" for every result; a test that puts two on one board has to rename
// one.
v2irizoz::Connection Labelled(std::string position, int64_t width = 30, int64_t height = 20) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {200, 0}});
  c.label = "go";
  c.label_position = std::move(position);
  c.label_width = width;
  c.label_height = height;
  c.font_size = 16;
  return c;
}

// A label on a fully transparent connection cuts nothing, just like a missing label. The result is
// then a success holding null, so callers must check for both an error and a null mask.
TEST(SceneMasks, NoHolesNoMask) {
  v2irizoz::Shape unlabelled = Rectangle("a", 0, 0);
  v2irizoz::Connection plain = Line("c", {{0, 0}, {100, 0}});
  v2irizoz::Connection hidden = Labelled("INSIDE_MIDDLE_CENTER");
  hidden.opacity = 0;
  BuilderFixture f(Board({unlabelled}, {plain, hidden}));
  base::Result<std::shared_ptr<const velaodara::Mask>> mask = BuildConnectionMask(f.builder, kView);
  ASSERT_TRUE(mask.ok()) << mask.error().Message();
  EXPECT_EQ(*mask, nullptr);
  EXPECT_EQ(CrossingMask({}, kView), nullptr);
}

// The hole is the label's box widened by 2 on each side and not in height, so a 30 by 20 label
// gives 34 by 20. An icon next to the label extends it 40 further left: it starts at -42 with
// width 74 and still ends at 32.
TEST(SceneMasks, ConnectionHoles) {
  v2irizoz::URL icon;
  icon.scheme = "https";
  icon.host = "example.com";
  struct Case {
    std::string name;
    std::function<void(v2irizoz::Connection&)> set;
    // Opacity is how strongly the hole cuts. In a luminance mask black hides and white shows, so
    // 0.75 leaves the line faintly visible beside its label, and a motion label at 0.5 multiplies
    // that to 0.375.
    double dx, width, height, opacity;  // dx from the rounded label point
    bool from_icon = false;
  };
  for (const Case& k : std::vector<Case>{
           {"on the line", [](auto&) {}, -2, 34, 20, 1},
           {"unlocked middle", [](auto& c) { c.label_position = "UNLOCKED_MIDDLE"; }, -2, 34, 20,
            1},
           {"beside the line", [](auto& c) { c.label_position = "OUTSIDE_TOP_CENTER"; }, -2, 34, 20,
            0.75},
           {"motion label",
            [](auto& c) {
              c.label_position = "OUTSIDE_TOP_CENTER";
              c.motion_label = v2irizoz::MotionLabel{{41, 17}, 0.5};
            },
            -2, 34, 20, 0.375},
           {"label and icon", [&](auto& c) { c.icon = icon; }, -42, 74, 20, 1},
           {"icon only",
            [&](auto& c) {
              c.label.clear();
              c.icon = icon;
              c.icon_position = "INSIDE_MIDDLE_CENTER";
            },
            -2, 36, 32, 1, true},
       }) {
    SCOPED_TRACE(k.name);
    v2irizoz::Connection c = Labelled("INSIDE_MIDDLE_CENTER");
    k.set(c);
    BuilderFixture f(Board({}, {c}));
    std::shared_ptr<const velaodara::Mask> mask = *BuildConnectionMask(f.builder, kView);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->type, velaodara::MaskType::kMaskLuminance);
    EXPECT_EQ(mask->root->id, "connection-label-mask");
    ASSERT_EQ(ChildIDs(mask->root),
              (std::vector<std::string>{"connection-label-mask:base", "c:label-mask-hole"}));
    const velaodara::Rect& base = RectOf(mask->root->children[0]);
    EXPECT_EQ(base.box, kView);
    EXPECT_EQ(SolidColor(base.fill), (velaodara::Color{255, 255, 255, 255}));
    const NodePtr& hole = mask->root->children[1];
    // Label holes start from the rounded label corner, while a hole for an icon alone uses the
    // icon position unrounded.
    geo::PointRef at = k.from_icon ? v2irizoz::GetIconPosition(c) : v2irizoz::GetLabelTopLeft(c);
    ASSERT_TRUE(at);
    double x = k.from_icon ? at->x : std::round(at->x);
    double y = k.from_icon ? at->y : std::round(at->y);
    EXPECT_EQ(RectOf(hole).box, (velaodara::Box{x + k.dx, y, k.width, k.height}));
    EXPECT_EQ(SolidColor(RectOf(hole).fill), (velaodara::Color{0, 0, 0, 255}));
    EXPECT_DOUBLE_EQ(hole->opacity, k.opacity);
  }
}

// A label on a shape's border opens a gap in the outline under it. No gap is cut for labels inside
// the shape, for class and table shapes, for an empty label or when the outline has no width.
TEST(SceneMasks, BorderLabelHoles) {
  struct Case {
    std::string name;
    std::function<void(v2irizoz::Shape&)> set;
    bool hole;
  };
  for (const Case& k : std::vector<Case>{
           {"top border", [](auto&) {}, true},
           {"left border", [](auto& s) { s.label_position = "BORDER_LEFT_MIDDLE"; }, true},
           {"right border", [](auto& s) { s.label_position = "BORDER_RIGHT_TOP"; }, true},
           {"bottom border", [](auto& s) { s.label_position = "BORDER_BOTTOM_RIGHT"; }, true},
           {"inside", [](auto& s) { s.label_position = "INSIDE_MIDDLE_CENTER"; }, false},
           {"class shape", [](auto& s) { s.type = "class"; }, false},
           {"table shape", [](auto& s) { s.type = "sql_table"; }, false},
           {"no stroke", [](auto& s) { s.stroke_width = 0, s.stroke_width_offset = 0; }, false},
           {"no label", [](auto& s) { s.label.clear(); }, false},
       }) {
    SCOPED_TRACE(k.name);
    v2irizoz::Shape s = Rectangle("a", 10, 20, 100, 60);
    s.label = "name";
    s.label_position = "BORDER_TOP_CENTER";
    s.label_width = 40;
    s.label_height = 18;
    s.stroke_width = 3;
    // The offset counts towards the stroke, 3 + 1 = 4, so the "no stroke" case has to clear both
    // fields.
    s.stroke_width_offset = 1;
    k.set(s);
    BuilderFixture f(Board({s}));
    std::shared_ptr<const velaodara::Mask> mask = *BuildConnectionMask(f.builder, kView);
    if (!k.hole) {
      EXPECT_EQ(mask, nullptr);
      continue;
    }
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->root->children.size(), 2u);
    const NodePtr& hole = mask->root->children[1];
    EXPECT_EQ(hole->id, "a:border-label-mask-hole");
    EXPECT_EQ(hole->opacity, 1);
    LabelPlacement p = ShapeLabelPlacement(s);
    const geo::Point l = *p.top_left;
    // Stroke 4 (3 + offset 1): the hole is 4 across the border, centred on it.
    velaodara::Box want;
    // Along the border the hole is the label plus 2 at each end: 40 + 4 = 44 on top and bottom, 18
    // + 4 = 22 at the sides. The shape spans 10 to 110 and 20 to 80, which gives the edge
    // coordinates. Each case with a hole matches exactly one of these lines.
    if (s.label_position == "BORDER_TOP_CENTER") want = {l.x - 2, 20 - 2, 44, 4};
    if (s.label_position == "BORDER_LEFT_MIDDLE") want = {10 - 2, l.y - 2, 4, 22};
    if (s.label_position == "BORDER_RIGHT_TOP") want = {110 - 2, l.y - 2, 4, 22};
    if (s.label_position == "BORDER_BOTTOM_RIGHT") want = {l.x - 2, 80 - 2, 44, 4};
    EXPECT_EQ(RectOf(hole).box, want);
  }
}

// Fixes the order of the children: the white base first, since it would cover any hole painted
// before it, then shapes, then connections in board order.
TEST(SceneMasks, ShapeHolesComeBeforeConnectionHoles) {
  v2irizoz::Shape s = Rectangle("a", 0, 0);
  s.label = "name", s.label_position = "BORDER_TOP_LEFT", s.label_width = 20, s.label_height = 10;
  v2irizoz::Connection c1 = Labelled("INSIDE_MIDDLE_CENTER");
  v2irizoz::Connection c2 = Labelled("INSIDE_MIDDLE_LEFT");
  c2.id = "d";
  BuilderFixture f(Board({s}, {c1, c2}));
  std::shared_ptr<const velaodara::Mask> mask = *BuildConnectionMask(f.builder, kView);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(ChildIDs(mask->root),
            (std::vector<std::string>{"connection-label-mask:base", "a:border-label-mask-hole",
                                      "c:label-mask-hole", "d:label-mask-hole"}));
}

// Follows the mask through a full Build: the outline, the shape's first child, carries one just
// when its label sits on the border.
TEST(SceneMasks, BorderLabelCutsTheOutline) {
  for (const std::string position : {"BORDER_TOP_CENTER", "INSIDE_MIDDLE_CENTER"}) {
    SCOPED_TRACE(position);
    v2irizoz::Shape s = Rectangle("a", 0, 0);
    s.label = "name", s.label_position = position, s.label_width = 30, s.label_height = 18;
    s.font_size = 16;
    v2irizoz::Diagram board = Board({s});
    base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    const NodePtr& shape = doc->root->children.back();
    ASSERT_EQ(shape->id, "a");
    ASSERT_FALSE(shape->children.empty());
    const NodePtr& outline = shape->children[0];
    EXPECT_TRUE(std::holds_alternative<velaodara::Rect>(outline->primitive));
    EXPECT_EQ(outline->Mask() != nullptr, position == "BORDER_TOP_CENTER");
  }
}

// A label position that means nothing on a route stops the build with an error that names the
// connection, instead of quietly leaving out the hole.
TEST(SceneMasks, UnresolvedLabelPosition) {
  v2irizoz::Connection c = Labelled("INSIDE_TOP_LEFT");
  BuilderFixture f(Board({}, {c}));
  base::Result<std::shared_ptr<const velaodara::Mask>> mask = BuildConnectionMask(f.builder, kView);
  ASSERT_FALSE(mask.ok());
  EXPECT_EQ(mask.error().Message(),
            "scene: connection \"c\" field \"labelPosition\" has invalid value INSIDE_TOP_LEFT: "
            "does not resolve on the route");
}

// Each gap is a point and a radius and becomes a black circle, placed after the base, so the
// second gap is child 2.
TEST(SceneMasks, CrossingGaps) {
  std::vector<v2irizoz::ConnectionGap> gaps{{{10, 20}, 4}, {{30, 5}, 6}};
  std::shared_ptr<const velaodara::Mask> mask = CrossingMask(gaps, kView);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->type, velaodara::MaskType::kMaskLuminance);
  ASSERT_EQ(mask->root->children.size(), 3u);
  EXPECT_EQ(RectOf(mask->root->children[0]).box, kView);
  const auto& second = std::get<velaodara::Ellipse>(mask->root->children[2]->primitive);
  EXPECT_EQ(second.center, (velaodara::Point{30, 5}));
  EXPECT_EQ(second.radius_x, 6);
  EXPECT_EQ(second.radius_y, 6);
  EXPECT_EQ(SolidColor(second.fill), (velaodara::Color{0, 0, 0, 255}));
  // These nodes have no ids, unlike those of the label mask.
  for (const NodePtr& node : mask->root->children) EXPECT_EQ(node->id, "");
}

// The two routes cross at (100, 50). The vertical one has the higher z-index and is drawn on top,
// so the horizontal one below gets the gap.
TEST(SceneMasks, CrossedConnectionIsMaskedInTheDocument) {
  v2irizoz::Connection across = Line("h", {{0, 50}, {200, 50}});
  v2irizoz::Connection down = Line("v", {{100, 0}, {100, 100}});
  down.z_index = 1;
  v2irizoz::Diagram board = Board({}, {across, down});
  Options options;
  base::Result<velaodara::Document> doc = Build(nullptr, &board, options);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  int masked = 0;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    if (node->id == "h:path" && node->Mask()) {
      ++masked;
      // Child 0 is the white base, so the crossing's circle is child 1.
      const auto& gap = std::get<velaodara::Ellipse>(node->Mask()->root->children[1]->primitive);
      EXPECT_NEAR(gap.center.x, 100, 1e-9);
      EXPECT_NEAR(gap.center.y, 50, 1e-9);
    }
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(doc->root);
  // Without this count the test would also pass if no masked path were found.
  EXPECT_EQ(masked, 1);
}

// Two lines of text and a fill give three nodes, with the fill first so that the text is painted
// over it.
TEST(SceneConnectionLabels, PlainLabel) {
  struct Case {
    std::string name;
    std::function<void(v2irizoz::Connection&)> set;
    velaodara::Color color;
    bool underline;
    std::optional<double> progress;
  };
  for (const Case& k : std::vector<Case>{
           {"theme colour", [](auto&) {}, {}, false, 0.5},
           {"linked",
            [](auto& c) { c.link = "https://example.com"; },
            {0, 0, 255, 255},
            true,
            std::nullopt},
           {"underlined", [](auto& c) { c.underline = true; }, {}, true, 0.5},
       }) {
    SCOPED_TRACE(k.name);
    v2irizoz::Connection c = Labelled("INSIDE_MIDDLE_CENTER");
    c.label = "one\ntwo";
    c.color = "N1";
    c.underline_progress = 0.5;
    c.fill = "N7";
    k.set(c);
    BuilderFixture f(Board({}, {c}));
    std::vector<NodePtr> nodes = *BuildConnectionLabels(f.builder, c);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->id, "c:label-fill");
    geo::PointRef at = v2irizoz::GetLabelTopLeft(c);
    const double x = std::round(at->x), y = std::round(at->y);
    const velaodara::Rect& fill = RectOf(nodes[0]);
    // The fill reaches 4 beyond the label at the sides and 3 above and below, so 30 by 20 becomes
    // 38 by 26.
    EXPECT_EQ(fill.box, (velaodara::Box{x - 4, y - 3, 38, 26}));
    EXPECT_EQ(fill.radius_x, 10);
    EXPECT_EQ(fill.stroke, nullptr);
    EXPECT_EQ(nodes[1]->id, "c:label:0");
    EXPECT_EQ(nodes[2]->id, "c:label:1");
    const auto& run = velaodara::TextRunOf(nodes[1]->primitive);
    velaodara::Color want = k.color;
    // The empty colour in the table is a placeholder, because theme colours are known only once
    // the builder exists.
    if (k.name != "linked") want = SolidColor(*f.builder.PaintOf("N1", "x"));
    EXPECT_EQ(SolidColor(run.fill), want);
    EXPECT_EQ(run.underline, k.underline);
    EXPECT_EQ(run.underline_progress, k.progress);
    // The run starts from the middle of the label, half of its width of 30.
    EXPECT_EQ(run.origin.x, x + 15);
  }
}

// A moving label is wrapped in a group without an id that carries the motion's opacity. Labels at
// the arrowheads are siblings of that group, so they neither move nor fade with it.
TEST(SceneConnectionLabels, ArrowheadLabelsStayOutsideTheMotionGroup) {
  v2irizoz::Connection c = Labelled("INSIDE_MIDDLE_CENTER");
  c.motion_label = v2irizoz::MotionLabel{{40, 10}, 0.25};
  c.bold = true;
  v2irizoz::Text src, dst;
  src.label = "1";
  src.label_width = 8, src.label_height = 16;
  dst.label = "n";
  dst.label_width = 8, dst.label_height = 16;
  dst.color = "B2";
  c.src_label = src;
  c.dst_label = dst;
  BuilderFixture f(Board({}, {c}));
  std::vector<NodePtr> nodes = *BuildConnectionLabels(f.builder, c);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->id, "");
  EXPECT_EQ(nodes[0]->opacity, 0.25);
  EXPECT_EQ(ChildIDs(nodes[0]), (std::vector<std::string>{"c:label:0"}));
  const auto& main = velaodara::TextRunOf(nodes[0]->children[0]->primitive);
  // The motion label's own position replaces the one from the route; half the label width of 30 is
  // added to reach the centre.
  EXPECT_EQ(main.origin.x, 40 + 15);
  EXPECT_EQ(nodes[1]->id, "c:src-label:0");
  EXPECT_EQ(nodes[2]->id, "c:dst-label:0");
  const auto& head = velaodara::TextRunOf(nodes[2]->primitive);
  // Arrowhead labels stay italic although the connection is bold, and use their own colour.
  EXPECT_EQ(head.font.style, "italic");
  EXPECT_FALSE(head.underline);
  EXPECT_EQ(SolidColor(head.fill), SolidColor(*f.builder.PaintOf("B2", "x")));
  geo::PointRef at = v2irizoz::GetArrowheadLabelPosition(c, true);
  // Half of the arrowhead label's width of 8, measured from its corner at the destination end.
  EXPECT_EQ(head.origin.x, at->x + 4);
}

// A language other than Markdown sends the label down the code path, whose nodes have ids starting
// with "c:code". Their number depends on how the source is split up, so the test just asks for at
// least one.
TEST(SceneConnectionLabels, CodeLabel) {
  v2irizoz::Connection c = Labelled("INSIDE_MIDDLE_CENTER", 80, 20);
  c.label = "x := 1";
  c.language = "go";
  v2irizoz::Diagram board = Board({}, {c});
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  int code = 0;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    if (node->id.starts_with("c:code")) ++code;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(doc->root);
  EXPECT_GT(code, 0);
}

}  // namespace masks_test
}  // namespace vela::velaodarabuild
