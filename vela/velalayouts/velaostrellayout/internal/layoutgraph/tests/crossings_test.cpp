/*
 * Checks crossing counts for straight segments, first on pairs with known answers and then on
 * random sets, where the all-pairs count is the reference for CountSegmentCrossings. SegmentsCross
 * runs on the same known pairs, which shows where the geometric answer and the count differ. The
 * last test covers the variants that take a check callback or a context and can return an error in
 * place of a count.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/crossings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/limits/random.h"

namespace vela::layoutgraph {
namespace {

using geo::Point;

std::string Describe(const std::vector<CrossingSegment>& segments) {
  std::string out;
  for (const CrossingSegment& s : segments) {
    out += s.start.ToString() + "-" + s.end.ToString() + " ";
  }
  return out;
}

TEST(Crossings, PairsOfSegments) {
  struct Case {
    const char* name;
    Point a, b, c, d;
    bool crosses;
    // Differs from `crosses` when two segments share a start or share an end: those count 0. An
    // end that meets the other's start, as in "end to start", still counts 1, so the order of a
    // segment's points matters.
    int64_t counted;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"X", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true, 1},
           {"plus", {0, 0}, {10, 0}, {5, -5}, {5, 5}, true, 1},
           {"T junction", {0, 0}, {10, 0}, {5, 0}, {5, 5}, true, 1},
           {"end to start", {0, 0}, {10, 0}, {10, 0}, {10, 5}, true, 1},
           {"shared start", {0, 0}, {10, 0}, {0, 0}, {0, 10}, true, 0},
           {"shared end", {0, 0}, {10, 10}, {20, 0}, {10, 10}, true, 0},
           {"collinear overlap", {0, 0}, {10, 0}, {5, 0}, {15, 0}, false, 0},
           {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false, 0},
           {"apart", {0, 0}, {1, 1}, {5, 5}, {6, 4}, false, 0},
           {"NaN", {0, 0}, {10, 10}, {0, 10}, {std::nan(""), 0}, false, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentsCross(c.a, c.b, c.c, c.d), c.crosses);
    std::vector<CrossingSegment> pair = {{c.a, c.b}, {c.c, c.d}};
    EXPECT_EQ(CountSegmentCrossings(pair), c.counted);
    EXPECT_EQ(CountSegmentCrossingsAllPairs(pair), c.counted);
  }
  EXPECT_EQ(CountSegmentCrossings({}), 0);
}

// Diagram-like pieces: mostly short horizontal and vertical runs on a grid,
// some diagonals, repeated end points.
std::vector<CrossingSegment> DiagramSegments(limits::Random& random, int n) {
  std::vector<CrossingSegment> segments;
  for (int i = 0; i < n; ++i) {
    // Positions are multiples of 5 from 0 to 995 and lengths run from 5 to 200, so shared ends,
    // touches and collinear overlaps come up often. The values are exact in a double, which keeps
    // those ties exact.
    double x = static_cast<double>(random.Int63n(200)) * 5;
    double y = static_cast<double>(random.Int63n(200)) * 5;
    double length = static_cast<double>(random.Int63n(40) + 1) * 5;
    switch (random.Int63n(3)) {
      case 0:
        segments.push_back({{x, y}, {x + length, y}});
        break;
      case 1:
        segments.push_back({{x, y}, {x, y + length}});
        break;
      default:
        segments.push_back({{x, y}, {x + length, y - length * 0.5}});
        break;
    }
  }
  return segments;
}

TEST(Crossings, SweepMatchesAllPairs) {
  // The fixed seed is meant to make a failing round repeatable. A round has 0 to 59 segments, so
  // empty and single-segment sets can occur as well.
  limits::Random random(77);
  for (int round = 0; round < 200; ++round) {
    std::vector<CrossingSegment> segments =
        DiagramSegments(random, static_cast<int>(random.Int63n(60)));
    int64_t all_pairs = CountSegmentCrossingsAllPairs(segments);
    ASSERT_EQ(CountSegmentCrossings(segments), all_pairs) << Describe(segments);
  }
}

TEST(Crossings, ChecksAndCancellation) {
  std::vector<CrossingSegment> segments = {{{0, 0}, {10, 10}}, {{0, 10}, {10, 0}}};
  std::vector<uint64_t> seen;
  CrossingCheck record = [&seen](uint64_t index) -> base::Result<void> {
    seen.push_back(index);
    return base::Ok();
  };
  EXPECT_EQ(*CountSegmentCrossingsWithCheck(segments, &record), 1);
  EXPECT_FALSE(seen.empty());
  // An error from the check ends the count and reaches the caller with its message unchanged.
  CrossingCheck refuse = [](uint64_t) -> base::Result<void> { return base::Error::New("stop"); };
  EXPECT_EQ(CountSegmentCrossingsWithCheck(segments, &refuse).error().Message(), "stop");

  auto [ctx, cancel] = base::WithCancel(base::Background());
  EXPECT_EQ(*CountSegmentCrossingsContext(ctx, segments), 1);
  cancel();
  base::Result<int64_t> cancelled = CountSegmentCrossingsContext(ctx, segments);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().Message(), "EdgeLength: context canceled");
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
  // The context is already cancelled here, yet index 63 passes and 128 fails. The context is not
  // consulted at every index, so a cancelled run may go on for some steps.
  EXPECT_TRUE(ScoringCancellationError(ctx, 63).ok());
  EXPECT_FALSE(ScoringCancellationError(ctx, 128).ok());
}

}  // namespace
}  // namespace vela::layoutgraph
