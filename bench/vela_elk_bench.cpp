// The ELK adapter's Layout on a seeded board of 200 objects beside the bare
// engine call on the JSON graph it hands the engine (aim: Layout within
// 1.1x), and that engine call beside node running the published package on
// the same graph, timed inside node (aim: within 1.5x). BM_ElkFirstLayout
// is the first layout on a new thread: the engine's script is evaluated.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/velalayouts/velaeverirare/engine.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaeverirare/tests/board_generator.h"

namespace {

using vela::velaeverirare::DefaultLayout;

constexpr uint32_t kSeed = 7;

std::string Board(int64_t objects) { return vela::elk_boards::BoardText(kSeed, int(objects)); }

// The JSON graph that Layout hands the engine for the board.
std::string EngineInput(int64_t objects) {
  auto g = vela::elk_boards::Sized(Board(objects));
  if (!g || DefaultLayout(base::Background(), *g)) return "";
  const auto* s = vela::velaeverirare::internal::PeekIdleScratch().last;
  return s != nullptr ? s->request.last_json() : "";
}

void BM_ElkLayout(benchmark::State& state) {
  std::string text = Board(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto g = vela::elk_boards::Sized(text);
    state.ResumeTiming();
    if (!g) {
      state.SkipWithError("the board does not compile");
      break;
    }
    base::Error err = DefaultLayout(base::Background(), *g);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ElkLayout)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ElkEngineOnly(benchmark::State& state) {
  std::string input = EngineInput(state.range(0));
  if (input.empty()) {
    state.SkipWithError("no engine input");
    return;
  }
  vela::velaeverirare::EngineResult out;
  for (auto _ : state) {
    base::Result<void> run = vela::velaeverirare::RunEngine(base::Background(), input, out);
    if (!run.ok()) {
      state.SkipWithError(run.error().Message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_ElkEngineOnly)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ElkNode(benchmark::State& state) {
  std::string input = EngineInput(state.range(0));
  base::TempDir dir("elk_node_bench");
  std::string file = (dir.path() / "graph.json").string();
  std::ofstream(file) << input;
  // One node process runs 30 layouts, each timed inside node; the
  // benchmark's one iteration takes their mean.
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram(
        {"node", std::string(VELA_ELK_JS_DIR) + "/../tests/elk_node_bench.js", file, "30"});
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
BENCHMARK(BM_ElkNode)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Resident memory of this process, in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_ElkFirstLayout(benchmark::State& state) {
  std::string text = Board(state.range(0));
  double growth = 0;
  for (auto _ : state) {
    auto g = vela::elk_boards::Sized(text);
    base::Error err;
    double before = ResidentMiB();
    std::thread([&] {
      err = DefaultLayout(base::Background(), *g);
      growth = ResidentMiB() - before;  // while the thread's engine lives
    }).join();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
  }
  state.counters["engine_rss_mib"] = growth;
}
BENCHMARK(BM_ElkFirstLayout)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
