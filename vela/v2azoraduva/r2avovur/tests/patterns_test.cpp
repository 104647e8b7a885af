/*
 * Checks pattern paints from tile geometry through to painted pixels. The size, offset and
 * wrapping helpers are tested on their own, and error texts are read from a full render. Preparing
 * a document only plans its tiles: EnsureRendered must draw a tile before DrawPaintMaskPixels can
 * sample it, and ReleasePatternTiles then gives its storage back. The last test follows that order
 * by hand to compare the faster ways of sampling with the general one.
 */
#include "vela/v2azoraduva/r2avovur/patterns.h"

#include <gtest/gtest.h>

#include <random>

#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/render.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

// A 10 x 10 tile: a red square in its top-left quarter over translucent blue.
NodePtr PtTileContent() {
  auto root = NewNode(Rect{.box = {0, 0, 10, 10}, .fill = SolidPaint{{0, 0, 255, 128}}});
  // The child paints after its parent's own rectangle, so the red covers the translucent blue in
  // that quarter.
  root->children.push_back(
      NewNode(Rect{.box = {0, 0, 5, 5}, .fill = SolidPaint{{255, 0, 0, 255}}}));
  return root;
}

// User-space units make the tile's box plain user coordinates, not fractions of the filled shape's
// box. A null root is passed through, which the message test relies on.
PatternPaint PtPattern(NodePtr root, Box tile) {
  return PatternPaint{
      .tile = tile, .root = std::move(root), .units = PaintUnits::kUnitsUserSpaceOnUse};
}

// Renders without a background and returns "ok" or the error text. The frame is moved into out
// only on success; on failure out keeps what it held.
std::string PtRenderError(std::shared_ptr<Document> doc, Frame* out = nullptr) {
  FrameOptions o = VisualizerOptions(*doc);
  o.background.reset();
  base::Result<Frame> f = Render(base::Background(), *doc, o);
  if (!f.ok()) return f.error().Message();
  if (out) *out = std::move(*f);
  return "ok";
}

TEST(Patterns, TileSizesAndDirectOffsets) {
  auto q =
      PreparePatternTransform(PaintUnits::kUnitsUserSpaceOnUse, Identity(), {}, Scale(2.5, 2.5));
  ASSERT_TRUE(q.ok());
  // The first matrix of the pair carries the scale to device pixels: 10 units at 2.5 make 25.
  EXPECT_EQ(*PatternTilePixels(q->first.a * 10, q->first.b * 10), 25);
  auto q2 =
      PreparePatternTransform(PaintUnits::kUnitsUserSpaceOnUse, Identity(), {}, Scale(1.5, 2));
  // A length of 4.5 pixels becomes 5, as a tile image needs a whole number of pixels. The two
  // arguments are the components of one tile edge, so either may be 0, but both together leave no
  // length and give the error tested last.
  EXPECT_EQ(*PatternTilePixels(q2->first.a * 3, 0), 5);
  EXPECT_EQ(*PatternTilePixels(0, q2->first.d * 5), 10);
  auto direct = DirectPatternPixelOffsets(10, 10, {3, 0, 10, 10}, Identity());
  ASSERT_TRUE(direct.has_value());
  // With the tile starting at x = 3, device column 0 is tile column -3, which wraps to 7 in a tile
  // of 10.
  EXPECT_EQ(direct->first, 7);
  EXPECT_EQ(direct->second, 0);
  // A start at 3.5 puts device pixels between tile pixels, so no whole offset exists and the
  // general form is needed.
  EXPECT_FALSE(DirectPatternPixelOffsets(10, 10, {3.5, 0, 10, 10}, Identity()).has_value());
  // The offset is added before wrapping: (-1 + 2) mod 3 = 1.
  EXPECT_EQ(WrapPatternPixel(-1, 2, 3), 1);
  // -7 lies exactly one tile of 10 before the start at 3, so it falls on coordinate 0 and not on a
  // negative remainder.
  EXPECT_EQ(*WrappedPatternCoordinate(-7, 3, 10), 0);
  EXPECT_EQ(PatternTilePixels(0, 0).error().Message(), "maps outside the finite pixel domain");
}

TEST(Patterns, PreparationMessages) {
  struct Case {
    PatternPaint paint;
    std::string want;
  };
  NodePtr content = PtTileContent();
  NodePtr self = NewNode(Rect{.box = {0, 0, 10, 10}});
  // The node has to exist before its fill can point back at it, so the cycle is closed in a second
  // step.
  std::get<Rect>(self->primitive).fill = PtPattern(self, {0, 0, 10, 10});
  for (const Case& c : std::vector<Case>{
           {PtPattern(content, {0, 0, 0, 10}),
            "r2avovur: node \"n\" rectangle fill: pattern tile has zero width or height"},
           {PtPattern(nullptr, {0, 0, 10, 10}),
            "r2avovur: node \"n\" rectangle fill: pattern has no root node"},
           {PatternPaint{.tile = {0, 0, 10, 10}, .root = content, .transform = Scale(0, 1)},
            "r2avovur: node \"n\" rectangle fill: pattern: singular pattern transform"},
           {PtPattern(self, {0, 0, 10, 10}),
            "r2avovur: node \"n\" rectangle fill: pattern root: r2avovur: node \"\" rectangle "
            "fill: "
            "pattern root: r2avovur: node cycle at \"\""},
       }) {
    auto node = NewNode(Rect{.box = {0, 0, 20, 20}, .fill = c.paint});
    node->id = "n";
    std::string got = PtRenderError(NewDocument({0, 0, 20, 20}, node));
    // Only the start of the message is compared, so text after the expected part is allowed; the
    // full message is printed on failure.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
  // The scene holds its own cycle by shared ownership; cut it so it is freed.
  std::get<Rect>(self->primitive).fill = Paint();
}

TEST(Patterns, SharedTileRendersOnceAndWrapsAcrossTheFill) {
  NodePtr content = PtTileContent();
  auto root = NewNode();
  // The two rectangles start 30 apart, three whole tiles, and use the same content node and tile
  // box.
  for (double x : {0.0, 30.0}) {
    root->children.push_back(
        NewNode(Rect{.box = {x, 0, 25, 25}, .fill = PtPattern(content, {3, 0, 10, 10})}));
  }
  auto doc = NewDocument({0, 0, 60, 30}, root);
  FrameOptions o = VisualizerOptions(*doc);
  o.background.reset();
  base::Result<PreparedDocument> prepared = PrepareDocument(base::Background(), doc.get(), o);
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  ASSERT_EQ(prepared->patterns.size(), 1u);  // one shared tile
  // The image's bounds start at 0 although the tile's box starts at 3; the start affects only
  // where the tile is sampled.
  EXPECT_EQ(prepared->patterns[0]->bounds, (PixelRect{{0, 0}, {10, 10}}));
  Frame frame;
  ASSERT_EQ(PtRenderError(doc, &frame), "ok");
  // Rows are stride bytes apart and pixels 4 bytes. The frame holds straight colour, not
  // premultiplied: translucent blue reads as 255 with alpha 128.
  auto px = [&](int x, int y) {
    const uint8_t* p = frame.pixels.pix.data() + y * frame.pixels.stride + 4 * x;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Device column 0 samples tile column 7: the blue half, translucent.
  EXPECT_EQ(px(0, 0), (std::array<int, 4>{0, 0, 255, 128}));
  // Column 3 starts a tile: red.
  EXPECT_EQ(px(3, 0), (std::array<int, 4>{255, 0, 0, 255}));
  // Column 33 is 30 past the tile's start and so tile column 0, and row 12 wraps to row 2: inside
  // the red quarter, in the second rectangle.
  EXPECT_EQ(px(33, 12), (std::array<int, 4>{255, 0, 0, 255}));
  // The render above prepared the document again for itself, so this separate preparation still
  // has no tile image.
  EXPECT_EQ(prepared->patterns[0]->image.has_value(), false);
}

TEST(Patterns, DirectAndScaledTilesPaintLikeTheGeneralForm) {
  std::mt19937 rng(41);
  for (int round = 0; round < 8; round++) {
    auto content = NewNode();
    for (int k = 0; k < 5; k++) {
      content->children.push_back(
          NewNode(Ellipse{.center = {double(rng() % 10), double(rng() % 10)},
                          .radius_x = 1.0 + rng() % 4,
                          .radius_y = 1.0 + rng() % 4,
                          .fill = SolidPaint{{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                                              uint8_t(rng() % 2 ? 255 : rng())}}}));
    }
    // Odd rounds keep the tile at 10 whole pixels; even rounds stretch it to 17, which cannot be
    // copied pixel for pixel.
    double scale = round % 2 ? 1 : 1.7;
    // The draw is cast to int before 10 is subtracted, because the generator's unsigned value
    // would wrap below zero. The start ranges over -10..9.
    Box tile{double(int(rng() % 20) - 10), double(int(rng() % 20) - 10), 10, 10};
    Path shape;
    shape.commands = {MoveTo({1, 2}), LineTo({37, 5}), LineTo({20, 30}), velaodara::ClosePath(),
                      MoveTo({5, 5}), LineTo({30, 8}), LineTo({10, 25}), velaodara::ClosePath()};
    // The rule changes every two rounds while the scale changes every round, so both rules meet
    // both scales.
    shape.fill_rule = round % 4 < 2 ? FillRule::kFillEvenOdd : FillRule::kFillNonZero;
    shape.fill = PtPattern(content, tile);
    auto node = NewNode(shape);
    node->SetTransform(Scale(scale, scale));
    auto doc = NewDocument({0, 0, 40, 32}, node);
    FrameOptions o = VisualizerOptions(*doc);
    base::Result<PreparedDocument> prepared = PrepareDocument(base::Background(), doc.get(), o);
    ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
    const PreparedPrimitive& p = *prepared->root->primitive;
    // Copying tile pixels directly is chosen only at scale 1, where the tile starts on whole
    // pixels.
    EXPECT_EQ(p.fill->pattern->direct_pixels, scale == 1);
    RasterScratch scratch;
    scratch.offscreen.SetLimit(1 << 24);
    // Draws the tile image into scratch; both draws below sample that one image.
    ASSERT_TRUE(EnsureRendered(base::Background(), *p.fill, scratch).ok());
    PixelRect region{{0, 0}, {prepared->width, prepared->height}};
    AlphaBitmap mask = NewAlphaBitmap(region);
    // About two thirds of the mask is full coverage and the rest is random, so runs of solid
    // pixels and partial ones are both drawn.
    for (size_t i = 0; i < mask.pix.size(); i++) mask.pix[i] = uint8_t(rng() % 3 ? 255 : rng());
    RgbaBitmap fast = NewRgbaBitmap(region), slow = NewRgbaBitmap(region);
    ASSERT_TRUE(DrawPaintMaskPixels(base::Background(), fast, region, mask, *p.fill, false).ok());
    // The final argument is the only difference between the two calls: true forces the general
    // form.
    ASSERT_TRUE(DrawPaintMaskPixels(base::Background(), slow, region, mask, *p.fill, true).ok());
    ASSERT_EQ(fast.pix, slow.pix) << "round " << round;
    scratch.ReleasePatternTiles();
    // Nothing may stay on the offscreen account once the tiles are released.
    EXPECT_EQ(scratch.offscreen.Live(), 0);
  }
}

}  // namespace
}  // namespace vela::r2avovur
