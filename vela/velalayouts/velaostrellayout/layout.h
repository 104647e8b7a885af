#pragma once
// The Ostrel layout engine's entry options. A layout tries several seeds,
// each on its own copy of the translated board graph, on worker threads
// of the process-wide pool, and keeps the best-scoring one; the same
// seeds always give the same layout, whatever the number of workers.
//
//   velaostrellayout::EngineOptions options = velaostrellayout::DefaultOptions();
//   options.seeds = std::vector<int64_t>{7, 3};
//   options.max_concurrency = 2;
//
// The board graph's data key "ostrel-seeds" (a list of up to 64 signed
// 64-bit integers, at most 16 distinct) replaces the seeds for one layout.
#include <cstdint>
#include <optional>
#include <vector>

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

}  // namespace vela::velaostrellayout
