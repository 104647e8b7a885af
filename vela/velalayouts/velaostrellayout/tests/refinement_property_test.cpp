// Properties of the refinement order over seeded random boards laid out by
// the entry's test stages: the seed input never changes, every refined
// result passes the result checks, a cancel at any step leaves the board
// as it was, a fault inside a candidate keeps the current result, and one
// in the in-place steps gives the entry's internal-invariant error with
// nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/layout_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/tests/entry_stages.h"

namespace vela::velaostrellayout {
namespace refinement_property_test {  // this file's helpers; a unity batch keeps them apart

constexpr uint64_t kResults = 500;

// Nested boards without pinned objects: the test stages place every
// object themselves.
testing::Board FreeBoard(uint64_t seed) {
  testing::Board b = testing::RandomBoard(seed, 24, false, 2, seed % 3 != 0);
  for (velagraph::Object* o : b.graph->objects) {
    o->MutableAttributes().top.reset();
    o->MutableAttributes().left.reset();
    o->MutableAttributes().width_attr.reset();
  }
  return b;
}

constexpr LayoutStep kSteps[] = {
    LayoutStep::kPlacementAxes, LayoutStep::kCompound,       LayoutStep::kCompactOrCompoundRoutes,
    LayoutStep::kBranchOrder,   LayoutStep::kSelectedRoutes, LayoutStep::kClearances,
    LayoutStep::kTreeCaptions,  LayoutStep::kCandidates,     LayoutStep::kWriteBack};

TEST(RefinementProperty, RandomResultsKeepTheirInputAndAreAllOrNothing) {
  int refined = 0, cancels = 0, candidate_faults = 0, step_faults = 0;
  for (uint64_t seed = 1; seed <= kResults; ++seed) {
    testing::Board board = FreeBoard(seed);
    base::Context ctx = base::Background();
    base::Result<SeedInput> input = NewSeedInput(ctx, *board.graph);
    if (!input.ok()) continue;  // the input checks refuse it
    testing::EntryStages doubles;
    std::mt19937_64 rng(seed * 7919);
    const std::string input_dump = layoutgraph::Dump(*input->graph);
    const std::string before = testing::DumpBoard(*board.graph);
    const std::vector<int64_t> seeds = {1, 2, 3};
    switch (seed % 4) {
      case 0: {  // refined results pass the result checks, the input unchanged
        base::Result<SeedResult> best = RunLocalSeeds(ctx, *input, seeds, 2, doubles.stages);
        ASSERT_TRUE(best.ok()) << "seed " << seed << ": " << best.error().Message();
        base::Result<SeedResult> result =
            RefineBestResult(ctx, *board.graph, *input, *best, doubles.stages);
        ASSERT_TRUE(result.ok()) << "seed " << seed << ": " << result.error().Message();
        base::Result<SeedResult> checked = EvaluateSeedResult(
            ctx, input->graph.get(), input->bindings, result->graph, doubles.stages.seams);
        ASSERT_TRUE(checked.ok()) << "seed " << seed << ": " << checked.error().Message();
        ASSERT_EQ(layoutgraph::Dump(*input->graph), input_dump) << "seed " << seed;
        ASSERT_EQ(testing::DumpBoard(*board.graph), before) << "seed " << seed;
        base::Error err = LayoutWith(&ctx, board.graph.get(), nullptr, doubles.stages);
        ASSERT_FALSE(err) << "seed " << seed << ": " << err.Message();
        for (const velagraph::Object* o : board.graph->objects) {
          ASSERT_NE(o->box()->top_left, nullptr) << "seed " << seed;
        }
        ++refined;
        break;
      }
      case 1: {  // a cancel at any step
        LayoutStep at = kSteps[rng() % std::size(kSteps)];
        auto [cancellable, cancel] = base::WithCancel(ctx);
        base::Error err = LayoutWith(&cancellable, board.graph.get(), nullptr, doubles.stages,
                                     [at, cancel = cancel](LayoutStep step) {
                                       if (step == at) cancel();
                                     });
        ASSERT_TRUE(base::Is(err, base::ErrCanceled)) << "seed " << seed << ": " << err.Message();
        ASSERT_EQ(testing::DumpBoard(*board.graph), before) << "seed " << seed;
        ++cancels;
        break;
      }
      case 2: {  // faults inside candidates keep the current result
        testing::Board twin = FreeBoard(seed);
        base::Error clean = LayoutWith(&ctx, twin.graph.get(), nullptr, doubles.stages);
        ASSERT_FALSE(clean) << "seed " << seed << ": " << clean.Message();
        int raised = 0;
        engine::StageSeams& s = doubles.stages.seams;
        s.hierarchy.centered_branch_candidate =
            [&](const base::Context&,
                layoutgraph::Graph&) -> base::Result<std::unique_ptr<layoutgraph::Graph>> {
          ++raised;
          panic::Raise("broken candidate");
        };
        s.hierarchy.place_handoffs =
            [&](const base::Context&, layoutgraph::Graph&,
                const std::unordered_map<int64_t, int64_t>&) -> base::Result<bool> {
          ++raised;
          panic::Raise("broken candidate");
        };
        s.quality.inspect_loop_clearance =
            [&](const base::Context&,
                const layoutgraph::Graph*) -> base::Result<engine::LoopInspection> {
          ++raised;
          panic::Raise("broken candidate");
        };
        base::Error err = LayoutWith(&ctx, board.graph.get(), nullptr, doubles.stages);
        ASSERT_FALSE(err) << "seed " << seed << ": " << err.Message();
        ASSERT_EQ(testing::DumpBoard(*board.graph), testing::DumpBoard(*twin.graph))
            << "seed " << seed;
        candidate_faults += raised;
        break;
      }
      default: {  // a fault in an in-place step writes nothing
        LayoutStep at = rng() % 2 == 0 ? LayoutStep::kBranchOrder : LayoutStep::kClearances;
        base::Error err =
            LayoutWith(&ctx, board.graph.get(), nullptr, doubles.stages, [at](LayoutStep step) {
              if (step == at) panic::Raise("broken step");
            });
        ASSERT_EQ(err.Message(), "OSTREL layout failed due to an internal invariant")
            << "seed " << seed;
        ASSERT_EQ(testing::DumpBoard(*board.graph), before) << "seed " << seed;
        ++step_faults;
        break;
      }
    }
  }
  std::printf("%d refined, %d cancelled, %d candidate faults, %d step faults\n", refined, cancels,
              candidate_faults, step_faults);
  // Every kind of run is exercised.
  EXPECT_GT(refined, 60);
  EXPECT_GT(cancels, 60);
  EXPECT_GT(candidate_faults, 15);
  EXPECT_GT(step_faults, 60);
}

}  // namespace refinement_property_test
}  // namespace vela::velaostrellayout
