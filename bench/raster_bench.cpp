// Rasterising a typical diagram-sized scene: a 2048 x 2048 frame with
// 10,000 filled and stroked paths, reported as frames/s and Mpixel/s, beside
// a memset of the canvas (the bandwidth floor) and rsvg-convert rendering
// the same scene written as SVG (process start, parsing and PNG encoding
// included, so our render is also measured with its PNG encoding).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/context/context.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

extern char** environ;

namespace {

using namespace vela;
using namespace vela::velaodara;

constexpr int kSide = 2048;
constexpr int kPaths = 10000;

r2avovur::tools::Scene MakeScene() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(0, kSide), size(12, 60), unit(0, 1);
  std::uniform_int_distribution<int> channel(0, 255);
  NodePtr root = NewNode();
  for (int i = 0; i < kPaths; i++) {
    double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    Path path;
    path.commands = {
        MoveTo({x, y}), LineTo({x + w, y + h * 0.1}),
        CubicTo({x + w * 1.2, y + h * 0.5}, {x + w * 0.8, y + h}, {x + w * 0.5, y + h}),
        LineTo({x - w * 0.1, y + h * 0.7}), ClosePath()};
    path.fill = SolidPaint{{static_cast<uint8_t>(channel(rng)), static_cast<uint8_t>(channel(rng)),
                            static_cast<uint8_t>(channel(rng)), 255}};
    auto stroke = std::make_shared<Stroke>();
    stroke->paint = SolidPaint{{20, 20, 20, 255}};
    stroke->width = 1 + 2 * unit(rng);
    stroke->join = static_cast<LineJoin>(i % 3);
    path.stroke = stroke;
    root->children.push_back(NewNode(std::move(path)));
  }
  r2avovur::tools::Scene scene;
  scene.document = NewDocument({0, 0, kSide, kSide}, root);
  scene.background = Color{255, 255, 255, 255};
  return scene;
}

const r2avovur::tools::Scene& SharedScene() {
  static const r2avovur::tools::Scene scene = MakeScene();
  return scene;
}

r2avovur::FrameOptions Options() {
  r2avovur::FrameOptions o = r2avovur::VisualizerOptions(*SharedScene().document);
  o.scale = 1;
  return o;
}

void Report(benchmark::State& state) {
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

void BM_RenderFrame(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::Render(base::Background(), *scene.document, options);
    if (!frame.ok()) state.SkipWithError(frame.error().Message().c_str());
    benchmark::DoNotOptimize(frame);
  }
  Report(state);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFrameWithWorkspace(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  r2avovur::RenderWorkspace workspace;
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::RenderWith(base::Background(), *scene.document, &workspace, options);
    if (!frame.ok()) state.SkipWithError(frame.error().Message().c_str());
    benchmark::DoNotOptimize(frame);
  }
  Report(state);
}
BENCHMARK(BM_RenderFrameWithWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderFrameToPng(benchmark::State& state) {
  const auto& scene = SharedScene();
  r2avovur::FrameOptions options = Options();
  std::string path = (std::filesystem::temp_directory_path() / "raster_bench_ours.png").string();
  for (auto _ : state) {
    base::Result<r2avovur::Frame> frame =
        r2avovur::Render(base::Background(), *scene.document, options);
    if (!frame.ok() || !r2avovur::tools::WritePng(path, *frame).ok()) {
      state.SkipWithError("render or png failed");
    }
  }
  Report(state);
}
BENCHMARK(BM_RenderFrameToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemsetCanvas(benchmark::State& state) {
  std::vector<uint8_t> canvas(static_cast<size_t>(kSide) * kSide * 4);
  for (auto _ : state) {
    std::memset(canvas.data(), 0xff, canvas.size());
    benchmark::ClobberMemory();
  }
  Report(state);
}
BENCHMARK(BM_MemsetCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RsvgConvert(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string svg = (dir / "raster_bench.svg").string();
  std::string png = (dir / "raster_bench_rsvg.png").string();
  std::ofstream(svg) << r2avovur::tools::SceneToSvg(SharedScene());
  std::vector<std::string> args = {"rsvg-convert", svg, "-o", png};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("rsvg-convert not found");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("rsvg-convert failed");
  }
  Report(state);
}
BENCHMARK(BM_RsvgConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
