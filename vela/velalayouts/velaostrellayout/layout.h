#pragma once
// The Ostrel layout engine's entry: `DefaultLayout` lays out one compiled
// board graph (the nested layout dispatcher calls it for "ostrel") and
// `Layout` does the same with options. A layout tries several seeds,
// each on its own copy of the translated board graph, on worker threads
// of the process-wide pool, and keeps the best-scoring one; the same
// seeds always give the same layout, whatever the number of workers.
//
//   base::Error err = velaostrellayout::DefaultLayout(ctx, board);
//   velaostrellayout::EngineOptions options = velaostrellayout::DefaultOptions();
//   options.seeds = std::vector<int64_t>{7, 3};
//   options.max_concurrency = 2;
//   err = velaostrellayout::Layout(ctx, board, &options);
//
// The best seed's result then goes through a fixed order of refinements
// and clearances before it is written into the board graph in one pass;
// on any error the board graph is as it was. Until the engine's stages are
// built, a layout fails with "<package>.<Operation>: stage not built"
// (matched by Is(err, engine::ErrStageNotBuilt)), never with a made-up
// layout.
//
// The board graph's data key "ostrel-seeds" (a list of up to 64 signed
// 64-bit integers, at most 16 distinct) replaces the seeds for one layout.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/errors/error.h"

namespace base {
class Context;
}
namespace vela::velagraph {
struct Graph;
}

namespace vela::velaostrellayout {

struct EngineOptions {
  // The seeds to try, in order; absent means 1, 2, 3.
  std::optional<std::vector<int64_t>> seeds;
  // Worker threads of one layout, 1 to 16; 0 means DefaultSeedConcurrency().
  int64_t max_concurrency = 0;
};

// Seeds 1, 2, 3 on DefaultSeedConcurrency() workers.
EngineOptions DefaultOptions();
// The processors this process may run on, at most 4.
int64_t DefaultSeedConcurrency();

// Lays out the whole board graph with the engine's own stages; `options`
// may be null (DefaultOptions).
base::Error Layout(const base::Context& ctx, velagraph::Graph& graph, const EngineOptions* options);
// Layout with no options: a velalayouts::LayoutFunc.
base::Error DefaultLayout(const base::Context& ctx, velagraph::Graph& graph);

}  // namespace vela::velaostrellayout
