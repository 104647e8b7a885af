#pragma once
// Entry points the render loop calls into the effect, paint and animation
// layers, and those of the layers not built yet (pattern tiles, images,
// text and fonts), which refuse their input with an error that names what
// is missing, so a scene using them fails cleanly instead of rendering
// wrongly.
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/animation.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/r2avovur/filters.h"
#include "vela/v2azoraduva/r2avovur/paint.h"
#include "vela/v2azoraduva/r2avovur/patterns.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/r2avovur/scratch.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

struct PreparedNode;
struct PreparedPrimitive;
struct RenderResources;

// Feeds a shape's edges into a rasteriser already reset to the paint rect.
using EdgeFeeder = std::function<base::Result<void>(scanline::Rasterizer&)>;
// Rasterises an even-odd coverage mask into the given alpha bitmap.
using MaskFiller = std::function<base::Result<void>(AlphaBitmap&)>;

// Layer compositing of an effect node (opacity, blend, clip, mask, filters).
base::Result<void> RenderEffectNode(const base::Context& ctx, RgbaBitmap& canvas,
                                    const PreparedNode& node, RasterScratch& scratch);
// Painting a non-solid paint through coverage rows.
base::Result<void> DrawRasterizedPaint(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PixelRect& rect, const PreparedPaint& paint,
                                       RasterScratch& scratch, std::string_view label,
                                       const EdgeFeeder& feed);
// Painting any paint through an alpha mask (even-odd fills).
base::Result<void> DrawPaintMask(const base::Context& ctx, RgbaBitmap& canvas,
                                 const PixelRect& rect, const PreparedPaint& paint,
                                 RasterScratch& scratch, std::string_view label,
                                 const MaskFiller& fill);
// The coverage and mask painters; `general` asks the paint for every
// pixel's colour instead of the per-kind painter (same bytes).
base::Result<void> DrawPaintCoverage(const base::Context& ctx, RgbaBitmap& canvas,
                                     const PixelRect& rect, scanline::Rasterizer& r,
                                     scanline::WorkBudget& budget, const PreparedPaint& paint,
                                     bool general);
base::Result<void> DrawPaintMaskPixels(const base::Context& ctx, RgbaBitmap& canvas,
                                       const PixelRect& rect, const AlphaBitmap& mask,
                                       const PreparedPaint& paint, bool general);
// Pattern tiles used by the visible part of a prepared tree, each after
// the tiles its content uses.
base::Result<std::vector<PreparedPatternTile*>> CollectPreparedPatterns(const base::Context& ctx,
                                                                        const PreparedNode* root,
                                                                        const PixelRect& frame);
base::Result<void> RenderPatternTile(const base::Context& ctx, PreparedPatternTile& tile,
                                     RasterScratch& scratch);

}  // namespace vela::r2avovur
