// Sketch mode through the renderer: shape bodies, class and table bodies,
// connections and arrowheads are the hand-drawn ones, and the streak
// patterns follow the stylesheet.
#include <gtest/gtest.h>

#include "vela/v2azoraduva/velasvg/render.h"

namespace vela::velasvg {
namespace {

v2irizoz::Shape Shape(std::string id, std::string type, int64_t x, int64_t y) {
  v2irizoz::Shape s;
  s.id = std::move(id);
  s.type = std::move(type);
  s.pos = {x, y};
  s.width = 100;
  s.height = 60;
  s.opacity = 1;
  s.stroke_width = 2;
  s.fill = "B6";
  s.stroke = "B1";
  return s;
}

v2irizoz::Diagram Board() {
  v2irizoz::Diagram board;
  board.shapes = std::vector<v2irizoz::Shape>{
      Shape("a", "rectangle", 0, 0), Shape("b", "oval", 200, 0), Shape("c", "hexagon", 0, 200)};
  (*board.shapes)[1].fill = "#222222";
  v2irizoz::Connection c;
  c.id = "(a -> b)[0]";
  c.src = "a";
  c.dst = "b";
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.stroke = "B1";
  c.stroke_width = 2;
  c.opacity = 1;
  c.route.push_back(geo::NewPoint(100, 30));
  c.route.push_back(geo::NewPoint(200, 30));
  board.connections = std::vector<v2irizoz::Connection>{c};
  board.root.fill = "N7";
  board.root.opacity = 1;
  return board;
}

size_t Count(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(SvgSketch, ShapesAndConnectionsAreHandDrawn) {
  v2irizoz::Diagram board = Board();
  RenderOpts opts;
  opts.sketch = true;
  base::Result<std::string> svg = Render(&board, &opts);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  // An overlay per drawn outline path (the hexagon's fill area and outline
  // have one each), classed by code or by brightness.
  EXPECT_EQ(Count(*svg, "class=\" sketch-overlay-B6\""), 3u);
  EXPECT_EQ(Count(*svg, "class=\" sketch-overlay-darker\""), 1u);
  // The rough outline replaces the crisp rect; the arrowhead is a turned figure.
  EXPECT_EQ(svg->find("<rect x=\"0\" y=\"0\" width=\"100\" height=\"60\""), std::string::npos);
  // The triangle's tip, drawn back by its adjustment, along +x.
  EXPECT_EQ(Count(*svg, "transform=\"translate(196.000000 30.000000) rotate(0)\""), 2u);
  // Streak patterns for the shades in use, after the stylesheet.
  EXPECT_LT(svg->find("]]></style>"), svg->find("<pattern id=\"streaks-darker-"));
  EXPECT_EQ(svg->find("<pattern id=\"streaks-normal-"), std::string::npos);
  // The same board, the same strokes.
  EXPECT_EQ(*Render(&board, &opts), *svg);
  // Without sketch mode: no rough paths, no patterns.
  opts.sketch = false;
  base::Result<std::string> crisp = Render(&board, &opts);
  ASSERT_TRUE(crisp.ok());
  EXPECT_EQ(crisp->find("sketch-overlay-"), std::string::npos);
  EXPECT_EQ(crisp->find("streaks-"), std::string::npos);
}

// Gradient fills keep their gradients and take the normal streaks, as the
// scene draws them.
TEST(SvgSketch, GradientFillsAreStreakedAsNormal) {
  v2irizoz::Diagram board = Board();
  (*board.shapes)[0].fill = "linear-gradient(to right, #ff0000, #0000ff)";
  (*board.shapes)[2].fill = "radial-gradient(circle, #ffff00, #008000)";
  RenderOpts opts;
  opts.sketch = true;
  base::Result<std::string> svg = Render(&board, &opts);
  ASSERT_TRUE(svg.ok()) << svg.error().Message();
  // The rectangle's one overlay and the hexagon's two.
  EXPECT_EQ(Count(*svg, "class=\" sketch-overlay-normal\""), 3u);
  EXPECT_EQ(Count(*svg, "<linearGradient id=\"grad-"), 1u);
  EXPECT_EQ(Count(*svg, "<radialGradient id=\"grad-"), 1u);
  EXPECT_EQ(Count(*svg, "<pattern id=\"streaks-normal-"), 1u);
  EXPECT_EQ(svg->find("linear-gradient("), std::string::npos);
}

}  // namespace
}  // namespace vela::velasvg
