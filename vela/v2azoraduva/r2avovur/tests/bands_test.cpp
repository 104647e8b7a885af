// Band drawing: a frame drawn band by band in region mode equals the frame
// drawn whole, and each band stays within the band plan.
#include <gtest/gtest.h>

#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

// The corners keep the same order for any square with x0 < x1 and y0 < y1, so two of them in one
// path wind the same way.
Path BandSquarePath(double x0, double y0, double x1, double y1) {
  Path p;
  p.commands = {MoveTo({x0, y0}), LineTo({x1, y0}), LineTo({x1, y1}), LineTo({x0, y1}),
                velaodara::ClosePath()};
  return p;
}

// Every effect kind at once, with shapes that cross band edges.
std::shared_ptr<Document> BandScene() {
  auto root = NewNode();
  // The gradient vector ends inside the box: its lower right corner (93, 45) projects to 9000 /
  // 8500, about 1.06, so the reflected part of the spread is really drawn.
  auto gradient =
      NewNode(Rect{.box = {3, 5, 90, 40},
                   .fill = LinearGradient{.start = {3, 0},
                                          .end = {93, 20},
                                          .stops = {{0, {255, 0, 0, 255}}, {1, {0, 0, 255, 255}}},
                                          .units = PaintUnits::kUnitsUserSpaceOnUse,
                                          .spread = SpreadMethod::kSpreadReflect}});
  root->children.push_back(gradient);
  auto radial = NewNode(
      Ellipse{.center = {60, 60},
              .radius_x = 25,
              .radius_y = 18,
              .fill = RadialGradient{.center = {0.5, 0.5},
                                     .radius = 0.5,
                                     .focal = {0.4, 0.4},
                                     .stops = {{0, {255, 255, 0, 255}}, {1, {0, 128, 0, 200}}}}});
  radial->opacity = 0.6;
  // Multiply reads what is already on the canvas. The ellipse spans y 42 to 78 and overlaps the
  // gradient box down to y 45, so a band must hold the earlier sibling's pixels before this one is
  // drawn.
  radial->blend = BlendMode::kBlendMultiply;
  root->children.push_back(radial);
  // Both squares wind the same way, so the inner one becomes a hole because of the even-odd rule
  // set below; nonzero winding would fill it.
  Path ring = BandSquarePath(10, 50, 50, 95);
  Path hole = BandSquarePath(20, 60, 40, 85);
  ring.commands.insert(ring.commands.end(), hole.commands.begin(), hole.commands.end());
  ring.fill_rule = FillRule::kFillEvenOdd;
  ring.fill = SolidPaint{{20, 160, 60, 255}};
  auto clipped = NewNode(ring);
  auto clip = std::make_shared<Clip>();
  clip->path = BandSquarePath(0, 0, 35, 100);
  clip->path.fill_rule = FillRule::kFillEvenOdd;
  clipped->SetClip(clip);
  root->children.push_back(clipped);
  auto blurred = NewNode(Rect{.box = {55, 20, 30, 30}, .fill = SolidPaint{{90, 30, 200, 255}}});
  // The blur and the shifted shadow read source pixels from rows outside the band being drawn, so
  // a band that rendered just its own rows of the square would differ from the whole frame near
  // its edges.
  blurred->SetFilters(
      {GaussianBlur{.linear_rgb = true, .sigma_x = 2, .sigma_y = 3},
       DropShadow{
           .offset_x = 3, .offset_y = 4, .sigma_x = 1.5, .sigma_y = 1.5, .color = {0, 0, 0, 160}}});
  auto nz = std::make_shared<Clip>();
  // The bottom edge at 62.5 covers half of pixel row 62, which gives the clip a partly covered row
  // as well as a hard limit. This clip keeps the default fill rule, while the first one sets
  // even-odd.
  nz->path = BandSquarePath(50, 10, 95, 62.5);
  blurred->SetClip(nz);
  root->children.push_back(blurred);
  auto masked = NewNode(Rect{.box = {0, 70, 100, 25}, .fill = SolidPaint{{250, 120, 0, 255}}});
  auto mask = std::make_shared<Mask>();
  mask->type = MaskType::kMaskLuminance;
  mask->root = NewNode(Ellipse{.center = {50, 82},
                               .radius_x = 40,
                               .radius_y = 10,
                               .fill = SolidPaint{{200, 200, 200, 255}}});
  masked->SetMask(mask);
  root->children.push_back(masked);
  return NewDocument({0, 0, 100, 100}, root);
}

// Draws the prepared tree into a fresh canvas covering rect and reports the peak of offscreen
// bytes through peak. A new scratch per call keeps one band's peak from leaking into the next, and
// nothing may stay reserved once drawing ends.
RgbaBitmap BandDraw(const PreparedDocument& prepared, const PixelRect& rect, bool region,
                    int64_t* peak) {
  RasterScratch scratch;
  scratch.region_filters = region;
  // A limit of 2^40 bytes is far above what this scene needs, so the budget measures the peak here
  // instead of refusing layers.
  scratch.offscreen.SetLimit(int64_t{1} << 40);
  RgbaBitmap canvas = NewRgbaBitmap(rect);
  base::Result<void> drawn = RenderNode(base::Background(), canvas, prepared.root.get(), scratch);
  EXPECT_TRUE(drawn.ok()) << drawn.error().Message();
  EXPECT_EQ(scratch.offscreen.Live(), 0);
  *peak = scratch.offscreen.Peak();
  return canvas;
}

TEST(Bands, FrameSplitsIntoBandsOfTheGivenHeight) {
  std::vector<PixelRect> bands = FrameBands({{0, 0}, {7, 100}}, 32);
  std::vector<std::pair<int64_t, int64_t>> rows;
  for (const PixelRect& b : bands) rows.push_back({b.min.y, b.max.y});
  EXPECT_EQ(rows,
            (std::vector<std::pair<int64_t, int64_t>>{{0, 32}, {32, 64}, {64, 96}, {96, 100}}));
  // A height above the frame's gives one band, and a frame without rows gives none.
  EXPECT_EQ(FrameBands({{0, 0}, {7, 100}}, 500).size(), 1u);
  EXPECT_TRUE(FrameBands({{0, 5}, {7, 5}}, 3).empty());
}

TEST(Bands, EachBandEqualsTheWholeFrameRowsAndStaysWithinItsPlan) {
  auto doc = BandScene();
  FrameOptions o = VisualizerOptions(*doc);
  o.background.reset();
  base::Result<PreparedDocument> whole = PrepareDocument(base::Background(), doc.get(), o);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  PixelRect frame{{0, 0}, {whole->width, whole->height}};
  int64_t whole_peak = 0;
  RgbaBitmap reference = BandDraw(*whole, frame, false, &whole_peak);
  EXPECT_LE(whole_peak, whole->resources.peak_offscreen_bytes);
  // Reads the alpha byte of a reference pixel. The probes below prove that the scene's effects
  // really appear; without them two equally blank renderings would compare equal.
  auto alpha = [&](int64_t x, int64_t y) {
    return reference.pix[y * reference.stride + 4 * x + 3];
  };
  EXPECT_EQ(alpha(70, 35), 255);  // the blurred square's middle
  EXPECT_GT(alpha(86, 52), 0);    // its blur and shadow beyond the square
  EXPECT_GT(alpha(90, 58), 0);    // the shadow reaches below and right
  EXPECT_EQ(alpha(90, 64), 0);    // until the clip cuts it
  EXPECT_EQ(alpha(30, 70), 0);    // the even-odd hole
  EXPECT_GT(alpha(50, 82), 0);    // under the luminance mask
  EXPECT_EQ(alpha(95, 82), 0);    // outside it
  // Height 1 puts a band edge at every row, 7 leaves a two-row band at the end (14 * 7 = 98), and
  // 100 draws the full frame in region mode.
  for (int64_t height : {1, 7, 32, 100}) {
    SCOPED_TRACE(height);
    base::Result<PreparedDocument> banded =
        PrepareDocument(base::Background(), doc.get(), o, height);
    ASSERT_TRUE(banded.ok()) << banded.error().Message();
    for (const PixelRect& band : FrameBands(frame, height)) {
      int64_t peak = 0;
      RgbaBitmap got = BandDraw(*banded, band, true, &peak);
      // The plan's rasteriser bytes are taken off the bound, since the peak measured here comes
      // from the offscreen budget alone.
      EXPECT_LE(peak, banded->resources.peak_offscreen_bytes - banded->resources.rasterizer_bytes);
      for (int64_t y = band.min.y; y < band.max.y; y++) {
        const uint8_t* want = reference.pix.data() + y * reference.stride;
        // The reference is indexed by frame row but a band's canvas starts at band.min.y: with
        // height 32, frame row 70 is row 6 of the band 64..96. Band and frame have the same width,
        // so a whole stride can be compared.
        const uint8_t* row = got.pix.data() + (y - band.min.y) * got.stride;
        ASSERT_TRUE(std::equal(row, row + got.stride, want)) << "row " << y;
      }
    }
  }
}

TEST(Bands, PlanningStopsAtTheFirstBandOverALimit) {
  auto doc = BandScene();
  FrameOptions o = VisualizerOptions(*doc);
  // This limit is too small for the scene, so preparation itself fails and nothing is drawn. The
  // check below compares just the start of the message, leaving the reported amounts free to
  // change.
  o.max_scanline_work = 2000;
  base::Result<PreparedDocument> banded = PrepareDocument(base::Background(), doc.get(), o, 10);
  ASSERT_FALSE(banded.ok());
  EXPECT_EQ(banded.error().Message().rfind("r2avovur: scanline work ", 0), 0u)
      << banded.error().Message();
}

}  // namespace
}  // namespace vela::r2avovur
