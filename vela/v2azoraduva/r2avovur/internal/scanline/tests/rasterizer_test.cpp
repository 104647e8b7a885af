/*
 * Feeds paths into the scanline rasterizer and checks the pixels, edge counts and errors that come
 * back. Shapes go in through AddPolygon, or through direct path calls where the closing edge or a
 * curve matters. Results are read in two ways: DrawRGBA composites into a Canvas, while
 * WalkedCoverage sums the spans of WalkCoverage into one byte per pixel. Expected values are
 * worked out by hand, taken from a second rasterizer, or computed by slower reference code: a
 * per-pixel blend formula and PixelArea's polygon clipping. Random cases use fixed seeds, so a
 * failing round can be run again.
 */
#include "vela/v2azoraduva/r2avovur/internal/scanline/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace vela::r2avovur::scanline {
namespace {

struct Pt {
  double x, y;
};

class Canvas {
 public:
  // The vector value-initialises its bytes, so a canvas starts as transparent black. Tests rely on
  // this when they expect alpha 0 where nothing was drawn.
  Canvas(int width, int height)
      : width_(width), height_(height), pix_(static_cast<size_t>(width) * height * 4) {}
  // The stride is in bytes, four per pixel. The view points into pix_, so the canvas must outlive
  // it.
  RgbaPixels Pixels() { return {pix_.data(), 4 * static_cast<int64_t>(width_)}; }
  // Rows are packed without padding: on a canvas 4 wide, pixel (2, 1) starts at byte (1 * 4 + 2) *
  // 4 = 24. Coordinates are not range-checked.
  const uint8_t* At(int x, int y) const { return &pix_[(static_cast<size_t>(y) * width_ + x) * 4]; }
  uint8_t Alpha(int x, int y) const { return At(x, y)[3]; }

 private:
  int width_, height_;
  std::vector<uint8_t> pix_;
};

// Needs at least one point, since points[0] is read unconditionally. ClosePath supplies the edge
// from the last point back to the first. Calling it again on the same rasterizer adds a further
// contour whose winding sums with the earlier ones.
void AddPolygon(Rasterizer& r, const std::vector<Pt>& points) {
  r.MoveTo64(points[0].x, points[0].y);
  for (size_t i = 1; i < points.size(); i++) r.LineTo64(points[i].x, points[i].y);
  r.ClosePath();
}

// Coverage of every pixel through WalkCoverage, as the consumers compute it.
std::vector<uint8_t> WalkedCoverage(Rasterizer& r) {
  // Starts at zero because the walk may skip rows and pixels without coverage; those keep 0.
  std::vector<uint8_t> out(static_cast<size_t>(r.Width()) * r.Height());
  WorkBudget budget(1'000'000'000);
  int width = r.Width();
  auto result = r.WalkCoverage(base::Background(), &budget,
                               [&](int y, int x0, std::span<const float> partial,
                                   std::span<const float> difference) -> base::Result<void> {
                                 // The running sum starts afresh for each span, so a span's
                                 // differences must carry all cover entering from its left. A
                                 // difference applies to its own pixel and to those right of it, a
                                 // partial to its own pixel alone: partial {0.25, 0} with
                                 // difference {0, 1} gives coverages 0.25 and 1.
                                 float s = 0;
                                 for (size_t i = 0; i < partial.size(); i++) {
                                   s = s + difference[i];
                                   out[static_cast<size_t>(y) * width + x0 + i] =
                                       QuantizeCoverage(partial[i] + s);
                                 }
                                 return base::Ok();
                               });
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
  // function must return one.
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return out;
}

// Sides lying on pixel centres cut edge pixels in half and corner pixels to a quarter: 0.5 * 255 =
// 127.5 becomes 128 and 0.25 * 255 = 63.75 becomes 64. Opaque white over a clear canvas makes the
// alpha byte equal to the coverage.
TEST(Rasterizer, HalfPixelRectangleGivesExactEdgeAndCornerCoverage) {
  Rasterizer r = Rasterizer::New(12, 8);
  AddPolygon(r, {{2.5, 1.5}, {8.5, 1.5}, {8.5, 5.5}, {2.5, 5.5}});
  Canvas canvas(12, 8);
  WorkBudget budget(1'000'000);
  ASSERT_TRUE(r.DrawRGBA(base::Background(), &budget, canvas.Pixels(), {255, 255, 255, 255}).ok());
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 12; x++) {
      // The span 2.5 to 8.5 touches columns 2 through 8, and 1.5 to 5.5 touches rows 1 through 5,
      // so both ends are inclusive here.
      bool in_x = x >= 2 && x <= 8, in_y = y >= 1 && y <= 5;
      bool edge_x = x == 2 || x == 8, edge_y = y == 1 || y == 5;
      int want = 0;
      if (in_x && in_y) want = edge_x && edge_y ? 64 : (edge_x || edge_y ? 128 : 255);
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      EXPECT_EQ(canvas.Alpha(x, y), want);
    }
  }
}

// Edges on pixel borders must not leak into the neighbour: the side at x = 7 is the left border of
// column 7, so that column stays 0 while column 6 is full.
TEST(Rasterizer, WholePixelRectangleIsExactlyInsideOrOutside) {
  Rasterizer r = Rasterizer::New(10, 10);
  AddPolygon(r, {{2, 3}, {7, 3}, {7, 8}, {2, 8}});
  std::vector<uint8_t> coverage = WalkedCoverage(r);
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 10; x++) {
      bool inside = x >= 2 && x < 7 && y >= 3 && y < 8;
      EXPECT_EQ(coverage[y * 10 + x], inside ? 255 : 0) << x << "," << y;
    }
  }
}

// Four walks of one quadrilateral: forward, reversed, doubled, and forward plus reversed.
// Fractional corners provide partly covered pixels, where mistakes in sign or clamping show up.
TEST(Rasterizer, WindingSaturatesOrCancels) {
  std::vector<Pt> clockwise = {{1.3, 1.7}, {6.2, 1.1}, {5.6, 6.4}, {1.1, 5.2}};
  std::vector<Pt> counter(clockwise.rbegin(), clockwise.rend());
  Rasterizer one = Rasterizer::New(8, 8);
  AddPolygon(one, clockwise);
  std::vector<uint8_t> want = WalkedCoverage(one);

  Rasterizer reversed = Rasterizer::New(8, 8);
  AddPolygon(reversed, counter);
  // Reversing the direction flips the sign of the accumulated cover, and the bytes must still be
  // identical, not merely close.
  EXPECT_EQ(WalkedCoverage(reversed), want);

  Rasterizer same_way = Rasterizer::New(8, 8);
  AddPolygon(same_way, clockwise);
  AddPolygon(same_way, clockwise);
  std::vector<uint8_t> twice = WalkedCoverage(same_way);
  for (size_t i = 0; i < want.size(); i++) {
    // Doubled winding clamps at 1: full pixels stay full, partial ones grow.
    EXPECT_GE(twice[i], want[i]);
    if (want[i] == 255) {
      EXPECT_EQ(twice[i], 255);
    }
  }

  Rasterizer opposite = Rasterizer::New(8, 8);
  AddPolygon(opposite, clockwise);
  AddPolygon(opposite, counter);
  // Opposite contours contribute equal amounts of opposite sign, so even the partly covered pixels
  // must come out as exactly 0.
  for (uint8_t c : WalkedCoverage(opposite)) EXPECT_EQ(c, 0);
}

// An edge left of x = 0 has no pixel of its own, yet its cover must still count from column 0 on.
// If it were dropped, the row would lose the winding that the side at x = -5 brings in and columns
// 0 to 2 would be wrong.
TEST(Rasterizer, CoverLeftOfTargetReachesColumnZero) {
  Rasterizer r = Rasterizer::New(6, 4);
  AddPolygon(r, {{-5, 1}, {3, 1}, {3, 3}, {-5, 3}});
  std::vector<uint8_t> coverage = WalkedCoverage(r);
  for (int x = 0; x < 6; x++) EXPECT_EQ(coverage[1 * 6 + x], x < 3 ? 255 : 0) << x;

  // With both sides left of the target, their contributions cancel before column 0. The walk must
  // then succeed without calling the callback for any row.
  Rasterizer left = Rasterizer::New(6, 4);
  AddPolygon(left, {{-5, 1}, {-1, 1}, {-1, 3}, {-5, 3}});
  int calls = 0;
  WorkBudget budget(1'000'000);
  ASSERT_TRUE(left.WalkCoverage(base::Background(), &budget,
                                [&](int, int, std::span<const float>, std::span<const float>) {
                                  calls++;
                                  return base::Result<void>();
                                })
                  .ok());
  EXPECT_EQ(calls, 0);
}

// A draw that cannot change a pixel must succeed with a budget of zero and even with a null
// budget, so these cases have to be recognised before the budget is consulted.
TEST(Rasterizer, NothingToDrawChargesNothing) {
  Canvas canvas(4, 4);
  struct Case {
    const char* name;
    std::vector<Pt> points;
    uint8_t alpha;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"horizontal edges only", {{0, 1}, {3, 1}}, 255},
           {"transparent colour", {{0, 0}, {3, 0}, {3, 3}}, 0},
       }) {
    SCOPED_TRACE(c.name);
    Rasterizer r = Rasterizer::New(4, 4);
    AddPolygon(r, c.points);
    WorkBudget budget(0);
    EXPECT_TRUE(r.DrawRGBA(base::Background(), &budget, canvas.Pixels(), {1, 2, 3, c.alpha}).ok());
    EXPECT_TRUE(r.DrawRGBA(base::Background(), nullptr, canvas.Pixels(), {1, 2, 3, c.alpha}).ok());
  }
}

// Counterpart of the previous test: the same triangle with a visible colour is real work, so both
// an empty and a null budget give ErrWorkLimit.
TEST(Rasterizer, EmptyOrMissingBudgetRefusesWork) {
  Canvas canvas(4, 4);
  Rasterizer r = Rasterizer::New(4, 4);
  AddPolygon(r, {{0, 0}, {3, 0}, {3, 3}});
  WorkBudget empty(0);
  EXPECT_TRUE(
      base::Is(r.DrawRGBA(base::Background(), &empty, canvas.Pixels(), {9, 9, 9, 255}).error(),
               ErrWorkLimit));
  EXPECT_TRUE(
      base::Is(r.DrawRGBA(base::Background(), nullptr, canvas.Pixels(), {9, 9, 9, 255}).error(),
               ErrWorkLimit));
  // A refusal has to come before the first write; a partly drawn canvas would show a non-zero
  // alpha here.
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) EXPECT_EQ(canvas.Alpha(x, y), 0);
  }
  // Exactly the bound passes and empties the budget.
  WorkBudget exact(*r.WorkBound());
  EXPECT_TRUE(r.DrawRGBA(base::Background(), &exact, canvas.Pixels(), {9, 9, 9, 255}).ok());
  EXPECT_EQ(exact.Remaining(), 0);
}

TEST(Rasterizer, OpaqueFullCoverageWritesColourBytes) {
  Canvas canvas(4, 4);
  Rasterizer r = Rasterizer::New(4, 4);
  AddPolygon(r, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  WorkBudget budget(1'000'000);
  ASSERT_TRUE(r.DrawRGBA(base::Background(), &budget, canvas.Pixels(), {10, 20, 30, 255}).ok());
  const uint8_t* p = canvas.At(2, 2);
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{10, 20, 30, 255}));
  // Half-transparent red over it: 16-bit source-over, as specified.
  Rasterizer half = Rasterizer::New(4, 4);
  // Drawn onto the same canvas, so the expected bytes below depend on the opaque 10, 20, 30 left
  // by the first draw.
  AddPolygon(half, {{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  ASSERT_TRUE(half.DrawRGBA(base::Background(), &budget, canvas.Pixels(), {255, 0, 0, 128}).ok());
  p = canvas.At(1, 1);
  // sr = 255*257*128/255 = 32896, sa = 32896; k = 65535 - 32896 = 32639.
  // r: (10*257*32639 + 32896*65535)/65535/256 = 133; g: 20*257*32639/65535/256
  // = 9 and b = 14 (both truncated twice); a: 255.
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{133, 9, 14, 255}));
}

// The limit concerns counted edges, not path calls. With a limit of 0 a horizontal line still
// passes, and the first line with a vertical extent sets the error, which is read through Err()
// rather than returned by LineTo64.
TEST(Rasterizer, EdgeLimitRejectsEdgesBeyondIt) {
  Rasterizer zero = Rasterizer::New(4, 4);
  zero.ReserveEdges(0);
  zero.MoveTo64(0, 0);
  zero.LineTo64(1, 0);  // horizontal: not counted
  EXPECT_FALSE(zero.Err());
  zero.LineTo64(1, 2);
  EXPECT_TRUE(base::Is(zero.Err(), ErrEdgeLimit));

  Rasterizer counter = Rasterizer::NewCounter(3);
  counter.Reset(10, 10);
  // No side of this triangle is horizontal, so with the closing side it uses up the limit of
  // exactly 3 without an error. The next edge trips it and is not added to the count.
  AddPolygon(counter, {{0, 0}, {5, 1}, {5, 6}});
  EXPECT_EQ(counter.EdgeCount(), 3);
  EXPECT_FALSE(counter.Err());
  counter.MoveTo64(0, 0);
  counter.LineTo64(0, 1);
  EXPECT_TRUE(base::Is(counter.Err(), ErrEdgeLimit));
  EXPECT_EQ(counter.EdgeCount(), 3);
}

// The counter must predict what the rasterizer made by New will report for the same path;
// otherwise a budget sized from the counter would not fit the real draw. The polygon leaves the 40
// by 30 target on the left, right and bottom, and the cubic has control points above and below it,
// so clipping and curve splitting both take part.
TEST(Rasterizer, CounterAndStoringRasterizerAgreeOnWork) {
  Rasterizer counter = Rasterizer::NewCounter(1000);
  counter.Reset(40, 30);
  Rasterizer real = Rasterizer::New(40, 30);
  for (Rasterizer* r : {&counter, &real}) {
    AddPolygon(*r, {{-3, 2}, {35.5, 4}, {50, 29.5}, {10, 40}});
    r->MoveTo64(5, 5);
    r->CubeTo64(30, -10, 30, 40, 5, 25);
    r->ClosePath();
  }
  EXPECT_EQ(counter.EdgeCount(), real.EdgeCount());
  // Asserted before the dereferences below, since an absent bound has no value to compare.
  ASSERT_TRUE(counter.WorkBound().has_value());
  EXPECT_EQ(*counter.WorkBound(), *real.WorkBound());
  EXPECT_GT(*counter.WorkBound(), 0);
}

// Three outcomes for a cubic: one edge, an error, or nothing at all. The first curve's control
// points lie about 0.14 and 0.07 pixels off the chord y = x, close enough to be drawn as one line.
TEST(Rasterizer, CubicFlatnessAndSubdivisionLimit) {
  Rasterizer flat = Rasterizer::New(20, 20);
  flat.MoveTo64(1, 1);
  flat.CubeTo64(4, 4.2, 8, 7.9, 12, 12);
  EXPECT_EQ(flat.EdgeCount(), 1);

  Rasterizer wild = Rasterizer::New(20, 20);
  wild.MoveTo64(1, 1);
  // A control point at 1e12 bends the curve so far that splitting cannot flatten it within the
  // limit, which must end in an error instead of endless work.
  wild.CubeTo64(1e12, 5, 5, 5, 12, 12);
  EXPECT_TRUE(base::Is(wild.Err(), ErrCurveSubdivision));

  // The same extreme x, but with y running from -30 to -1. A cubic stays within the hull of its
  // control points, so this one lies wholly above the target and must be discarded before
  // subdivision can fail.
  Rasterizer above = Rasterizer::New(20, 20);
  above.MoveTo64(1, -30);
  above.CubeTo64(1e12, -20, 5, -25, 12, -1);
  EXPECT_EQ(above.EdgeCount(), 0);
  EXPECT_FALSE(above.Err());
}

TEST(Rasterizer, PointsBeyondFloat32RangeDropTheirEdges) {
  Rasterizer r = Rasterizer::New(10, 10);
  // 4e38 is a finite double but exceeds the largest float32, about 3.4e38. The two edges meeting
  // at that point vanish without raising an error.
  AddPolygon(r, {{1, 1}, {4e38, 2}, {3, 8}});
  EXPECT_FALSE(r.Err());
  EXPECT_EQ(r.EdgeCount(), 1);  // only (3, 8) -> (1, 1) survives
}

TEST(Rasterizer, EdgesEndingOnTheRightBorderStayInsideTheRow) {
  // A triangle over the right border of a 1000-pixel row (found by search):
  // the last piece of one of its edges has its midpoint rounded onto x =
  // 1000, one cell past the row.
  const std::vector<Pt> triangle = {{0x1.f3ffff253852fp+9, 0x1.e6191013bc1ap+3},
                                    {0x1.f43f7cc9f5f1p+9, 0x1.a47b00d9c52fbp+2},
                                    {0x1.f23a295d35c7dp+9, 0x1.389882509a18fp+3}};
  // The corners lie near x = 1000.0, 1000.5 and 996.5, so the covered pixels of this row width are
  // in columns 996 to 999.
  Rasterizer r = Rasterizer::New(1000, 16);
  AddPolygon(r, triangle);
  std::vector<uint8_t> narrow = WalkedCoverage(r);
  // Inside the row it covers what a wider row shows (up to rounding).
  Rasterizer wide = Rasterizer::New(1008, 16);
  // Eight spare columns keep the same geometry away from the row end, which makes this result a
  // reference for the narrow one.
  AddPolygon(wide, triangle);
  std::vector<uint8_t> whole = WalkedCoverage(wide);
  int covered = 0;
  for (int y = 0; y < 16; y++) {
    for (int x = 990; x < 1000; x++) {
      uint8_t a = narrow[static_cast<size_t>(y) * 1000 + x];
      uint8_t b = whole[static_cast<size_t>(y) * 1008 + x];
      EXPECT_LE(std::abs(a - b), 1) << x << "," << y;
      covered += a > 0;
    }
  }
  // Guards against a hollow pass: two blank images would also agree within 1.
  EXPECT_GT(covered, 0);
}

// Pins the size arithmetic at its limits: negative counts and overflowing products give nullopt.
// The third argument of INT64_MAX / 100 overflows as soon as one item costs more than 100 bytes,
// in keeping with 104 being the smallest size that buys an edge. A negative size buys none.
TEST(Rasterizer, RetainedBytesFormula) {
  EXPECT_EQ(RetainedBytes(0, 0, 0), std::optional<int64_t>(0));
  EXPECT_EQ(RetainedBytes(1, 1, 1), std::optional<int64_t>(124));
  EXPECT_EQ(RetainedBytes(-1, 1, 1), std::nullopt);
  EXPECT_EQ(RetainedBytes(INT64_MAX, 1, 0), std::nullopt);
  EXPECT_EQ(RetainedBytes(0, 0, INT64_MAX / 100), std::nullopt);
  EXPECT_EQ(MaxEdgesForBytes(103), 0);
  EXPECT_EQ(MaxEdgesForBytes(104), 1);
  EXPECT_EQ(MaxEdgesForBytes(-5), 0);
}

// Aborts a walk midway, then resets and redraws. Accumulation left behind by the aborted walk
// would alter the redraw, so it is compared byte for byte with a rasterizer that was never
// interrupted.
TEST(Rasterizer, CancelledRowLeavesRasterizerReusable) {
  std::vector<Pt> shape = {{0.3, 0.2}, {70.7, 3.1}, {60.2, 79.9}, {4.4, 60.6}};
  Rasterizer fresh = Rasterizer::New(80, 80);
  AddPolygon(fresh, shape);
  Canvas want(80, 80);
  WorkBudget budget(1'000'000'000);
  ASSERT_TRUE(fresh.DrawRGBA(base::Background(), &budget, want.Pixels(), {200, 100, 50, 255}).ok());

  Rasterizer reused = Rasterizer::New(80, 80);
  AddPolygon(reused, shape);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int rows = 0;
  // Cancelling at y = 3 does not stop the walk at once. The shape spans y from 0.2 to 79.9, so
  // rows 0 to 31 are still delivered before the context is looked at again.
  auto cancelled = reused.WalkCoverage(ctx, &budget, [&](int y, int, auto, auto) {
    rows++;
    if (y == 3) cancel();
    return base::Result<void>();
  });
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
  EXPECT_EQ(rows, 32);  // the next poll comes 32 rows after the first
  reused.Reset(80, 80);
  AddPolygon(reused, shape);
  Canvas got(80, 80);
  ASSERT_TRUE(reused.DrawRGBA(base::Background(), &budget, got.Pixels(), {200, 100, 50, 255}).ok());
  for (int y = 0; y < 80; y++) {
    for (int x = 0; x < 80; x++) {
      ASSERT_EQ(std::vector<uint8_t>(got.At(x, y), got.At(x, y) + 4),
                std::vector<uint8_t>(want.At(x, y), want.At(x, y) + 4))
          << x << "," << y;
    }
  }
}

// The compositing fast paths (run skipping, empty row ends, opaque fills)
// against the plain per-pixel formula over WalkCoverage, on seeded random
// polygons reaching past every side of the target.
TEST(Rasterizer, DrawRGBAMatchesPerPixelReference) {
  constexpr int kWidth = 70, kHeight = 40;
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> coord(-20, 90);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; round++) {
    std::vector<Pt> polygon;
    // Gives 3 to 11 corners. The y coordinates are scaled to the range -12 to 54, so polygons
    // cross the top and bottom of the 40 rows as well as both sides.
    int n = 3 + round % 9;
    for (int i = 0; i < n; i++) polygon.push_back({coord(rng), coord(rng) * 0.6});
    // Every third round is opaque so that opaque fills are exercised regularly. Braced
    // initialisers are evaluated left to right, which fixes the order of the random draws.
    Rgba8 color{static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                static_cast<uint8_t>(byte(rng)),
                static_cast<uint8_t>(round % 3 == 0 ? 255 : byte(rng))};
    std::vector<uint8_t> start(static_cast<size_t>(kWidth) * kHeight * 4);
    for (uint8_t& b : start) b = static_cast<uint8_t>(byte(rng));
    for (size_t i = 3; i < start.size(); i += 4) {
      start[i - 1] = std::min(start[i - 1], start[i]);  // keep premultiplied
      start[i - 2] = std::min(start[i - 2], start[i]);
      start[i - 3] = std::min(start[i - 3], start[i]);
    }

    Rasterizer r = Rasterizer::New(kWidth, kHeight);
    AddPolygon(r, polygon);
    std::vector<uint8_t> fast = start;
    WorkBudget budget(1'000'000'000);
    ASSERT_TRUE(r.DrawRGBA(base::Background(), &budget, {fast.data(), 4 * kWidth}, color).ok());

    std::vector<uint8_t> want = start;
    // Walks the rasterizer that has just drawn, so this also requires DrawRGBA to leave the path
    // in place.
    std::vector<uint8_t> coverage = WalkedCoverage(r);
    uint32_t a = color.a;
    // Premultiplied colour in 16 bits: red 255 with alpha 128 gives 255 * 257 * 128 / 255 = 32896.
    uint32_t s[4] = {color.r * 257u * a / 255u, color.g * 257u * a / 255u,
                     color.b * 257u * a / 255u, a * 257u};
    for (size_t i = 0; i < coverage.size(); i++) {
      uint32_t q = coverage[i];
      // Skipping agrees with the formula: at zero coverage k is 65535 and d * 257 / 256 truncates
      // back to d.
      if (q == 0 || a == 0) continue;
      uint32_t ma = q * 257, k = 65535 - s[3] * ma / 65535;
      for (int c = 0; c < 4; c++) {
        uint32_t d = want[4 * i + c];
        // Fits in uint32_t because no colour channel exceeds s[3]: the sum is at most 65535 *
        // 65535 + 65534, just below 2^32.
        want[4 * i + c] = static_cast<uint8_t>((d * 257 * k + s[c] * ma) / 65535 / 256);
      }
    }
    ASSERT_EQ(fast, want) << "round " << round;
  }
}

// ---- Cross-check against exact polygon area ----

// Area of the polygon clipped to the unit pixel [x, x+1) x [y, y+1), by
// Sutherland-Hodgman in long double. Exact enough for an 8-bit comparison.
long double PixelArea(const std::vector<Pt>& polygon, int px, int py) {
  std::vector<std::pair<long double, long double>> poly;
  for (const Pt& p : polygon) poly.emplace_back(p.x, p.y);
  // Clips against one half-plane. For each side a to b it keeps a when inside and adds the
  // crossing when the ends differ, so a side entering the region contributes just its crossing and
  // b follows on the next step.
  auto clip = [&](auto inside, auto intersect) {
    std::vector<std::pair<long double, long double>> out;
    for (size_t i = 0; i < poly.size(); i++) {
      auto a = poly[i], b = poly[(i + 1) % poly.size()];
      bool ina = inside(a), inb = inside(b);
      if (ina) out.push_back(a);
      if (ina != inb) out.push_back(intersect(a, b));
    }
    poly = out;
  };
  auto along_x = [](long double edge) {
    return [edge](auto a, auto b) {
      // The denominator cannot be zero: intersect is called only when the two ends lie on
      // different sides of the line.
      long double t = (edge - a.first) / (b.first - a.first);
      // Stores the edge value itself instead of an interpolated one, so rounding cannot push the
      // new point outside the line it was cut on.
      return std::pair<long double, long double>(edge, a.second + t * (b.second - a.second));
    };
  };
  auto along_y = [](long double edge) {
    return [edge](auto a, auto b) {
      long double t = (edge - a.second) / (b.second - a.second);
      return std::pair<long double, long double>(a.first + t * (b.first - a.first), edge);
    };
  };
  long double x0 = px, x1 = px + 1, y0 = py, y1 = py + 1;
  clip([&](auto p) { return p.first >= x0; }, along_x(x0));
  if (poly.empty()) return 0;
  clip([&](auto p) { return p.first <= x1; }, along_x(x1));
  if (poly.empty()) return 0;
  clip([&](auto p) { return p.second >= y0; }, along_y(y0));
  if (poly.empty()) return 0;
  clip([&](auto p) { return p.second <= y1; }, along_y(y1));
  long double area = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    auto a = poly[i], b = poly[(i + 1) % poly.size()];
    // Shoelace sum. Its sign follows the polygon's direction, which is why the absolute value is
    // taken at the end.
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

TEST(Rasterizer, CoverageMatchesExactAreaOnRandomSimplePolygons) {
  constexpr int kSize = 24;
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 1000; round++) {
    // A star-shaped polygon around a centre is simple. Coordinates on a
    // 1/64 grid are exact in float32, so both sides see the same geometry.
    int n = 3 + static_cast<int>(unit(rng) * 12);
    // Centres lie between 4 and 20 and radii reach 15, so many polygons extend past the 24-pixel
    // target and are clipped.
    double cx = 4 + unit(rng) * 16, cy = 4 + unit(rng) * 16;
    std::vector<double> angles(n);
    for (double& a : angles) a = unit(rng) * 2 * M_PI;
    // Without sorting, the sides could cross, and the signed shoelace area would no longer match
    // winding-based coverage.
    std::sort(angles.begin(), angles.end());
    std::vector<Pt> polygon;
    for (double a : angles) {
      double radius = 1 + unit(rng) * 14;
      double x = std::round((cx + radius * std::cos(a)) * 64) / 64;
      double y = std::round((cy + radius * std::sin(a)) * 64) / 64;
      polygon.push_back({x, y});
    }
    // Alternates the direction so that both signs of winding are tested.
    if (round % 2 == 1) std::reverse(polygon.begin(), polygon.end());
    Rasterizer r = Rasterizer::New(kSize, kSize);
    AddPolygon(r, polygon);
    std::vector<uint8_t> coverage = WalkedCoverage(r);
    for (int y = 0; y < kSize; y++) {
      for (int x = 0; x < kSize; x++) {
        long double area = PixelArea(polygon, x, y);
        // Rounds to the nearest byte: an area of 0.25 gives 63.75 + 0.5, floored to 64. The cap at
        // 1 absorbs rounding excess in the clipped area.
        int want = static_cast<int>(std::floor(std::min<long double>(area, 1) * 255 + 0.5L));
        int got = coverage[y * kSize + x];
        // One step of difference is allowed for the rasterizer's float arithmetic. FAIL leaves the
        // test, so just the first bad pixel is reported.
        if (std::abs(got - want) > 1) {
          std::string points;
          for (const Pt& p : polygon)
            points += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
          FAIL() << "round " << round << " pixel " << x << "," << y << " got " << got << " want "
                 << want << " polygon" << points;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vela::r2avovur::scanline
