#pragma once
// The seed search of a full layout: the seed plan (from the options and the
// board's "ostrel-seeds"), the seed input translated once and shared
// read-only by every seed, and the pool that runs the staged pipeline once
// per seed and keeps the best-scoring result.
//
//   SeedPlan plan = TRY(LayoutPlan(board, options));
//   SeedInput input = TRY(NewSeedInput(ctx, board));
//   SeedResult best = TRY(RunLocalSeeds(ctx, input, plan.seeds, plan.workers, stages));
//
// Each seed clones the input into its own arena and runs on a worker of
// base::SharedPool() (the calling thread among them); its attempt lands in
// the slot of its index and only the calling thread compares attempts, so
// the best score, then the seed listed first, wins whatever the worker
// count or the order in which seeds finish. A loser's graph is dropped as
// soon as the calling thread has compared it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/any/any.h"
#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/layout.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {

// Limits of the seed plan.
inline constexpr size_t kMaxSeedEntries = 64;  // before repeats are dropped
inline constexpr size_t kMaxUniqueSeeds = 16;
inline constexpr int64_t kMaxSeedConcurrency = 16;
// The board graph's data key that replaces the seeds.
inline constexpr const char* kSeedsDataKey = "ostrel-seeds";

struct SeedPlan {
  std::vector<int64_t> seeds;  // unique, in order of first occurrence
  int64_t workers = 0;
};

// `options` may be null (DefaultOptions).
base::Result<SeedPlan> LayoutPlan(const velagraph::Graph& graph, const EngineOptions* options);
base::Result<std::vector<int64_t>> SeedsFromData(const base::Any& value);
base::Result<std::vector<int64_t>> NormalizeSeeds(std::span<const int64_t> seeds);

// The translated board graph every seed reads.
struct SeedInput {
  std::shared_ptr<const layoutgraph::Graph> graph;  // marked as shared input
  std::shared_ptr<const Translation> bindings;
};
base::Result<SeedInput> NewSeedInput(const base::Context& ctx, const velagraph::Graph& graph);
// One text object with a plain label and one self-loop arrow, nothing else.
bool HasPlainTextLoop(const velagraph::Graph& graph);

// The outcome of one seed.
struct LocalSeedAttempt {
  size_t index = 0;
  int64_t seed = 0;
  std::optional<SeedResult> result;  // absent when `err` is set
  base::Error err;
};
using SeedRun = std::function<LocalSeedAttempt(size_t index, int64_t seed)>;
using SeedReport = std::function<void(LocalSeedAttempt attempt)>;

// What the calling thread keeps of the attempts, in any arrival order:
// the best score, then the lower index; one error slot per seed.
class SeedSelection {
 public:
  explicit SeedSelection(size_t seeds) : failures_(seeds) {}
  void Report(LocalSeedAttempt attempt);
  // The best result; else every failure, in plan order. A context that has
  // ended wins over both.
  base::Result<SeedResult> Finish(const base::Context& ctx);

 private:
  std::optional<size_t> best_index_;
  std::optional<SeedResult> best_;
  std::vector<base::Error> failures_;  // by seed index
};

base::Result<SeedResult> RunLocalSeeds(const base::Context& ctx, const SeedInput& input,
                                       std::span<const int64_t> seeds, int64_t workers,
                                       const engine::Stages& stages);
base::Result<SeedResult> CoordinateLocalSeeds(const base::Context& ctx,
                                              std::span<const int64_t> seeds, int64_t workers,
                                              const SeedRun& run);
// Runs every seed, at most `workers` at once; `report` gets each attempt on
// the calling thread, one at a time.
void AttemptSeeds(std::span<const int64_t> seeds, int64_t workers, const SeedRun& run,
                  const SeedReport& report);
LocalSeedAttempt RunLocalSeed(const base::Context& ctx, const SeedInput& input, size_t index,
                              int64_t seed, const engine::Stages& stages);
base::Result<std::unique_ptr<layoutgraph::Graph>> RunSeed(const base::Context& ctx,
                                                          const layoutgraph::Graph* seed_graph,
                                                          int64_t seed,
                                                          const engine::Stages& stages);

}  // namespace vela::velaostrellayout
