#pragma once
// The ELK graph layout engine (npm elkjs, bundled and run in base/js): one
// ELK JSON graph in, node boxes and edge sections out.
//
//   velaeverirare::EngineResult out;
//   TRY(velaeverirare::RunEngine(ctx, R"({"id":"","children":[...],"edges":[...]})", out));
//   out.nodes[0].x;                       // the first node, depth first
//   out.edges[0].sections[0].start_x;     // in the coordinates of out.edges[0].container
//
// The graph is a JSON text that only JSON.parse reads; the engine runs in
// the calling thread's shared JavaScript engine (base::ThreadEngine, heap
// limit base::kThreadEngineHeapBytes), so any thread may call. A call stops
// at kEngineTimeLimit or when the context is done. Numbers the engine made
// NaN or infinite come back as NaN, for the caller to decide.
#include <chrono>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/js/js_engine.h"

namespace vela::velaeverirare {

// Far above what a graph within the layout guard takes; this only ends a
// call that would not.
inline constexpr std::chrono::seconds kEngineTimeLimit{60};

struct EngineBox {
  double x = 0;  // relative to the parent node's top-left
  double y = 0;
  double width = 0;
  double height = 0;
};

struct EngineSection {
  double start_x = 0;
  double start_y = 0;
  double end_x = 0;
  double end_y = 0;
  std::vector<double> bends;  // x0, y0, x1, y1, ...
};

struct EngineEdge {
  // The node whose coordinates the sections use: 0 for the root, i for the
  // node out.nodes[i - 1], -1 when the engine named none.
  int container = -1;
  std::vector<EngineSection> sections;
};

struct EngineResult {
  // Depth first, each node before its children, in the order of the input's
  // "children" lists; the root has no entry.
  std::vector<EngineBox> nodes;
  std::vector<EngineEdge> edges;  // in the order of the root's "edges"
};

// Lays out the ELK JSON graph `graph`, filling `out` (its vectors are
// reused). The engine's own failure is an error with its text.
base::Result<void> RunEngine(const base::Context& ctx, std::string_view graph, EngineResult& out);

namespace internal {
// Reads the bundle entry's answer into `out`.
base::Result<void> ReadEngineReply(std::string_view reply, EngineResult& out);
// The embedded bundle (a script for base/js).
std::string_view ElkBundle();
// How often the heap of the calling thread's engine was collected, for
// benchmarks.
base::Result<base::JsEngine::Collections> EngineCollections();
}  // namespace internal

}  // namespace vela::velaeverirare
