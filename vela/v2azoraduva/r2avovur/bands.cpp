// The band plan: a frame planned as horizontal strips drawn one at a time
// in region mode, sharing one rasteriser, one offscreen budget and the
// pattern tiles. Every shape first gets reference bounds (the rectangle it
// would be drawn into if the frame were drawn whole) so that its coverage
// is the same in whichever band draws it.
#include <limits>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

constexpr int64_t kBandMaxInt64 = std::numeric_limits<int64_t>::max();

base::Result<void> BandPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Tests the room left before adding, as signed overflow would be undefined. Negative operands are
// refused with the same message.
base::Result<int64_t> BandAdd(int64_t a, int64_t b, const char* message) {
  if (a < 0 || b < 0 || kBandMaxInt64 - a < b) return base::Error::New(message);
  return a + b;
}

constexpr const char* kBandPeakOverflow =
    "r2avovur: peak offscreen pixel storage exceeds the int64 domain";

}  // namespace

// Walks the tree downward, handing each child the rectangle its parent draws into. A null, fully
// transparent or out-of-view node ends the walk there, and its subtree keeps the bounds it had.
base::Result<void> SetBandReferenceBounds(const base::Context& ctx, PreparedNode* node,
                                          const PixelRect& rect) {
  TRY(BandPoll(ctx));
  if (node == nullptr || node->opacity == 0) return base::Ok();
  PixelRect visible = node->bounds.Intersect(rect);
  if (visible.Empty()) return base::Ok();
  // Filtered nodes use their content bounds, plain nodes the parent's rectangle, and other effect
  // nodes their visible part. If rect spans x 0 to 100 and the node 40 to 150, a plain node passes
  // on 0 to 100 and an unfiltered effect node 40 to 100.
  PixelRect ref = !node->filters.empty() ? node->content_bounds
                  : !node->IsEffect()    ? rect
                                         : visible;
  if (PreparedPrimitive* p = node->primitive.get()) {
    p->reference_bounds = ref;
    if (p->stroke) {
      // The stroke is held by shared pointer, so it is copied and replaced; changing it in place
      // would alter it for any other holder.
      auto stroke = std::make_shared<PreparedStroke>(*p->stroke);
      stroke->reference_bounds = ref;
      p->stroke = std::move(stroke);
    }
    if (p->vector) TRY(SetBandReferenceBounds(ctx, p->vector.get(), ref));
  }
  for (const auto& child : node->children) TRY(SetBandReferenceBounds(ctx, child.get(), ref));
  // Clip and mask take the visible part even where filters gave the contents other bounds.
  // ApplyNonZeroClip later uses the corner of this rectangle as its path origin.
  if (node->clip) node->clip->reference_bounds = visible;
  if (node->mask) TRY(SetBandReferenceBounds(ctx, node->mask->root.get(), visible));
  return base::Ok();
}

// Cuts the frame from top to bottom, the last band taking what is left: height 100 with bands of
// 32 gives 32, 32, 32 and 4. band_height must be positive, since y advances by it.
std::vector<PixelRect> FrameBands(const PixelRect& frame, int64_t band_height) {
  std::vector<PixelRect> bands;
  for (int64_t y = frame.min.y; y < frame.max.y;) {
    // Taking the minimum with the remaining height first keeps y + band_height from overflowing.
    int64_t bottom = y + std::min(frame.max.y - y, band_height);
    bands.push_back(
        {{std::min(frame.min.x, frame.max.x), y}, {std::max(frame.min.x, frame.max.x), bottom}});
    y = bottom;
  }
  return bands;
}

base::Result<RenderResources> PlanBandResources(const base::Context& ctx, const PreparedNode* root,
                                                const PixelRect& frame, int64_t band_height,
                                                const std::vector<PreparedPatternTile*>& tiles,
                                                const FrameOptions& options) {
  // Planned with no node and an empty rectangle, so this starting plan stands for the pattern
  // tiles alone.
  RenderResources plan = TRY(PlanRenderResourcesRegion(ctx, nullptr, PixelRect{},
                                                       options.max_offscreen_bytes, true, tiles));
  int64_t tile_bytes = 0;
  for (const PreparedPatternTile* tile : tiles) {
    tile_bytes = TRY(BandAdd(tile_bytes, tile->tile_bytes,
                             "r2avovur: pattern tile storage exceeds the int64 domain"));
  }
  // Rasteriser storage is kept apart from the layers, because it is sized again as bands are
  // added.
  int64_t layers = plan.peak_offscreen_bytes - plan.rasterizer_bytes;
  for (const PixelRect& band : FrameBands(frame, band_height)) {
    TRY(BandPoll(ctx));
    // The tile list is empty here; passing the tiles again would count their work once for every
    // band.
    RenderResources b =
        TRY(PlanRenderResourcesRegion(ctx, root, band, options.max_offscreen_bytes, true, {}));
    // Tiles stay allocated while a band is drawn, so their bytes are added to each band's layers.
    // The band's own rasteriser is taken out because a shared one replaces it.
    int64_t u =
        TRY(BandAdd(tile_bytes, b.peak_offscreen_bytes - b.rasterizer_bytes, kBandPeakOverflow));
    plan.rasterizer_width = std::max(plan.rasterizer_width, b.rasterizer_width);
    plan.rasterizer_height = std::max(plan.rasterizer_height, b.rasterizer_height);
    plan.rasterizer_edges = std::max(plan.rasterizer_edges, b.rasterizer_edges);
    // The largest width, height and edge count can come from different bands, so the size is
    // computed from the combined maxima and not taken as the largest band's bytes. A size that
    // cannot be computed becomes the int64 maximum, which drives the peak below to that maximum or
    // into the overflow error.
    std::optional<int64_t> raster = scanline::RetainedBytes(
        plan.rasterizer_width, plan.rasterizer_height, plan.rasterizer_edges);
    plan.rasterizer_bytes = raster ? *raster : kBandMaxInt64;
    // Work adds up over the bands while storage only peaks. With tiles of 5 bytes and band layers
    // of 10, 30 and 20, the layer peak is 35, but work of 10, 30 and 20 totals 60.
    plan.scanline_work = TRY(BandAdd(plan.scanline_work, b.scanline_work,
                                     "r2avovur: scanline work exceeds the int64 domain"));
    plan.even_odd_clip_work = TRY(BandAdd(plan.even_odd_clip_work, b.even_odd_clip_work,
                                          "r2avovur: even-odd clip work exceeds the int64 domain"));
    layers = std::max(layers, u);
    plan.peak_offscreen_bytes = TRY(BandAdd(layers, plan.rasterizer_bytes, kBandPeakOverflow));
    // Limits are tested after each band, so planning stops at the first one that goes over.
    if (plan.peak_offscreen_bytes > options.max_offscreen_bytes) {
      return base::Errorf("r2avovur: peak offscreen pixel storage %d bytes exceeds limit %d",
                          plan.peak_offscreen_bytes, options.max_offscreen_bytes);
    }
    if (plan.even_odd_clip_work > options.max_even_odd_clip_work) {
      return base::Errorf("r2avovur: even-odd clip work %d exceeds limit %d",
                          plan.even_odd_clip_work, options.max_even_odd_clip_work);
    }
    if (plan.scanline_work > options.max_scanline_work) {
      return base::Errorf("r2avovur: scanline work %d exceeds limit %d", plan.scanline_work,
                          options.max_scanline_work);
    }
  }
  return plan;
}

}  // namespace vela::r2avovur
