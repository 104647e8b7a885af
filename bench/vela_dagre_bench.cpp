// The Dagre adapter's Layout on the shared seeded board of 200 objects in
// 20 containers with 300 edges, beside the bare engine call on the input it
// builds (aim: Layout within 1.1x), and that engine call beside node running
// the published package on the same input, timed inside node (aim: within
// 1.2x). BM_DagreLayout/1000 is a board of 1000 objects and 1000 edges,
// within the layout guard; BM_DagreFirstLayout the first layout on a new
// thread, whose engine evaluates its script first.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bench/vela_layout_boards.h"
#include "vela/velalayouts/veladagrelayout/engine.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"

namespace {

using vela::veladagrelayout::DefaultLayout;

constexpr uint32_t kSeed = 7;

std::string Board(int64_t objects) {
  int edges = objects <= 200 ? int(objects) * 3 / 2 : int(objects);
  return vela::layout_boards::ContainerTrees(kSeed, int(objects), edges);
}

// The engine input that Layout builds for the board.
base::Result<vela::veladagrelayout::EngineInput> EngineInput(int64_t objects) {
  auto g = vela::layout_boards::Sized(Board(objects));
  if (!g) return base::Error::New("the board does not compile");
  return vela::veladagrelayout::internal::EngineInputFor(base::Background(), *g,
                                                         vela::veladagrelayout::kDefaultOpts);
}

void BM_DagreLayout(benchmark::State& state) {
  std::string text = Board(state.range(0));
  vela::layout_boards::TimeLayouts(state, text, DefaultLayout);
}
BENCHMARK(BM_DagreLayout)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DagreEngineOnly(benchmark::State& state) {
  auto in = EngineInput(state.range(0));
  if (!in.ok()) {
    state.SkipWithError(in.error().Message().c_str());
    return;
  }
  std::string text = Board(state.range(0));
  vela::veladagrelayout::EngineOutput out;
  for (auto _ : state) {
    // The same work off the clock as BM_DagreLayout does, so that the
    // engine's background collector gets the same time in both.
    state.PauseTiming();
    vela::layout_boards::Sized(text).reset();
    state.ResumeTiming();
    base::Result<void> run = vela::veladagrelayout::RunEngine(base::Background(), *in, out);
    if (!run.ok()) {
      state.SkipWithError(run.error().Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_DagreEngineOnly)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_DagreNode(benchmark::State& state) {
  auto in = EngineInput(state.range(0));
  if (!in.ok()) {
    state.SkipWithError(in.error().Message().c_str());
    return;
  }
  base::TempDir dir("dagre_node_bench");
  std::string file = (dir.path() / "input.json").string();
  std::ofstream(file) << vela::veladagrelayout::internal::EngineInputJson(*in);
  // One node process runs 30 layouts, each timed inside node; the
  // benchmark's one iteration takes their mean.
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram(
        {"node", std::string(VELA_DAGRE_JS_DIR) + "/../tests/dagre_node_bench.js", file, "30"});
    if (run.status != 0) {
      state.SkipWithError(run.error.c_str());
      break;
    }
    nlohmann::json times = nlohmann::json::parse(run.out);
    double total = 0;
    for (const auto& t : times) total += t.get<double>();
    state.counters["node_layouts"] = double(times.size());
    state.SetIterationTime(total / double(times.size()));
  }
}
BENCHMARK(BM_DagreNode)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_DagreFirstLayout(benchmark::State& state) {
  std::string text = Board(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto g = vela::layout_boards::Sized(text);
    state.ResumeTiming();
    base::Error err;
    std::thread([&] { err = DefaultLayout(base::Background(), *g); }).join();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_DagreFirstLayout)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
