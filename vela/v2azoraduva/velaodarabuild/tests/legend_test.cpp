/*
 * Checks the legend panel from its measured size to the nodes drawn for it. MeasureLegendLayout
 * places the panel beside the diagram, ExpandLegendViewBox then widens the view box to hold it,
 * and PreflightLegend refuses samples the legend can't show. The boards come from WithLegend, one
 * rectangle plus the given sample shapes and lines, and are edited before a builder sees them. A
 * full Build ties the steps together, with its nodes looked up by id.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace legend_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// A labelled rectangle at the origin. The label matters: a sample shape without one adds no label
// width to the panel and its tooltip isn't checked.
v2irizoz::Shape Sample(std::string id, std::string label) {
  v2irizoz::Shape s = Rectangle(std::move(id), 0, 0);
  s.label = std::move(label);
  return s;
}

// The triangle gives the sample a valid arrowhead, which the preflight test later swaps for a bad
// one.
v2irizoz::Connection SampleLine(std::string id, std::string label) {
  v2irizoz::Connection c = Line(std::move(id), {{0, 0}, {10, 0}});
  c.label = std::move(label);
  c.dst_arrow = "triangle";
  return c;
}

// The legend is set even when both lists are empty, and its title starts out empty.
v2irizoz::Diagram WithLegend(std::vector<v2irizoz::Shape> shapes,
                             std::vector<v2irizoz::Connection> connections) {
  v2irizoz::Diagram board = Board({Rectangle("a", 0, 0, 100, 40)});
  board.legend = v2irizoz::Legend{"", std::move(shapes), std::move(connections)};
  return board;
}

// Maps ids to nodes for the whole tree, root included. Where an id occurs twice the node met later
// wins. The walk is a std::function captured by reference so that it can call itself.
std::map<std::string, NodePtr> Index(const NodePtr& root) {
  std::map<std::string, NodePtr> found;
  std::function<void(const NodePtr&)> walk = [&](const NodePtr& node) {
    found[node->id.str()] = node;
    for (const NodePtr& child : node->children) walk(child);
  };
  walk(root);
  return found;
}

// The heights show what a row costs: a labelled shape takes the panel from 73 to 105, and an
// unlabelled line beside it still adds 6, to 111. The first case has a shape with no label, so its
// label width is 0 and the width stays at 84.
TEST(SceneLegend, PanelSizes) {
  struct Case {
    std::string name;
    std::vector<v2irizoz::Shape> shapes;
    std::vector<v2irizoz::Connection> connections;
    int64_t height;
  };
  for (const Case& k : std::vector<Case>{
           {"title only", {Sample("s", "")}, {}, 73},
           {"one shape", {Sample("s", "sample")}, {}, 105},
           {"shape and unlabelled line", {Sample("s", "sample")}, {SampleLine("c", "")}, 111},
           {"line only", {}, {SampleLine("c", "flows")}, 111},
           {"shape and line", {Sample("s", "sample")}, {SampleLine("c", "flows")}, 150},
       }) {
    SCOPED_TRACE(k.name);
    BuilderFixture f(WithLegend(k.shapes, k.connections));
    // The diagram spans 0 to 100 across and ends at 400 below. The panel goes 10 to its right, at
    // 110, with its bottom level with the diagram's, so a height of 73 starts at 400 - 73 = 327.
    std::optional<LegendLayout> layout = *MeasureLegendLayout(f.builder, 0, 0, 100, 400);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->height, k.height);
    EXPECT_EQ(layout->x, 110);
    EXPECT_EQ(layout->y, 400 - k.height);
    // The 84 is the 64 in front of a label, as the drawn label's origin shows, and 20 behind it.
    EXPECT_EQ(layout->width, layout->max_label_width + 84);
    if (k.name == "title only") {
      EXPECT_EQ(layout->width, 84);
    }
  }
  BuilderFixture none(Board({}));
  // A board without a legend is no error: the result holds an empty optional.
  EXPECT_FALSE(*MeasureLegendLayout(none.builder, 0, 0, 1, 1));
  BuilderFixture edge(WithLegend({Sample("s", "x")}, {}));
  // The panel's x is the diagram's right edge plus 10, which doesn't fit in an int64_t when just 5
  // are left. That has to come back as an error and not wrap around.
  EXPECT_EQ(MeasureLegendLayout(edge.builder, 0, 0, std::numeric_limits<int64_t>::max() - 5, 10)
                .error()
                .Message(),
            "scene: legend x position exceeds the platform integer domain");
}

TEST(SceneLegend, ViewBoxGrowth) {
  BuilderFixture f(WithLegend({Sample("s", "sample")}, {}));
  // A diagram 40 high: the panel's top is the diagram's top.
  std::optional<LegendLayout> layout = *MeasureLegendLayout(f.builder, 0, 0, 100, 40);
  ASSERT_EQ(layout->height, 105);
  // Level bottoms would put the top at 40 - 105 = -65; it is held at 0 instead, so the panel hangs
  // 65 below the diagram.
  ASSERT_EQ(layout->y, 0);
  // The view box ends at -20 + 80 = 60, short of the panel's bottom at 105, so it has to grow.
  auto grown = *ExpandLegendViewBox(layout, -20, -20, 140, 80, 20);
  EXPECT_EQ(grown[1] + grown[3], 105 + 10);  // now ends 10 below the panel
  EXPECT_EQ(grown[0] + grown[2], layout->x + layout->width + 10);
  // Here the box ends at -100 + 240 = 140, already past 105, and keeps its height.
  grown = *ExpandLegendViewBox(layout, -100, -100, 300, 240, 100);
  EXPECT_EQ(grown[1], -100);
  EXPECT_EQ(grown[3], 240);  // no growth downwards
  // A panel above the view box pulls its top up, without padding.
  layout->y = -50;
  grown = *ExpandLegendViewBox(layout, 0, 0, 1000, 1000, 20);
  EXPECT_EQ(grown[1], -50);
  // The top moves up by 50 and the bottom stays at 1000, so the height has to take up the 50.
  EXPECT_EQ(grown[3], 1050);
  // An empty panel changes nothing.
  LegendLayout empty;
  EXPECT_EQ(*ExpandLegendViewBox(empty, 1, 2, 3, 4, 5), (std::array<int64_t, 4>{1, 2, 3, 4}));
}

TEST(SceneLegend, Preflight) {
  struct Case {
    std::string name;
    std::function<void(v2irizoz::Legend&)> set;
    std::string want;
  };
  // A scheme and a host are enough for the icon to count as set.
  v2irizoz::URL icon;
  icon.scheme = "https";
  icon.host = "example.com";
  // Each case spoils one thing in a legend that passes as it is. The arrowhead error has two parts
  // because the line is tried out under its icon id, and that inner message is wrapped in the
  // sample's own.
  for (const Case& k : std::vector<Case>{
           {"plain", [](auto&) {}, "ok"},
           {"tooltip", [](auto& l) { l.shapes[0].tooltip = "t"; },
            "scene: legend shape[0] \"s\" uses unsupported link/tooltip metadata on a legend icon"},
           {"unlabelled tooltip",
            [](auto& l) {
              // The same tooltip that fails on a labelled shape passes once the label is gone.
              l.shapes[0].tooltip = "t";
              l.shapes[0].label.clear();
            },
            "ok"},
           {"opacity", [](auto& l) { l.shapes[0].opacity = 2; },
            "scene: legend shape[0] \"s\" field \"opacity\" has invalid value 2: must be finite "
            "and within [0,1]"},
           {"line icon", [&](auto& l) { l.connections[0].icon = icon; },
            "scene: legend connection[0] \"c\" uses unsupported connection icon asset (svg legend "
            "connections render only route and arrow styles)"},
           {"endpoint label",
            [](auto& l) {
              v2irizoz::Text t;
              t.label = "1";
              l.connections[0].src_label = t;
            },
            "scene: legend connection[0] \"c\" uses unsupported endpoint label (svg legend "
            "connections render only route and arrow styles)"},
           {"line link", [](auto& l) { l.connections[0].link = "https://x.test"; },
            "scene: legend connection[0] \"c\" uses unsupported link/tooltip metadata on a legend "
            "connection"},
           {"bad arrowhead", [](auto& l) { l.connections[0].dst_arrow = "Arrow"; },
            "scene: legend connection[0] \"c\" icon: scene: connection "
            "\"legend:connection:0:icon\" uses unsupported arrowhead Arrow"},
       }) {
    SCOPED_TRACE(k.name);
    v2irizoz::Diagram board = WithLegend({Sample("s", "sample")}, {SampleLine("c", "flows")});
    // The edit has to come before the fixture, which is made from the finished board.
    k.set(*board.legend);
    BuilderFixture f(board);
    base::Error err = PreflightLegend(f.builder);
    EXPECT_EQ(err ? err.Message() : "ok", k.want);
  }
}

TEST(SceneLegend, Drawn) {
  // Shadow and animation are both set so that the icon has to carry their effects, and the double
  // space and line break show how label text is folded.
  v2irizoz::Shape shadowed = Sample("s", "many  spaced\nwords");
  shadowed.shadow = true;
  shadowed.animated = true;
  v2irizoz::Connection dashed = SampleLine("c", "flows");
  dashed.stroke_dash = 3;
  v2irizoz::Diagram board = WithLegend({shadowed}, {dashed});
  board.legend->label = "Key";
  base::Result<velaodara::Document> doc = Build(nullptr, &board, {});
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  std::map<std::string, NodePtr> found = Index(doc->root);
  ASSERT_TRUE(found.contains("legend"));
  // As the root's last child the legend is painted over the diagram.
  EXPECT_EQ(doc->root->children.back()->id, "legend");
  const auto& panel = std::get<velaodara::Rect>(found.at("legend:panel")->primitive);
  EXPECT_EQ(panel.box.x, v2irizoz::BoundingBox(board).x2 + 10);  // 10 right of the diagram
  EXPECT_EQ(found.at("legend:shadow")->Filters().size(), 1u);
  const auto& title = velaodara::TextRunOf(found.at("legend:title")->primitive);
  EXPECT_EQ(title.text, "Key");
  EXPECT_EQ(title.origin, (velaodara::Point{panel.box.x + 20, panel.box.y + 34}));
  EXPECT_EQ(title.font.weight, 700);
  const auto& label = velaodara::TextRunOf(found.at("legend:shape:0:label")->primitive);
  // Runs of white space become one space, so the label stays on a single line.
  EXPECT_EQ(label.text, "many spaced words");
  EXPECT_EQ(label.font.size, 14);
  EXPECT_EQ(label.origin.x, panel.box.x + 64);
  // The icon is the shape at a fifth of 120 units, lifted and glowing.
  const NodePtr& outer = found.at("legend:shape:0");
  // Scaled by 0.2, the 120 units come to 24. The icon starts 20 in from the panel's left edge, and
  // 24 + 20 = 44 leaves 20 free before the label at 64.
  EXPECT_EQ(outer->Transform(),
            (velaodara::Matrix{0.2, 0, 0, 0.2, panel.box.x + 20, panel.box.y + 54}));
  const NodePtr& icon = found.at("legend:shape:0:icon");
  EXPECT_EQ(icon->Filters().size(), 2u);
  EXPECT_EQ(icon->Animations().size(), 3u);
  EXPECT_EQ(icon->Animations()[2].target_index, 1);
  ASSERT_TRUE(found.contains("legend:shape:0:icon:shape"));
  // The shape inside keeps one filter of its own, apart from the two on the icon around it.
  EXPECT_EQ(found.at("legend:shape:0:icon:shape")->Filters().size(), 1u);
  const auto& rule = std::get<velaodara::Path>(found.at("legend:separator")->primitive);
  // The separator has its own 2 and 2 pattern; the sample line's dash of 3 has no part in it.
  EXPECT_EQ(rule.stroke->dashes, (std::vector<double>{2, 2}));
  const NodePtr& line = found.at("legend:connection:0");
  // Line icons are drawn at half size: the target route ends at 48, which gives 24, as wide as a
  // shape icon.
  EXPECT_EQ(line->Transform().a, 0.5);
  EXPECT_TRUE(found.contains("legend:connection:0:icon:path"));
  // The panel lies inside the view box.
  EXPECT_LE(panel.box.x + panel.box.width, doc->view_box.x + doc->view_box.width);
  EXPECT_LE(panel.box.y + panel.box.height, doc->view_box.y + doc->view_box.height);
}

TEST(SceneLegend, TextHelpers) {
  // Text without size still gets a box of 1 by 1, so its bounds are not empty. The last argument
  // is the bottom edge: 20 with a height of 12 gives a top of 8.
  EXPECT_EQ(LegendTextInk(0, 0, 5, 20), velaodara::NewBounds(5, 19, 6, 20));
  EXPECT_EQ(LegendTextInk(30, 12, 5, 20), velaodara::NewBounds(5, 8, 35, 20));
  v2irizoz::Connection sample = SampleLine("c", "x");
  sample.stroke_width = 5;
  sample.link = "https://x.test";
  // The icon keeps the sample's style, such as its stroke width, but drops link and label and
  // takes an id from its index, so it can be built like an ordinary connection.
  v2irizoz::Connection target = LegendConnectionIconTarget(3, sample);
  EXPECT_EQ(target.id, "legend:connection:3:icon");
  EXPECT_EQ(target.stroke_width, 5);
  EXPECT_TRUE(target.link.empty());
  EXPECT_TRUE(target.label.empty());
  EXPECT_EQ(target.route.size(), 2u);
  EXPECT_EQ(target.route[1]->x, 48);
}

}  // namespace legend_test
}  // namespace vela::velaodarabuild
