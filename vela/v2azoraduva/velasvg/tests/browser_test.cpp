// The documents as browsers draw them: Chromium draws the pruned and the
// full theme sheet alike in both colour schemes, and rsvg-convert and
// Chromium differ only on edges.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {
namespace browser_test {

std::string TestDir() {
  std::string here = __FILE__;
  if (here[0] != '/') {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    here = exe.substr(0, exe.rfind('/')) + "/" + here;
  }
  return here.substr(0, here.rfind('/'));
}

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

// The document with its theme rules back in full.
std::string Unpruned(std::string svg, const RenderOpts& opts) {
  std::string hash = svg.substr(svg.find("class=\"vela-") + 7);
  hash = hash.substr(0, hash.find(' '));
  std::string full = *ThemeCSS(hash, opts.theme_id, opts.dark_theme_id, nullptr, nullptr);
  size_t start = svg.find(DefaultStylesheet()) + DefaultStylesheet().size();
  size_t end = svg.find("]]></style>", start);
  return svg.replace(start, end - start, full);
}

nlohmann::json Compare(const nlohmann::json& pairs, const base::TempDir& dir) {
  std::string list = (dir.path() / "pairs.json").string();
  std::ofstream(list) << pairs.dump();
  base::ProgramOptions options;
  options.stderr_to = base::StderrTo::kCapture;
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", TestDir() + "/chromium_peer.py", list}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  return nlohmann::json::parse(run.out, nullptr, false);
}

TEST(SvgBrowser, PrunedAndFullSheetsDrawAlike) {
  base::TempDir dir("svg_browser");
  nlohmann::json pairs = nlohmann::json::array();
  RenderOpts opts;
  opts.dark_theme_id = 200;
  v2irizoz::Diagram board = Board(true);
  std::string svg = *Render(&board, &opts);
  std::string pruned = (dir.path() / "pruned.svg").string();
  std::string full = (dir.path() / "full.svg").string();
  std::ofstream(pruned) << svg;
  std::ofstream(full) << Unpruned(svg, opts);
  ASSERT_LT(svg.size(), Unpruned(svg, opts).size());
  for (std::string scheme : {"light", "dark"}) {
    pairs.push_back({{"a", pruned}, {"b", full}, {"scheme", scheme}});
  }
  nlohmann::json got = Compare(pairs, dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  for (const nlohmann::json& result : got) EXPECT_EQ(result["max"], 0) << result.dump();
}

TEST(SvgBrowser, RsvgAndChromiumDifferOnlyOnEdges) {
  base::TempDir dir("svg_browser");
  v2irizoz::Diagram board = Board(false);
  std::string svg = *Render(&board, nullptr);
  std::string path = (dir.path() / "shapes.svg").string();
  std::ofstream(path) << svg;
  nlohmann::json got = Compare(
      nlohmann::json::array({{{"a", path}, {"b", path}, {"scheme", "light"}, {"rsvg", true}}}),
      dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  EXPECT_LT(got[0]["over"].get<double>(), 0.03) << got.dump();
}

// The hand-drawn style: rough outlines, streak overlays and arrowheads.
TEST(SvgBrowser, SketchRsvgAndChromiumDifferOnlyOnEdges) {
  base::TempDir dir("svg_browser");
  v2irizoz::Diagram board = Board(false);
  RenderOpts opts;
  opts.sketch = true;
  std::string svg = *Render(&board, &opts);
  ASSERT_NE(svg.find("<pattern id=\"streaks-"), std::string::npos);
  std::string path = (dir.path() / "sketch.svg").string();
  std::ofstream(path) << svg;
  nlohmann::json got = Compare(
      nlohmann::json::array({{{"a", path}, {"b", path}, {"scheme", "light"}, {"rsvg", true}}}),
      dir);
  ASSERT_TRUE(got.is_array()) << got.dump();
  EXPECT_LT(got[0]["over"].get<double>(), 0.03) << got.dump();
}

}  // namespace browser_test
}  // namespace vela::velasvg
