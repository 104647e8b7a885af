/*
 * Checks the resource plan made for a prepared tree before drawing: scanline work, even-odd clip
 * work and peak offscreen bytes. Prepare turns a scene into a prepared tree and Plan runs the
 * planner on it for a 100 by 100 frame. Expected peaks are written as the rasteriser's own bytes
 * plus the layers, masks and tiles alive at the same moment, so the tests isolate what each
 * feature adds.
 */
#include <gtest/gtest.h>

#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

using namespace velaodara;

const Paint kRed = SolidPaint{{255, 0, 0, 255}};
const PixelRect kFrame{{0, 0}, {100, 100}};

PreparedDocument Prepare(NodePtr root) {
  auto doc = NewDocument({0, 0, 100, 100}, std::move(root));
  base::Result<PreparedDocument> p =
      PrepareDocument(base::Background(), doc.get(), VisualizerOptions(*doc));
  EXPECT_TRUE(p.ok()) << p.error().Message();
  return p.ok() ? std::move(*p) : PreparedDocument();
}

// Tiles are passed as raw pointers, so the caller keeps them alive during the call. A failed plan
// is reported and replaced by a default one.
RenderResources Plan(const PreparedNode* root, std::vector<PreparedPatternTile*> tiles = {}) {
  base::Result<RenderResources> plan =
      PlanRenderResourcesRegion(base::Background(), root, kFrame, 1 << 29, false, tiles);
  EXPECT_TRUE(plan.ok()) << plan.error().Message();
  return plan.ok() ? *plan : RenderResources();
}

NodePtr Square(double x, double y, double side) {
  return NewNode(Rect{.box = {x, y, side, side}, .fill = kRed});
}

TEST(Resources, InvisibleNodesCostNothing) {
  NodePtr faded = Square(10, 10, 10);
  // Zero opacity removes the node although it lies inside the frame; the second square is opaque
  // but starts at 200, beyond the frame's edge at 100.
  faded->opacity = 0;
  PreparedDocument p = Prepare(faded);
  RenderResources plan = Plan(p.root.get());
  EXPECT_EQ(plan.scanline_work, 0);
  EXPECT_EQ(plan.peak_offscreen_bytes, 0);  // no rasteriser either
  NodePtr outside = Square(200, 200, 10);
  p = Prepare(outside);
  EXPECT_EQ(Plan(p.root.get()).scanline_work, 0);
}

TEST(Resources, PlainGroupsCostNoLayerEffectGroupsOne) {
  NodePtr group = NewNode();
  group->children.push_back(Square(10, 10, 10));
  PreparedDocument plain = Prepare(group);
  RenderResources flat = Plan(plain.root.get());
  EXPECT_EQ(flat.peak_offscreen_bytes, flat.rasterizer_bytes);
  EXPECT_GT(flat.scanline_work, 0);

  // The same group is prepared again after the change; the flat figures were taken beforehand and
  // serve as the baseline.
  group->opacity = 0.5;
  PreparedDocument faded = Prepare(group);
  RenderResources layered = Plan(faded.root.get());
  // The layer covers the group's visible pixels: (9, 9)-(21, 21), RGBA.
  EXPECT_EQ(layered.peak_offscreen_bytes, layered.rasterizer_bytes + 12 * 12 * 4);
}

TEST(Resources, ClipsAddWorkOrAMask) {
  auto clip_with = [](FillRule rule) {
    NodePtr group = NewNode();
    group->children.push_back(Square(10, 10, 10));
    auto clip = std::make_shared<Clip>();
    // The clip spans 5 to 30, wider than the content, so the layer keeps the content's size.
    clip->path.commands = {MoveTo({5, 5}), LineTo({30, 5}), LineTo({30, 30}), LineTo({5, 30}),
                           ClosePath()};
    clip->path.fill_rule = rule;
    group->SetClip(clip);
    return group;
  };
  PreparedDocument nonzero = Prepare(clip_with(FillRule::kFillNonZero));
  RenderResources nz = Plan(nonzero.root.get());
  PreparedDocument evenodd = Prepare(clip_with(FillRule::kFillEvenOdd));
  RenderResources eo = Plan(evenodd.root.get());
  int64_t layer = 12 * 12 * 4;  // the visible content, cut by the clip
  EXPECT_EQ(nz.peak_offscreen_bytes, nz.rasterizer_bytes + layer);
  EXPECT_EQ(nz.even_odd_clip_work, 0);
  // The even-odd clip adds a mask of one byte per pixel, 144 bytes, over the content's bounds
  // rather than the clip's.
  EXPECT_EQ(eo.peak_offscreen_bytes, eo.rasterizer_bytes + layer + 12 * 12);
  EXPECT_EQ(eo.even_odd_clip_work, *EvenOddMaskWork({{9, 9}, {21, 21}}, 4));
  EXPECT_GT(nz.scanline_work, eo.scanline_work);  // the nonzero clip is rasterised
}

TEST(Resources, PatternTilesStayLiveAfterTheirPeak) {
  // A tile of 1000 bytes whose content peaks at 500 (an effect layer of
  // 125 pixels), and a tree that peaks at 300 with the rasteriser's bytes.
  NodePtr tile_content = NewNode();
  tile_content->opacity = 0.5;
  // The box ends at (24, 4); a pixel on each side makes 25 by 5, and 125 pixels at 4 bytes are the
  // 500 asserted below.
  tile_content->children.push_back(NewNode(Rect{.box = {1, 1, 23, 3}, .fill = kRed}));
  PreparedDocument tile_doc = Prepare(tile_content);
  PreparedPatternTile tile;
  tile.bounds = {{0, 0}, {25, 5}};
  tile.tile_bytes = 1000;
  tile.root = std::move(tile_doc.root);
  RenderResources tile_alone = Plan(tile.root.get());
  // Fatal checks here, since the combined figure further down is meaningless if either part is
  // off.
  ASSERT_EQ(tile_alone.peak_offscreen_bytes - tile_alone.rasterizer_bytes, 500);

  NodePtr tree = NewNode();
  tree->opacity = 0.5;
  tree->children.push_back(NewNode(Rect{.box = {1, 1, 13, 3}, .fill = kRed}));
  PreparedDocument tree_doc = Prepare(tree);
  RenderResources tree_alone = Plan(tree_doc.root.get());
  ASSERT_EQ(tree_alone.peak_offscreen_bytes - tree_alone.rasterizer_bytes, 15 * 5 * 4);

  RenderResources both = Plan(tree_doc.root.get(), {&tile});
  // Drawing the tile needs its 1000 bytes plus 500 for its layer; drawing the tree later needs the
  // same 1000 plus 300. The larger sum, 1500, is the peak, and the rasteriser is counted once.
  EXPECT_EQ(both.peak_offscreen_bytes, both.rasterizer_bytes + std::max(300 + 1000, 1000 + 500));
  // Both the root and the tile are null, and the error names the tile.
  EXPECT_EQ(
      PlanRenderResourcesRegion(base::Background(), nullptr, kFrame, 1 << 29, false, {nullptr})
          .error()
          .Message(),
      "r2avovur: internal nil prepared pattern");
}

}  // namespace
}  // namespace vela::r2avovur
