#pragma once
// Raster image assets: the encoded bytes of a scene bitmap are checked
// against their declared MIME type, pixel size and decoded footprint, the
// footprint is charged against the frame's decoded-byte budget, and only
// then is the first frame decoded (and matched once more against the
// declared size). The prepared asset is read-only and may be drawn by
// several renders at once.
//
//   auto [format, charge] = TRY(ValidateRasterAsset(ctx, id, remaining, asset));
//   std::shared_ptr<const PreparedRasterAsset> prepared =
//       TRY(DecodeRasterAsset(ctx, id, format, asset));
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/rasterimage/image.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

// How a decoded bitmap stores its pixels: the shared bitmap's formats, and
// kOther for a view of one (a first frame on a larger logical canvas, an
// EXIF-turned frame), read pixel by pixel.
using RasterPixelFormat = rasterimage::PixelFormat;

// Four 16-bit premultiplied colours (R, G, B, A in 0..65535) of the pixels
// (x0,y0), (x1,y0), (x0,y1), (x1,y1).
struct RasterSampleQuad {
  using Rgba = rasterimage::RGBA64;
  Rgba c00{}, c10{}, c01{}, c11{};
};

struct PreparedRasterAsset;
using RasterSampleQuadFunc = RasterSampleQuad (*)(const PreparedRasterAsset& asset, int64_t x0,
                                                  int64_t x1, int64_t y0, int64_t y1);

struct PreparedRasterAsset {
  rasterimage::Image image;  // the first frame as decoded
  RasterPixelFormat format = RasterPixelFormat::kOther;
  RasterSampleQuadFunc sample_quad = nullptr;  // null: generic access
  PixelRect bounds;                            // the bitmap's rectangle
  int64_t width = 0;

  // The 16-bit premultiplied colour at (x, y) of the bitmap's own
  // coordinates (generic per-pixel access).
  RasterSampleQuad::Rgba At(int64_t x, int64_t y) const { return image.RGBA64At(x, y); }
};

// "png", "jpeg", "gif" or "webp" by the leading bytes; empty for none.
std::string_view RasterDataFormat(std::span<const uint8_t> data);
// The format of an accepted MIME type (exact bytes); empty for others.
std::string_view RasterMimeFormat(std::string_view mime);
// Decoded bytes charged for a bitmap of the colour model: 8 a pixel for the
// 16-bit models, 4 for every other.
base::Result<int64_t> RasterDecodedBytes(rasterimage::ColorModel model, int64_t width,
                                         int64_t height);
base::Result<void> ValidateDecodedAssetBudget(std::string_view id, int64_t bytes,
                                              int64_t remaining);
// Everything decided without decoding pixels; gives the format name and
// the decoded bytes to charge.
base::Result<std::pair<std::string, int64_t>> ValidateRasterAsset(
    const base::Context& ctx, std::string_view id, int64_t remaining,
    const velaodara::RasterAsset& asset);
base::Result<std::shared_ptr<const PreparedRasterAsset>> DecodeRasterAsset(
    const base::Context& ctx, std::string_view id, std::string_view format,
    const velaodara::RasterAsset& asset);
std::shared_ptr<const PreparedRasterAsset> NewPreparedRasterAsset(rasterimage::Image image);

// The quad samplers (the values equal generic access of the same pixels):
// direct reads of RGBA, NRGBA and Y'CbCr, and the bitmap's own 16-bit
// access for NYCbCrA, RGBA64, NRGBA64, CMYK, Gray16 and Alpha16.
RasterSampleQuad SampleRGBAQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                int64_t y0, int64_t y1);
RasterSampleQuad SampleYCbCrQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                 int64_t y0, int64_t y1);
RasterSampleQuad SampleNRGBAQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                 int64_t y0, int64_t y1);
RasterSampleQuad SampleStandardRGBA64Quad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                          int64_t y0, int64_t y1);

}  // namespace vela::r2avovur
