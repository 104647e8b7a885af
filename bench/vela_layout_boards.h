#pragma once
// Seeded boards for the layout engines' benchmarks (Dagre, ELK, the
// compile entry), shared so that every engine is timed on the same input:
// containers of ten objects each (the container and nine children joined
// as a tree), then further edges up to the asked count, about half of them
// to a child of the next container, some labelled. Header-only and free of
// test frameworks.
//
//   std::string text = layout_boards::ContainerTrees(7, 200, 300);
//   std::shared_ptr<velagraph::Graph> g = layout_boards::Sized(text);
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/rowlayout/pipeline.h"

namespace vela::layout_boards {

// `objects` objects (objects / 10 containers of nine children) and `edges`
// edges, the trees' eight per container first.
inline std::string ContainerTrees(uint32_t seed, int objects, int edges) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  constexpr int kChildren = 9;
  const int containers = std::max(1, objects / (kChildren + 1));
  auto child = [](int c, int k) { return "c" + std::to_string(c) + ".n" + std::to_string(k); };
  std::string text;
  int made = 0;
  for (int c = 0; c < containers; ++c) {
    for (int k = 0; k < kChildren; ++k) text += child(c, k) + "\n";
  }
  // A tree in each container: child k hangs below an earlier child.
  for (int c = 0; c < containers && made < edges; ++c) {
    for (int k = 1; k < kChildren && made < edges; ++k, ++made) {
      text += child(c, below(k)) + " -> " + child(c, k) + "\n";
    }
  }
  for (int e = 0; made < edges; ++e, ++made) {
    int c = below(containers);
    int from = below(kChildren - 1);
    std::string src = child(c, from);
    std::string dst = below(2) == 0 && c + 1 < containers
                          ? child(c + 1, below(kChildren))
                          : child(c, from + 1 + below(kChildren - 1 - from));
    text += src + " -> " + dst;
    if (below(4) == 0) text += ": e" + std::to_string(e);
    text += "\n";
  }
  return text;
}

// The board compiled and sized with made-up text sizes (10 per byte wide,
// the font size high); null when it does not compile.
inline std::shared_ptr<velagraph::Graph> Sized(const std::string& text) {
  return rowlayout::CompileSized(text);
}

// Times `layout` (context, graph) → error over fresh sized copies of
// `text`; each copy is built and dropped off the clock.
template <typename Layout>
void TimeLayouts(benchmark::State& state, const std::string& text, Layout layout) {
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<velagraph::Graph> g = Sized(text);
    state.ResumeTiming();
    if (!g) {
      state.SkipWithError("the board does not compile");
      break;
    }
    base::Error err = layout(base::Background(), *g);
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}

}  // namespace vela::layout_boards
