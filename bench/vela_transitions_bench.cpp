// Step transitions beside the copy of the frame lists they replace: a
// 400-cell grid step with 400 connections in which every cell moves one
// slot (60 frames of grid motion), and a step that adds 200 leaves wired
// to a hub (60 frames of board reveal), each against copying its board's
// shape and connection lists 60 times (BM_CopyFrameLists/400 and /200).
// Aim: each transition within 3x its copy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vela/lib/log/log.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"
#include "vela/velalib/transitions.h"

namespace {

namespace v2 = vela::v2irizoz;

// 60 frames: one every 17 ms over 1020 ms.
constexpr int64_t kDurationMS = 1020;
constexpr int kFrames = 60;

v2::Shape Cell(std::string id, int64_t x, int64_t y, int64_t w, int64_t h) {
  v2::Shape s;
  s.id = std::move(id);
  s.type = "rectangle";
  s.pos = {x, y};
  s.width = w;
  s.height = h;
  s.opacity = 1;
  s.stroke_width = 2;
  s.label = s.id;
  s.font_size = 16;
  s.label_width = 40;
  s.label_height = 21;
  s.label_position = "INSIDE_MIDDLE_CENTER";
  s.fill = "B6";
  s.stroke = "B1";
  return s;
}

// Cell i of `cells` in slot (i + shift) of a 20-wide grid, wired to the
// next cell by a straight line between facing sides.
v2::DiagramRef GridBoard(int cells, int shift) {
  constexpr int kColumns = 20;
  auto d = std::make_shared<v2::Diagram>();
  std::vector<v2::Shape> shapes;
  int rows = (cells + kColumns - 1) / kColumns;
  shapes.push_back(Cell("g", 0, 0, 120 * kColumns + 20, 90 * rows + 20));
  auto slot = [&](int i) {
    int at = (i + shift) % cells;
    return std::pair<int64_t, int64_t>{20 + 120 * (at % kColumns), 20 + 90 * (at / kColumns)};
  };
  for (int i = 0; i < cells; ++i) {
    auto [x, y] = slot(i);
    shapes.push_back(Cell("g.c" + std::to_string(i), x, y, 100, 70));
  }
  std::vector<v2::Connection> wires;
  for (int i = 0; i < cells; ++i) {
    int j = (i + 1) % cells;
    auto [x0, y0] = slot(i);
    auto [x1, y1] = slot(j);
    v2::Connection c;
    c.src = "g.c" + std::to_string(i);
    c.dst = "g.c" + std::to_string(j);
    c.id = "g.(c" + std::to_string(i) + " -> c" + std::to_string(j) + ")[0]";
    c.opacity = 1;
    c.stroke_width = 2;
    c.stroke = "B1";
    c.dst_arrow = "triangle";
    if (y0 == y1) {
      c.route = {vela::geo::NewPoint(x0 + 100, y0 + 35), vela::geo::NewPoint(x1, y1 + 35)};
    } else {
      c.route = {vela::geo::NewPoint(x0 + 50, y0 + 70), vela::geo::NewPoint(x0 + 50, y0 + 80),
                 vela::geo::NewPoint(x1 + 50, y0 + 80), vela::geo::NewPoint(x1 + 50, y1)};
    }
    wires.push_back(std::move(c));
  }
  d->shapes = std::move(shapes);
  d->connections = std::move(wires);
  return d;
}

// Times sampling the board's one step into its frames (`ostrel`: the
// structural planners too); a run giving another count than 60 fails with
// `failure`.
void TimeStepFrames(benchmark::State& state, v2::Diagram& root, v2::Diagram& step,
                    vela::velagraph::Graph& graph, int64_t duration_ms, bool ostrel,
                    const char* failure) {
  base::Context ctx = vela::log::Quiet();
  for (auto _ : state) {
    state.PauseTiming();
    step.tween_frames.clear();  // a board with frames would be planned differently
    step.tween_frame_ends_ms.clear();
    state.ResumeTiming();
    base::Error err = vela::velalib::SampleBoardTransitions(
        ctx, root, graph, duration_ms, vela::velalib::kMaxBoards, false, ostrel);
    if (err || step.tween_frames.size() != kFrames) {
      state.SkipWithError(failure);
      break;
    }
    benchmark::DoNotOptimize(step.tween_frames.data());
  }
  state.counters["frames"] = static_cast<double>(step.tween_frames.size());
}

// The grid's object tree: "g" with every cell as a child.
void GridTree(vela::velagraph::Graph& g, int cells) {
  vela::velagraph::Object* grid = g.root->NewObject("g");
  grid->MutableAttributes().grid_columns = vela::velagraph::Scalar{"20"};
  for (int i = 0; i < cells; ++i) grid->NewObject("c" + std::to_string(i));
}

void BM_GridMotionFrames(benchmark::State& state) {
  int cells = static_cast<int>(state.range(0));
  v2::DiagramRef root = GridBoard(cells, 0);
  v2::DiagramRef step = GridBoard(cells, 1);
  root->steps = {step};
  std::shared_ptr<vela::velagraph::Graph> graph = vela::velagraph::NewGraph();
  GridTree(*graph, cells);
  vela::velagraph::Graph* step_graph = graph->NewGraph();
  step_graph->parent = graph.get();
  GridTree(*step_graph, cells);
  graph->steps = {step_graph};
  TimeStepFrames(state, *root, *step, *graph, kDurationMS, false,
                 "the grid step did not give 60 frames");
}

// A hub and, with `leaves`, that many leaves around it, each wired from
// the hub; the step continues the hub's layout.
v2::DiagramRef HubBoard(int leaves) {
  auto d = std::make_shared<v2::Diagram>();
  std::vector<v2::Shape> shapes{Cell("h", 2000, 2000, 100, 70)};
  std::vector<v2::Connection> wires;
  for (int i = 0; i < leaves; ++i) {
    double angle = 2 * 3.141592653589793 * i / leaves;
    auto x = static_cast<int64_t>(2000 + 1500 * std::cos(angle));
    auto y = static_cast<int64_t>(2000 + 1500 * std::sin(angle));
    shapes.push_back(Cell("l" + std::to_string(i), x, y, 60, 40));
    v2::Connection c;
    c.src = "h";
    c.dst = "l" + std::to_string(i);
    c.id = "(h -> l" + std::to_string(i) + ")[0]";
    c.opacity = 1;
    c.stroke_width = 2;
    c.stroke = "B1";
    c.src_arrow = "none";
    c.dst_arrow = "triangle";
    c.route = {vela::geo::NewPoint(2050, 2035), vela::geo::NewPoint(x + 30, y + 20)};
    wires.push_back(std::move(c));
  }
  d->shapes = std::move(shapes);
  d->connections = std::move(wires);
  return d;
}

void HubTree(vela::velagraph::Graph& g, int leaves) {
  g.root->NewObject("h");
  for (int i = 0; i < leaves; ++i) g.root->NewObject("l" + std::to_string(i));
}

void BM_BoardRevealFrames(benchmark::State& state) {
  int leaves = static_cast<int>(state.range(0));
  v2::DiagramRef root = HubBoard(0);
  v2::DiagramRef step = HubBoard(leaves);
  step->layout_continuity = true;
  root->steps = {step};
  std::shared_ptr<vela::velagraph::Graph> graph = vela::velagraph::NewGraph();
  HubTree(*graph, 0);
  vela::velagraph::Graph* step_graph = graph->NewGraph();
  step_graph->parent = graph.get();
  HubTree(*step_graph, leaves);
  graph->steps = {step_graph};
  TimeStepFrames(state, *root, *step, *graph, 1000, true, "the reveal did not give 60 frames");
}

// The board of the transition with that argument: 400 the grid, 200 the hub.
// The 60 copies stay alive until the next round, as a transition's frames
// do (both are freed outside the timing).
void BM_CopyFrameLists(benchmark::State& state) {
  int size = static_cast<int>(state.range(0));
  v2::DiagramRef board = size == 200 ? HubBoard(size) : GridBoard(size, 1);
  const v2::Diagram& read = *board;
  std::vector<std::pair<std::vector<v2::Shape>, std::vector<v2::Connection>>> copies;
  for (auto _ : state) {
    state.PauseTiming();
    copies.clear();
    copies.reserve(kFrames);
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) copies.emplace_back(*read.shapes, *read.connections);
    benchmark::DoNotOptimize(copies.data());
  }
}

BENCHMARK(BM_GridMotionFrames)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoardRevealFrames)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFrameLists)->Arg(400)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
