/*
 * Checks the pixel rectangles that bound effect layers, strokes and masks, and the limits that
 * guard region coordinates. The region tests build a small scene, run it through PrepareDocument
 * and ask one bounds function about part of the prepared tree. The expected rectangles are half
 * open and allow one spare pixel around the drawn shape, cut to the region asked for.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

const Paint kWhite = SolidPaint{{255, 255, 255, 255}};
const Paint kBlack = SolidPaint{{0, 0, 0, 255}};

PreparedDocument Prepare(NodePtr root, double side = 200) {
  auto doc = NewDocument({0, 0, side, side}, std::move(root));
  FrameOptions o = VisualizerOptions(*doc);
  base::Result<PreparedDocument> p = PrepareDocument(base::Background(), doc.get(), o);
  // EXPECT rather than ASSERT, because gtest's fatal checks do not compile in a function that
  // returns a value.
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? std::move(*p) : PreparedDocument();
}

TEST(Regions, EffectLayerCoversOnlyItsContent) {
  NodePtr group = NewNode();
  group->opacity = 0.5;
  group->children.push_back(NewNode(Rect{.box = {150, 160, 20, 10}, .fill = kBlack}));
  NodePtr root = NewNode(Rect{.box = {0, 0, 200, 200}, .fill = kWhite});
  root->children.push_back(group);
  PreparedDocument p = Prepare(root);
  // The group's box spans (150, 160)-(170, 170); one pixel on each side gives the expected bounds,
  // far smaller than the root's.
  const PreparedNode* effect = p.root->children[0].get();
  PixelRect frame{{0, 0}, {200, 200}};
  EXPECT_EQ(*EffectRenderBounds(base::Background(), effect, frame),
            (PixelRect{{149, 159}, {171, 171}}));
}

TEST(Regions, StrokeBoundNearOneEndOfALongDiagonal) {
  auto stroke =
      std::make_shared<Stroke>(Stroke{.paint = kBlack, .width = 2, .join = LineJoin::kJoinRound});
  PreparedDocument p = Prepare(
      NewNode(Path{.commands = {MoveTo({0, 0}), LineTo({1000, 1000})}, .stroke = stroke}), 1000);
  const PreparedPrimitive& primitive = *p.root->primitive;
  // Along the diagonal the widened band ends at 20 + 2.1424 = 22.1424; growing by 2.1424 again
  // gives 24.2848, rounded up to 25, while y is cut back to 20.
  PixelRect band{{0, 0}, {200, 20}};
  // The extent is 1 (half the width) raised for the round join to
  // hypot(1, 0.5523) = 1.1424, plus one pixel: the segment enters the band
  // widened by 2.1424 and the box grows by as much.
  EXPECT_EQ(*StrokeRegionBounds(base::Background(), primitive, band),
            (PixelRect{{0, 0}, {25, 20}}));
}

TEST(Regions, WhiteRectangleMaskShrinksToItsOtherShapes) {
  NodePtr content = NewNode();
  content->children.push_back(NewNode(Rect{.box = {0, 0, 100, 100}, .fill = kWhite}));
  content->children.push_back(NewNode(Rect{.box = {40, 40, 5, 5}, .fill = kBlack}));
  NodePtr masked = NewNode(Rect{.box = {0, 0, 100, 100}, .fill = kBlack});
  auto mask = std::make_shared<Mask>();
  mask->type = MaskType::kMaskLuminance;
  mask->root = content;
  masked->SetMask(mask);
  PreparedDocument p = Prepare(masked);
  // This region lies inside the white rectangle, so only the black square (40, 40)-(45, 45) and a
  // pixel around it remain.
  PixelRect region{{10, 10}, {60, 60}};
  EXPECT_EQ(*MaskRenderBounds(base::Background(), *p.root->mask, region, true),
            (PixelRect{{39, 39}, {46, 46}}));
  EXPECT_EQ(*MaskRenderBounds(base::Background(), *p.root->mask, region, false), region);
  // A region reaching the rectangle's edge keeps the whole region.
  PixelRect edge{{0, 0}, {60, 60}};
  EXPECT_EQ(*MaskRenderBounds(base::Background(), *p.root->mask, edge, true), edge);
}

TEST(Regions, BoundedPoints) {
  EXPECT_TRUE(BoundedRegionPoint(1048576, -1048576));
  EXPECT_FALSE(BoundedRegionPoint(1048577, 0));
  EXPECT_FALSE(BoundedRegionPoint(NAN, 0));
  // 2^40 passes with a third argument of 1 and is refused with 2.
  EXPECT_TRUE(BoundedStrokeLocalPoint(1099511627776, 0, 1));
  EXPECT_FALSE(BoundedStrokeLocalPoint(1099511627776, 0, 2));
}

}  // namespace
}  // namespace vela::r2avovur
