// Compiling a generated diagram to IR, and on to every board's graph, beside
// parsing the same text.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "vela/velacompiler/compiler.h"
#include "vela/velair/tests/bench_texts.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace {

using vela::velair::testing::BenchFs;
using vela::velair::testing::GenerateFullIrBenchText;
using vela::velair::testing::GenerateIrBenchText;

// Compiles `text` once per iteration and reports the IR's size.
void RunCompile(benchmark::State& state, const std::string& text,
                const std::shared_ptr<vela::velair::MemoryFS>& fs = nullptr) {
  // The text is parsed once, before the loop, so the timed part is the IR compile alone. Every
  // iteration reads the same parsed.map, which means `parsed` has to outlive the loop.
  auto parsed = vela::velaparser::ParseContext(base::Context(), "bench.vela", text);
  vela::velair::CompileOptions options;
  // The braces make the shifted 1 a 64-bit value; shifting a plain int by 40 would be undefined.
  // The limit, about 1.1e12, keeps the variable budget from ending a large but well-formed input.
  options.max_variable_expansion = int64_t{1} << 40;
  if (fs) options.fs = fs;
  size_t nodes = 0;
  size_t bytes = 0;
  size_t arena_bytes = 0;
  for (auto _ : state) {
    auto out = vela::velair::Compile(parsed.map, options);
    // A null root is the sign of failure. Leaving the loop then still reaches the counters below,
    // which hold zeros if no iteration succeeded.
    if (out.root == nullptr) {
      state.SkipWithError(out.err.Message().c_str());
      break;
    }
    // Assigned rather than added, so the counters describe one compile however many iterations
    // run.
    nodes = out.arena->NodeCount();
    bytes = out.arena->NodeBytes();
    arena_bytes = out.arena->PlacedBytes();
    benchmark::DoNotOptimize(out.root);
  }
  state.counters["ir_nodes"] = static_cast<double>(nodes);
  state.counters["ir_arena_bytes"] = static_cast<double>(arena_bytes);
  // The node count is still zero when the first compile fails, hence the guard on the division.
  state.counters["ir_bytes_per_node"] =
      nodes == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_VelaCompile(benchmark::State& state) {
  RunCompile(state, GenerateIrBenchText(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_VelaCompile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same diagram without its steps: the cost of the root board alone.
void BM_VelaCompileNoSteps(benchmark::State& state) {
  RunCompile(state, GenerateIrBenchText(static_cast<int>(state.range(0)), 0));
}
BENCHMARK(BM_VelaCompileNoSteps)->Arg(1000)->Unit(benchmark::kMillisecond);

// Uses the generator of BM_VelaParseSameText with the same argument, so the two times can be set
// side by side: this one leaves parsing out, that one is parsing only.
void BM_VelaCompileFull(benchmark::State& state) {
  RunCompile(state, GenerateFullIrBenchText(static_cast<int>(state.range(0))), BenchFs());
}
BENCHMARK(BM_VelaCompileFull)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same with tweens on: each of the ten steps changes a fill, and gets
// 25 frames (a 1000 ms duration). Reports frames made per second.
void BM_VelaCompileFullTweens(benchmark::State& state) {
  std::string text = GenerateFullIrBenchText(static_cast<int>(state.range(0)));
  auto parsed = vela::velaparser::ParseContext(base::Context(), "bench.vela", text);
  vela::velair::CompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  options.fs = BenchFs();
  options.animate_duration = 1000;
  options.animate_transitions = true;
  size_t frames = 0;
  for (auto _ : state) {
    auto out = vela::velair::Compile(parsed.map, options);
    if (out.root == nullptr) {
      state.SkipWithError(out.err.Message().c_str());
      break;
    }
    // Restarted for each compile; otherwise the count would grow with the iterations and be
    // multiplied by them again in the rate below.
    frames = 0;
    for (const auto* f : out.root->fields) {
      // Fields without a name or a map are passed over first, because the comparison dereferences
      // the name and the loop below dereferences the map.
      if (f->name == nullptr || f->map() == nullptr ||
          vela::velaast::ScalarString(*f->name) != "steps") {
        continue;
      }
      for (const auto* step : f->map()->fields) {
        if (step->map() != nullptr) frames += step->map()->tween_frames().size();
      }
    }
    benchmark::DoNotOptimize(out.root);
  }
  state.counters["frames"] = static_cast<double>(frames);
  // `frames` is the count of one compile, so it is multiplied by the iterations before kIsRate
  // divides by the elapsed time. With 250 frames a compile, 100 iterations in 2 seconds report
  // 12,500 a second.
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VelaCompileFullTweens)->Arg(1000)->Unit(benchmark::kMillisecond);

// Inputs made to run away: each must stop at its budget. The time is that of
// reaching the budget error; peak_rss_mb is the process's peak so far.
void BM_VelaCompileAdversarial(benchmark::State& state) {
  std::string text;
  auto fs = std::make_shared<vela::velair::MemoryFS>();
  switch (state.range(0)) {
    case 0:  // spreads doubling per level
      text = "vars: {\n  v0: {a; b; c; d}\n";
      // Each level spreads the one before it twice: v0 has 4 leaves, v1 has 8, and v39 would have
      // 4 * 2^39, about 2.2e12. The name v39 in the last line of the text must follow this loop's
      // bound.
      for (int i = 1; i < 40; ++i) {
        std::string prev = "v" + std::to_string(i - 1);
        text +=
            "  v" + std::to_string(i) + ": {x: {...${" + prev + "}}; y: {...${" + prev + "}}}\n";
      }
      text += "}\nout: {...${v39}}\n";
      state.SetLabel("nested spreads");
      break;
    case 1:  // triple globs over a deep tree
      // Builds a single chain of 101 nested names, a.b0 to b99, and then 1000 glob lines that each
      // set a different key.
      text = "a";
      for (int i = 0; i < 100; ++i) text += ".b" + std::to_string(i);
      text += "\n";
      for (int i = 0; i < 1000; ++i) text += "***.s" + std::to_string(i) + ": 1\n";
      state.SetLabel("*** over a deep tree");
      break;
    case 2:  // all pairs of 1,000 fields
      for (int i = 0; i < 1000; ++i) text += "n" + std::to_string(i) + "\n";
      // Both ends match all the fields, so up to 1000 * 1000 = 1,000,000 pairs come from one short
      // line.
      text += "* -> *\n";
      state.SetLabel("* -> * on 1000 fields");
      break;
    case 3:  // imports 129 deep
      text = "x: @f1\n";
      for (int i = 1; i <= 129; ++i) {
        fs->Add("f" + std::to_string(i) + ".vela",
                "y: @f" + std::to_string(i + 1) + "\nfill" + std::to_string(i) + "\n");
      }
      state.SetLabel("129-deep imports");
      break;
    case 4:  // many long tweened steps over a large board
      // The tween settings come from the text here, not from the options. A frame every 40 ms over
      // 4800 ms would be 120 a step, or 4800 over the 40 steps.
      text = "vars: {vela-config: {animate-interval: 40; animate-duration: 4800}}\n";
      for (int i = 0; i < 200; ++i) text += "n" + std::to_string(i) + ".style.fill: red\n";
      text += "steps: {\n";
      for (int i = 0; i < 40; ++i) {
        // The colours alternate so that every step changes something: n0 starts red, s0 turns it
        // blue, s1 red again.
        text += "  s" + std::to_string(i) + ": {n0.style.fill: " + (i % 2 == 0 ? "blue" : "red") +
                "}\n";
      }
      text += "}\n";
      state.SetLabel("tweened step chain");
      break;
  }
  auto parsed = vela::velaparser::ParseContext(base::Context(), "main.vela", text);
  // The expansion limits stay at their defaults, unlike in the other benchmarks here, since
  // reaching a limit is what is being timed.
  vela::velair::CompileOptions options;
  options.fs = fs;
  for (auto _ : state) {
    auto out = vela::velair::Compile(parsed.map, options);
    // The usual check turned round: a compile that succeeds is the failure.
    if (out.root != nullptr) {
      state.SkipWithError("a runaway input compiled");
      break;
    }
    benchmark::DoNotOptimize(out.err);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so this is MiB. The peak never falls, so a case run after a
  // hungrier one shows the earlier figure; run a case alone to get its own.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// Both ends of the range are included, and it has to match the cases of the switch above.
BENCHMARK(BM_VelaCompileAdversarial)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The BM_VelaCompile diagram from its text to the graph of every board
// (the root and its ten steps): parse, IR and graph compile.
void BM_VelaGraphCompile(benchmark::State& state) {
  std::string text = GenerateIrBenchText(static_cast<int>(state.range(0)));
  vela::velacompiler::GraphCompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  size_t boards = 0;
  size_t objects = 0;
  for (auto _ : state) {
    // Takes the text itself, so parsing is inside the timing, unlike in RunCompile.
    auto out = vela::velacompiler::Compile("bench.vela", text, options);
    if (out.graph == nullptr) {
      state.SkipWithError(out.err.Message().c_str());
      break;
    }
    boards = 1 + out.graph->steps.size();
    objects = out.graph->objects.size();
    // Adds the objects of the root's direct steps, so the counter is a total over the boards
    // counted above.
    for (const auto* step : out.graph->steps) objects += step->objects.size();
    benchmark::DoNotOptimize(out.graph);
  }
  state.counters["boards"] = static_cast<double>(boards);
  state.counters["objects"] = static_cast<double>(objects);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaGraphCompile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same diagram with every id quoted and holding a dot, so that each
// object's plain id differs from its id, as in sources with quoted keys.
std::string GenerateQuotedIdText(int n) {
  // Ten consecutive nodes share a container: id(25) is "svc.2"."node.25", with the quotes kept so
  // that the dots inside do not split the names.
  auto id = [](int i) {
    return "\"svc." + std::to_string(i / 10) + "\".\"node." + std::to_string(i) + "\"";
  };
  std::string s = "vars: {\n  color: blue\n  base: {style.stroke: red; shape: rectangle}\n}\n";
  for (int i = 0; i < n; ++i) {
    s += id(i) + ": Node " + std::to_string(i) + " {...${base}; style.fill: ${color}}\n";
  }
  for (int i = 0; i < n; ++i) {
    // The modulo wraps the last edges round, so each end is a node declared above: with n = 1000,
    // node 993 connects to node 0.
    s += id(i) + " -> " + id((i + 7) % n) + ": e" + std::to_string(i) + "\n";
  }
  s += "steps: {\n";
  for (int i = 0; i < 10; ++i) {
    s += "  s" + std::to_string(i) + ": {" + id(0) +
         ".style.fill: " + (i % 2 == 0 ? "green" : "red") + "}\n";
  }
  return s + "}\n";
}

void BM_VelaGraphCompileQuotedIds(benchmark::State& state) {
  std::string text = GenerateQuotedIdText(static_cast<int>(state.range(0)));
  vela::velacompiler::GraphCompileOptions options;
  options.max_variable_expansion = int64_t{1} << 40;
  for (auto _ : state) {
    auto out = vela::velacompiler::Compile("bench.vela", text, options);
    // The 10 is the number of steps GenerateQuotedIdText writes; change both together.
    if (out.graph == nullptr || out.graph->steps.size() != 10) {
      state.SkipWithError(out.err.Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(out.graph);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaGraphCompileQuotedIds)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_VelaParseSameText(benchmark::State& state) {
  std::string text = GenerateFullIrBenchText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = vela::velaparser::ParseContext(base::Context(), "bench.vela", text);
    benchmark::DoNotOptimize(parsed.map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaParseSameText)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
