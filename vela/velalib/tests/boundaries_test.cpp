// Frame boundaries and the fitting of all transitions to the limits.
#include <gtest/gtest.h>

#include "vela/velalib/transitions.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib::internal {
namespace boundaries_test {

// Checks at which times a transition is sampled and how the samples of several transitions are cut
// down to shared limits. InkBoundaries and GridMotion produce lists of times from 0 to an end,
// where n frames need n + 1 boundaries. FitBoardSamples then thins such lists within a set of
// plans, or reports an error and leaves them alone. Steps builds the expected lists; it includes
// the last value when the step lands on it, and needs a step above 0.
std::vector<int64_t> Steps(int64_t from, int64_t to, int64_t step) {
  std::vector<int64_t> v;
  for (int64_t t = from; t <= to; t += step) v.push_back(t);
  return v;
}

TEST(VelaFrameBoundaries, InkKeepsTheCompilersFrameEnds) {
  v2irizoz::Diagram board;
  EXPECT_EQ(InkBoundaries(board, 1000, 25), Steps(0, 1000, 40));
  board.tween_frame_ends_ms = {520, 1000};
  EXPECT_EQ(InkBoundaries(board, 1000, 25), Steps(0, 1000, 40));
  // Unlike 520, which is 13 * 40, 500 falls between two regular boundaries and has to be added.
  board.tween_frame_ends_ms = {500, 1000};
  std::vector<int64_t> want = Steps(0, 1000, 40);
  // Indices 0 to 12 hold 0 to 480, so 500 goes in front of 520.
  want.insert(want.begin() + 13, 500);
  EXPECT_EQ(InkBoundaries(board, 1000, 25), want);
}

TEST(VelaFrameBoundaries, InkThinsToTheCap) {
  v2irizoz::Diagram board;
  // These 171 frame ends and the regular steps of 10 would give far more than the 121 boundaries
  // allowed.
  for (int64_t t = 7; t < 1200; t += 7) board.tween_frame_ends_ms.push_back(t);
  std::vector<int64_t> got = InkBoundaries(board, 1200, 120);
  EXPECT_EQ(got.size(), 121u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 1200);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

TEST(VelaFrameBoundaries, SampleCounts) {
  struct Case {
    int64_t duration;
    int64_t structural, ink;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1000, 60, 25}, {1984, 120, 50}, {1983, 119, 50}, {4761, 120, 120}, {4760, 120, 119}}) {
    // Both counts round up: 1984 * 60 / 1000 is 119.04 and gives 120, while 1983 gives 119. For
    // ink, at one frame per 40 ms, 4761 gives 120 and 4760 exactly 119.
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(std::min<int64_t>((c.duration * 60 + 999) / 1000, kMaxTransitionFrames),
              c.structural);
    EXPECT_EQ(TweenFrameCount(c.duration), c.ink);
  }
}

TEST(VelaFrameBoundaries, GridMotion) {
  GridMotion exit_only;
  // A lone exit is over at 160, so sampling stops there although the duration is 1000.
  exit_only.has_exit = true;
  std::vector<int64_t> want = Steps(0, 144, 16);
  want.push_back(160);
  EXPECT_EQ(exit_only.SampleBoundaries(1000, 0), want);

  GridMotion moves;
  moves.moves = true;
  std::vector<int64_t> got = moves.SampleBoundaries(1000, 0);
  ASSERT_EQ(got.size(), 60u);
  // The 60 boundaries enclose 59 frames, and the division drops the fraction: 16, 33, 50 and so
  // on.
  for (int64_t k = 0; k < 59; ++k) EXPECT_EQ(got[k], 1000 * k / 59);
  EXPECT_EQ(got.back(), 1000);

  GridMotion enter;
  enter.has_enter = true;
  enter.has_exit = true;
  // The entrance begins at 112, before the exit ends at 150, so the two overlap.
  GridMotion::PopWindows w = enter.Windows(300);
  EXPECT_EQ(w.exit_end, 150);
  EXPECT_EQ(w.enter_start, 112);
  EXPECT_EQ(w.enter_end, 300);
}

TEST(VelaFrameBoundaries, GridMotionStaysUnderTheCap) {
  GridMotion busy;
  busy.moves = true;
  busy.has_enter = true;
  busy.has_exit = true;
  busy.has_handoffs = true;
  busy.bands = {{"a", 1}, {"b", 2}};
  std::vector<int64_t> got = busy.SampleBoundaries(10000, 120);
  EXPECT_LE(got.size(), 121u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 10000);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

// Makes frames + 1 boundaries 10 apart. The cost counts once per frame, as the sum in the last
// test shows.
BoardTransitionPlan Plan(int64_t frames, int64_t cost) {
  BoardTransitionPlan plan;
  for (int64_t i = 0; i <= frames; ++i) plan.bounds.push_back(i * 10);
  plan.cost = cost;
  return plan;
}

TEST(VelaFrameBoundaries, FitSharesFramesByDemand) {
  std::vector<BoardTransitionPlan> plans{Plan(11, 1), Plan(11, 1), Plan(1, 1)};
  // Each plan keeps one frame, which uses 3 of the 9. The other 6 go by remaining demand, 10, 10
  // and 0, so the first two plans get 3 more each.
  ASSERT_FALSE(FitBoardSamples(plans, 3 + 6, kMaxSampledElements));
  // Four frames out of 11 end at the old indices 11 * k / 4 rounded down: 2, 5, 8 and 11.
  EXPECT_EQ(plans[0].bounds, (std::vector<int64_t>{0, 20, 50, 80, 110}));
  EXPECT_EQ(plans[1].bounds.size(), 5u);
  EXPECT_EQ(plans[2].bounds, (std::vector<int64_t>{0, 10}));

  std::vector<BoardTransitionPlan> roomy{Plan(11, 1), Plan(3, 1)};
  ASSERT_FALSE(FitBoardSamples(roomy, 1000, kMaxSampledElements));
  EXPECT_EQ(roomy[0].bounds.size(), 12u);
  EXPECT_EQ(roomy[1].bounds.size(), 4u);
}

TEST(VelaFrameBoundaries, FitHonoursTheElementLimit) {
  // Even one frame per plan costs 1200000 elements, so no thinning can help.
  std::vector<BoardTransitionPlan> heavy{Plan(120, 600000), Plan(120, 600000)};
  base::Error err = FitBoardSamples(heavy, 1000000, kMaxSampledElements);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "animation exceeds the limit of 1000000 sampled geometry elements");
  EXPECT_EQ(heavy[0].bounds.size(), 121u);  // unchanged

  // In full these need 2000000 elements, twice the limit. The frame limit is far away, so it is
  // the cost that forces the thinning, and the ends must survive it.
  std::vector<BoardTransitionPlan> plans{Plan(100, 10000), Plan(100, 10000)};
  ASSERT_FALSE(FitBoardSamples(plans, 1000000, kMaxSampledElements));
  int64_t elements = 0;
  for (const BoardTransitionPlan& p : plans) {
    EXPECT_GE(p.bounds.size(), 2u);
    EXPECT_EQ(p.bounds.back(), 1000);
    elements += static_cast<int64_t>(p.bounds.size() - 1) * p.cost;
  }
  EXPECT_LE(elements, kMaxSampledElements);
}

}  // namespace boundaries_test
}  // namespace vela::velalib::internal
