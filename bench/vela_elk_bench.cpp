// The ELK adapter's Layout on the layout engines' shared seeded board of 200
// objects and 300 edges (vela_layout_boards.h) beside the bare
// engine call on the JSON graph it hands the engine (aim: Layout within
// 1.1x), and that engine call beside node running the published package on
// the same graph, timed inside node (aim: within 1.5x). Before any timing
// the benchmark thread's engine runs as many untimed layouts as node does
// before its own timing, so both JITs start the clock equally warm.
// BM_ElkEngineOnly also counts the engine's heap collections a layout and
// their time, BM_ElkNode node's collection time.
// BM_ElkFirstLayout is the first layout on a new thread: the engine's
// script is evaluated.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "bench/vela_layout_boards.h"
#include "vela/velalayouts/velaeverirare/engine.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalayouts/velaeverirare/layout.h"

namespace {

using vela::velaeverirare::DefaultLayout;

std::string Board(int objects) { return vela::layout_boards::ContainerTrees(7, objects, 300); }

// The JSON graph that Layout hands the engine for the board.
std::string EngineInput(int64_t objects) {
  auto g = vela::layout_boards::Sized(Board(objects));
  if (!g || DefaultLayout(base::Background(), *g)) return "";
  const auto* s = vela::velaeverirare::internal::PeekIdleScratch().last;
  return s != nullptr ? s->request.last_json() : "";
}

constexpr int kNodes = 200;

// Untimed layouts before the timing, the node peer's and ours alike
// (elk_node_bench.js takes the count). The engine's JIT is still speeding
// up over its first few layouts: the benchmarks would otherwise time ours
// colder than node's, and whichever of ours runs first colder than the
// other.
constexpr int kWarmLayouts = 5;

// The engine input, after the benchmark thread's engine ran its warm-up
// layouts on it (once per process: the engine lives with the thread).
const std::string& WarmedInput() {
  static const std::string input = [] {
    std::string made = EngineInput(kNodes);
    vela::velaeverirare::EngineResult out;
    for (int i = 1; i < kWarmLayouts && !made.empty(); ++i) {
      (void)vela::velaeverirare::RunEngine(base::Background(), made, out);
    }
    return made;
  }();
  return input;
}

void BM_ElkLayout(benchmark::State& state) {
  std::string text = Board(kNodes);
  if (WarmedInput().empty()) {
    state.SkipWithError("no engine input");
    return;
  }
  vela::layout_boards::TimeLayouts(state, text, DefaultLayout);
}

double Milliseconds(std::chrono::nanoseconds time) {
  return std::chrono::duration<double, std::milli>(time).count();
}

void BM_ElkEngineOnly(benchmark::State& state) {
  const std::string& input = WarmedInput();
  if (input.empty()) {
    state.SkipWithError("no engine input");
    return;
  }
  vela::velaeverirare::EngineResult out;
  auto start = vela::velaeverirare::internal::EngineCollections();
  for (auto _ : state) {
    base::Result<void> run = vela::velaeverirare::RunEngine(base::Background(), input, out);
    if (!run.ok()) {
      state.SkipWithError(run.error().Message().c_str());
      break;
    }
  }
  // The engine's collections a layout and the milliseconds they held the
  // thread: minor ones empty the young generation, major ones trace the
  // whole heap.
  auto end = vela::velaeverirare::internal::EngineCollections();
  if (start.ok() && end.ok()) {
    auto per_layout = [&](double total) {
      return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
    };
    state.counters["minor_gcs"] = per_layout(double(end->minor - start->minor));
    state.counters["major_gcs"] = per_layout(double(end->major - start->major));
    state.counters["minor_gc_ms"] = per_layout(Milliseconds(end->minor_time - start->minor_time));
    state.counters["major_gc_ms"] = per_layout(Milliseconds(end->major_time - start->major_time));
  }
}

void BM_ElkNode(benchmark::State& state) {
  const std::string& input = WarmedInput();
  base::TempDir dir("elk_node_bench");
  std::string file = (dir.path() / "graph.json").string();
  std::ofstream(file) << input;
  // One node process runs kWarmLayouts untimed layouts, then 30 each timed
  // inside node; the benchmark's one iteration takes their mean, and the
  // milliseconds node's collector held its thread a layout, beside the
  // engine's.
  for (auto _ : state) {
    base::ProgramResult run =
        base::RunProgram({"node", std::string(VELA_ELK_JS_DIR) + "/../tests/elk_node_bench.js",
                          file, "30", std::to_string(kWarmLayouts)});
    if (run.status != 0) {
      state.SkipWithError(run.error.c_str());
      break;
    }
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    if (!report.is_object() || !report["seconds"].is_array() || report["seconds"].empty()) {
      state.SkipWithError("node reported no layouts");
      break;
    }
    double total = 0;
    for (const auto& t : report["seconds"]) total += t.get<double>();
    double layouts = double(report["seconds"].size());
    state.counters["node_layouts"] = layouts;
    state.counters["node_gc_ms"] = report.value("gc_seconds", 0.0) * 1000 / layouts;
    state.SetIterationTime(total / layouts);
  }
}

// Resident memory of this process, in MiB.
double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void BM_ElkFirstLayout(benchmark::State& state) {
  std::string text = Board(kNodes);
  double growth = 0;
  for (auto _ : state) {
    auto g = vela::layout_boards::Sized(text);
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

// Named by hand: the names stay these whatever the run's settings (the
// manual time of the node peer adds its "/manual_time").
[[maybe_unused]] const bool registered = [] {
  benchmark::RegisterBenchmark("BM_ElkLayout/200", BM_ElkLayout)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ElkEngineOnly/200", BM_ElkEngineOnly)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ElkNode/200", BM_ElkNode)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_ElkFirstLayout/200", BM_ElkFirstLayout)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
