/*
 * Checks the byte accounting of offscreen layers and the small raster helpers next to it. The
 * budget tests follow live, peak and cached bytes through reserving, recycling and reusing, where
 * a recycled layer leaves the live count but may stay cached. The remaining tests pin down storage
 * size overflow, pixel bounds, colour transfer and the closing of filled polylines.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vela/v2azoraduva/r2avovur/offscreen_budget.h"
#include "vela/v2azoraduva/r2avovur/paint.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"

namespace vela::r2avovur {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(OffscreenBudget, LimitAndPeak) {
  OffscreenBudget budget;
  budget.SetLimit(1000);
  ASSERT_TRUE(budget.ReserveBytes(600, "effect layer").ok());
  // 600 + 401 is one byte over the limit. The refused request must leave the live count alone, or
  // the following 400 would not fit exactly.
  EXPECT_EQ(budget.ReserveBytes(401, "pattern tile").error().Message(),
            "r2avovur: offscreen pattern tile requires 401 bytes with 600 bytes already live, "
            "exceeding limit 1000");
  ASSERT_TRUE(budget.ReserveBytes(400, "pattern tile").ok());
  EXPECT_EQ(budget.Live(), 1000);
  EXPECT_EQ(budget.Peak(), 1000);
}

TEST(OffscreenBudget, RecycledLayerIsReusedByByteCount) {
  OffscreenBudget budget;
  budget.SetLimit(1 << 20);
  auto layer = budget.NewRGBA({{0, 0}, {100, 50}}, "effect layer");
  ASSERT_TRUE(layer.ok());
  const uint8_t* storage = layer->rgba.pix.data();
  // Dirties the storage so that the reuse below can show that a recycled layer is handed out
  // cleared.
  layer->rgba.pix[7] = 9;
  budget.RecycleRGBA(std::move(layer->rgba), layer->bytes);
  // 100 x 50 and 50 x 100 both take 20000 bytes at 4 bytes per pixel, so the storage matches
  // although the shape differs. The stride must then follow the new width: 50 * 4 = 200.
  auto again = budget.NewRGBA({{0, 0}, {50, 100}}, "effect layer");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->rgba.pix.data(), storage);
  EXPECT_EQ(again->rgba.pix[7], 0);
  EXPECT_EQ(again->rgba.stride, 200);
  EXPECT_EQ(budget.Live(), 20000);
  EXPECT_EQ(budget.Peak(), 20000);
  // An alpha layer of the same size does not take a cached RGBA image.
  budget.RecycleRGBA(std::move(again->rgba), again->bytes);
  EXPECT_EQ(budget.CachedBytes(), 20000);
  // 200 x 100 at one byte per pixel is again 20000 bytes. The cached image is dropped rather than
  // lent, as keeping it beside the mask would hold 40000 bytes against a peak of 20000.
  auto mask = budget.NewAlpha({{0, 0}, {200, 100}}, "clip Alpha mask");
  ASSERT_TRUE(mask.ok());
  EXPECT_EQ(budget.CachedBytes(), 0);
  // A release of the wrong size only lowers live.
  budget.RecycleAlpha(std::move(mask->alpha), 5);
  EXPECT_EQ(budget.CachedBytes(), 0);
}

TEST(OffscreenBudget, CacheStaysOnlyBelowThePeak) {
  // With 200 bytes live and 500 cached, a request for 300 brings the total to the peak of 1000 and
  // the cache stays. A request for 301 would make 1001, so the cache is dropped.
  for (auto [request, kept] :
       std::initializer_list<std::pair<int64_t, bool>>{{300, true}, {301, false}}) {
    OffscreenBudget budget;
    budget.SetLimit(1 << 20);
    auto big = budget.NewRGBA({{0, 0}, {25, 5}}, "effect layer");  // 500 bytes
    ASSERT_TRUE(budget.ReserveBytes(500, "pattern tile").ok());    // peak 1000
    budget.ReleaseBytes(300);                                      // live 700
    budget.RecycleRGBA(std::move(big->rgba), big->bytes);          // live 200, cached 500
    ASSERT_TRUE(budget.ReserveBytes(request, "pattern tile").ok());
    EXPECT_EQ(budget.CachedBytes() != 0, kept) << request;
  }
}

TEST(OffscreenBudget, StorageBytes) {
  EXPECT_EQ(*PixelStorageBytes({{-5, -5}, {5, 5}}, 1), 100);
  EXPECT_EQ(*PixelStorageBytes({{-5, -5}, {5, 5}}, 4), 400);
  EXPECT_EQ(*PixelStorageBytes({{0, 0}, {0, 5}}, 4), 0);
  // The three failures overflow at different steps: here the width 2 * kMax, next the area 2^32 *
  // 2^31 = 2^63, and last the byte count, where the area 2^62 still fits but four times it does
  // not.
  EXPECT_EQ(PixelStorageBytes({{-kMax, 0}, {kMax, 1}}, 1).error().Message(),
            "offscreen pixel storage exceeds the int64 domain");
  EXPECT_EQ(PixelStorageBytes({{0, 0}, {int64_t{1} << 32, int64_t{1} << 31}}, 1).error().Message(),
            "offscreen pixel storage exceeds the int64 domain");
  EXPECT_EQ(PixelStorageBytes({{0, 0}, {int64_t{1} << 31, int64_t{1} << 31}}, 4).error().Message(),
            "offscreen pixel storage exceeds the platform integer domain");
  OffscreenBudget budget;
  // The highest possible limit ensures that the error comes from computing the size and not from
  // the budget check.
  budget.SetLimit(kMax);
  EXPECT_EQ(budget.NewRGBA({{0, 0}, {int64_t{1} << 31, int64_t{1} << 31}}, "effect layer")
                .error()
                .Message(),
            "r2avovur: effect layer: offscreen pixel storage exceeds the platform integer domain");
}

TEST(RasterUtil, DomainBoundsAndTransfer) {
  // 3.5e38 is a finite double but lies beyond the largest float, about 3.403e38.
  EXPECT_FALSE(ValidateRasterPoint(3.5e38, 0).ok());
  EXPECT_TRUE(ValidateRasterPoint(-3.4e38, 0).ok());
  EXPECT_EQ(ValidateRasterPoint(std::nan(""), 0).error().Message(),
            "point is outside the finite float32 raster domain");
  // The point's pixel is (10, 20) to (11, 21), and the bounds add one pixel on each side even with
  // an extent of 0.
  std::vector<Subpath> point = {{{{10.2, 20.7}}, false}};
  EXPECT_EQ(SubpathPixelBounds(point, {{0, 0}, {100, 100}}, velaodara::Identity(), 0),
            (PixelRect{{9, 19}, {12, 22}}));
  EXPECT_EQ(LocalObjectBounds({}), velaodara::Box());
  PixelRect r{{1, 2}, {3, 4}};
  // An empty rectangle adds nothing to a union; it must not pull the result towards the origin.
  EXPECT_EQ(UnionRect({}, r), r);
  EXPECT_EQ(SrgbToLinear(0.04045), 0.04045 / 12.92);
  EXPECT_EQ(LinearToSrgb(0.0031308), 0.0031308 * 12.92);
  EXPECT_EQ(SrgbToLinear(-1), 0);
  EXPECT_EQ(LinearToSrgb(2), LinearToSrgb(1));
  EXPECT_EQ(SrgbLinearTable()[255], 1);
}

TEST(RasterUtil, OpenPolylinesCloseWhenFilled) {
  scanline::Rasterizer two = scanline::Rasterizer::New(10, 10);
  // Closing a two-point line adds an edge straight back, which cancels the first, so coverage must
  // be zero although rows are still visited.
  AddFillSubpath(two, {{1, 1}, {5, 5}}, velaodara::Identity());
  scanline::WorkBudget budget(1'000'000);
  int rows = 0;
  ASSERT_TRUE(two.WalkCoverage(base::Background(), &budget,
                               [&](int, int, std::span<const float> p, std::span<const float> d) {
                                 float s = 0;
                                 for (size_t i = 0; i < p.size(); i++) {
                                   // Deltas add up from left to right, while p[i] counts for its
                                   // own pixel alone; coverage at i is therefore p[i] plus the
                                   // running sum.
                                   s = s + d[i];
                                   EXPECT_EQ(scanline::QuantizeCoverage(p[i] + s), 0);
                                 }
                                 rows++;
                                 return base::Result<void>();
                               })
                  .ok());
  // Without a visited row the zero checks in the callback would pass without having run.
  EXPECT_GT(rows, 0);
  scanline::Rasterizer three = scanline::Rasterizer::New(10, 10);
  AddFillSubpath(three, {{1, 1}, {9, 1}, {1, 9}}, velaodara::Identity());
  // The two edges are the diagonal and the side from (1, 9) back to (1, 1), which the point list
  // leaves implicit.
  EXPECT_EQ(three.EdgeCount(), 2);  // the horizontal side is dropped
}

}  // namespace
}  // namespace vela::r2avovur
