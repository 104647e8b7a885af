// Compiling a generated diagram to IR, beside parsing the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace {

// n shapes in containers of ten, with labels, styles, n edges, variables,
// spreads and ten steps.
std::string GenerateIrBenchText(int n) {
  std::string s = "vars: {\n  color: blue\n  base: {style.stroke: red; shape: rectangle}\n}\n";
  for (int i = 0; i < n; ++i) {
    std::string c = "c" + std::to_string(i / 10);
    std::string id = c + ".n" + std::to_string(i);
    s += id + ": Node " + std::to_string(i) + " {...${base}; style.fill: ${color}}\n";
  }
  for (int i = 0; i < n; ++i) {
    s += "c" + std::to_string(i / 10) + ".n" + std::to_string(i) + " -> c" +
         std::to_string(((i + 7) % n) / 10) + ".n" + std::to_string((i + 7) % n) + ": e" +
         std::to_string(i) + "\n";
  }
  s += "steps: {\n";
  for (int i = 0; i < 10; ++i) s += "  s" + std::to_string(i) + ": {c0.n0.style.fill: green}\n";
  s += "}\n";
  return s;
}

void BM_VelaCompile(benchmark::State& state) {
  std::string text = GenerateIrBenchText(static_cast<int>(state.range(0)));
  auto parsed = vela::velaparser::ParseContext(base::Context(), "bench.vela", text);
  vela::velair::CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  size_t nodes = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = vela::velair::Compile(parsed.map, options);
    if (out.root == nullptr) {
      state.SkipWithError(out.err.Message().c_str());
      break;
    }
    nodes = out.arena->NodeCount();
    bytes = out.arena->NodeBytes();
    benchmark::DoNotOptimize(out.root);
  }
  state.counters["ir_nodes"] = static_cast<double>(nodes);
  state.counters["ir_bytes_per_node"] =
      nodes == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaCompile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_VelaParseSameText(benchmark::State& state) {
  std::string text = GenerateIrBenchText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = vela::velaparser::ParseContext(base::Context(), "bench.vela", text);
    benchmark::DoNotOptimize(parsed.map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaParseSameText)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
