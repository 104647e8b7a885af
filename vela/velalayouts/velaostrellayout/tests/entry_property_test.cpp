// Properties over seeded random boards: what the input checks accept
// translates into an engine graph that passes the engine's preflight, in
// both translation modes, and translation never changes the board; the
// route-only entry changes only the requested routes, and a cancel at any
// point of it leaves the board as it was; boards laid out by a test stage
// table pass the result checks and write back the same boxes and routes
// whatever the number of workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/route_edges_internal.h"
#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {
namespace {

// The seed is the board's number and appears in most failure messages, so a failing board can be
// rebuilt alone.
constexpr uint64_t kBoards = 1000;

// Translates each board into fresh engine graphs and compares the board's dump only after both
// modes have run, so a change made by either one is caught.
TEST(EntryProperty, AcceptedBoardsTranslateAndPassThePreflight) {
  base::Context ctx;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    bool placed = seed % 2 == 0;
    testing::Board b = testing::RandomBoard(seed, 40, placed);
    std::string before = testing::DumpBoard(*b.graph);
    // Geometry is kept only on boards that have it: seed 4 runs with false and then true, while
    // seed 3 runs with false twice.
    for (bool keep_geometry : {false, placed}) {
      layoutgraph::Graph engine;
      base::Result<Translation> t = TranslateGraph(&ctx, b.graph.get(), &engine, keep_geometry);
      ASSERT_TRUE(t.ok()) << "seed " << seed << ": " << t.error().Message();
      // One node per object and one edge per connection: translation may neither drop nor add any.
      ASSERT_EQ(engine.nodes.size(), b.graph->objects.size()) << "seed " << seed;
      ASSERT_EQ(engine.edges.size(), b.graph->edges.size()) << "seed " << seed;
      base::Result<void> preflight = layoutgraph::Validate(&ctx, "Translate", &engine);
      ASSERT_TRUE(preflight.ok()) << "seed " << seed << ": " << preflight.error().Message();
      // IDs are stable: a second translation gives the same ones.
      layoutgraph::Graph again;
      base::Result<Translation> t2 = TranslateGraph(&ctx, b.graph.get(), &again, keep_geometry);
      ASSERT_TRUE(t2.ok());
      ASSERT_EQ(t->object_ids, t2->object_ids) << "seed " << seed;
      ASSERT_EQ(t->edge_ids, t2->edge_ids) << "seed " << seed;
    }
    ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

// Routes every selected edge straight between its ends' corners, and
// cancels the call at a chosen selected edge (none when past the end) or
// in the refinement.
struct CancellingRouter {
  // The seams hold lambdas that capture this, so a router must stay where it was built; a copy's
  // seams would still read the first router's fields.
  engine::StageSeams seams;
  size_t cancel_at = 0;
  bool cancel_in_refinement = false;
  // Set by the test after construction and before the entry is called, since the lambdas call it
  // without checking that it holds a function.
  base::CancelFunc cancel;

  CancellingRouter() {
    seams.routing.route_edges = [this](const base::Context*, layoutgraph::Graph* g,
                                       std::span<layoutgraph::Edge* const> selected, int64_t,
                                       const engine::OvgBuildLimits&) -> base::Result<void> {
      for (size_t i = 0; i < selected.size(); ++i) {
        // The loop goes on and the seam still answers Ok after cancelling, so the entry itself has
        // to notice the cancelled context; no error from the router gives it away.
        if (i == cancel_at) cancel();
        layoutgraph::Edge* e = selected[i];
        const geo::Point& from = *e->from->box.top_left;
        const geo::Point& to = *e->to->box.top_left;
        // The two ends get different offsets, so even a self-loop has two distinct points: with
        // its corner at (0, 0) it runs from (2, 2) to (3, 5).
        e->points = {g->arena().NewPoint(from.x + 2, from.y + 2),
                     g->arena().NewPoint(to.x + 3, to.y + 5)};
      }
      return base::Ok();
    };
    seams.refinement.refine_ordinary_fan_lanes = [this](const base::Context&, layoutgraph::Graph&,
                                                        std::span<layoutgraph::Edge* const>) {
      // Reaches the point after routing has succeeded, when the engine graph already holds new
      // routes but the board must still have its old ones.
      if (cancel_in_refinement) cancel();
      return base::Result<void>(base::Ok());
    };
  }
};

// Runs the route-only entry on a random subset of each placed board's edges. Half of the seeds,
// roughly, plan a cancel; the rest must succeed and leave the unrequested routes alone.
TEST(EntryProperty, RouteEdgesChangesOnlyRequestedRoutesAndACancelChangesNothing) {
  int cancels = 0;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    testing::Board b = testing::RandomBoard(seed, 30, /*placed=*/true);
    // Drives the request, its order and the cancel point from the board's seed, so that a failing
    // seed repeats the whole case.
    std::mt19937_64 rng(seed * 7919);
    std::vector<velagraph::Edge*> request;
    for (velagraph::Edge* e : b.graph->edges) {
      if (rng() % 2 == 0) request.push_back(e);
    }
    // The request no longer follows the board's edge order, so the entry cannot rely on the two
    // agreeing.
    std::shuffle(request.begin(), request.end(), rng);
    std::string before = testing::DumpBoard(*b.graph);
    CancellingRouter router;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    router.cancel = cancel;
    bool cancelling = rng() % 2 == 0;
    // With three requested edges a cancelling run draws 0 to 3: 0 to 2 cancel before that edge is
    // routed, and 3 leaves the cancel to the refinement. A run without a cancel gets 4, which the
    // router's loop does not reach.
    router.cancel_at = cancelling ? rng() % (request.size() + 1) : request.size() + 1;
    router.cancel_in_refinement = cancelling && router.cancel_at == request.size();
    // Filled in board edge order with the requested edges skipped; the check after the call walks
    // the edges the same way, so k picks the matching entry.
    std::vector<geo::Route> unrequested_before;
    for (velagraph::Edge* e : b.graph->edges) {
      if (std::find(request.begin(), request.end(), e) == request.end()) {
        unrequested_before.push_back(e->route());
      }
    }
    base::Error err = RouteEdgesWith(&ctx, b.graph.get(), request, router.seams);
    // Asks the context and not the plan, since a planned cancel counts only if its point was
    // reached.
    if (ctx.Err()) {  // the router or the refinement cancelled the call
      ASSERT_TRUE(err) << "seed " << seed;
      ASSERT_TRUE(base::Is(err, base::ErrCanceled)) << "seed " << seed << ": " << err.Message();
      ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
      ++cancels;
      continue;
    }
    ASSERT_FALSE(err) << "seed " << seed << ": " << err.Message();
    size_t k = 0;
    for (velagraph::Edge* e : b.graph->edges) {
      if (std::find(request.begin(), request.end(), e) != request.end()) continue;
      ASSERT_EQ(e->route(), unrequested_before[k++]) << "seed " << seed;  // the very same points
    }
    for (const velagraph::Object* o : b.graph->objects) ASSERT_NE(o->box()->top_left, nullptr);
    // With nothing requested, a successful call has to leave the entire board as it was, not just
    // the routes compared above.
    if (request.empty()) {
      ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
    }
  }
  // Guards against a run in which cancels hardly ever happen and the checks above pass unused.
  // About half of the 1000 seeds plan one, so 100 is a loose floor.
  EXPECT_GT(cancels, 100);  // both outcomes are exercised
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

// Flat boards without self-loops or pinned objects: the grid stages place
// the top level freely and route centre to centre.
testing::Board FlatBoard(uint64_t seed) {
  testing::Board b = testing::RandomBoard(seed, 30, false, 0, false);
  for (velagraph::Object* o : b.graph->objects) {
    o->MutableAttributes().top.reset();
    o->MutableAttributes().left.reset();
  }
  return b;
}

// Takes each board through the full chain: NewSeedInput, the seed search, then ApplySeedResult,
// whose success also means that the result checks passed.
TEST(EntryProperty, LaidOutBoardsPassTheResultChecksAndWriteBack) {
  engine::Stages stages = engine::testing::GridStages({.cell = 300, .swap_trials = 2});
  // One seed on one worker keeps the many boards cheap; the choice between seeds and the effect of
  // workers are left to the next test.
  const std::vector<int64_t> seeds{1};
  base::Context ctx;
  for (uint64_t seed = 1; seed <= kBoards; ++seed) {
    testing::Board b = FlatBoard(seed);
    base::Result<SeedInput> input = NewSeedInput(ctx, *b.graph);
    ASSERT_TRUE(input.ok()) << "seed " << seed << ": " << input.error().Message();
    base::Result<SeedResult> best = RunLocalSeeds(ctx, *input, seeds, 1, stages);
    ASSERT_TRUE(best.ok()) << "seed " << seed << ": " << best.error().Message();
    base::Result<void> applied = ApplySeedResult(&ctx, b.graph.get(), *best);
    ASSERT_TRUE(applied.ok()) << "seed " << seed << ": " << applied.error().Message();
    for (const velagraph::Object* o : b.graph->objects) {
      ASSERT_NE(o->box()->top_left, nullptr) << "seed " << seed;
    }
    // A route needs at least a start and an end.
    for (const velagraph::Edge* e : b.graph->edges) ASSERT_GE(e->route().size(), 2u);
  }
}

// Workers may finish their seeds in any order, so the chosen result must not depend on which one
// came first.
TEST(EntryProperty, AnyWorkerCountWritesBackTheSameBoard) {
  engine::Stages stages = engine::testing::GridStages({.cell = 300, .swap_trials = 6});
  // Eight seeds, listed out of order, against 1 to 16 workers: the counts cover fewer workers than
  // seeds, as many, and more.
  const std::vector<int64_t> seeds{5, 1, 8, 2, 7, 3, 6, 4};
  base::Context ctx;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    std::string want;
    // The single worker has to come first, because its dump is the one that the other counts are
    // compared with.
    for (int64_t workers : {1, 2, 4, 8, 16}) {
      // A fresh board for each count: ApplySeedResult writes into the board, so a reused one would
      // start from the previous layout.
      testing::Board b = FlatBoard(seed);
      base::Result<SeedInput> input = NewSeedInput(ctx, *b.graph);
      ASSERT_TRUE(input.ok()) << input.error().Message();
      base::Result<SeedResult> best = RunLocalSeeds(ctx, *input, seeds, workers, stages);
      ASSERT_TRUE(best.ok()) << "seed " << seed << ": " << best.error().Message();
      ASSERT_TRUE(ApplySeedResult(&ctx, b.graph.get(), *best).ok());
      std::string dump = testing::DumpBoard(*b.graph);
      if (workers == 1) {
        want = dump;
      } else {
        ASSERT_EQ(dump, want) << "seed " << seed << ", " << workers << " workers";
      }
    }
  }
}

TEST(EntryProperty, ACancelBeforeTheWriteBackLeavesTheBoard) {
  engine::Stages stages = engine::testing::GridStages({.cell = 300});
  const std::vector<int64_t> seeds{1, 2};
  for (uint64_t seed = 1; seed <= 100; ++seed) {
    testing::Board b = FlatBoard(seed);
    std::string before = testing::DumpBoard(*b.graph);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    base::Result<SeedInput> input = NewSeedInput(ctx, *b.graph);
    ASSERT_TRUE(input.ok());
    base::Result<SeedResult> best = RunLocalSeeds(ctx, *input, seeds, 2, stages);
    ASSERT_TRUE(best.ok());
    // Cancelled only after the search has succeeded, so the failure below can come from nothing
    // but the write-back.
    cancel();
    base::Result<void> applied = ApplySeedResult(&ctx, b.graph.get(), *best);
    ASSERT_FALSE(applied.ok());
    ASSERT_TRUE(base::Is(applied.error(), base::ErrCanceled));
    // The error alone is not enough: a write-back that stopped halfway would also report the
    // cancel, but would leave a changed dump.
    ASSERT_EQ(testing::DumpBoard(*b.graph), before) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
