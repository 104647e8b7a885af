/*
 * Checks the compositing, masking, blur, shadow and gradient code of the renderer in two ways:
 * against pixel values worked out by hand, and by running a fast form and a plain form on the same
 * random input and requiring identical bytes. The Fx helpers build small premultiplied bitmaps,
 * squares and ready-to-draw nodes that the tests share. Random tests seed their generator with a
 * constant, so a failing round can be reproduced by its number. The last test cancels the context
 * first and then checks that the offscreen budget returns to zero after failed effects.
 */
#include "vela/v2azoraduva/r2avovur/effects.h"

#include <gtest/gtest.h>

#include <random>

#include "vela/v2azoraduva/r2avovur/filters.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using Px = std::array<int, 4>;

// Pixels are given row by row and written as one contiguous run, which relies on rows without
// padding. The list must not be longer than the rectangle's area, because nothing checks the index
// against the buffer.
RgbaBitmap FxBitmap(PixelRect r, std::vector<Px> pixels) {
  RgbaBitmap b = NewRgbaBitmap(r);
  for (size_t i = 0; i < pixels.size(); i++) {
    for (int k = 0; k < 4; k++) b.pix[4 * i + k] = static_cast<uint8_t>(pixels[i][k]);
  }
  return b;
}

// Takes coordinates in the bitmap's own space and subtracts rect.min first, so a bitmap starting
// at x = -1 is read with x = -1 for its first column. There is no bounds check; the point must lie
// inside the rectangle.
Px FxAt(const RgbaBitmap& b, int64_t x, int64_t y) {
  const uint8_t* p = b.pix.data() + (y - b.rect.min.y) * b.stride + 4 * (x - b.rect.min.x);
  return {p[0], p[1], p[2], p[3]};
}

PixelRect FxRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) { return {{x0, y0}, {x1, y1}}; }

// Random premultiplied pixels; `opaque_bias` makes runs of alpha 0 and 255
// likely so that the fast forms take their shortcuts.
RgbaBitmap FxRandom(std::mt19937& rng, PixelRect r, bool opaque_bias) {
  // Alpha kinds are chosen per run and not per pixel, because a shortcut for long opaque or empty
  // stretches would seldom trigger on independent random pixels.
  RgbaBitmap b = NewRgbaBitmap(r);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
  int run = 0, kind = 0;
  for (size_t i = 0; i < b.pix.size(); i += 4) {
    if (run == 0) {
      // A run lasts 1 to 90 pixels and may continue from one row into the next. With the bias on,
      // kinds 0 to 3 are opaque, 4 to 6 are empty and 7 to 9 keep their random alpha.
      run = 1 + byte(rng) % 90;
      kind = pick(rng);
    }
    run--;
    int a = byte(rng);
    if (opaque_bias && kind < 4) a = 255;
    if (opaque_bias && kind >= 4 && kind < 7) a = 0;
    // The remainder by a + 1 keeps colour at or below alpha, as premultiplied pixels require; with
    // a = 10 the result is 0 to 10.
    for (int k = 0; k < 3; k++)
      b.pix[i + k] = static_cast<uint8_t>(a == 0 ? 0 : byte(rng) % (a + 1));
    b.pix[i + 3] = static_cast<uint8_t>(a);
  }
  return b;
}

// Single-pixel cases whose results can be checked by hand. Half red over blue: the layer's alpha
// becomes 127.5, rounded to 128, so red is 128 and blue keeps 255 x 127 / 255 = 127. Multiply: 200
// x 100 / 255 = 78.4, giving 78, while 50 x 100 / 255 = 19.6 gives 20.
TEST(Composite, WorkedValuesOfEachMode) {
  struct Case {
    const char* name;
    uint8_t mode;
    double opacity;
    Px layer, target, want;
  };
  // The two overlay cases sit on either side of the switch at target 128. At 127 the result is 2 x
  // 100 x 127 / 255 = 99.6, so 100; at 128 it is 255 - 2 x 155 x 127 / 255 = 100.6, so 101.
  for (const Case& c : std::vector<Case>{
           {"half red over blue", 0, 0.5, {255, 0, 0, 255}, {0, 0, 255, 255}, {128, 0, 127, 255}},
           {"multiply", 1, 1, {200, 100, 50, 255}, {100, 100, 100, 255}, {78, 39, 20, 255}},
           {"overlay multiplies below 128",
            4,
            1,
            {100, 100, 100, 255},
            {127, 127, 127, 255},
            {100, 100, 100, 255}},
           {"overlay screens from 128",
            4,
            1,
            {100, 100, 100, 255},
            {128, 128, 128, 255},
            {101, 101, 101, 255}},
           {"darken", 2, 1, {200, 10, 50, 255}, {100, 100, 100, 255}, {100, 10, 50, 255}},
           {"lighten", 5, 1, {200, 10, 50, 255}, {100, 100, 100, 255}, {200, 100, 100, 255}},
           {"color burn of white target",
            3,
            1,
            {10, 10, 10, 255},
            {255, 255, 255, 255},
            {255, 255, 255, 255}},
           {"multiply over transparency keeps the layer",
            1,
            0.5,
            {200, 100, 50, 255},
            {0, 0, 0, 0},
            {100, 50, 25, 128}},
           {"transparent layer pixel changes nothing",
            3,
            1,
            {0, 0, 0, 0},
            {1, 2, 3, 4},
            {1, 2, 3, 4}},
           {"opacity 0 changes nothing",
            0,
            0,
            {255, 0, 0, 255},
            {0, 0, 255, 255},
            {0, 0, 255, 255}},
       }) {
    SCOPED_TRACE(c.name);
    RgbaBitmap target = FxBitmap(FxRect(0, 0, 1, 1), {c.target});
    RgbaBitmap layer = FxBitmap(FxRect(0, 0, 1, 1), {c.layer});
    ASSERT_TRUE(
        CompositeLayer(base::Background(), ViewOf(target), ViewOf(layer), c.mode, c.opacity).ok());
    EXPECT_EQ(FxAt(target, 0, 0), c.want);
  }
  // Modes 0 to 5 appear in the table above; 6 is the next number and has to be refused with an
  // error that names it, not drawn as some default mode.
  RgbaBitmap one = FxBitmap(FxRect(0, 0, 1, 1), {{1, 1, 1, 1}});
  base::Result<void> bad = CompositeLayer(base::Background(), ViewOf(one), ViewOf(one), 6, 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "r2avovur: invalid or unsupported blend mode 6");
}

// The layer spans x 1 to 3 and the target x 0 to 2, so x = 1 is the single shared pixel. It must
// receive the layer's first pixel, which shows that both bitmaps are addressed by absolute
// position and not by index.
TEST(Composite, LayerPartlyOutsideTheTargetTouchesOnlyTheOverlap) {
  RgbaBitmap target = FxBitmap(FxRect(0, 0, 2, 1), {{0, 0, 0, 0}, {0, 0, 0, 0}});
  RgbaBitmap layer = FxBitmap(FxRect(1, 0, 3, 1), {{9, 9, 9, 255}, {7, 7, 7, 255}});
  ASSERT_TRUE(CompositeLayer(base::Background(), ViewOf(target), ViewOf(layer), 0, 1).ok());
  EXPECT_EQ(FxAt(target, 0, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(FxAt(target, 1, 0), (Px{9, 9, 9, 255}));
}

// The general forms serve as the reference here, and results are compared byte for byte, so a fast
// form may not differ even by one rounding step.
TEST(Composite, FastFormsMatchTheGeneralFormsOnRandomLayers) {
  std::mt19937 rng(20261217);
  const base::Context ctx = base::Background();
  for (int round = 0; round < 60; round++) {
    PixelRect r = FxRect(0, 0, 1 + static_cast<int64_t>(rng() % 300), 1 + rng() % 5);
    RgbaBitmap layer = FxRandom(rng, r, true);
    RgbaBitmap target = FxRandom(rng, r, true);
    // Forcing the first pixel of both bitmaps to alpha 255 on even rounds guarantees a prefix of
    // at least one opaque pixel. Odd rounds keep whatever the generator gave, so starts without
    // such a prefix are covered as well.
    if (round % 2 == 0) {  // make the opaque-prefix forms eligible
      layer.pix[3] = 255;
      target.pix[3] = 255;
    }
    // The range is 1 to 254, which leaves out 0 and 255 so that the opacity is partial in every
    // round.
    uint8_t o = static_cast<uint8_t>(1 + rng() % 254);
    // Source-over at full opacity (chunk copies) and at partial opacity.
    RgbaBitmap a = target, b = target;
    ASSERT_TRUE(CompositeLayerOver(ctx, ViewOf(a), ViewOf(layer), 1).ok());
    ASSERT_TRUE(CompositeLayerOverGeneral(ctx, ViewOf(b), ViewOf(layer), 255).ok());
    ASSERT_EQ(a.pix, b.pix) << "round " << round;
    // Compositing writes into its target, so both copies have to be restored from the untouched
    // original before the next pair of calls.
    a = target, b = target;
    ASSERT_TRUE(CompositeLayerOverOpaquePartialPrefix(ctx, ViewOf(a), ViewOf(layer), o).ok());
    ASSERT_TRUE(CompositeLayerOverGeneral(ctx, ViewOf(b), ViewOf(layer), o).ok());
    ASSERT_EQ(a.pix, b.pix) << "round " << round;
    for (uint8_t mode = 1; mode <= 5; mode++) {
      a = target, b = target;
      ASSERT_TRUE(CompositeBlendLayerOpaquePrefix(ctx, ViewOf(a), ViewOf(layer), mode).ok());
      ASSERT_TRUE(CompositeBlendLayer(ctx, ViewOf(b), ViewOf(layer), mode, 1).ok());
      ASSERT_EQ(a.pix, b.pix) << "round " << round << " mode " << int(mode);
      // Equal bytes alone would not reveal an error shared by both forms, so the premultiplied
      // rule, colour no greater than alpha, is checked separately.
      for (size_t i = 0; i < a.pix.size(); i += 4) {
        for (int k = 0; k < 3; k++) ASSERT_LE(a.pix[i + k], a.pix[i + 3]);
      }
    }
  }
}

TEST(Composite, SoftLightBlendsInLinearLight) {
  // Mid grey over mid grey: in linear light both are 0.216, below one half,
  // so soft light darkens: 0.216 - 0.568 x 0.216 x 0.784 = 0.120, which is
  // sRGB 97. Over transparency the layer comes through unchanged.
  RgbaBitmap target = FxBitmap(FxRect(0, 0, 2, 1), {{128, 128, 128, 255}, {0, 0, 0, 0}});
  RgbaBitmap layer = FxBitmap(FxRect(0, 0, 2, 1), {{128, 128, 128, 255}, {10, 20, 30, 255}});
  ASSERT_TRUE(
      CompositeLayer(base::Background(), ViewOf(target), ViewOf(layer), kBlendSoftLight, 1).ok());
  EXPECT_EQ(FxAt(target, 1, 0), (Px{10, 20, 30, 255}));
  Px grey = FxAt(target, 0, 0);
  EXPECT_EQ(grey[0], 97);
  EXPECT_EQ(grey[3], 255);
}

// The paint colour has straight alpha while the destination is premultiplied. Coverage scales the
// paint's alpha: opaque red at coverage 128 over nothing stores 128 in both red and alpha. White
// at alpha 128 over opaque black gives 128 grey and leaves alpha at 255.
TEST(Composite, PaintPixelRule) {
  struct Case {
    Px dst;
    Color c;
    uint8_t coverage;
    Px want;
  };
  for (const Case& c : std::vector<Case>{
           {{1, 2, 3, 4}, {255, 0, 0, 255}, 255, {255, 0, 0, 255}},
           {{0, 0, 0, 0}, {255, 0, 0, 255}, 128, {128, 0, 0, 128}},
           {{0, 0, 0, 255}, {255, 255, 255, 128}, 255, {128, 128, 128, 255}},
       }) {
    uint8_t p[4] = {uint8_t(c.dst[0]), uint8_t(c.dst[1]), uint8_t(c.dst[2]), uint8_t(c.dst[3])};
    CompositeNRGBAOverRGBA(p, c.c, c.coverage);
    EXPECT_EQ((Px{p[0], p[1], p[2], p[3]}), c.want);
  }
}

// Builds a closed axis-aligned rectangle from two corners; the sides need not be equal, and
// several tests use it as a tall strip.
Subpath FxSquare(double x0, double y0, double x1, double y1) {
  return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, true};
}

// A point inside both squares has an even number of crossings and stays empty. Pixel (3, 3) is
// such a point, while (0, 0) and (1, 1) lie in the outer square alone and are fully covered.
TEST(EvenOdd, NestedSquaresLeaveAHoleAndSplitPixelsGetHalf) {
  std::vector<Subpath> paths = {FxSquare(0, 0, 8, 8), FxSquare(2, 2, 6, 6)};
  AlphaBitmap mask = NewAlphaBitmap(FxRect(0, 0, 8, 8));
  ASSERT_TRUE(RasterizeEvenOddCoverage(base::Background(), mask, {0, 0}, paths, 8).ok());
  EXPECT_EQ(mask.pix[0], 255);
  EXPECT_EQ(mask.pix[3 * 8 + 3], 0);
  EXPECT_EQ(mask.pix[1 * 8 + 1], 255);
  // The strip reaches above and below the pixel row, so its right edge at x = 0.5 alone decides
  // the coverage: half of 255 is 127.5, stored as 128.
  AlphaBitmap half = NewAlphaBitmap(FxRect(0, 0, 2, 1));
  ASSERT_TRUE(
      RasterizeEvenOddMask(base::Background(), half, {0, 0}, {FxSquare(0, -1, 0.5, 2)}).ok());
  EXPECT_EQ(half.pix[0], 128);
  EXPECT_EQ(half.pix[1], 0);
  // An edge exactly at a sample's x does not count as right of it.
  AlphaBitmap exact = NewAlphaBitmap(FxRect(0, 0, 1, 1));
  ASSERT_TRUE(
      RasterizeEvenOddMask(base::Background(), exact, {0, 0}, {FxSquare(0, -1, 0.125, 2)}).ok());
  EXPECT_EQ(exact.pix[0], 0);
}

// The per-sample rasteriser is the reference for the strip form, and the two masks must be equal
// in every byte.
TEST(EvenOdd, StripFormMatchesPerSampleFormOnRandomPolygons) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> coord(-10, 170);
  for (int round = 0; round < 12; round++) {
    std::vector<Subpath> paths;
    int n = 2 + round % 3;
    for (int s = 0; s < n; s++) {
      Subpath p;
      int points = 3 + static_cast<int>(rng() % 20);
      // Points range over x -10 to 170 and y -2.5 to 42.5, while masks are 16 to 165 wide and 1 to
      // 40 high. Shapes can therefore cross the mask's borders, which exercises clipping along
      // with the fill rule.
      for (int i = 0; i < points; i++) p.points.push_back({coord(rng), coord(rng) / 4});
      paths.push_back(p);
    }
    PixelRect r = FxRect(0, 0, 16 + rng() % 150, 1 + rng() % 40);
    AlphaBitmap strips = NewAlphaBitmap(r), samples = NewAlphaBitmap(r);
    // The horizontal origin runs from -3 to 3, so polygon space and mask space are often shifted
    // against each other, to the left as well as to the right.
    PixelPoint origin{static_cast<int64_t>(rng() % 7) - 3, 0};
    ASSERT_TRUE(RasterizeEvenOddCoverage(base::Background(), strips, origin, paths, 32).ok());
    ASSERT_TRUE(RasterizeEvenOddMask(base::Background(), samples, origin, paths).ok());
    ASSERT_EQ(strips.pix, samples.pix) << "round " << round;
  }
}

// Grey 128 scales 200 to 200 x 128 / 255 = 100.4, so 100. White keeps the layer as it is, and both
// opaque black and full transparency clear it, since neither has any luminance.
TEST(Masks, LuminanceAndAlphaScaleTheLayer) {
  RgbaBitmap layer = FxBitmap(
      FxRect(0, 0, 4, 1),
      {{200, 200, 200, 200}, {200, 100, 50, 200}, {200, 100, 50, 200}, {200, 100, 50, 200}});
  RgbaBitmap mask =
      FxBitmap(FxRect(0, 0, 4, 1),
               {{128, 128, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 0}});
  ASSERT_TRUE(MultiplyLayerByRGBALuminance(base::Background(), ViewOf(layer), ViewOf(mask)).ok());
  EXPECT_EQ(FxAt(layer, 0, 0), (Px{100, 100, 100, 100}));
  EXPECT_EQ(FxAt(layer, 1, 0), (Px{200, 100, 50, 200}));
  EXPECT_EQ(FxAt(layer, 2, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(FxAt(layer, 3, 0), (Px{0, 0, 0, 0}));
  // The mask's red of 255 exceeds its alpha of 64 on purpose: a result of 64 in all channels shows
  // that this form reads alpha and ignores colour.
  RgbaBitmap l2 = FxBitmap(FxRect(0, 0, 1, 1), {{255, 255, 255, 255}});
  RgbaBitmap m2 = FxBitmap(FxRect(0, 0, 1, 1), {{255, 0, 0, 64}});
  ASSERT_TRUE(MultiplyLayerByRGBAAlpha(base::Background(), ViewOf(l2), ViewOf(m2)).ok());
  EXPECT_EQ(FxAt(l2, 0, 0), (Px{64, 64, 64, 64}));
}

// The expected layer is made by scaling pixel after pixel, then compared with the form that
// handles a whole mask at once. Widths of up to 5000 leave room for many runs in a row.
TEST(Masks, AlphaRunsMatchThePerPixelRule) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; round++) {
    PixelRect r = FxRect(0, 0, 1 + rng() % 5000, 2);
    RgbaBitmap layer = FxRandom(rng, r, false);
    RgbaBitmap shaped = FxRandom(rng, r, true);
    AlphaBitmap mask = NewAlphaBitmap(r);
    // Only the alpha of the biased random bitmap is used, which gives the mask long stretches of 0
    // and 255. The mask has one byte per pixel, so index i matches byte 4 * i + 3.
    for (size_t i = 0; i < mask.pix.size(); i++) mask.pix[i] = shaped.pix[4 * i + 3];
    RgbaBitmap want = layer;
    for (size_t i = 0; i < mask.pix.size(); i++) ScalePixel(&want.pix[4 * i], mask.pix[i]);
    ASSERT_TRUE(MultiplyLayerByAlpha(base::Background(), ViewOf(layer), mask).ok());
    ASSERT_EQ(layer.pix, want.pix);
  }
}

// Radius 1 averages three neighbours, and pixels beyond the source count as zero. The sums 10, 30,
// 60, 50 and 30 divided by 3 give 3, 10, 20, 17 and 10, so 16.67 is rounded to nearest and not cut
// off.
TEST(Filters, BoxPassWorkedValues) {
  RgbaBitmap src = FxBitmap(FxRect(0, 0, 3, 1), {{10, 0, 0, 0}, {20, 0, 0, 0}, {30, 0, 0, 0}});
  RgbaBitmap dst = NewRgbaBitmap(FxRect(-1, 0, 4, 1));
  ASSERT_TRUE(BoxBlurRGBA(base::Background(), dst, src, BlurAxis::kHorizontal, 1).ok());
  std::vector<int> got;
  for (int x = -1; x < 4; x++) got.push_back(FxAt(dst, x, 0)[0]);
  EXPECT_EQ(got, (std::vector<int>{3, 10, 20, 17, 10}));
  // One white pixel spreads evenly over three, 255 / 3 = 85 in all four channels, so alpha is
  // blurred together with colour.
  RgbaBitmap white = FxBitmap(FxRect(0, 0, 1, 1), {{255, 255, 255, 255}});
  RgbaBitmap out = NewRgbaBitmap(FxRect(-1, 0, 2, 1));
  ASSERT_TRUE(BoxBlurRGBA(base::Background(), out, white, BlurAxis::kHorizontal, 1).ok());
  for (int x = -1; x < 2; x++) EXPECT_EQ(FxAt(out, x, 0), (Px{85, 85, 85, 85}));
}

// The final argument of BoxBlurRGBA selects the path: false lets the fast one run, true forces the
// general one. Sources start at negative as well as positive x, so offsets between source and
// target are tested too.
TEST(Filters, ExpandedAndGeneralBoxPassesAgree) {
  std::mt19937 rng(9);
  for (int round = 0; round < 30; round++) {
    PixelRect s = FxRect(static_cast<int64_t>(rng() % 9) - 4, 3, 5 + rng() % 40, 4 + rng() % 30);
    RgbaBitmap src = FxRandom(rng, s, round % 2 == 0);
    int64_t r = 1 + rng() % 12;
    BlurAxis axis = round % 2 ? BlurAxis::kVertical : BlurAxis::kHorizontal;
    // A pass of radius r can spread a pixel r places along its axis, so growing the source by r on
    // both ends holds the full result.
    PixelRect t = axis == BlurAxis::kHorizontal
                      ? FxRect(s.min.x - r, s.min.y, s.max.x + r, s.max.y)
                      : FxRect(s.min.x, s.min.y - r, s.max.x, s.max.y + r);
    RgbaBitmap fast = NewRgbaBitmap(t), slow = NewRgbaBitmap(t);
    ASSERT_TRUE(BoxBlurRGBA(base::Background(), fast, src, axis, r, false).ok());
    ASSERT_TRUE(BoxBlurRGBA(base::Background(), slow, src, axis, r, true).ok());
    ASSERT_EQ(fast.pix, slow.pix) << "round " << round;
    // A clipped target that reaches outside the source across the axis.
    PixelRect clipped = FxRect(t.min.x + 1, t.min.y - 2, t.max.x - 1, t.max.y + 2);
    RgbaBitmap part = NewRgbaBitmap(clipped);
    ASSERT_TRUE(BoxBlurRGBA(base::Background(), part, src, axis, r, false).ok());
    for (int64_t y = clipped.min.y; y < clipped.max.y; y++) {
      for (int64_t x = clipped.min.x; x < clipped.max.x; x++) {
        // Clipping must not alter the values: where the smaller target overlaps the full one the
        // pixels are the same, and the two extra rows above and below, which no source pixel
        // reaches, stay zero.
        bool inside = x >= t.min.x && x < t.max.x && y >= t.min.y && y < t.max.y;
        ASSERT_EQ(FxAt(part, x, y), inside ? FxAt(fast, x, y) : (Px{0, 0, 0, 0}));
      }
    }
  }
}

// The tables are indexed by alpha first and premultiplied channel value second. At full alpha, 128
// becomes 55 in linear light, and linear 128 becomes 188 in sRGB. A channel equal to its alpha is
// full intensity and maps to itself.
TEST(Filters, ColourTablesHoldTheirFixedPoints) {
  const FilterColorTable& lin = FilterToLinearTable();
  const FilterColorTable& srgb = FilterToSrgbTable();
  EXPECT_EQ(lin[255][255], 255);
  EXPECT_EQ(lin[255][128], 55);
  EXPECT_EQ(srgb[255][128], 188);
  for (int a = 1; a < 256; a++) EXPECT_EQ(srgb[a][a], a);
  for (int a = 0; a < 256; a++) {
    // A colour above its alpha cannot occur in a premultiplied pixel, and those entries are zero.
    // The bitwise or is zero only if both tables hold zero there.
    for (int c = a + 1; c < 256; c++) ASSERT_EQ(lin[a][c] | srgb[a][c], 0);
  }
  EXPECT_EQ(lin[0][0], 0);
}

// Halfway between 255 and 0 is 127.5, which must round up to 128 whichever of the two samples is
// the bright one. With both fractions at zero the first sample comes back untouched.
TEST(Filters, ShadowSamplingInterpolatesHalfwayUp) {
  EXPECT_EQ(InterpolateShadowAlpha(255, 0, 0, 0, 0.5, 0), 128);
  EXPECT_EQ(InterpolateShadowAlpha(0, 255, 0, 0, 0.5, 0), 128);
  EXPECT_EQ(InterpolateShadowAlpha(10, 20, 30, 40, 0, 0), 10);
}

TEST(Filters, PreparationTable) {
  const base::Context ctx = base::Background();
  // PrepareFilters receives the bounds by pointer and enlarges them in place, so r is put in the
  // pair after the call and carries the grown rectangle.
  auto prepare = [&](velaodara::Filter f, Matrix m, PixelRect r) {
    std::vector<NormalizedFilter> n = *NormalizeNodeFilters(ctx, "n", {f}, {});
    base::Result<std::vector<PreparedFilter>> p = PrepareFilters(ctx, "n", n, m, &r);
    return std::make_pair(std::move(p), r);
  };
  auto [one, r1] =
      prepare(velaodara::GaussianBlur{.sigma_x = 1}, velaodara::Identity(), FxRect(0, 0, 10, 10));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  // Deviation 1 has a support of three, split into three passes of radius 1. Each pass records its
  // own output rectangle, one pixel wider on both sides than the one before; no vertical pass
  // appears because that deviation is zero.
  EXPECT_EQ((*one)[0].passes,
            (std::vector<BlurPass>{{BlurAxis::kHorizontal, 1, FxRect(-1, 0, 11, 10)},
                                   {BlurAxis::kHorizontal, 1, FxRect(-2, 0, 12, 10)},
                                   {BlurAxis::kHorizontal, 1, FxRect(-3, 0, 13, 10)}}));
  EXPECT_EQ(r1, FxRect(-3, 0, 13, 10));

  auto [scaled, r2] = prepare(velaodara::GaussianBlur{.sigma_x = 2.5, .sigma_y = 2.5},
                              velaodara::Scale(2, 2), FxRect(0, 0, 10, 10));
  ASSERT_TRUE(scaled.ok());
  // The matrix scales deviation 2.5 to 5 device pixels, so the support is 15 and splits into
  // radius 5 three times per axis. Horizontal and vertical passes alternate, which puts a vertical
  // one at index 1.
  ASSERT_EQ((*scaled)[0].passes.size(), 6u);
  EXPECT_EQ((*scaled)[0].passes[1].axis, BlurAxis::kVertical);
  EXPECT_EQ((*scaled)[0].passes[5].radius, 5);
  EXPECT_EQ(r2, FxRect(-15, -15, 25, 25));

  // A support that does not divide by three gives its spare pixels to the earlier passes: 7
  // becomes 3, 2, 2 and 2 becomes 1, 1, 0. The zero pass is dropped, and interleaving the axes
  // yields 3, 1, 2, 1, 2.
  auto [radii, _] = *PrepareBlurPasses(FxRect(0, 0, 1, 1), 7, 2);
  std::vector<int64_t> got;
  for (const BlurPass& p : radii) got.push_back(p.radius);
  EXPECT_EQ(got, (std::vector<int64_t>{3, 1, 2, 1, 2}));

  // A quarter turn swaps the axes, so deviation 4 along y spreads 12 pixels horizontally in device
  // space and deviation 1 along x spreads 3 vertically.
  Matrix rot{0, 1, -1, 0, 0, 0};
  auto [rotated, r3] =
      prepare(velaodara::GaussianBlur{.sigma_x = 1, .sigma_y = 4}, rot, FxRect(0, 0, 10, 10));
  ASSERT_TRUE(rotated.ok());
  EXPECT_EQ(r3, FxRect(-12, -3, 22, 13));

  // The bounds cover the source as well as its shadow: the left edge stays at 0 while the right
  // one moves to 12.5, rounded outward to 13. With zero deviation there is nothing to blur, hence
  // no passes.
  auto [shadow, r4] = prepare(velaodara::DropShadow{.offset_x = 2.5, .color = {0, 0, 0, 255}},
                              velaodara::Identity(), FxRect(0, 0, 10, 10));
  ASSERT_TRUE(shadow.ok());
  EXPECT_TRUE((*shadow)[0].passes.empty());
  EXPECT_EQ(r4, FxRect(0, 0, 13, 10));
  EXPECT_EQ(*TranslatedFilterBoundsUnbounded(FxRect(0, 0, 10, 10), 3, 0), FxRect(3, 0, 13, 10));

  // A shadow with alpha 0 paints nothing and is dropped. Its deviation of 1e300 would exceed the
  // support limit, so success here shows that the colour is considered before the size.
  auto [clear, r5] = prepare(velaodara::DropShadow{.sigma_x = 1e300, .color = {0, 0, 0, 0}},
                             velaodara::Identity(), FxRect(0, 0, 10, 10));
  ASSERT_TRUE(clear.ok());
  EXPECT_TRUE(clear->empty());
  EXPECT_EQ(r5, FxRect(0, 0, 10, 10));

  // The limit is 1073741824. Three times 357913941.2 is 1073741823.6, which rounds up to exactly
  // that value and is accepted; three times 357913942 is 1073741826 and is refused.
  EXPECT_EQ(*BlurSupportRadius(357913941.2), 1073741824);
  base::Result<int64_t> too_big = BlurSupportRadius(357913942);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().Message(), "three-sigma support exceeds the bounded raster domain");
  auto [huge, r6] =
      prepare(velaodara::GaussianBlur{.sigma_x = 1e9}, velaodara::Identity(), FxRect(0, 0, 1, 1));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().Message(),
            "r2avovur: node \"n\" filter 0 horizontal deviation: three-sigma support exceeds the "
            "bounded raster domain");
}

// The map replaces drop shadows by their index in the filter list. Index 0 exists but is a blur,
// so it needs a different message from an index outside the list. Replacement values are checked
// like a filter's own, as the infinite deviation at index 2 shows.
TEST(Filters, NormalisationMessages) {
  const base::Context ctx = base::Background();
  std::vector<velaodara::Filter> three = {velaodara::GaussianBlur{}, velaodara::DropShadow{},
                                          velaodara::DropShadow{}};
  struct Case {
    std::vector<velaodara::Filter> filters;
    std::map<int64_t, velaodara::DropShadow> shadows;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {three,
            {{-1, {}}, {5, {}}},
            "r2avovur: node \"n\" drop-shadow animation target index -1 is outside 3 filters"},
           {three,
            {{0, {}}},
            "r2avovur: node \"n\" drop-shadow animation target index 0 does not identify a drop "
            "shadow"},
           {{velaodara::GaussianBlur{.sigma_x = -1}},
            {},
            "r2avovur: node \"n\" filter 0 has invalid Gaussian deviation"},
           {{velaodara::DropShadow{.offset_x = std::nan("")}},
            {},
            "r2avovur: node \"n\" filter 0 has an invalid drop-shadow offset"},
           {three,
            {{2, {.sigma_y = std::numeric_limits<double>::infinity()}}},
            "r2avovur: node \"n\" filter 2 has invalid Gaussian deviation"},
       }) {
    auto got = NormalizeNodeFilters(ctx, "n", c.filters, c.shadows);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(Filters, RegionsAndPlans) {
  PixelRect w = FxRect(0, 0, 100, 10);
  // To fill x 10 to 20 with a shadow moved by 2.5, the source is read from 7.5 to 17.5, widened to
  // whole pixels 7 to 18 for interpolation. A whole offset of 3 needs no extra column and reads 7
  // to 17.
  EXPECT_EQ(ShadowSampleBounds(FxRect(10, 0, 20, 10), w, 2.5, 0), FxRect(7, 0, 18, 10));
  EXPECT_EQ(ShadowSampleBounds(FxRect(10, 0, 20, 10), w, 3, 0), FxRect(7, 0, 17, 10));

  PreparedFilter blur;
  blur.passes = {{BlurAxis::kHorizontal, 1, FxRect(0, 0, 10, 10)},
                 {BlurAxis::kHorizontal, 1, FxRect(0, 0, 12, 10)},
                 {BlurAxis::kHorizontal, 1, FxRect(0, 0, 14, 10)}};
  blur.output = FxRect(0, 0, 14, 10);
  // At four bytes per pixel the layers take 320, 400, 480 and 560 bytes. A pass needs its input
  // and output at once, so the peak is the last one, 480 + 560 = 1040; the second figure, 560, is
  // the size of the final output.
  auto plan = PlanFilterResources({blur}, FxRect(0, 0, 8, 10));
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->first, 1040);
  EXPECT_EQ(plan->second, 560);

  // The last rectangle lies wholly apart from the filter's output, so both the output to compute
  // and the source area needed become empty.
  auto [copies, need] = *RegionalFilters({blur}, FxRect(1, 0, 13, 10), FxRect(50, 50, 60, 60));
  EXPECT_TRUE(copies[0].output.Empty());
  EXPECT_TRUE(need.Empty());
}

// Draws each random gradient twice, once with the painter chosen for its kind and once with the
// general one forced, and requires the same canvas.
TEST(PaintDrawing, GradientPaintersMatchTheGeneralPainterOnRandomShapes) {
  std::mt19937 rng(314);
  std::uniform_real_distribution<double> coord(-10, 70), unit(-1.5, 1.5);
  std::vector<int> kinds_seen(8, 0);
  for (int round = 0; round < 80; round++) {
    velaodara::Point start{coord(rng), coord(rng)}, end{coord(rng), coord(rng)};
    // Purely horizontal and vertical gradients are forced in two rounds out of three, because
    // random end points would practically never line up and the specialised painters would stay
    // unused.
    if (round % 3 == 0) end.y = start.y;
    if (round % 3 == 1) end.x = start.x;
    // The two off-diagonal terms are zeroed on different cycles, so within four rounds the matrix
    // has neither, one, the other, or both of them.
    Matrix object{1 + unit(rng),
                  round % 2 ? 0 : unit(rng),
                  round % 4 < 2 ? 0 : unit(rng),
                  1 + unit(rng),
                  coord(rng),
                  coord(rng)};
    std::vector<velaodara::GradientStop> stops = {
        {0, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}},
        {0.4, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255}},
        {1, {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}}};
    auto spread = static_cast<velaodara::SpreadMethod>(round % 3);
    base::Result<PreparedPaintPtr> paint =
        round % 5 == 4
            ? PrepareRadialGradient({.center = start,
                                     .radius = 20,
                                     .focal = end,
                                     .stops = stops,
                                     .units = velaodara::PaintUnits::kUnitsUserSpaceOnUse,
                                     .spread = spread},
                                    {}, object)
            : PrepareLinearGradient({.start = start,
                                     .end = end,
                                     .stops = stops,
                                     .units = velaodara::PaintUnits::kUnitsUserSpaceOnUse,
                                     .spread = spread},
                                    {}, object);
    if (!paint.ok()) continue;  // a singular transform
    kinds_seen[static_cast<size_t>((*paint)->kind)]++;
    PixelRect rect = FxRect(static_cast<int64_t>(rng() % 9) - 4, 2, 60, 45);
    Subpath shape;
    for (int i = 0; i < 7; i++) shape.points.push_back({coord(rng), coord(rng) * 0.7});
    // A fresh canvas, rasteriser and budget are made per call, so the second drawing cannot
    // inherit state from the first.
    auto draw = [&](bool general) {
      scanline::Rasterizer r = scanline::Rasterizer::New(static_cast<int>(rect.Width()),
                                                         static_cast<int>(rect.Height()));
      // The rasteriser's grid begins at (0, 0) while the shape uses canvas coordinates, so the
      // path is shifted by the rectangle's corner before it is added.
      AddFillSubpath(
          r, shape.points,
          velaodara::Translate(-static_cast<double>(rect.min.x), -static_cast<double>(rect.min.y)));
      scanline::WorkBudget budget(1 << 30);
      RgbaBitmap canvas = NewRgbaBitmap(rect);
      // EXPECT is needed here because ASSERT returns without a value, which does not compile in a
      // lambda that returns the pixels.
      EXPECT_TRUE(
          DrawPaintCoverage(base::Background(), canvas, rect, r, budget, **paint, general).ok());
      AlphaBitmap mask = NewAlphaBitmap(FxRect(0, 0, rect.Width(), rect.Height()));
      // Multiplying by 37, an odd number, steps through all 256 coverage values before repeating.
      // The mask is painted on top of the first drawing, so blending over existing pixels is
      // compared too.
      for (size_t i = 0; i < mask.pix.size(); i++) mask.pix[i] = static_cast<uint8_t>(i * 37);
      EXPECT_TRUE(
          DrawPaintMaskPixels(base::Background(), canvas, rect, mask, **paint, general).ok());
      return canvas.pix;
    };
    ASSERT_EQ(draw(false), draw(true)) << "round " << round;
  }
  // Without this check the test could pass while a painter was never chosen at all. A change to
  // the seed or to the round count may leave one of these kinds unseen.
  for (PreparedPaintKind k : {PreparedPaintKind::kLinear, PreparedPaintKind::kAxisLinearX,
                              PreparedPaintKind::kAxisLinearY, PreparedPaintKind::kLinearXOnly,
                              PreparedPaintKind::kLinearYOnly, PreparedPaintKind::kRadial}) {
    EXPECT_GT(kinds_seen[static_cast<size_t>(k)], 0) << "kind " << static_cast<int>(k);
  }
}

// ---- Budget owners give bytes back on every way out ----

std::unique_ptr<PreparedNode> FxSolidNode(PixelRect r, Color c) {
  // Builds by hand a node that normally comes from preparation: one rectangle filled with a plain
  // colour, with no effect attached. Both bounds start equal, so a test that adds a growing filter
  // has to widen bounds itself.
  auto node = std::make_unique<PreparedNode>();
  auto p = std::make_unique<PreparedPrimitive>();
  p->subpaths = {FxSquare(static_cast<double>(r.min.x), static_cast<double>(r.min.y),
                          static_cast<double>(r.max.x), static_cast<double>(r.max.y))};
  p->transform = velaodara::Identity();
  auto paint = std::make_shared<PreparedPaint>();
  paint->solid = c;
  p->fill = paint;
  p->bounds = r;
  node->bounds = node->content_bounds = r;
  node->primitive = std::move(p);
  return node;
}

// The context is cancelled before any drawing, so effects fail partway and must still release what
// they reserved. Five nodes carry one effect apiece: opacity, blur, drop shadow, clip and mask.
TEST(Effects, CancellationInsideEachEffectGivesTheBudgetBack) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  RasterScratch scratch;
  // An 8 x 8 layer takes 256 bytes, far below this limit, so the budget itself is not what makes
  // these calls fail.
  scratch.offscreen.SetLimit(1 << 20);
  RgbaBitmap canvas = NewRgbaBitmap(FxRect(0, 0, 20, 20));

  auto faded = FxSolidNode(FxRect(2, 2, 10, 10), {255, 0, 0, 255});
  faded->opacity = 0.5;
  auto blurred = FxSolidNode(FxRect(2, 2, 10, 10), {255, 0, 0, 255});
  blurred->filters.push_back({FilterKind::kBlur,
                              true,
                              {{BlurAxis::kHorizontal, 1, FxRect(1, 2, 11, 10)}},
                              FxRect(1, 2, 11, 10)});
  blurred->bounds = FxRect(1, 2, 11, 10);
  auto shadowed = FxSolidNode(FxRect(2, 2, 10, 10), {255, 0, 0, 255});
  PreparedFilter shadow;
  shadow.kind = FilterKind::kDropShadow;
  shadow.passes = {{BlurAxis::kVertical, 1, FxRect(2, 1, 10, 11)}};
  // The blurred shape spans x 2 to 10, and moved by 2 it ends at 12. The output covers the source
  // and the shadow together, hence 2 to 12.
  shadow.output = FxRect(2, 1, 12, 11);
  shadow.offset_x = 2;
  shadow.shadow_color = {0, 0, 0, 255};
  shadowed->filters.push_back(shadow);
  shadowed->bounds = shadow.output;
  auto clipped = FxSolidNode(FxRect(2, 2, 10, 10), {255, 0, 0, 255});
  clipped->clip = std::make_unique<PreparedClip>();
  clipped->clip->fill_rule = velaodara::FillRule::kFillEvenOdd;
  clipped->clip->subpaths = {FxSquare(0, 0, 5, 5)};
  clipped->clip->edges = 4;
  clipped->clip->bounds = FxRect(0, 0, 5, 5);
  auto masked = FxSolidNode(FxRect(2, 2, 10, 10), {255, 0, 0, 255});
  masked->mask = std::make_unique<PreparedMask>();
  masked->mask->kind = velaodara::MaskType::kMaskLuminance;
  masked->mask->root = FxSolidNode(FxRect(0, 0, 6, 6), {255, 255, 255, 255});

  // One scratch serves all five nodes, and its live count is read after each, so bytes left behind
  // are noticed at the node that kept them.
  for (PreparedNode* node :
       {faded.get(), blurred.get(), shadowed.get(), clipped.get(), masked.get()}) {
    base::Result<void> r = RenderEffectNode(ctx, canvas, *node, scratch);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(scratch.offscreen.Live(), 0);
  }
  // Applied to a layer directly, the clip mask, scene mask and each filter
  // release what they reserved.
  RgbaBitmap layer = NewRgbaBitmap(FxRect(2, 2, 10, 10));
  EXPECT_FALSE(ApplyClip(ctx, ViewOf(layer), *clipped->clip, scratch).ok());
  EXPECT_FALSE(ApplyMask(ctx, ViewOf(layer), *masked->mask, scratch).ok());
  EXPECT_EQ(scratch.offscreen.Live(), 0);
  for (const PreparedFilter& f : {blurred->filters[0], shadow}) {
    {
      // An owned layer holds its reservation until it is destroyed. The inner block ends its life
      // before the count is read; without it the layer's own bytes would still be included.
      OwnedLayer owned = *OwnedLayer::New(scratch.offscreen, FxRect(2, 2, 10, 10), "input");
      base::Result<void> r = ApplyPreparedFilter(ctx, owned, scratch, f);
      ASSERT_FALSE(r.ok());
    }
    EXPECT_EQ(scratch.offscreen.Live(), 0);
  }
  // The message names the effect and the pass that stopped, and keeps the cancellation text at its
  // end.
  OwnedLayer owned = *OwnedLayer::New(scratch.offscreen, FxRect(2, 2, 10, 10), "input");
  base::Result<void> r = ApplyPreparedFilter(ctx, owned, scratch, shadow);
  EXPECT_EQ(r.error().Message(), "r2avovur: drop-shadow blur pass 0: context canceled");
}

}  // namespace
}  // namespace vela::r2avovur
