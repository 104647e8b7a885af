/*
 * Tests the search that lays out one board with several seeds on a worker pool and keeps the best
 * result. A board is translated into a SeedInput, workers run the seeds against that shared input,
 * a selection picks the winner from the reported attempts, and the winner can then be written back
 * to the board. Two properties run through the pool tests: the worker count must not change the
 * chosen seed or layout, and the shared input must stay as it was. Both are checked by comparing
 * text dumps of graphs. Other tests cover seed parsing, cancellation, faults and self-loops on
 * text objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context/context.h"
#include "base/format/format.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/preflight.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"
#include "vela/velalayouts/velaostrellayout/seed_search_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {
namespace seed_search_test {  // this file's helpers; a unity batch keeps them apart

using testing::Board;

// A board of `objects` objects and about twice as many random edges.
Board RandomBoard(int64_t seed, int objects) {
  Board b;
  // The sizes and the edges are drawn from one generator, so an added or removed draw shifts
  // everything drawn after it. Tests call again with the same seed to get an equal, untouched
  // board.
  limits::Random random(seed);
  std::vector<velagraph::Object*> made;
  for (int i = 0; i < objects; ++i) {
    // Widths run from 60 to 100 and heights from 30 to 50, in steps of 10.
    made.push_back(b.Add("n" + std::to_string(i), nullptr, 60 + 10 * random.Int63n(5),
                         30 + 10 * random.Int63n(3)));
  }
  for (int i = 0; i < 2 * objects; ++i) {
    velagraph::Object* a = made[static_cast<size_t>(random.Int63n(objects))];
    velagraph::Object* c = made[static_cast<size_t>(random.Int63n(objects))];
    // Self-loops are skipped, so there may be fewer than twice as many edges as objects, and a
    // board of one object has none. Repeated edges between the same pair are kept.
    if (a != c) b.Connect(a, c);
  }
  return b;
}

SeedInput InputOf(const Board& b) {
  base::Result<SeedInput> input = NewSeedInput(base::Background(), *b.graph);
  // An EXPECT rather than an ASSERT, because gtest's ASSERT macros return without a value and so
  // do not compile in a function that returns one.
  EXPECT_TRUE(input.ok()) << input.error().Message();
  return std::move(*input);
}

// A scored result with no graph.
LocalSeedAttempt Scored(size_t index, int64_t seed, double penalty, double area = 0) {
  LocalSeedAttempt a;
  a.index = index;
  a.seed = seed;
  // A present result marks the attempt as successful. Failed leaves it unset and fills in err
  // instead, and an attempt with neither is a third case that the selection has to handle.
  a.result = SeedResult{};
  a.result->score = {penalty, area};
  return a;
}
LocalSeedAttempt Failed(size_t index, int64_t seed, std::string text) {
  LocalSeedAttempt a;
  a.index = index;
  a.seed = seed;
  a.err = base::Error::New(std::move(text));
  return a;
}

// Gives a braced list the form a seed list has in the graph's data: a vector whose elements may
// mix text, doubles and integers.
std::vector<base::Any> Anys(std::initializer_list<base::Any> values) { return values; }

TEST(SeedPlan, Table) {
  struct Case {
    std::string name;
    // Unset means a null options pointer is passed. Inside the options an absent seed list falls
    // back to 1, 2, 3, whereas a list that is present but empty is an error.
    std::optional<EngineOptions> options;
    // The value stored under the seeds key of the graph, or unset to leave the key out. When both
    // sources name seeds this one wins: options with 9 and data with 42 and -5 give 42, -5.
    std::optional<base::Any> data;
    std::vector<int64_t> want_seeds;
    int64_t want_workers = 0;
    std::string want_error;
  };
  // All 65 entries are the same seed, so this can fail only on the number of entries, counted
  // before repeats are dropped.
  std::vector<base::Any> many(65, base::Any(5.0));
  std::vector<base::Any> seventeen;
  // 64 entries stay within the entry limit, but i % 17 runs through 0 to 16, which is 17 distinct
  // seeds and one more than allowed.
  for (int i = 0; i < 64; ++i) seventeen.push_back(base::Any(static_cast<double>(i % 17)));
  // The worker count is capped by the number of distinct seeds: 3 seeds with a limit of 2 give 2
  // workers. Calling DefaultSeedConcurrency here keeps the expected value right whatever default
  // it returns.
  int64_t defaults = std::min<int64_t>(3, DefaultSeedConcurrency());
  // Seeds keep the order of their first appearance, so 7, 7, 3 becomes 7, 3 and the cap counts two
  // seeds. Numbers and text are both accepted if they are whole and fit in 64 signed bits;
  // 9223372036854775808 is one past the largest. Error texts give the position in the list as
  // written and the offending value.
  for (const Case& c : std::vector<Case>{
           {"defaults", std::nullopt, std::nullopt, {1, 2, 3}, defaults},
           {"absent seed list", EngineOptions{std::nullopt, 2}, std::nullopt, {1, 2, 3}, 2},
           {"repeats dropped, text accepted",
            std::nullopt,
            Anys({std::string("7"), std::string("7"), 3.0}),
            {7, 3},
            std::min<int64_t>(2, DefaultSeedConcurrency())},
           {"integers print as integers",
            EngineOptions{{{9}}, 1},
            Anys({42.0, int64_t{-5}}),
            {42, -5},
            1},
           {"a fraction",
            std::nullopt,
            Anys({1.5}),
            {},
            0,
            "invalid ostrel seed at index 0 (1.5): must be a signed 64-bit integer"},
           {"too large for a seed",
            std::nullopt,
            Anys({1.0, 1e21}),
            {},
            0,
            "invalid ostrel seed at index 1 (1e+21): must be a signed 64-bit integer"},
           {"signs",
            EngineOptions{std::nullopt, 1},
            Anys({std::string("+8"), std::string("-9")}),
            {8, -9},
            1},
           {"two signs",
            std::nullopt,
            Anys({std::string("+-8")}),
            {},
            0,
            "invalid ostrel seed at index 0 (+-8): must be a signed 64-bit integer"},
           {"past 64 bits",
            std::nullopt,
            Anys({std::string("9223372036854775808")}),
            {},
            0,
            "invalid ostrel seed at index 0 (9223372036854775808): must be a signed 64-bit "
            "integer"},
           {"a word",
            std::nullopt,
            Anys({std::string("seven")}),
            {},
            0,
            "invalid ostrel seed at index 0 (seven): must be a signed 64-bit integer"},
           {"not a list",
            std::nullopt,
            base::Any(std::string("1,2")),
            {},
            0,
            "ostrel-seeds must be a list of signed 64-bit integers"},
           {"65 entries",
            std::nullopt,
            base::Any(many),
            {},
            0,
            "ostrel accepts at most 64 seed entries"},
           {"17 distinct",
            std::nullopt,
            base::Any(seventeen),
            {},
            0,
            "ostrel supports at most 16 unique seeds"},
           {"empty seed list",
            EngineOptions{std::vector<int64_t>{}, 0},
            std::nullopt,
            {},
            0,
            "ostrel requires at least one seed"},
           {"MaxConcurrency 17",
            EngineOptions{std::nullopt, 17},
            std::nullopt,
            {},
            0,
            "ostrel MaxConcurrency must be between 1 and 16, or zero for the default"},
           {"MaxConcurrency -1",
            EngineOptions{std::nullopt, -1},
            std::nullopt,
            {},
            0,
            "ostrel MaxConcurrency must be between 1 and 16, or zero for the default"},
           {"16 seeds on 16",
            EngineOptions{{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}, 16},
            std::nullopt,
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
            16},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    if (c.data) b.graph->data[kSeedsDataKey] = *c.data;
    // LayoutPlan takes the options by pointer, and null stands for no options at all.
    base::Result<SeedPlan> plan = LayoutPlan(*b.graph, c.options ? &*c.options : nullptr);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(plan.ok());
      EXPECT_EQ(plan.error().Message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(plan.ok()) << plan.error().Message();
    EXPECT_EQ(plan->seeds, c.want_seeds);
    EXPECT_EQ(plan->workers, c.want_workers);
  }
}

// Workers finish in no fixed order, so a tie has to be settled by the index in the plan and not by
// who reported first.
TEST(SeedSelection, EqualScoresKeepTheSeedListedFirstWhateverTheArrivalOrder) {
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    SeedSelection selection(3);
    std::vector<LocalSeedAttempt> attempts;
    attempts.push_back(Scored(0, 11, 5, 100));
    attempts.push_back(Scored(1, 12, 5, 100));
    attempts.push_back(Scored(2, 13, 6, 1));
    // Reversed, seed 13 arrives first with penalty 6, then 12 takes the lead with 5, and last 11
    // ties with 12. Seed 11 must still win, because its index 0 is lower than 1.
    if (reversed) std::reverse(attempts.begin(), attempts.end());
    for (LocalSeedAttempt& a : attempts) selection.Report(std::move(a));
    base::Result<SeedResult> best = selection.Finish(base::Background());
    ASSERT_TRUE(best.ok());
    EXPECT_EQ(best->seed, 11);
  }
}

TEST(SeedSelection, LowerScoreWinsAndAFailedSeedIsNotReported) {
  SeedSelection selection(3);
  // One success is enough: Finish then returns a result, and this failure appears nowhere in it.
  selection.Report(Failed(0, 1, "broken"));
  selection.Report(Scored(2, 3, 4, 50));
  selection.Report(Scored(1, 2, 4, 40));  // the same penalty, a smaller area
  base::Result<SeedResult> best = selection.Finish(base::Background());
  ASSERT_TRUE(best.ok());
  EXPECT_EQ(best->seed, 2);
}

TEST(SeedSelection, AllFailingListsEverySeedInPlanOrder) {
  SeedSelection selection(3);
  // Reported as index 2, 0, 1 but listed as 0, 1, 2, so the combined text is the same on every run
  // whichever worker fails first.
  selection.Report(Failed(2, 30, "third"));
  selection.Report(Failed(0, 10, "first"));
  selection.Report(Failed(1, 20, "second"));
  base::Result<SeedResult> best = selection.Finish(base::Background());
  ASSERT_FALSE(best.ok());
  EXPECT_EQ(best.error().Message(),
            "all OSTREL seed attempts failed: seed 10: first\nseed 20: second\nseed 30: third");
}

TEST(SeedSelection, NoResultAndNoFailure) {
  SeedSelection selection(1);
  // An attempt with neither a result nor an error leaves nothing to list, so Finish falls back to
  // a message of its own.
  selection.Report(LocalSeedAttempt{});
  EXPECT_EQ(selection.Finish(base::Background()).error().Message(),
            "no OSTREL seed produced a layout");
}

TEST(SeedPool, CoordinatorChecks) {
  std::vector<int64_t> seeds{1};
  SeedRun run = [](size_t index, int64_t seed) { return Scored(index, seed, 1); };
  EXPECT_EQ(CoordinateLocalSeeds(base::Background(), {}, 1, run).error().Message(),
            "ostrel requires at least one seed");
  // Zero stands for the default only in EngineOptions. By the time the pool starts, the count must
  // be a real number of workers, so zero is refused here.
  EXPECT_EQ(CoordinateLocalSeeds(base::Background(), seeds, 0, run).error().Message(),
            "ostrel seed concurrency must be positive");
}

TEST(SeedPool, CancelledWhileSeedsRunFailsAsACancellation) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::vector<int64_t> seeds{1, 2, 3, 4};
  base::Result<SeedResult> best =
      CoordinateLocalSeeds(ctx, seeds, 2, [&, cancel = cancel](size_t index, int64_t seed) {
        // Cancels from inside a running seed, which still returns a good score. The search must
        // fail all the same: the best of an incomplete set could differ from run to run.
        if (index == 1) cancel();
        return Scored(index, seed, 1);
      });
  ASSERT_FALSE(best.ok());
  EXPECT_EQ(best.error().Message(),
            "ostrel layout stopped before all seeds completed: context canceled");
  EXPECT_TRUE(base::Is(best.error(), base::ErrCanceled));
}

TEST(SeedPool, EverySeedRunsOnceWithinTheWorkerCount) {
  std::vector<int64_t> seeds{5, 6, 7, 8, 9, 10, 11, 12};
  for (int64_t workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    // Sized once and never grown, since atomics can be neither copied nor moved.
    std::vector<std::atomic<int>> runs(seeds.size());
    std::vector<size_t> reported;
    AttemptSeeds(
        seeds, workers,
        [&](size_t index, int64_t seed) {
          // fetch_add returns the count before the addition, so the 1 added here includes this
          // run.
          int now = running.fetch_add(1) + 1;
          int seen = most.load();
          // Raises most to now unless another thread has already recorded more. A failed exchange
          // reloads seen: with now at 3, a rival's 2 leads to another try, while a rival's 4 ends
          // the loop.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          runs[index].fetch_add(1);
          running.fetch_sub(1);
          return Scored(index, seed, static_cast<double>(seed));
        },
        [&](LocalSeedAttempt a) {
          EXPECT_EQ(a.seed, seeds[a.index]);
          // Needs no lock because attempts are reported on the calling thread, not on the workers.
          reported.push_back(a.index);
        });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(reported.size(), seeds.size());
    // This is an upper bound only. Short runs may not overlap at all, so the test does not demand
    // that the full worker count was ever reached.
    EXPECT_LE(most.load(), workers);
  }
}

// Graphs are large compared with scores, so a losing attempt should drop its graph on the worker
// instead of holding it until the caller gets round to it.
TEST(SeedPool, AnAttemptThatLosesGivesUpItsGraphAsItLands) {
  std::vector<int64_t> seeds{10, 11, 12, 13};
  std::vector<double> penalties{1, 2, 0.5, 3};
  // Weak pointers watch the graphs without keeping them alive, so expiry shows that the pool has
  // let go of them.
  std::vector<std::weak_ptr<layoutgraph::Graph>> graphs(seeds.size());
  // Written from the report callback only. Neighbouring entries of vector<bool> share storage, so
  // setting them from several workers would be a data race.
  std::vector<bool> reported_with_result(seeds.size());
  SeedRun run = [&](size_t index, int64_t seed) {
    LocalSeedAttempt a = Scored(index, seed, penalties[index]);
    a.result->graph = std::make_shared<layoutgraph::Graph>();
    // Workers may write here without a lock, as each run touches just the element at its own
    // index.
    graphs[index] = a.result->graph;
    return a;
  };
  // A single worker makes the seeds land in list order, which the expected flags depend on. Seed
  // 10 leads with 1, 11 loses with 2, 12 takes over with 0.5 and 13 loses with 3. Seed 10 keeps
  // its result although it is beaten later, because it was leading when it landed.
  AttemptSeeds(seeds, 1, run,
               [&](LocalSeedAttempt a) { reported_with_result[a.index] = a.result.has_value(); });
  // Seed 11 lost to seed 10 and seed 13 to seed 12 before the calling
  // thread saw them.
  EXPECT_EQ(reported_with_result, (std::vector<bool>{true, false, true, false}));
  // Even the leaders' graphs are gone, because the callback takes each attempt by value and lets
  // it go when it returns.
  for (const auto& g : graphs) EXPECT_TRUE(g.expired());
  base::Result<SeedResult> best = CoordinateLocalSeeds(base::Background(), seeds, 3, run);
  ASSERT_TRUE(best.ok());
  EXPECT_EQ(best->seed, 12);
}

TEST(SeedPool, GridLayoutKeepsTheBestSeedAndLeavesTheInputAlone) {
  Board board = RandomBoard(3, 12);
  SeedInput input = InputOf(board);
  // The seeds share this graph, so a pipeline that changed it would disturb the others. Comparing
  // the dump afterwards catches any change the dump shows.
  std::string before = layoutgraph::Dump(*input.graph);
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 10});
  std::vector<int64_t> seeds{1, 2, 3, 4, 5, 6};
  base::Result<SeedResult> best = RunLocalSeeds(base::Background(), input, seeds, 3, stages);
  ASSERT_TRUE(best.ok()) << best.error().Message();
  EXPECT_EQ(layoutgraph::Dump(*input.graph), before);
  EXPECT_EQ(best->bindings, input.bindings);
  // The kept seed scores no worse than any other alone.
  for (int64_t seed : seeds) {
    // The index is only the place in the plan, used for ties and ordering, so 0 will do for a seed
    // that runs alone.
    LocalSeedAttempt alone = RunLocalSeed(base::Background(), input, 0, seed, stages);
    ASSERT_TRUE(alone.result.has_value()) << alone.err.Message();
    EXPECT_LE(best->score.penalty, alone.result->score.penalty);
    if (seed == best->seed) {
      // A seed must give the same layout alone as among others in the pool, so nothing may leak
      // from one run into another.
      EXPECT_EQ(layoutgraph::Dump(*alone.result->graph), layoutgraph::Dump(*best->graph));
    }
  }
}

TEST(SeedPool, AnyWorkerCountChoosesTheSameSeedAndLayout) {
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 6});
  std::vector<int64_t> seeds;
  // Gives 919, 838, 757 and so on, all distinct. List order then differs from numeric order,
  // unlike the plain 1, 2, 3 used elsewhere.
  for (int64_t s = 1; s <= 16; ++s) seeds.push_back(s * 7919 % 1000);
  for (int64_t board_seed = 1; board_seed <= 6; ++board_seed) {
    SCOPED_TRACE(board_seed);
    // Boards grow from 5 objects at board seed 1 to 15 at board seed 6.
    Board board = RandomBoard(board_seed, 3 + static_cast<int>(board_seed) * 2);
    SeedInput input = InputOf(board);
    // The seeds really differ, so the choice is not just the first one.
    std::set<double> penalties;
    for (int64_t seed : seeds) {
      LocalSeedAttempt alone = RunLocalSeed(base::Background(), input, 0, seed, stages);
      ASSERT_TRUE(alone.result.has_value()) << alone.err.Message();
      penalties.insert(alone.result->score.penalty);
    }
    // If the penalties were all equal, the first seed would win every time and the comparison of
    // worker counts below would prove little.
    EXPECT_GT(penalties.size(), 1u);
    std::optional<int64_t> chosen;
    std::string layout;
    for (int64_t workers : {1, 2, 4, 8, 16}) {
      SCOPED_TRACE(workers);
      base::Result<SeedResult> best =
          RunLocalSeeds(base::Background(), input, seeds, workers, stages);
      ASSERT_TRUE(best.ok()) << best.error().Message();
      // The run with one worker comes first and sets the reference that the parallel runs must
      // match.
      if (!chosen) {
        chosen = best->seed;
        layout = layoutgraph::Dump(*best->graph);
      }
      EXPECT_EQ(best->seed, *chosen);
      EXPECT_EQ(layoutgraph::Dump(*best->graph), layout);
    }
  }
}

// The boxes and routes of a board, as text.
std::string Geometry(const velagraph::Graph& g) {
  std::string out;
  for (const velagraph::Object* o : g.objects) {
    // The position is a pointer that is null until the object is placed. Such an object prints as
    // -1 -1, which the write-back test searches for.
    const geo::PointRef& at = o->box()->top_left;
    out += base::Sprintf("%s %v %v %vx%v\n", o->id(), at ? at->x : -1, at ? at->y : -1,
                         o->box()->width, o->box()->height);
  }
  for (const velagraph::Edge* e : g.edges) {
    for (const geo::PointRef& p : e->route()) out += base::Sprintf("(%v,%v)", p->x, p->y);
    // Ends the line even for an edge without a route, so a missing route shows up as an empty line
    // and the later edges keep their places.
    out += "\n";
  }
  return out;
}

TEST(SeedPool, AnyWorkerCountWritesBackTheSameBoxesAndRoutes) {
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 6});
  std::vector<int64_t> seeds;
  for (int64_t s = 1; s <= 16; ++s) seeds.push_back(s);
  for (int64_t board_seed = 50; board_seed < 70; ++board_seed) {
    SCOPED_TRACE(board_seed);
    std::optional<std::string> first;
    for (int64_t workers : {1, 2, 4, 8, 16}) {
      SCOPED_TRACE(workers);
      // Built again for each worker count, because writing back changes the board and the next run
      // must start from an unplaced one. The sizes run from 2 to 10 objects: board seed 50 gives 2
      // + 5 = 7.
      Board board = RandomBoard(board_seed, 2 + static_cast<int>(board_seed % 9));
      SeedInput input = InputOf(board);
      base::Result<SeedResult> best =
          RunLocalSeeds(base::Background(), input, seeds, workers, stages);
      ASSERT_TRUE(best.ok()) << best.error().Message();
      base::Context ctx = base::Background();
      // This is the step that copies the winning layout onto the board's own objects and edges;
      // the search itself works on the translated graph.
      base::Result<void> written = ApplySeedResult(&ctx, board.graph.get(), *best);
      ASSERT_TRUE(written.ok()) << written.error().Message();
      std::string geometry = Geometry(*board.graph);
      if (!first) first = geometry;
      EXPECT_EQ(geometry, *first);
    }
    EXPECT_EQ(first->find(" -1 -1 "), std::string::npos) << *first;  // every object placed
  }
}

// Under ThreadSanitizer this is the pool's race test: 16 seeds on 8
// workers, two layouts at once, sharing one input each.
TEST(SeedPool, TwoLayoutsAtOnceOfSixteenSeedsOnEightWorkers) {
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 4});
  std::vector<int64_t> seeds;
  for (int64_t s = 1; s <= 16; ++s) seeds.push_back(s);
  Board first_board = RandomBoard(11, 10);
  Board second_board = RandomBoard(12, 10);
  SeedInput first = InputOf(first_board);
  SeedInput second = InputOf(second_board);
  // A run on one worker, before the second thread starts, gives the answer that the parallel run
  // on the same input must repeat.
  base::Result<SeedResult> alone = RunLocalSeeds(base::Background(), first, seeds, 1, stages);
  ASSERT_TRUE(alone.ok());
  // Starting as errors, the results fail the check below if a run never assigns them.
  base::Result<SeedResult> a = base::Error::New("not run");
  base::Result<SeedResult> b = base::Error::New("not run");
  std::thread other([&] { b = RunLocalSeeds(base::Background(), second, seeds, 8, stages); });
  a = RunLocalSeeds(base::Background(), first, seeds, 8, stages);
  // The other thread writes b, so b may be read only after this join.
  other.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->seed, alone->seed);
  EXPECT_EQ(layoutgraph::Dump(*a->graph), layoutgraph::Dump(*alone->graph));
}

TEST(SeedPool, RandomBoardsTranslateAndTheirLayoutsPassTheResultChecks) {
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 3});
  std::vector<int64_t> seeds{1, 2, 3};
  // A thousand boards of 1 to 14 objects, including single objects with no edges. The trace gives
  // the board seed, which is enough to rebuild a failing board.
  for (int64_t board_seed = 100; board_seed < 1100; ++board_seed) {
    SCOPED_TRACE(board_seed);
    // The size has its own generator, so drawing it does not use up a number from the board's
    // sequence.
    limits::Random sizes(board_seed);
    Board board = RandomBoard(board_seed, 1 + static_cast<int>(sizes.Int63n(14)));
    SeedInput input = InputOf(board);
    base::Context ctx = base::Background();
    // Checks the translated input before any layout, so a bad translation is not mistaken for a
    // fault in the seed run.
    ASSERT_TRUE(layoutgraph::Validate(&ctx, "Property", input.graph.get()).ok());
    // A seed's result is scored only after it passed the result checks.
    base::Result<SeedResult> best = RunLocalSeeds(ctx, input, seeds, 2, stages);
    ASSERT_TRUE(best.ok()) << best.error().Message();
    EXPECT_EQ(best->graph->nodes.size(), input.graph->nodes.size());
  }
}

TEST(SeedPool, CancelAtARandomPointLeavesTheInputAlone) {
  for (int64_t trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Board board = RandomBoard(trial + 40, 8);
    SeedInput input = InputOf(board);
    std::string before = layoutgraph::Dump(*input.graph);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    limits::Random random(trial);
    // Draws 0 to 15. The two stages added below run the counter twice per seed, at least 16 calls
    // for 8 seeds when nothing stops them, so the chosen call is reached in every trial. With 15
    // the cancellation may come when nearly all the work is done, and the search must still fail.
    int64_t cancel_at = random.Int63n(8 * 2);
    // Atomic because stages on four workers count together. fetch_add hands out each number once,
    // so exactly one call matches cancel_at.
    std::atomic<int64_t> calls = 0;
    engine::Stages stages = engine::testing::GridStages({.swap_trials = 5});
    engine::GraphStep count = [&, cancel = cancel](const base::Context&,
                                                   layoutgraph::Graph&) -> base::Result<void> {
      if (calls.fetch_add(1) == cancel_at) cancel();
      return base::Ok();
    };
    // The counter goes in through a seam, which lets the stage lambdas below reach it through the
    // pipeline without capturing anything.
    stages.seams.placement.swap = count;
    // One counting stage sits right after the first stage and the other at the very end, so
    // cancellation can strike both early and late in a seed's run.
    stages.table->insert(
        stages.table->begin() + 1,
        engine::PipelineStage{"Count", [](engine::Pipeline& p, const base::Context& c) {
                                return p.seams->placement.swap(c, *p.graph);
                              }});
    stages.table->push_back({"CountAgain", [](engine::Pipeline& p, const base::Context& c) {
                               return p.seams->placement.swap(c, *p.graph);
                             }});
    std::vector<int64_t> seeds{1, 2, 3, 4, 5, 6, 7, 8};
    base::Result<SeedResult> best = RunLocalSeeds(ctx, input, seeds, 4, stages);
    ASSERT_FALSE(best.ok());
    EXPECT_EQ(best.error().Message(),
              "ostrel layout stopped before all seeds completed: context canceled");
    EXPECT_TRUE(base::Is(best.error(), base::ErrCanceled));
    // Seeds that were stopped halfway must not have left partial positions in the shared graph.
    EXPECT_EQ(layoutgraph::Dump(*input.graph), before);
    // The board is changed by the write-back, which a failed search never gets to, so its objects
    // are still unplaced.
    for (const velagraph::Object* o : board.graph->objects) EXPECT_EQ(o->box()->top_left, nullptr);
  }
}

TEST(SeedPool, EachSeedChargesATransactionGuardOfItsOwn) {
  // The caller's context carries a transaction guard; the seeds run on
  // several threads and must not charge it together.
  base::Context plain = base::Background();
  // The guard travels inside the returned context, while the returned pointer lets the test read
  // the amount charged to it afterwards.
  layoutgraph::ContextWithGuard guarded =
      *layoutgraph::EnsureTransactionWorkGuard(&plain, "AutolayoutTransactions");
  Board board = RandomBoard(21, 9);
  SeedInput input = InputOf(board);
  engine::Stages stages = engine::testing::GridStages({.swap_trials = 8});
  std::vector<int64_t> seeds{1, 2, 3, 4, 5, 6, 7, 8};
  base::Result<SeedResult> with_guard = RunLocalSeeds(guarded.context, input, seeds, 8, stages);
  base::Result<SeedResult> without = RunLocalSeeds(plain, input, seeds, 1, stages);
  ASSERT_TRUE(with_guard.ok() && without.ok());
  // Nothing was charged to the caller's guard, although eight seeds ran under its context.
  EXPECT_EQ(guarded.guard->Used(), 0);
  // The guarded run on eight workers must choose the same layout as the unguarded one on a single
  // worker, so the caller's guard has no influence on the result.
  EXPECT_EQ(with_guard->seed, without->seed);
  EXPECT_EQ(layoutgraph::Dump(*with_guard->graph), layoutgraph::Dump(*without->graph));
}

TEST(SeedPool, InternalFaultFailsOnlyItsSeed) {
  Board board = RandomBoard(4, 5);
  SeedInput input = InputOf(board);
  engine::Stages stages = engine::testing::GridStages();
  stages.table->push_back({"Fault", [](engine::Pipeline& p, const base::Context&) {
                             // Raises for seed 2 alone, so the same stage table serves a failing
                             // and a working seed.
                             if (p.seed == 2) panic::Raise("broken bookkeeping");
                             return base::Ok();
                           }});
  // The faulty seed is listed first and would win a tie, so a win for seed 3 shows that the failed
  // one was left out.
  std::vector<int64_t> seeds{2, 3};
  LocalSeedAttempt faulty = RunLocalSeed(base::Background(), input, 0, 2, stages);
  // The fault is caught at the seed's boundary and turned into a fixed text; the raised message
  // does not appear in it.
  EXPECT_EQ(faulty.err.Message(), "OSTREL seed layout failed due to an internal invariant");
  EXPECT_FALSE(faulty.result.has_value());
  base::Result<SeedResult> best = RunLocalSeeds(base::Background(), input, seeds, 2, stages);
  ASSERT_TRUE(best.ok()) << best.error().Message();
  EXPECT_EQ(best->seed, 3);
}

TEST(SeedPool, StagesNotBuiltFailEverySeed) {
  Board board = RandomBoard(5, 3);
  SeedInput input = InputOf(board);
  std::vector<int64_t> seeds{1, 2};
  base::Result<SeedResult> best =
      RunLocalSeeds(base::Background(), input, seeds, 2, engine::BuiltInStages());
  ASSERT_FALSE(best.ok());
  // The error kind must still be found through the combined message, so a caller can tell missing
  // stages from ordinary failures.
  EXPECT_TRUE(base::Is(best.error(), engine::ErrStageNotBuilt));
  // A missing stage does not cut the search short here: both seeds are tried, and both are listed
  // with the same cause.
  EXPECT_EQ(best.error().Message(),
            "all OSTREL seed attempts failed: seed 1: grouping.ResetClusters: stage not built\n"
            "seed 2: grouping.ResetClusters: stage not built");
}

TEST(SeedPool, OrientationTrialFlagsReachTheResult) {
  Board board = RandomBoard(6, 4);
  SeedInput input = InputOf(board);
  engine::Stages stages = engine::testing::GridStages();
  stages.table->push_back(
      {"Trial", [](engine::Pipeline&, const base::Context& ctx) -> base::Result<void> {
         // The test passes a bare background context, so the trial found here must have been
         // attached by RunLocalSeed. A stage sets flags on it, and they are read back from the
         // attempt's result.
         engine::OrientationTrial* trial = engine::OrientationTrialOf(ctx);
         if (trial == nullptr) return base::Errorf("no trial");
         trial->source_eligible = true;
         return base::Ok();
       }});
  LocalSeedAttempt attempt = RunLocalSeed(base::Background(), input, 0, 1, stages);
  ASSERT_TRUE(attempt.result.has_value()) << attempt.err.Message();
  EXPECT_TRUE(attempt.result->horizontal_source);
  // Setting one flag must leave the other false, which would catch the two being mixed up on the
  // way out.
  EXPECT_FALSE(attempt.result->direction_eligible);
}

TEST(SeedInput, PlainTextLoopKeepsItsSize) {
  struct Case {
    std::string name;
    // Changes one thing about a text object with a loop to itself before translation. Every change
    // but the font size makes the loop no longer plain.
    std::function<void(Board&, velagraph::Object*, velagraph::Edge*)> change;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain", [](Board&, velagraph::Object*, velagraph::Edge*) {}, true},
           {"font size allowed",
            [](Board&, velagraph::Object*o, velagraph::Edge*) {
              o->MutableAttributes().style.font_size = testing::Value("20");
            },
            true},
           {"arrows at both ends",
            [](Board&, velagraph::Object*, velagraph::Edge*e) { e->src_arrow = true; }, false},
           {"an edge label",
            [](Board&, velagraph::Object*, velagraph::Edge*e) {
              e->MutableAttributes().label = testing::Value("x");
            },
            false},
           {"a styled edge",
            [](Board&, velagraph::Object*, velagraph::Edge*e) {
              e->MutableAttributes().style.stroke = testing::Value("red");
            },
            false},
           {"a filled object",
            [](Board&, velagraph::Object*o, velagraph::Edge*) {
              o->MutableAttributes().style.fill = testing::Value("red");
            },
            false},
           {"a partial layout",
            [](Board&b, velagraph::Object*, velagraph::Edge*) {
              b.graph->is_partial_layout = true;
            },
            false},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    velagraph::Object* text = b.Add("t", nullptr, 80, 24);
    text->MutableAttributes().shape = testing::Value("text");
    text->MutableAttributes().label = testing::Value("hello");
    // The same object at both ends makes this a self-loop, the shape the check looks for.
    velagraph::Edge* loop = b.Connect(text, text);
    c.change(b, text, loop);
    EXPECT_EQ(HasPlainTextLoop(*b.graph), c.want);
    base::Result<SeedInput> input = NewSeedInput(base::Background(), *b.graph);
    ASSERT_TRUE(input.ok()) << input.error().Message();
    // Marks the graph as read by several seeds at once; it is set whether or not there is a plain
    // loop.
    EXPECT_TRUE(input->graph->shared_input);
    const layoutgraph::Node* node = input->graph->nodes[0];
    // The predicate and the translation must agree: a desired size is present exactly when the
    // loop is plain. It then equals the 80 by 24 box given above, which keeps the layout from
    // resizing the text.
    EXPECT_EQ(node->DesiredWidth().has_value(), c.want);
    if (c.want) {
      EXPECT_EQ(*node->DesiredWidth(), 80);
      EXPECT_EQ(*node->DesiredHeight(), 24);
    }
  }
}

}  // namespace seed_search_test
}  // namespace vela::velaostrellayout
