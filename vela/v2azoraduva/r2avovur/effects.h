#pragma once
// Offscreen effects: layer compositing with opacity and blend modes, clips
// (nonzero coverage or an even-odd sampled mask), scene masks (alpha or
// luminance), and painting prepared paints through coverage rows or alpha
// masks. Every layer and mask is held by an owner over the render's
// `OffscreenBudget`, which gives its bytes back exactly once on every way
// out. Internal to the renderer.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/r2avovur/offscreen_budget.h"
#include "vela/v2azoraduva/r2avovur/paint.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/r2avovur/scratch.h"

namespace vela::r2avovur {

struct PreparedClip;
struct PreparedMask;

// Blend mode byte used only by colour glyphs: soft light in linear light.
constexpr uint8_t kBlendSoftLight = 255;

// A window onto premultiplied RGBA pixels: a whole layer or a rectangle of
// one sharing its pixel array. Pixel (x, y) of `rect` is at
// pix + (y - rect.min.y) * stride + 4 * (x - rect.min.x).
struct LayerView {
  uint8_t* pix = nullptr;
  int64_t stride = 0;
  PixelRect rect;

  uint8_t* At(int64_t x, int64_t y) const {
    return pix + (y - rect.min.y) * stride + 4 * (x - rect.min.x);
  }
  // The part over `r`, which must lie inside `rect`.
  LayerView Sub(const PixelRect& r) const;
};
LayerView ViewOf(RgbaBitmap& bitmap);

// An RGBA layer reserved from the budget, given back on destruction.
class OwnedLayer {
 public:
  static base::Result<OwnedLayer> New(OffscreenBudget& budget, const PixelRect& rect,
                                      std::string_view label);
  OwnedLayer(OwnedLayer&& o) noexcept;
  OwnedLayer& operator=(OwnedLayer&& o) noexcept;
  OwnedLayer(const OwnedLayer&) = delete;
  OwnedLayer& operator=(const OwnedLayer&) = delete;
  ~OwnedLayer() { Release(); }

  RgbaBitmap& Bitmap() { return layer_.rgba; }
  LayerView View() { return ViewOf(layer_.rgba); }
  int64_t Bytes() const { return layer_.bytes; }

 private:
  OwnedLayer(OffscreenBudget* budget, OffscreenBudget::Layer layer)
      : budget_(budget), layer_(std::move(layer)) {}
  void Release();
  OffscreenBudget* budget_;  // null once released or moved from
  OffscreenBudget::Layer layer_;
};

// An alpha mask reserved from the budget, given back on destruction.
class OwnedMask {
 public:
  static base::Result<OwnedMask> New(OffscreenBudget& budget, const PixelRect& rect,
                                     std::string_view label);
  OwnedMask(OwnedMask&& o) noexcept;
  OwnedMask(const OwnedMask&) = delete;
  OwnedMask& operator=(const OwnedMask&) = delete;
  OwnedMask& operator=(OwnedMask&&) = delete;
  ~OwnedMask();

  AlphaBitmap& Bitmap() { return mask_.alpha; }

 private:
  OwnedMask(OffscreenBudget* budget, OffscreenBudget::Mask mask)
      : budget_(budget), mask_(std::move(mask)) {}
  OffscreenBudget* budget_;
  OffscreenBudget::Mask mask_;
};

// ---- Compositing ----

// The byte form of an opacity: opacity x 255 rounded half away from zero.
uint8_t OpacityByte(double opacity);
// Composites `layer` onto `target` over the overlap of their rectangles.
base::Result<void> CompositeLayer(const base::Context& ctx, const LayerView& target,
                                  const LayerView& layer, uint8_t mode, double opacity);
// The forms behind CompositeLayer's dispatch, exposed so that every fast
// form can be checked against its general form.
base::Result<void> CompositeLayerOver(const base::Context& ctx, const LayerView& target,
                                      const LayerView& layer, double opacity);
base::Result<void> CompositeLayerOverGeneral(const base::Context& ctx, const LayerView& target,
                                             const LayerView& layer, uint8_t o);
base::Result<void> CompositeLayerOverOpaquePartialPrefix(const base::Context& ctx,
                                                         const LayerView& target,
                                                         const LayerView& layer, uint8_t o);
base::Result<void> CompositeBlendLayer(const base::Context& ctx, const LayerView& target,
                                       const LayerView& layer, uint8_t mode, double opacity);
base::Result<void> CompositeBlendLayerOpaquePrefix(const base::Context& ctx,
                                                   const LayerView& target, const LayerView& layer,
                                                   uint8_t mode);
base::Result<void> CompositeSoftLightLayer(const base::Context& ctx, const LayerView& target,
                                           const LayerView& layer, double opacity);
// The separable blend function of one straight colour channel in [0, 1].
double BlendComponent(uint8_t mode, double cb, double cs);
// a * b / 255 rounded, for bytes.
inline uint32_t PixelMul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// Blends a non-premultiplied colour at 8-bit coverage into a premultiplied
// pixel in place. Inline: the paint loops call it for every covered pixel.
inline void CompositeNRGBAOverRGBA(uint8_t* dst, Color c, uint8_t coverage) {
  if (c.a == 255 && coverage == 255) {
    dst[0] = c.r;
    dst[1] = c.g;
    dst[2] = c.b;
    dst[3] = 255;
    return;
  }
  uint32_t a = PixelMul255(c.a, coverage);
  const uint32_t col[3] = {c.r, c.g, c.b};
  if (dst[0] == 0 && dst[1] == 0 && dst[2] == 0 && dst[3] == 0) {
    for (int k = 0; k < 3; k++) dst[k] = static_cast<uint8_t>(PixelMul255(col[k], a));
    dst[3] = static_cast<uint8_t>(a);
    return;
  }
  uint32_t inv = 255 - a;
  for (int k = 0; k < 3; k++) {
    dst[k] = static_cast<uint8_t>(
        std::min<uint32_t>(255, PixelMul255(col[k], a) + PixelMul255(dst[k], inv)));
  }
  dst[3] = static_cast<uint8_t>(std::min<uint32_t>(255, a + PixelMul255(dst[3], inv)));
}

// ---- Clips and masks ----

// Scales every byte of a pixel by a coverage byte: 255 keeps, 0 clears.
void ScalePixel(uint8_t* p, uint8_t coverage);
// Even-odd coverage, 16 samples a pixel, into `mask` whose pixel (0, 0) is
// device pixel `origin`; strips for wide masks with many edges.
base::Result<void> RasterizeEvenOddCoverage(const base::Context& ctx, AlphaBitmap& mask,
                                            PixelPoint origin, const std::vector<Subpath>& subpaths,
                                            int64_t edges);
// The per-sample form of the same rule.
base::Result<void> RasterizeEvenOddMask(const base::Context& ctx, AlphaBitmap& mask,
                                        PixelPoint origin, const std::vector<Subpath>& subpaths);
base::Result<void> MultiplyLayerByAlpha(const base::Context& ctx, const LayerView& layer,
                                        const AlphaBitmap& mask);
base::Result<void> MultiplyLayerByRGBALuminance(const base::Context& ctx, const LayerView& layer,
                                                const LayerView& mask);
base::Result<void> MultiplyLayerByRGBAAlpha(const base::Context& ctx, const LayerView& layer,
                                            const LayerView& mask);
base::Result<void> ApplyClip(const base::Context& ctx, const LayerView& layer,
                             const PreparedClip& clip, RasterScratch& scratch);
base::Result<void> ApplyMask(const base::Context& ctx, const LayerView& layer,
                             const PreparedMask& mask, RasterScratch& scratch);

}  // namespace vela::r2avovur
