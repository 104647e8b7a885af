// The compile entry on the layout engines' shared seeded board (200 objects
// in containers of trees, 300 edges) with each engine, beside the bare Dagre layout of
// the same measured board, Graphviz `dot -Tjson` on the same graph with our
// measured sizes, and the same document with ten unchanged steps laid out
// once and reused. Every run reports the routes' `crossings`, counted alike.
// Aims: the entry within 1.1x the bare layout; ten reused steps within 1.15x
// one board; crossings no more than dot's.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/testing/run_program.h"
#include "bench/vela_layout_boards.h"
#include "bench/vela_route_crossings.h"
#include "vela/lib/log/log.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalib/compile.h"
#include "vela/velalib/resolver.h"

namespace {

using vela_bench::RoutedEdge;

vela::textmeasure::Ruler* SharedRuler() {
  static std::unique_ptr<vela::textmeasure::Ruler> ruler = MUST(vela::textmeasure::Ruler::New());
  return ruler.get();
}

// The seed the Dagre and ELK benchmarks use.
const std::string& Workload() {
  static const std::string text = vela::layout_boards::ContainerTrees(7, 200, 300);
  return text;
}

vela::velalib::CompileOutput Compile(const std::string& text, std::string engine, bool reuse) {
  vela::velalib::DiagramCompileOptions options;
  options.ruler = SharedRuler();
  options.layout_engine = std::move(engine);
  options.layout_resolver = vela::velalib::DefaultLayoutResolver;
  options.reuse_layouts = reuse;
  // The machine visualizer's budgets: ten copies of the board are more
  // than the defaults allow.
  options.max_variable_expansion = 1000000000;
  options.max_glob_expansion = 100000000;
  options.max_edge_expansion = 1000000;
  options.max_edge_expansion_work = 100000000;
  vela::velasvg::RenderOpts render;
  return vela::velalib::CompileInput(vela::log::Quiet(), text, &options, &render);
}

void CompileDiagram(benchmark::State& state, std::string engine, int steps) {
  std::string text = Workload();
  if (steps > 0) {
    text += "steps: {\n";
    for (int i = 0; i < steps; ++i) text += "  s" + std::to_string(i) + ": {}\n";
    text += "}\n";
  }
  // The first layout on a thread starts its JavaScript engine.
  vela::velalib::CompileOutput out = Compile(text, engine, steps > 0);
  for (auto _ : state) {
    out = Compile(text, engine, steps > 0);
    if (out.err) {
      state.SkipWithError(out.err.Message().c_str());
      return;
    }
  }
  state.counters["crossings"] =
      static_cast<double>(vela_bench::CountCrossings(vela_bench::DiagramRoutes(*out.diagram)));
  state.counters["boards"] = static_cast<double>(1 + out.diagram->steps.size());
}

void BM_EngineOnly(benchmark::State& state) {
  std::string text = Workload();
  (void)Compile(text, "dagre", false);  // starts the thread's engine
  for (auto _ : state) {
    state.PauseTiming();
    vela::velacompiler::GraphCompileOptions options;
    options.ctx = vela::log::Quiet();
    auto compiled = vela::velacompiler::Compile("bench.vela", text, options);
    vela::velagraph::Graph& g = *compiled.graph;
    base::Error err = g.ApplyTheme(0);
    if (!err) {
      err = g.SetDimensions(vela::velagraph::MeasuredTexts(), SharedRuler(), std::nullopt,
                            std::nullopt);
    }
    state.ResumeTiming();
    if (!err) err = vela::veladagrelayout::DefaultLayout(vela::log::Quiet(), g);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
  }
}

std::vector<RoutedEdge> DotRoutes(const std::string& json) {
  std::vector<RoutedEdge> edges;
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded()) return edges;
  std::map<int64_t, std::string> names;
  for (const auto& o : doc.value("objects", nlohmann::json::array())) {
    if (o.contains("nodes") || o.contains("subgraphs") || !o.contains("name")) continue;
    names[o["_gvid"].get<int64_t>()] = o["name"].get<std::string>();
  }
  for (const auto& e : doc.value("edges", nlohmann::json::array())) {
    RoutedEdge r{names[e["tail"].get<int64_t>()], names[e["head"].get<int64_t>()], {}, true};
    for (const auto& op : e.value("_draw_", nlohmann::json::array())) {
      if (op.value("op", "") != "b") continue;
      for (const auto& p : op["points"])
        r.points.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    edges.push_back(std::move(r));
  }
  return edges;
}

void BM_DotLayout(benchmark::State& state) {
  vela::velalib::CompileOutput measured = Compile(Workload(), "dagre", false);
  if (measured.err) {
    state.SkipWithError(measured.err.Message().c_str());
    return;
  }
  std::string text = vela_bench::BoardDot(*measured.diagram);
  base::ProgramOptions options;
  options.input = text;
  base::ProgramResult run;
  for (auto _ : state) {
    run = base::RunProgram({"dot", "-Tjson"}, options);
    if (run.status != 0) {
      state.SkipWithError(("dot failed: " + run.error).c_str());
      return;
    }
  }
  state.counters["crossings"] = static_cast<double>(vela_bench::CountCrossings(DotRoutes(run.out)));
}

[[maybe_unused]] const bool registered = [] {
  for (const char* engine : {"dagre", "elk", "ostrel"}) {
    benchmark::RegisterBenchmark((std::string("BM_CompileDiagram/") + engine + "/200").c_str(),
                                 [engine](benchmark::State& s) { CompileDiagram(s, engine, 0); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_EngineOnly/dagre/200", BM_EngineOnly)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DotLayout/200", BM_DotLayout)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CompileReusedSteps/dagre/200", [](benchmark::State& s) {
    CompileDiagram(s, "dagre", 10);
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
