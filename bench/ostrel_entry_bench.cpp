// The Ostrel entry: the seed pool running 8 seeds of a CPU-bound stage
// table (grid placement with trial swaps through geometry transactions) on
// 8 workers against 1 (aim: at least 5x faster; needs 8 processors in the
// affinity mask, since the shared pool has one worker per processor).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace {

using namespace vela;
using velaostrellayout::testing::Board;

// 60 objects in a ring with random chords.
Board PoolBoard() {
  Board b;
  limits::Random random(17);
  std::vector<velagraph::Object*> objects;
  for (int i = 0; i < 60; ++i) objects.push_back(b.Add("n" + std::to_string(i)));
  for (size_t i = 0; i < objects.size(); ++i) {
    b.Connect(objects[i], objects[(i + 1) % objects.size()]);
    b.Connect(objects[i], objects[static_cast<size_t>(random.Int63n(60))]);
  }
  return b;
}

void BM_OstrelSeedPool(benchmark::State& state) {
  Board board = PoolBoard();
  velaostrellayout::SeedInput input =
      std::move(*velaostrellayout::NewSeedInput(base::Background(), *board.graph));
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 400});
  std::vector<int64_t> seeds;
  for (int64_t s = 1; s <= state.range(0); ++s) seeds.push_back(s);
  for (auto _ : state) {
    base::Result<velaostrellayout::SeedResult> best =
        velaostrellayout::RunLocalSeeds(base::Background(), input, seeds, state.range(1), stages);
    if (!best.ok()) {
      state.SkipWithError(best.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(best->score.penalty);
  }
}
BENCHMARK(BM_OstrelSeedPool)->Args({8, 1})->Args({8, 8})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
