// The hand-drawn style. BM_SketchSvg1000 renders a board of 1,000 shapes
// in sketch mode (aim: at least as fast as BM_NodeRough1000, node running
// the published roughjs package as a child for the same drawables, start-up
// included). BM_RoughBridgeCall is one generator call through our layer,
// BM_RoughInEngine the same call looped inside the engine, per call (aim:
// the bridge within 1.5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "vela/internal/roughgen/roughgen.h"
#include "vela/v2azoraduva/velasvg/render.h"

namespace {

constexpr int kShapes = 1000;

int64_t Width(int i) { return 60 + (i * 37) % 140; }
int64_t Height(int i) { return 30 + (i * 53) % 90; }

// 1,000 rectangles in a grid, their fills spread over the overlay shades.
vela::v2irizoz::Diagram Board() {
  static const char* kFills[] = {"B6", "#ffffff", "#777777", "#222222", "N5"};
  vela::v2irizoz::Diagram board;
  board.shapes.emplace();
  for (int i = 0; i < kShapes; ++i) {
    vela::v2irizoz::Shape s;
    s.id = "s" + std::to_string(i);
    s.type = "rectangle";
    s.pos = {int64_t{(i % 40) * 220}, int64_t{(i / 40) * 140}};
    s.width = Width(i);
    s.height = Height(i);
    s.stroke_width = 2;
    s.opacity = 1;
    s.fill = kFills[i % 5];
    s.stroke = "B1";
    board.shapes->push_back(std::move(s));
  }
  board.connections.emplace();
  board.root.fill = "N7";
  board.root.opacity = 1;
  return board;
}

// The drawable of shape i's outline, as the sketch shapes ask for it.
vela::roughgen::Call Outline(int i) {
  vela::roughgen::Call call;
  call.kind = vela::roughgen::Kind::kRectangle;
  call.args = {0, 0, double(Width(i)), double(Height(i))};
  call.options = {.bowing = 2,
                  .stroke = "#000",
                  .stroke_width = 2,
                  .fill = "#000",
                  .fill_style = "solid",
                  .fill_weight = 2,
                  .hachure_gap = 16,
                  .seed = 1};
  call.want = vela::roughgen::kWantPaths;
  return call;
}

void BM_SketchSvg1000(benchmark::State& state) {
  vela::v2irizoz::Diagram board = Board();
  vela::velasvg::RenderOpts opts;
  opts.sketch = true;
  size_t bytes = 0;
  for (auto _ : state) {
    base::Result<std::string> svg = vela::velasvg::Render(&board, &opts);
    if (!svg.ok()) {
      state.SkipWithError(svg.error().Message().c_str());
      return;
    }
    bytes = svg->size();
    benchmark::DoNotOptimize(svg->data());
  }
  state.counters["svg_bytes"] = double(bytes);
}
BENCHMARK(BM_SketchSvg1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeRough1000(benchmark::State& state) {
  vela::roughgen::Figure figure;
  for (int i = 0; i < kShapes; ++i) {
    figure.generators.push_back({.seed = 1});
    vela::roughgen::Call call = Outline(i);
    call.generator = i;
    figure.calls.push_back(std::move(call));
  }
  base::ProgramOptions options;
  options.input = vela::roughgen::internal::FigureJson(figure);
  const std::string peer = std::string(VELA_ROUGH_JS_DIR) + "/../tests/rough_peer.js";
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({"node", peer}, options);
    if (run.status != 0) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(run.out.data());
  }
}
BENCHMARK(BM_NodeRough1000)->Unit(benchmark::kMillisecond)->UseRealTime();

vela::roughgen::Figure OneCall() {
  vela::roughgen::Figure figure;
  figure.generators.push_back({.seed = 1});
  figure.calls.push_back(Outline(7));
  return figure;
}

void BM_RoughBridgeCall(benchmark::State& state) {
  vela::roughgen::Figure figure = OneCall();
  for (auto _ : state) {
    base::Result<std::vector<vela::roughgen::Drawable>> drawn =
        vela::roughgen::Generate(base::Background(), figure);
    if (!drawn.ok()) {
      state.SkipWithError(drawn.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(drawn->data());
  }
}
BENCHMARK(BM_RoughBridgeCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Per call: each iteration draws the figure `kRepeat` times in one entry.
void BM_RoughInEngine(benchmark::State& state) {
  constexpr int kRepeat = 200;
  vela::roughgen::Figure figure = OneCall();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    base::Result<std::string> out =
        vela::roughgen::internal::LoopInEngine(base::Background(), figure, kRepeat);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!out.ok()) {
      state.SkipWithError(out.error().Message().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count() / kRepeat);
  }
}
// The manual time is per call, so a fixed count keeps the run to seconds.
BENCHMARK(BM_RoughInEngine)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
