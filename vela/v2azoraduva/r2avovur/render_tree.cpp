// Drawing of the prepared tree in painter's order: plain nodes straight into
// the canvas, effect nodes through offscreen layers; per primitive the fill
// (solid nonzero fills straight through the rasteriser), then the stroke.
#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/effects.h"
#include "vela/v2azoraduva/r2avovur/image_primitive.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

// Hands the context's current error back as a result, so a cancelled render leaves through TRY at
// the next poll.
base::Result<void> TreePoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Applies m first and then subtracts origin, giving coordinates relative to the raster's top left:
// with origin (10, 20), a point that m maps to (12, 25) lands on (2, 5).
Matrix TreeShiftedBy(const Matrix& m, PixelPoint origin) {
  return velaodara::Translate(-static_cast<double>(origin.x), -static_cast<double>(origin.y))
      .Mul(m);
}

}  // namespace

base::Result<void> RenderNode(const base::Context& ctx, RgbaBitmap& canvas,
                              const PreparedNode* node, RasterScratch& scratch) {
  // A missing node or zero opacity drops the whole subtree and still counts as success; the
  // planner leaves at the same test.
  if (node == nullptr || node->opacity == 0) return base::Ok();
  if (!node->bounds.Overlaps(canvas.rect)) return base::Ok();
  TRY(TreePoll(ctx));
  // The effect path takes over the primitive and the children too, so nothing below may run for
  // such a node or its content would be drawn twice.
  if (node->IsEffect()) return RenderEffectNode(ctx, canvas, *node, scratch);
  // The node's own primitive goes before its children, which therefore paint over it.
  if (node->primitive && node->primitive->bounds.Overlaps(canvas.rect)) {
    TRY(DrawPrimitive(ctx, canvas, *node->primitive, scratch));
  }
  for (const auto& child : node->children) TRY(RenderNode(ctx, canvas, child.get(), scratch));
  return TreePoll(ctx);
}

// A vector or an image stands for the whole primitive: either one returns at once, and fill and
// stroke are not looked at.
base::Result<void> DrawPrimitive(const base::Context& ctx, RgbaBitmap& canvas,
                                 const PreparedPrimitive& p, RasterScratch& scratch) {
  TRY(TreePoll(ctx));
  if (p.vector) return RenderNode(ctx, canvas, p.vector.get(), scratch);
  if (p.image) return DrawPreparedImage(ctx, canvas, p.image.get());
  if (p.fill) {
    const Matrix& m = p.transform;
    if (p.fill_rule == velaodara::FillRule::kFillEvenOdd) {
      PixelRect region = SubpathPixelBounds(p.subpaths, canvas.rect, m, 0);
      TRY(DrawPaintMask(ctx, canvas, region, *p.fill, scratch, "even-odd fill Alpha mask",
                        [&](AlphaBitmap& mask) -> base::Result<void> {
                          return RasterizeEvenOddCoverage(ctx, mask, region.min,
                                                          p.even_odd_subpaths, p.even_odd_edges);
                        }));
    } else if (p.fill->kind != PreparedPaintKind::kSolid) {
      PixelRect region = SubpathPixelBounds(p.subpaths, canvas.rect, m, 0);
      TRY(DrawRasterizedPaint(ctx, canvas, region, *p.fill, scratch, "gradient fill",
                              [&](scanline::Rasterizer& r) -> base::Result<void> {
                                PixelPoint origin = region.min;
                                // In region mode the path is shifted by an origin taken from its
                                // reference bounds, so its coordinates do not depend on the region
                                // being drawn, and the offset carries the difference. With
                                // reference x 100 and region x 140, device x 150 becomes 50, and
                                // the offset of -40 brings it to 10, which is 150 - 140.
                                if (scratch.region_filters) {
                                  origin =
                                      SubpathPixelBounds(p.subpaths, p.reference_bounds, m, 0).min;
                                  r.SetOriginOffset(static_cast<double>(origin.x - region.min.x),
                                                    static_cast<double>(origin.y - region.min.y));
                                }
                                Matrix shifted = TreeShiftedBy(m, origin);
                                for (const Subpath& s : p.subpaths)
                                  AddFillSubpath(r, s.points, shifted);
                                return TreePoll(ctx);
                              }));
    } else {
      // A solid fill writes directly into the canvas pixels, so the rasteriser gets the canvas
      // size and not the path's bounds; the planner records the full region for the same reason.
      scanline::Rasterizer& r = scratch.Reset(canvas.rect);
      PixelPoint origin = canvas.rect.min;
      if (scratch.region_filters) {
        origin = p.reference_bounds.min;
        r.SetOriginOffset(static_cast<double>(origin.x - canvas.rect.min.x),
                          static_cast<double>(origin.y - canvas.rect.min.y));
      }
      Matrix shifted = TreeShiftedBy(m, origin);
      for (const Subpath& s : p.subpaths) AddFillSubpath(r, s.points, shifted);
      const Color& c = p.fill->solid;
      base::Result<void> drawn =
          r.DrawRGBA(ctx, &scratch.WorkBudget(), canvas.Pixels(), {c.r, c.g, c.b, c.a});
      if (!drawn.ok()) return base::Errorf("r2avovur: solid fill: %w", drawn.error());
    }
    TRY(TreePoll(ctx));
  }
  // The stroke comes last so that it covers the edge of the fill beneath it.
  if (p.stroke) return DrawStroke(ctx, canvas, p.StrokeRuns(), *p.stroke, scratch, p.transform);
  return base::Ok();
}

}  // namespace vela::r2avovur
