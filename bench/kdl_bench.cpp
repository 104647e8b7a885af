/*
 * Times base::ParseKdl on text built in memory before the clock starts, once with a single very
 * wide node and once with many small nested ones.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "base/kdl/kdl.h"

namespace {

// One node of many distinct properties: the reader must stay linear in them.
void BM_ParseManyProperties(benchmark::State& state) {
  std::string text = "n";
  // For a range of 2 the text is "n p0=1 p1=1"; the names are all distinct.
  for (int64_t i = 0; i < state.range(0); ++i) text += " p" + std::to_string(i) + "=1";
  for (auto _ : state) {
    base::Result<base::KdlDocument> doc = base::ParseKdl(text);
    if (!doc.ok()) state.SkipWithError(doc.error().Message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  // Items are properties, so with linear parsing the rate stays roughly level from 1000 to 10000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseManyProperties)->Arg(8)->Arg(1000)->Arg(10000);

// A configuration-sized document: sections of a few settings each.
void BM_ParseConfig(benchmark::State& state) {
  std::string text;
  for (int section = 0; section < 20; ++section) {
    text += "section" + std::to_string(section) + " enabled=true {\n";
    for (int setting = 0; setting < 10; ++setting) {
      text += "    setting" + std::to_string(setting) + " \"value\" port=8080 timeout=\"1m0s\"\n";
    }
    text += "}\n";
  }
  for (auto _ : state) {
    base::Result<base::KdlDocument> doc = base::ParseKdl(text);
    benchmark::DoNotOptimize(doc);
  }
  // Throughput in bytes of source text, 20 sections of 10 settings per iteration.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseConfig);

}  // namespace

BENCHMARK_MAIN();
