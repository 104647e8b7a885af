// Rendering a large board as SVG: 1,000 labelled rectangles in a grid and
// 2,000 labelled connections between neighbours (BM_SvgRender1000), beside
// xmllint reading the document we wrote (BM_XmllintReadSvg1000, a child
// process: the floor for anything that parses the output) and Graphviz
// neato drawing the same boxes, routes and labels at fixed positions
// (BM_NeatoN2Svg1000, "neato -n2 -Tsvg" as a child). Our render is held to
// no slower than xmllint's read and at least five times faster than neato.
#include <benchmark/benchmark.h>

#include <fstream>

#include "base/format/format.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace {

using namespace vela;

constexpr int kColumns = 40;
constexpr int kShapes = 1000;
constexpr size_t kConnections = 2000;
constexpr int64_t kSpacing = 200;

v2irizoz::Diagram MakeBoard() {
  v2irizoz::Diagram board;
  board.shapes.emplace();
  board.connections.emplace();
  board.root.opacity = 1;
  board.root.fill = "N7";
  for (int i = 0; i < kShapes; i++) {
    v2irizoz::Shape s;
    s.id = base::Sprintf("shape%d", i);
    s.type = "rectangle";
    s.pos = {(i % kColumns) * kSpacing, (i / kColumns) * kSpacing};
    s.width = 120;
    s.height = 60;
    s.opacity = 1;
    s.stroke_width = 2;
    s.fill = "B6";
    s.stroke = "B1";
    s.label = base::Sprintf("node %d", i);
    s.font_size = 16;
    s.label_width = 60;
    s.label_height = 21;
    s.label_position = "INSIDE_MIDDLE_CENTER";
    board.shapes->push_back(s);
  }
  auto connect = [&](int from, int to) {
    const v2irizoz::Shape& a = (*board.shapes)[static_cast<size_t>(from)];
    const v2irizoz::Shape& b = (*board.shapes)[static_cast<size_t>(to)];
    v2irizoz::Connection c;
    c.id = base::Sprintf("(%s -> %s)[0]", a.id, b.id);
    c.src = a.id;
    c.dst = b.id;
    c.src_arrow = "none";
    c.dst_arrow = "triangle";
    c.opacity = 1;
    c.stroke_width = 2;
    c.stroke = "B1";
    c.label = "edge";
    c.font_size = 12;
    c.label_width = 30;
    c.label_height = 16;
    c.label_position = "INSIDE_MIDDLE_CENTER";
    double ax = static_cast<double>(a.pos.x + a.width / 2),
           ay = static_cast<double>(a.pos.y + a.height / 2);
    double bx = static_cast<double>(b.pos.x + b.width / 2),
           by = static_cast<double>(b.pos.y + b.height / 2);
    if (a.pos.y == b.pos.y) {
      c.route = {geo::NewPoint(ax + 60, ay), geo::NewPoint(bx - 60, by)};
    } else {
      c.route = {geo::NewPoint(ax, ay + 30), geo::NewPoint(bx, by - 30)};
    }
    board.connections->push_back(c);
  };
  for (int i = 0; i < kShapes; i++) {
    if (i % kColumns + 1 < kColumns && i + 1 < kShapes) connect(i, i + 1);
    if (i + kColumns < kShapes) connect(i, i + kColumns);
  }
  // Second connections between the first neighbours make it 2,000.
  for (int i = 0; board.connections->size() < kConnections; i++) connect(i, i + 1);
  return board;
}

const v2irizoz::Diagram& Board() {
  static const v2irizoz::Diagram board = MakeBoard();
  return board;
}

const std::string& Document() {
  static const std::string svg = *velasvg::Render(&Board(), nullptr);
  return svg;
}

void BM_SvgRender1000(benchmark::State& state) {
  const v2irizoz::Diagram& board = Board();
  for (auto _ : state) {
    base::Result<std::string> svg = velasvg::Render(&board, nullptr);
    if (!svg.ok()) state.SkipWithError(svg.error().Message().c_str());
    benchmark::DoNotOptimize(svg);
  }
  state.counters["bytes"] = static_cast<double>(Document().size());
  state.counters["connections"] = static_cast<double>(board.connections->size());
}
BENCHMARK(BM_SvgRender1000)->Unit(benchmark::kMillisecond);

void BM_XmllintReadSvg1000(benchmark::State& state) {
  base::TempDir dir("svg_render_bench");
  std::string path = (dir.path() / "board.svg").string();
  std::ofstream(path) << Document();
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({"xmllint", "--noout", path});
    if (run.status != 0) state.SkipWithError("xmllint failed");
  }
}
BENCHMARK(BM_XmllintReadSvg1000)->Unit(benchmark::kMillisecond);

// The same boxes, label texts and straight routes as a Graphviz graph with
// every position given, so neato only writes SVG.
std::string NeatoGraph() {
  const v2irizoz::Diagram& board = Board();
  std::string dot = "digraph G {\nnode [shape=box fixedsize=true];\n";
  for (const v2irizoz::Shape& s : *board.shapes) {
    dot += base::Sprintf("%s [label=\"%s\" pos=\"%d,%d\" width=%s height=%s];\n", s.id, s.label,
                         s.pos.x + s.width / 2, -(s.pos.y + s.height / 2),
                         base::FormatFixed(static_cast<double>(s.width) / 72, 3),
                         base::FormatFixed(static_cast<double>(s.height) / 72, 3));
  }
  for (const v2irizoz::Connection& c : *board.connections) {
    const geo::Point& a = *c.route.front();
    const geo::Point& b = *c.route.back();
    auto at = [&](double t) {
      return base::Sprintf("%s,%s", base::FormatFixed(a.x + (b.x - a.x) * t, 1),
                           base::FormatFixed(-(a.y + (b.y - a.y) * t), 1));
    };
    dot += base::Sprintf("%s -> %s [label=\"%s\" pos=\"e,%s %s %s %s %s\" lp=\"%s\"];\n", c.src,
                         c.dst, c.label, at(1), at(0), at(1.0 / 3), at(2.0 / 3), at(1), at(0.5));
  }
  dot += "}\n";
  return dot;
}

void BM_NeatoN2Svg1000(benchmark::State& state) {
  base::TempDir dir("svg_render_bench");
  std::string path = (dir.path() / "board.dot").string();
  std::ofstream(path) << NeatoGraph();
  std::string out = (dir.path() / "board.svg").string();
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({"neato", "-n2", "-Tsvg", path, "-o", out});
    if (run.status != 0) state.SkipWithError("neato failed");
  }
}
BENCHMARK(BM_NeatoN2Svg1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
