/*
 * Checks the icon badges, positioned tooltips and legend that are drawn around a board's shapes.
 * The appendix tests feed one 100 by 50 shape straight to AddAppendixItems and compare the SVG
 * text it appends. The legend tests first check the measuring and box arithmetic on their own,
 * then go through Render to see the legend in a whole document and the error for a refused link.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2azoraduva/velasvg/legend.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/tests/text_search.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasvg {
namespace appendix_test {

v2irizoz::Shape Rect(std::string id) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.width = 100;
  s.height = 50;
  s.opacity = 1;
  s.fill = "B6";
  s.stroke = "B1";
  return s;
}

using testing::Has;

// Starts from an empty string and a new markdown renderer on each call, so outputs don't build on
// one another. A failure is recorded with EXPECT, so the test goes on with whatever text was
// written.
std::string Appendix(const v2irizoz::Shape& s) {
  std::string out;
  MarkdownRenderer markdown = NewMarkdownRenderer(std::nullopt, std::nullopt, nullptr);
  base::Error err = AddAppendixItems(out, "d", v2irizoz::Geometry(s), markdown, s);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// A badge is 32 wide and is centred on the corner (100, 0): 100 - 16 = 84 and 0 - 16 = -16. When a
// link joins the tooltip, the tooltip stays at 84 and the link goes one badge width further left,
// to 52.
TEST(SvgAppendix, BadgesAtTheUpperRightCorner) {
  v2irizoz::Shape s = Rect("a");
  s.tooltip = "tip <b>";
  std::string one = Appendix(s);
  EXPECT_TRUE(
      one.starts_with("<g transform=\"translate(84 -16)\" class=\"appendix-icon\">"
                      "<title>tip &lt;b&gt;</title><svg width=\"32\""))
      << one;
  EXPECT_TRUE(Has(one, "clip0_3427_35082111-d-ME"));
  s.link = "https://example.com";
  std::string both = Appendix(s);
  EXPECT_TRUE(Has(both, "translate(84 -16)"));
  EXPECT_TRUE(Has(both, "<g transform=\"translate(52 -16)\" class=\"appendix-icon\"><svg"));
  EXPECT_TRUE(Has(both, "clip0_3440_35088111-d-ME"));
  EXPECT_EQ(Appendix(Rect("plain")), "");
  // Fading wraps both badges in one outer group, hence the two closing tags at the end.
  s.opacity = 0.5;
  std::string faded = Appendix(s);
  EXPECT_TRUE(faded.starts_with("<g opacity=\"0.5\">"));
  EXPECT_TRUE(faded.ends_with("</g></g>"));
}

// The box starts at 110, 10 clear of the shape's right edge at 100, and its tail reaches back to
// 102.
TEST(SvgAppendix, PositionedTooltipPointsAtTheShape) {
  v2irizoz::Shape s = Rect("a");
  s.tooltip = "hello";
  s.tooltip_position = "center-right";
  std::string out = Appendix(s);
  EXPECT_TRUE(out.starts_with("<g class=\"positioned-tooltip\"><rect x=\"110\"")) << out;
  // The tail sits on the box's left edge, pointing left.
  size_t tail = out.find("<path d=\"M 110 ");
  ASSERT_NE(tail, std::string::npos) << out;
  EXPECT_TRUE(Has(out.substr(tail), "L 102 "));
  EXPECT_TRUE(Has(out, "class=\"md md-native\""));
}

TEST(SvgLegend, MeasureAndPanel) {
  auto ruler = textmeasure::Ruler::New();
  ASSERT_TRUE(ruler.ok());
  v2irizoz::Legend legend;
  for (std::string label : {"first", "second"}) {
    v2irizoz::Shape s = Rect(label);
    s.label = label;
    legend.shapes.push_back(s);
  }
  v2irizoz::Connection c;
  c.id = "c";
  c.label = "link";
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.stroke = "B1";
  legend.connections.push_back(c);
  // Two shapes and one connection give three rows: 49 + 117 - 7 = 159. The box height of 189 is 30
  // more than that, while the legend without rows goes from 49 to 73, only 24 more, so the two
  // heights don't differ by a constant.
  LegendMeasure measure = MeasureLegend(legend, **ruler);
  // Labels at size 14 are under 24 high: each row 39.
  EXPECT_EQ(measure.height, 49 + 3 * 39 - 7);
  EXPECT_EQ(measure.items, 3);
  EXPECT_EQ(LegendBoxHeight(legend, measure), 189);

  v2irizoz::Legend empty;
  // A shape without a label adds no row, so the height stays at the bare 49.
  empty.shapes.push_back(Rect("nolabel"));
  LegendMeasure none = MeasureLegend(empty, **ruler);
  EXPECT_EQ(none.height, 49);
  EXPECT_EQ(LegendBoxHeight(empty, none), 73);
  FrameBox box{0, 0, 100, 100};
  EXPECT_EQ(FitLegend(box, 10, 0, 0, 50, 50, 73, 0), box);
  // A larger legend widens the frame to 189 by 194 and leaves its origin alone. The parentheses
  // keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(FitLegend(box, 10, 0, 0, 50, 50, 189, 40), (FrameBox{0, 0, 189, 194}));
}

TEST(SvgLegend, RenderedWithTheBoard) {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{Rect("a")};
  board.connections.emplace();
  board.root.opacity = 1;
  board.legend.emplace();
  board.legend->label = "A & B";
  v2irizoz::Shape item = Rect("item");
  item.label = "Item";
  board.legend->shapes.push_back(item);
  base::Result<std::string> svg = Render(&board, nullptr);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  EXPECT_TRUE(Has(*svg, ">A &amp; B</text>"));
  EXPECT_TRUE(Has(*svg, "scale(0.2)"));
  EXPECT_TRUE(Has(*svg, ">Item</text>"));

  // The same board is rendered again with one field changed, so the failure comes from this link.
  // The message names the legend shape by its id.
  board.legend->shapes[0].link = "javascript:alert(1)";
  svg = Render(&board, nullptr);
  ASSERT_FALSE(svg.ok());
  EXPECT_EQ(svg.error().Message(), "legend shape \"item\" uses an unsafe link URL scheme");
}

}  // namespace appendix_test
}  // namespace vela::velasvg
