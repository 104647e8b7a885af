// The documents as browsers draw them: Chromium draws the pruned and the
// full theme sheet alike in both colour schemes, and rsvg-convert and
// Chromium differ only on edges.
#include <gtest/gtest.h>

#include <fstream>

#include "vela/v2azoraduva/velasvg/tests/browser_peer.h"

namespace vela::velasvg {
namespace browser_test {

using testing::ComparePairs;
using testing::Unpruned;

// Builds twelve shapes, four types in three fills, 100 apart and 80 wide so that none overlap.
// Ovals sit at y 100 and end at 160, the rest end at 60, so the connection at y 200 crosses no
// shape. Without text, a comparison covers outlines, fills and the arrowhead alone.
v2irizoz::Diagram Board(bool with_text) {
  v2irizoz::Diagram board;
  board.shapes.emplace();
  int64_t x = 0;
  for (std::string type : {"rectangle", "oval", "hexagon", "cylinder"}) {
    for (std::string fill : {"B6", "AA4", "N5"}) {
      v2irizoz::Shape s;
      s.id = type + fill;
      s.type = type;
      s.pos = {x, type == "oval" ? 100 : 0};
      s.width = 80;
      s.height = 60;
      s.opacity = 1;
      s.stroke_width = 2;
      s.fill = fill;
      s.stroke = "B1";
      if (with_text) {
        s.label = "ab";
        s.font_size = 16;
        s.label_width = 16;
        s.label_height = 21;
        s.label_position = "INSIDE_MIDDLE_CENTER";
      }
      board.shapes->push_back(s);
      x += 100;
    }
  }
  board.connections.emplace();
  v2irizoz::Connection c;
  c.id = "c";
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.stroke = "B1";
  c.route = {geo::NewPoint(0, 200), geo::NewPoint(600, 200)};
  board.connections->push_back(c);
  board.root.opacity = 1;
  board.root.fill = "N7";
  return board;
}

// The same options go to Render and Unpruned, because the theme ids in them choose the rules of
// the full sheet.
TEST(SvgBrowser, PrunedAndFullSheetsDrawAlike) {
  base::TempDir dir("svg_browser");
  nlohmann::json pairs = nlohmann::json::array();
  RenderOpts opts;
  opts.dark_theme_id = 200;
  v2irizoz::Diagram board = Board(true);
  std::string svg = *Render(&board, &opts);
  std::string pruned = (dir.path() / "pruned.svg").string();
  std::string full = (dir.path() / "full.svg").string();
  // The unnamed stream is closed at the end of the statement, so the file is fully written before
  // another program reads it.
  std::ofstream(pruned) << svg;
  std::ofstream(full) << Unpruned(svg, opts);
  // Without this check the test could pass on two equal files, with nothing pruned.
  ASSERT_LT(svg.size(), Unpruned(svg, opts).size());
  for (std::string scheme : {"light", "dark"}) {
    pairs.push_back({{"a", pruned}, {"b", full}, {"scheme", scheme}});
  }
  nlohmann::json got = ComparePairs(pairs, dir);
  // ComparePairs parses without exceptions and gives a discarded value for bad output, so the type
  // is checked before the results are read.
  ASSERT_TRUE(got.is_array()) << got.dump();
  for (const nlohmann::json& result : got) EXPECT_EQ(result["max"], 0) << result.dump();
}

TEST(SvgBrowser, RsvgAndChromiumDifferOnlyOnEdges) {
  base::TempDir dir("svg_browser");
  v2irizoz::Diagram board = Board(false);
  std::string svg = *Render(&board, nullptr);
  std::string path = (dir.path() / "shapes.svg").string();
  std::ofstream(path) << svg;
  // Both sides name the same file, so what differs is the program that draws it and not the
  // document. The nested braces make an array holding one object.
  nlohmann::json got = ComparePairs(
      nlohmann::json::array({{{"a", path}, {"b", path}, {"scheme", "light"}, {"rsvg", true}}}),
      dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  // Some difference is allowed here, unlike the exact 0 asked of two Chromium drawings.
  EXPECT_LT(got[0]["over"].get<double>(), 0.03) << got.dump();
}

// The hand-drawn style: rough outlines, streak overlays and arrowheads.
TEST(SvgBrowser, SketchRsvgAndChromiumDifferOnlyOnEdges) {
  base::TempDir dir("svg_browser");
  v2irizoz::Diagram board = Board(false);
  RenderOpts opts;
  opts.sketch = true;
  std::string svg = *Render(&board, &opts);
  // Makes sure the streak overlays are really in the document, since the comparison would say
  // nothing about them otherwise.
  ASSERT_NE(svg.find("<pattern id=\"streaks-"), std::string::npos);
  std::string path = (dir.path() / "sketch.svg").string();
  std::ofstream(path) << svg;
  nlohmann::json got = ComparePairs(
      nlohmann::json::array({{{"a", path}, {"b", path}, {"scheme", "light"}, {"rsvg", true}}}),
      dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  EXPECT_LT(got[0]["over"].get<double>(), 0.03) << got.dump();
}

}  // namespace browser_test
}  // namespace vela::velasvg
