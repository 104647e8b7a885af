/*
 * Checks stroke geometry on small shapes with results worked out by hand: cutting a polyline into
 * dashes, shaping joins, refusing centre lines whose deltas overflow, and bounding the painted
 * pixels. Most dash cases go through a helper that turns an error into a test failure and an empty
 * list. The last test goes further: it feeds a whole stroke to the scanline rasterizer and
 * rebuilds the coverage bytes from the spans it reports.
 */
#include "vela/v2azoraduva/r2avovur/stroke.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vela::r2avovur {
namespace {

using velaodara::LineJoin;

// Accepts each charge without counting, so no limit on segments can end a test here.
SegmentCallback NoCharge() {
  return [] { return base::Result<void>(); };
}

// A failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty list, so it checks the size before reading a run.
std::vector<StrokeRun> Runs(std::vector<Point> points, bool closed, std::vector<double> dashes,
                            double offset) {
  auto r = MakeStrokeRuns(base::Background(), points, closed, dashes, offset, NoCharge());
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::vector<StrokeRun>();
}

// The perimeter is 40, and the start corner is not repeated at the end.
const std::vector<Point> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(Stroke, DashesSplitAndJoinAroundTheStart) {
  // (3) behaves as (3, 3).
  std::vector<StrokeRun> odd = Runs({{0, 0}, {12, 0}}, false, {3}, 0);
  // The dashes cover 0 to 3 and 6 to 9; the gap from 9 to 12 uses up the line.
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[1].points, (std::vector<Point>{{6, 0}, {9, 0}}));
  // -1 with (4, 2) starts 5 units in: inside the gap, one unit left.
  std::vector<StrokeRun> negative = Runs({{0, 0}, {10, 0}}, false, {4, 2}, -1);
  ASSERT_FALSE(negative.empty());
  EXPECT_EQ(negative[0].points.front(), (Point{1, 0}));
  // A dash through the starting corner of a closed square is one run.
  std::vector<StrokeRun> corner = Runs(kSquare, true, {6, 2}, 36);
  ASSERT_FALSE(corner.empty());
  const StrokeRun& first = corner.front();
  // 36 mod 8 is 4, so the walk starts with 2 units of dash left and reaches (2, 0). The last dash
  // starts at distance 36, which is (0, 4), and meets the end of the outline at 40. The two pieces
  // become one run, listed first.
  EXPECT_EQ(first.points, (std::vector<Point>{{0, 4}, {0, 0}, {2, 0}}));
  // One dash longer than the perimeter: one closed run, all four corners.
  std::vector<StrokeRun> whole = Runs(kSquare, true, {100, 1}, 0);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(whole[0].closed);
  EXPECT_EQ(whole[0].points.size(), 4u);
}

TEST(Stroke, DashErrors) {
  // In a double 0.5 - 1e-20 is still 0.5, so taking the first dash off the offset makes no
  // progress.
  auto tiny =
      MakeStrokeRuns(base::Background(), {{0, 0}, {10, 0}}, false, {1e-20, 1}, 0.5, NoCharge());
  EXPECT_EQ(tiny.error().Message(), "dash offset is too large relative to the dash pattern");
  std::vector<StrokeRun> huge = Runs({{0, 0}, {10, 0}}, false, {1, 1}, 1e20);
  ASSERT_FALSE(huge.empty());
  // 1e20 is an exact multiple of the period 2, so the line starts with a fresh dash.
  EXPECT_EQ(huge[0].points.front(), (Point{0, 0}));
  // After a dash of 1e20 a gap of 1e-10 cannot advance the position.
  auto fine =
      MakeStrokeRuns(base::Background(), {{0, 0}, {2e20, 0}}, false, {1e20, 1e-10}, 0, NoCharge());
  EXPECT_EQ(fine.error().Message(), "dash pattern is below the path's floating-point resolution");
}

TEST(Stroke, JoinShapes) {
  JoinPolygon miter =
      StrokeJoinPolygonFromUnits(true, LineJoin::kJoinMiter, {0, 0}, {1, 0}, {0, 1}, 1, 4);
  EXPECT_EQ(miter.count, 4);  // right angle: ratio sqrt(2)
  double a = 10 * velaodara::kPi / 180;
  JoinPolygon sharp = StrokeJoinPolygonFromUnits(true, LineJoin::kJoinMiter, {0, 0}, {1, 0},
                                                 {-std::cos(a), std::sin(a)}, 1, 4);
  EXPECT_EQ(sharp.count, 3);  // 10 degrees: ratio about 11.5, bevelled
  JoinPolygon back =
      StrokeJoinPolygonFromUnits(true, LineJoin::kJoinMiter, {0, 0}, {1, 0}, {-1, 0}, 1, 4);
  EXPECT_EQ(back.count, 0);  // a U-turn gets no join
  // With the first argument false even a right angle gets no polygon.
  EXPECT_EQ(StrokeJoinPolygonFromUnits(false, LineJoin::kJoinBevel, {}, {1, 0}, {0, 1}, 1, 4).count,
            0);
}

TEST(Stroke, CenterlineCheck) {
  // The points are finite, but the second delta is -3e308, which overflows.
  EXPECT_EQ(
      ValidateStrokeCenterline({{0, 0}, {1.5e308, 0}, {-1.5e308, 0}}, false).error().Message(),
      "centerline delta is non-finite");
  // Both components fit in a double; the length, about 2.1e308, does not.
  EXPECT_EQ(ValidateStrokeCenterline({{0, 0}, {1.5e308, 1.5e308}}, false).error().Message(),
            "centerline delta is non-finite");
  EXPECT_TRUE(ValidateStrokeCenterline({{0, 0}, {1, 1}}, true).ok());
  // Repeated points are dropped first, with or without a closing repeat.
  EXPECT_EQ(ValidateStrokeCenterline({{0, 0}, {0, 0}, {1.5e308, 1.5e308}}, false).error().Message(),
            "centerline delta is non-finite");
  EXPECT_EQ(ValidateStrokeCenterline({{0, 0}, {1e308, 1e308}, {-1e308, -1e308}, {0, 0}}, true)
                .error()
                .Message(),
            "centerline delta is non-finite");
  EXPECT_TRUE(
      ValidateStrokeCenterline({{0, 0}, {1e300, 1e300}, {1e300, 1e300}, {0, 0}}, true).ok());
  // Fewer than two points leave no delta to check.
  EXPECT_TRUE(ValidateStrokeCenterline({{5, 5}}, false).ok());
  EXPECT_TRUE(ValidateStrokeCenterline({}, true).ok());
}

TEST(Stroke, PixelBounds) {
  PreparedStroke stroke;
  stroke.width = 2;
  stroke.join = LineJoin::kJoinRound;
  PixelRect clip{{-1000, -1000}, {1000, 1000}};
  std::vector<StrokeRun> runs = {{{{0, 0}, {10, 0}}, false}};
  // Half the width is 1, and one more pixel is added on each side: -1 - 1 = -2 and 10 + 1 + 1 =
  // 12.
  EXPECT_EQ(PaintedStrokePixelBounds(runs, stroke, clip, velaodara::Identity()),
            (PixelRect{{-2, -2}, {12, 2}}));
  stroke.join = LineJoin::kJoinMiter;
  stroke.miter_limit = 4;
  // The reach is now half the width times the miter limit, 4, plus the pixel. It applies although
  // a single segment has no corner.
  EXPECT_EQ(PaintedStrokePixelBounds(runs, stroke, clip, velaodara::Identity()),
            (PixelRect{{-5, -5}, {15, 5}}));
}

// Overlapping pieces of one stroke saturate: never a hole, also mirrored.
TEST(Stroke, OverlapsSaturateUnderMirroring) {
  // The second matrix maps x to 20 - x, which keeps the shape on the canvas but reverses its
  // winding.
  for (Matrix m :
       {velaodara::Identity(), velaodara::Scale(-1, 1).Mul(velaodara::Translate(-20, 0))}) {
    scanline::Rasterizer r = scanline::Rasterizer::New(20, 20);
    PreparedStroke stroke;
    stroke.width = 6;
    stroke.join = LineJoin::kJoinMiter;
    stroke.miter_limit = 4;
    std::vector<Point> zigzag = {{3, 3}, {17, 3}, {3, 10}, {17, 17}};
    ASSERT_TRUE(AddStrokeRun(base::Background(), r, zigzag, false, stroke, m).ok());
    std::vector<uint8_t> cover(400);
    scanline::WorkBudget budget(1'000'000'000);
    ASSERT_TRUE(
        r.WalkCoverage(base::Background(), &budget,
                       [&](int y, int x0, std::span<const float> p, std::span<const float> d) {
                         float s = 0;
                         for (size_t i = 0; i < p.size(); i++) {
                           // The delta is added before the pixel is written: a pixel's coverage is
                           // its own partial value plus all deltas up to and including its own.
                           s = s + d[i];
                           cover[y * 20 + x0 + i] = scanline::QuantizeCoverage(p[i] + s);
                         }
                         return base::Result<void>();
                       })
            .ok());
    // Pixels on the centre line are fully covered, joins included.
    for (Point p : {Point{10, 3}, Point{16, 3}, Point{10, 6.5}, Point{4, 10}, Point{10, 13.5}}) {
      Point d = m.Point(p);
      EXPECT_EQ(cover[static_cast<int>(d.y) * 20 + static_cast<int>(d.x)], 255)
          << p.x << "," << p.y;
    }
  }
}

}  // namespace
}  // namespace vela::r2avovur
