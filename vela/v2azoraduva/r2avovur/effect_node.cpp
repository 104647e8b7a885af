// Effect nodes: content drawn into a cleared offscreen layer, then clipped,
// masked and composited onto the target with the node's opacity and blend
// mode. The layer sizes follow the resource planner step for step.
#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

base::Result<void> EffectPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// The node's own primitive is drawn first, so the children lie on top of it in list order.
base::Result<void> DrawEffectContent(const base::Context& ctx, RgbaBitmap& layer,
                                     const PreparedNode& node, RasterScratch& scratch) {
  if (node.primitive && node.primitive->bounds.Overlaps(layer.rect)) {
    TRY(DrawPrimitive(ctx, layer, *node.primitive, scratch));
  }
  for (const auto& child : node.children) TRY(RenderNode(ctx, layer, child.get(), scratch));
  return base::Ok();
}

// Clip and mask change the offscreen result, and the target is touched only in the last step. A
// failure before it leaves the target's pixels as they were.
base::Result<void> FinishEffect(const base::Context& ctx, RgbaBitmap& target,
                                const LayerView& result, const PreparedNode& node,
                                RasterScratch& scratch) {
  if (node.clip) TRY(ApplyClip(ctx, result, *node.clip, scratch));
  if (node.mask) TRY(ApplyMask(ctx, result, *node.mask, scratch));
  return CompositeLayer(ctx, ViewOf(target), result, node.blend, node.opacity);
}

base::Result<void> RenderFilteredEffectNode(const base::Context& ctx, RgbaBitmap& target,
                                            const PreparedNode& node, RasterScratch& scratch) {
  PixelRect visible = node.bounds.Intersect(target.rect);
  if (visible.Empty() || node.content_bounds.Empty()) return base::Ok();
  std::vector<PreparedFilter> regional;
  const std::vector<PreparedFilter>* filters = &node.filters;
  // Without regional filtering the filters get the whole content, even the part outside the
  // target, and the result is cropped afterwards.
  PixelRect input = node.content_bounds;
  if (scratch.region_filters) {
    auto [copies, need] = TRY(RegionalFilters(node.filters, node.content_bounds, visible));
    regional = std::move(copies);
    // Points at the local vector, which must therefore live until the filter loop has ended.
    filters = &regional;
    input = need;
  }
  OwnedLayer layer = TRY(ReserveFilterLayer(scratch.offscreen, input, "filter input layer"));
  TRY(DrawEffectContent(ctx, layer.Bitmap(), node, scratch));
  for (const PreparedFilter& f : *filters) TRY(ApplyPreparedFilter(ctx, layer, scratch, f));
  // The view is taken after the last filter, because the filters work on the layer object itself
  // and its rect may have changed.
  LayerView result = layer.View();
  PixelRect over = result.rect.Intersect(visible);
  if (over.Empty()) return EffectPoll(ctx);
  // Cropping here limits the clip, mask and compositing work to the visible part.
  if (!(result.rect == visible)) result = result.Sub(over);
  return FinishEffect(ctx, target, result, node, scratch);
}

}  // namespace

base::Result<void> RenderEffectNode(const base::Context& ctx, RgbaBitmap& target,
                                    const PreparedNode& node, RasterScratch& scratch) {
  if (!node.filters.empty()) return RenderFilteredEffectNode(ctx, target, node, scratch);
  PixelRect rect = node.bounds.Intersect(target.rect);
  // Replaces the plain intersection, so the layer can be smaller when regional rendering is on.
  if (scratch.region_filters) rect = TRY(EffectRenderBounds(ctx, &node, target.rect));
  if (rect.Empty()) return base::Ok();
  OwnedLayer layer = TRY(OwnedLayer::New(scratch.offscreen, rect, "effect layer"));
  TRY(DrawEffectContent(ctx, layer.Bitmap(), node, scratch));
  // The view borrows the layer's pixels, so the layer has to stay alive until this call returns.
  return FinishEffect(ctx, target, layer.View(), node, scratch);
}

}  // namespace vela::r2avovur
