/*
 * Checks how seed scores are ordered, when a candidate layout replaces the current one, and which
 * laid-out graphs are accepted for scoring. The comparison and candidate tests use bare scores
 * without a graph, and the seed number tells which result was kept. The evaluation tests lay out a
 * two-node graph with the grid stages, then score it as it is or after one piece of damage.
 * Refused input is checked by its exact error text, so rewording a message in the engine means
 * changing the tables here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/context/context.h"
#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/engine/tests/grid_stages.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/clone.h"
#include "vela/velalayouts/velaostrellayout/scoring_internal.h"

namespace vela::velaostrellayout {
namespace scoring_test {  // this file's helpers; a unity batch keeps them apart

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The graph stays unset, so this suits tests that compare scores or pass results through. The seed
// serves as a tag: tests read it back to see which result won.
SeedResult WithScore(double penalty, double area, int64_t seed = 0) {
  SeedResult r;
  r.score = {penalty, area};
  r.seed = seed;
  return r;
}

TEST(LayoutScore, Comparisons) {
  struct Case {
    std::string name;
    LayoutScore left, right;
    // 1 means the right side is better, -1 the left side, 0 a tie. For example {3, 100} against
    // {3, 90} gives 1, because the penalties are equal and 90 is the smaller area.
    int want;
  };
  // NaN and infinity form one class of invalid value that ranks behind any finite penalty or
  // non-negative area. Two invalid penalties count as equal, so {NaN, 10} against {infinity, 20}
  // is settled by the areas and gives -1. A negative area is invalid as well, while a negative
  // penalty is an ordinary low one.
  for (const Case& c : std::initializer_list<Case>{
           {"equal penalties, smaller area wins", {3, 100}, {3, 90}, 1},
           {"NaN penalty loses whatever the areas", {kNaN, 0}, {1000, 1e9}, 1},
           {"infinite penalty loses", {1, 5}, {kInf, 1}, -1},
           {"two invalid penalties tie, then areas", {kNaN, 10}, {kInf, 20}, -1},
           {"negative penalty is a valid low one", {-1, 100}, {0, 1}, -1},
           {"negative area loses", {3, -1}, {3, 50}, 1},
           {"NaN and infinite areas tie", {3, kNaN}, {3, kInf}, 0},
           {"zero area is valid", {3, 0}, {3, kNaN}, -1},
           {"the same", {2, 2}, {2, 2}, 0},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.left.Compare(c.right), c.want);
    // The swapped comparison must give the opposite sign, and a tie must stay 0. An order that
    // depends on the side would make the chosen seed depend on arrival order.
    EXPECT_EQ(c.right.Compare(c.left), -c.want);
  }
}

TEST(RefineSeedResult, OnlyCancellationAndMissingStagesEndTheLayout) {
  SeedResult current = WithScore(5, 5, 1);
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  // Cancelled before any case runs, so the last case hands over a context that has already ended.
  cancel();
  struct Case {
    std::string name;
    SeedCandidate candidate;
    base::Context ctx;
    // Seed 1 means the current result was kept; another number means the candidate's result was
    // taken. The last case expects seed 3 and an error together: the candidate succeeded, and the
    // ended context is still reported beside its result.
    int64_t want_seed;
    std::string want_error;
  };
  for (const Case& c : std::vector<Case>{
           {"a candidate result is taken as it is",
            [](const SeedResult&) -> base::Result<SeedResult> { return WithScore(9, 9, 2); },
            base::Background(), 2, ""},
           {"an ordinary error is dropped",
            [](const SeedResult&) -> base::Result<SeedResult> {
              return base::Errorf("candidate refused");
            },
            base::Background(), 1, ""},
           {"a wrapped cancellation comes back",
            [](const SeedResult&) -> base::Result<SeedResult> {
              // The %w verb keeps ErrCanceled findable inside the wrapper, so the error counts as
              // a cancellation while its longer text comes back unchanged.
              return base::Errorf("Place: %w", base::ErrCanceled);
            },
            base::Background(), 1, "Place: context canceled"},
           {"a passed deadline comes back",
            [](const SeedResult&) -> base::Result<SeedResult> { return base::ErrDeadlineExceeded; },
            base::Background(), 1, "context deadline exceeded"},
           {"a stage not built comes back",
            [](const SeedResult&) -> base::Result<SeedResult> {
              return engine::StageNotBuilt("hierarchy", "PlaceCompound");
            },
            base::Background(), 1, "hierarchy.PlaceCompound: stage not built"},
           {"an internal fault is dropped",
            [](const SeedResult&) -> base::Result<SeedResult> { panic::Raise("broken"); },
            base::Background(), 1, ""},
           {"an ended context wins",
            [](const SeedResult&) -> base::Result<SeedResult> { return WithScore(1, 1, 3); },
            cancelled, 3, "context canceled"},
       }) {
    SCOPED_TRACE(c.name);
    SeedOutcome out = RefineSeedResult(c.ctx, c.candidate, current);
    EXPECT_EQ(out.result.seed, c.want_seed);
    EXPECT_EQ(out.error ? out.error.Message() : "", c.want_error);
  }
}

// A tie keeps the current result, so a candidate that brings no gain cannot displace it.
TEST(ConsiderSeedCandidate, TakesOnlyAStrictlyBetterScore) {
  SeedResult current = WithScore(5, 50, 1);
  struct Case {
    LayoutScore candidate;
    int64_t want_seed;
  };
  // Measured against {5, 50}: {4, 500} wins on penalty despite ten times the area, {5, 49} wins on
  // area, and {5, 50} is a tie. {6, 1} loses because a small area never makes up for a higher
  // penalty, and a NaN penalty loses to a finite one.
  for (const Case& c : std::initializer_list<Case>{
           {{4, 500}, 2}, {{5, 49}, 2}, {{5, 50}, 1}, {{6, 1}, 1}, {{kNaN, 0}, 1}}) {
    SCOPED_TRACE(c.candidate.penalty);
    SeedOutcome out = ConsiderSeedCandidate(
        base::Background(),
        [&](const SeedResult&) -> base::Result<SeedResult> {
          return WithScore(c.candidate.penalty, c.candidate.area, 2);
        },
        current);
    // A candidate that loses is a normal outcome and leaves no error, unlike the cancelled one
    // below.
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.result.seed, c.want_seed);
  }
  SeedOutcome stopped = ConsiderSeedCandidate(
      base::Background(),
      [](const SeedResult&) -> base::Result<SeedResult> { return base::ErrCanceled; }, current);
  EXPECT_EQ(stopped.result.seed, 1);
  EXPECT_TRUE(base::Is(stopped.error, base::ErrCanceled));
}

// Two unplaced nodes joined by an edge, and a laid-out copy.
struct Laid {
  // Must stay declared before input, because members are initialised in declaration order and
  // input is built from this arena.
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph input{arena};
  std::shared_ptr<layoutgraph::Graph> result;
  engine::Stages stages = engine::testing::GridStages();
  Laid() {
    // The ids 1 and 2 here and 10 for the edge reappear in the error texts that the refusal table
    // expects.
    layoutgraph::Node* a = arena->NewNode(1, 100, 40);
    layoutgraph::Node* b = arena->NewNode(2, 100, 40);
    input.AddNewNodeToContainer(nullptr, a);
    input.AddNewNodeToContainer(nullptr, b);
    input.Connect(a, b)->id = 10;
    base::Context ctx = base::Background();
    result = std::move(*engine::Layout(&ctx, &input, {}, 1, {}, stages));
  }
};

TEST(EvaluateSeedResult, ScoresAValidResult) {
  Laid laid;
  base::Result<SeedResult> scored =
      EvaluateSeedResult(base::Background(), &laid.input, nullptr, laid.result, laid.stages.seams);
  ASSERT_TRUE(scored.ok()) << scored.error().Message();
  // With the grid stages the penalty is the plain edge length, so the test can work it out again
  // from the graph.
  EXPECT_EQ(scored->score.penalty, engine::testing::EdgeLength(*laid.result));
  EXPECT_EQ(scored->score.area, laid.result->Area());
  // The scored result holds the very graph that was passed in, not a copy.
  EXPECT_EQ(scored->graph, laid.result);
  // No seed is passed to the evaluation, so the field keeps 0 until a caller fills it in.
  EXPECT_EQ(scored->seed, 0);
  EXPECT_FALSE(scored->horizontal_source);
}

TEST(EvaluateSeedResult, Refusals) {
  struct Case {
    std::string name;
    // Damages a freshly laid-out graph before it is evaluated. Since the layout is already done,
    // replacing a quality seam here affects the evaluation and not the layout.
    std::function<void(Laid&)> change;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no input", [](Laid&) {}, "OSTREL seed input is empty"},
           {"no result", [](Laid& l) { l.result.reset(); }, "OSTREL seed result is empty"},
           {"an unplaced node", [](Laid& l) { l.result->nodes[0]->SetTopLeft(nullptr); },
            "validate OSTREL seed result: node 1 has no position"},
           {"swapped ends",
            [](Laid& l) { std::swap(l.result->edges[0]->from, l.result->edges[0]->to); },
            "validate OSTREL seed result topology: edge 10 endpoints changed from 1->2 to 2->1"},
           {"a changed shape", [](Laid& l) { l.result->nodes[1]->SetShape("Oval"); },
            "validate OSTREL seed result metadata: node 2 shape changed from \"Square\" to "
            "\"Oval\""},
           {"a non-finite score",
            [](Laid& l) {
              l.stages.seams.quality.evaluate = [](const base::Context&, const layoutgraph::Graph&,
                                                   int64_t) -> base::Result<engine::Evaluation> {
                return engine::Evaluation{kInf, 1};
              };
            },
            "OSTREL seed result has a non-finite score"},
           {"scoring fails", [](Laid& l) { l.stages.seams.quality = engine::QualitySeams(); },
            "quality.evaluateWithAreaLimit: stage not built"},
       }) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the damage done by one case cannot reach the next.
    Laid laid;
    c.change(laid);
    // The input is held by value in Laid, so no change function could make it null. This case is
    // picked by its name instead, and renaming it in the table would pass a real input.
    const layoutgraph::Graph* input = c.name == "no input" ? nullptr : &laid.input;
    base::Result<SeedResult> scored =
        EvaluateSeedResult(base::Background(), input, nullptr, laid.result, laid.stages.seams);
    ASSERT_FALSE(scored.ok());
    EXPECT_EQ(scored.error().Message(), c.want);
  }
}

}  // namespace scoring_test
}  // namespace vela::velaostrellayout
