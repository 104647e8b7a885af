#pragma once
// Image primitives: where a bitmap lands inside its box under an
// aspect-ratio policy, the device-to-local mapping drawing samples through,
// and the device pixels an image can touch. Vector images are prepared as
// a nested tree clipped to their box (see Preflight::VectorImage).
#include <cstdint>
#include <memory>

#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/r2avovur/image_asset.h"
#include "vela/v2azoraduva/r2avovur/raster_util.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

// Device point (x, y) to local (u, v): u = a(x - e) + c(y - f),
// v = b(x - e) + d(y - f).
struct InverseAffine {
  double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  // The second product is rounded first and added to the first with one
  // fused multiply-add; false when u or v is not finite.
  bool Point(double x, double y, double* u, double* v) const;
};

struct PreparedImage {
  std::shared_ptr<const PreparedRasterAsset> asset;
  Box box;        // local units
  Box placement;  // where the whole bitmap lands, local units
  InverseAffine inverse;
  PixelRect bounds;  // device pixels drawing may touch
};

// The box the bitmap is mapped onto: the box itself for align 0 or an empty
// box, else scaled to meet or slice and aligned.
base::Result<Box> ImagePlacement(int64_t width, int64_t height, velaodara::AspectAlign align,
                                 velaodara::AspectFit fit, const Box& box);
base::Result<void> ValidateImagePlacement(const Box& box, double placed_width, double placed_height,
                                          double fx, double fy);
// Gives false with an all-zero inverse for a singular linear part.
base::Result<bool> MakeInverseAffine(const Matrix& m, InverseAffine* out);
// Pixels the transformed box can touch within `limit`.
base::Result<PixelRect> TransformedImagePixelBounds(const PixelRect& limit, const Box& box,
                                                    const Matrix& m);

// Draws the image source-over onto the canvas: pixel for pixel when one
// bitmap pixel lands on one device pixel, else 4x4 sub-samples per pixel.
base::Result<void> DrawPreparedImage(const base::Context& ctx, RgbaBitmap& canvas,
                                     const PreparedImage* image);
// Whether the image takes the pixel-for-pixel path, and the device pixel
// the bitmap's min corner lands on.
bool NativeRasterImageOrigin(const PreparedImage& image, int64_t* ox, int64_t* oy);
// True for finite nonzero powers of two (fractional ones included).
bool PowerOfTwo(double v);
// Columns [x0, x1) of row y of the sampled path, with vector instructions
// when the hardware has them and `allow_vector` is set; both ways give the
// same pixels.
void DrawSampledImageRow(RgbaBitmap& canvas, const PreparedImage& image, int64_t y, int64_t x0,
                         int64_t x1, bool allow_vector);
// A bilinear sample at (x, y) in bitmap pixel units from the min corner.
RasterSampleQuad::Rgba BilinearPremultiplied(const PreparedRasterAsset& asset, double x, double y);

}  // namespace vela::r2avovur
