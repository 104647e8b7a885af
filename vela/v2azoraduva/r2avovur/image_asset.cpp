// Raster image assets: checks before decoding, the decoded footprint, the
// first-frame decode and the samplers of each pixel format.
#include "vela/v2azoraduva/r2avovur/image_asset.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/internal/rasterimage/decode.h"

namespace vela::r2avovur {
namespace {

// Upper bound for the division-based overflow tests in RasterDecodedBytes.
constexpr int64_t kAssetMaxInt64 = std::numeric_limits<int64_t>::max();

std::string UpperFormat(std::string_view format) {
  std::string out(format);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Views the bytes without copying, so the result is valid only while the vector lives and is not
// resized.
std::string_view AsText(const std::vector<uint8_t>& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

std::string AssetLabel(std::string_view id) { return "r2avovur: raster asset " + base::Quote(id); }

// Multiplying by 257 widens 8 bits to 16 exactly: 255 becomes 65535 and 128 becomes 32896. The
// bytes are premultiplied already, so no alpha factor is applied.
RasterSampleQuad::Rgba RgbaPixel(const rasterimage::Bitmap& bm, int64_t x, int64_t y) {
  const uint8_t* p = bm.Pixels().data() + bm.PixOffset(x, y);
  return {p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u};
}

// Straight alpha is premultiplied while widening. A channel of 200 with alpha 128 gives 51400 *
// 128 / 255 = 25800, below the widened alpha 32896. The largest product, 65535 * 255, fits in 32
// bits.
RasterSampleQuad::Rgba NrgbaPixel(const rasterimage::Bitmap& bm, int64_t x, int64_t y) {
  const uint8_t* p = bm.Pixels().data() + bm.PixOffset(x, y);
  uint32_t a = p[3];
  return {p[0] * 257u * a / 255, p[1] * 257u * a / 255, p[2] * 257u * a / 255, a * 257};
}

// Luma and the two chroma planes have separate offsets because chroma may be stored at a lower
// resolution, with several pixels sharing one sample.
RasterSampleQuad::Rgba YCbCrPixel(const rasterimage::Bitmap& bm, int64_t x, int64_t y) {
  const uint8_t* pix = bm.Pixels().data();
  return rasterimage::YCbCrToRGBA64(pix[bm.PixOffset(x, y)], pix[bm.CbOffset(x, y)],
                                    pix[bm.CrOffset(x, y)]);
}

RasterSampleQuad::Rgba BoundPixel(const rasterimage::Bitmap& bm, int64_t x, int64_t y) {
  return bm.RGBA64At(x, y);
}

// The pixel reader is a template argument, so each format gets its own instance without an
// indirect call per pixel. Equal coordinates mean the neighbour is not wanted: its value is copied
// from a corner already read, so one call reads one, two or four pixels.
template <RasterSampleQuad::Rgba (*Pixel)(const rasterimage::Bitmap&, int64_t, int64_t)>
RasterSampleQuad SampleQuadWith(const rasterimage::Bitmap& bm, int64_t x0, int64_t x1, int64_t y0,
                                int64_t y1) {
  RasterSampleQuad q;
  q.c00 = Pixel(bm, x0, y0);
  q.c10 = x1 != x0 ? Pixel(bm, x1, y0) : q.c00;
  q.c01 = y1 != y0 ? Pixel(bm, x0, y1) : q.c00;
  if (x1 != x0 && y1 != y0) {
    q.c11 = Pixel(bm, x1, y1);
  } else {
    // At least one axis has collapsed here, so the fourth corner is the same pixel as c10 or c01.
    q.c11 = x1 != x0 ? q.c10 : q.c01;
  }
  return q;
}

}  // namespace

// Has the RasterSampleQuadFunc signature so that its address can be stored in the asset.
// Coordinates are the bitmap's own and are not clamped here; BilinearPremultiplied clamps them
// before it calls. The asset's format must match the sampler, since the bytes are read by that
// layout.
RasterSampleQuad SampleRGBAQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                int64_t y0, int64_t y1) {
  return SampleQuadWith<RgbaPixel>(asset.image.Source(), x0, x1, y0, y1);
}

RasterSampleQuad SampleNRGBAQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                 int64_t y0, int64_t y1) {
  return SampleQuadWith<NrgbaPixel>(asset.image.Source(), x0, x1, y0, y1);
}

RasterSampleQuad SampleYCbCrQuad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                 int64_t y0, int64_t y1) {
  return SampleQuadWith<YCbCrPixel>(asset.image.Source(), x0, x1, y0, y1);
}

RasterSampleQuad SampleStandardRGBA64Quad(const PreparedRasterAsset& asset, int64_t x0, int64_t x1,
                                          int64_t y0, int64_t y1) {
  return SampleQuadWith<BoundPixel>(asset.image.Source(), x0, x1, y0, y1);
}

// Each test checks the length before touching the bytes, so short or empty data falls through to
// the empty result.
std::string_view RasterDataFormat(std::span<const uint8_t> d) {
  static constexpr uint8_t kPng[8] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
  if (d.size() >= 8 && std::memcmp(d.data(), kPng, 8) == 0) return "png";
  if (d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return "jpeg";
  if (d.size() >= 6 &&
      (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0)) {
    return "gif";
  }
  // Bytes 4 to 7 hold the RIFF chunk size, which varies by file, so only the tags on either side
  // of it are compared.
  if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 &&
      std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
    return "webp";
  }
  return {};
}

// No case folding or parameter stripping takes place, so "image/PNG" is not accepted.
std::string_view RasterMimeFormat(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpeg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return {};
}

// A 100x50 bitmap costs 40000 bytes in a 16-bit model and 20000 in the others. The size is a
// charge computed from the colour model, not a measurement of the decoder's buffers.
base::Result<int64_t> RasterDecodedBytes(rasterimage::ColorModel model, int64_t width,
                                         int64_t height) {
  if (width <= 0 || height <= 0) {
    return base::Errorf("decoded dimensions %dx%d are invalid", width, height);
  }
  // Tests by division, because the multiplication itself would overflow. The check above has made
  // height positive, so the division is defined.
  if (width > kAssetMaxInt64 / height) {
    return base::Error::New("decoded pixel count overflows int64");
  }
  using rasterimage::ColorModel;
  int64_t per_pixel = (model == ColorModel::kRGBA64 || model == ColorModel::kNRGBA64 ||
                       model == ColorModel::kGray16)
                          ? 8
                          : 4;
  // A pixel count that fits can still overflow once multiplied by 4 or 8, hence the second test.
  if (width * height > kAssetMaxInt64 / per_pixel) {
    return base::Error::New("decoded byte count overflows int64");
  }
  return width * height * per_pixel;
}

// An exact fit passes. A negative remainder is refused whatever the size and is shown as 0 in the
// message. Nothing is deducted here: the caller has to subtract the charge itself.
base::Result<void> ValidateDecodedAssetBudget(std::string_view id, int64_t bytes,
                                              int64_t remaining) {
  if (remaining >= 0 && remaining >= bytes) return base::Ok();
  return base::Errorf(
      "r2avovur: raster asset %s decoded storage requires %d bytes, exceeding the %d bytes "
      "remaining under MaxDecodedAssetBytes",
      base::Quote(id), bytes, remaining < 0 ? 0 : remaining);
}

// Runs the cheap checks first and parses the image header only after the MIME type and the
// signature agree. The returned format name is meant for DecodeRasterAsset, and the returned
// charge is what the caller must take off its budget.
base::Result<std::pair<std::string, int64_t>> ValidateRasterAsset(
    const base::Context& ctx, std::string_view id, int64_t remaining,
    const velaodara::RasterAsset& asset) {
  if (base::Error err = ctx.Err()) return err;
  const std::string label = AssetLabel(id);
  if (asset.data.empty()) return base::Errorf("%s has no data", label);
  if (asset.pixel_width <= 0 || asset.pixel_height <= 0) {
    return base::Errorf("%s has invalid declared dimensions %dx%d", label, asset.pixel_width,
                        asset.pixel_height);
  }
  std::string_view declared = RasterMimeFormat(asset.mime_type);
  if (declared.empty()) {
    return base::Errorf(
        "%s has unsupported MIME type %s; supported raster MIME types are image/png, "
        "image/jpeg, image/gif, and image/webp",
        label, base::Quote(asset.mime_type));
  }
  std::string_view sniffed = RasterDataFormat(asset.data);
  if (sniffed.empty()) return base::Errorf("%s data has no supported raster signature", label);
  // The declared type must match what the bytes say, so the decoder chosen by the sniffed name is
  // also the one the scene asked for.
  if (sniffed != declared) {
    return base::Errorf("%s declares MIME type %s but data has %s signature", label,
                        base::Quote(asset.mime_type), UpperFormat(sniffed));
  }
  base::Result<rasterimage::ImageConfig> config =
      rasterimage::Config(ctx, AsText(asset.data), sniffed);
  if (!config.ok()) {
    // A cancelled context can itself make the header read fail, so its error is returned first
    // instead of blaming the data.
    if (base::Error err = ctx.Err()) return err;
    return base::Errorf("%s has malformed %s data: %w", label, UpperFormat(sniffed),
                        config.error());
  }
  // The footprint below is computed from the encoded size, so this match makes it hold for the
  // declared size too.
  if (config->width != asset.pixel_width || config->height != asset.pixel_height) {
    return base::Errorf("%s declares dimensions %dx%d but encoded data is %dx%d", label,
                        asset.pixel_width, asset.pixel_height, config->width, config->height);
  }
  base::Result<int64_t> required = RasterDecodedBytes(config->model, config->width, config->height);
  if (!required.ok()) return base::Errorf("%s: %w", label, required.error());
  int64_t charge = *required;
  // Zero means no footprint was declared. For a required 400 bytes, a declaration of 399 is an
  // error, 0 charges 400 and 1000 charges 1000.
  if (asset.decoded_bytes != 0) {
    if (asset.decoded_bytes < *required) {
      return base::Errorf("%s declares a %d-byte decoded footprint below the required %d bytes",
                          label, asset.decoded_bytes, *required);
    }
    charge = asset.decoded_bytes;
  }
  TRY(ValidateDecodedAssetBudget(id, charge, remaining));
  if (base::Error err = ctx.Err()) return err;
  return std::pair<std::string, int64_t>(std::string(sniffed), charge);
}

// Does not look at the budget or the signature, so ValidateRasterAsset has to succeed first and
// supply the format.
base::Result<std::shared_ptr<const PreparedRasterAsset>> DecodeRasterAsset(
    const base::Context& ctx, std::string_view id, std::string_view format,
    const velaodara::RasterAsset& asset) {
  if (base::Error err = ctx.Err()) return err;
  const std::string label = AssetLabel(id);
  base::Result<rasterimage::Image> image =
      rasterimage::DecodeFirst(ctx, AsText(asset.data), format);
  if (!image.ok()) {
    // As in validation, cancellation takes precedence over a report of malformed pixels.
    if (base::Error err = ctx.Err()) return err;
    return base::Errorf("%s has malformed %s pixel data: %w", label, UpperFormat(format),
                        image.error());
  }
  const rasterimage::Rect& r = image->Bounds();
  if (r.Width() != asset.pixel_width || r.Height() != asset.pixel_height) {
    return base::Errorf("%s decoded pixels are %dx%d, want declared dimensions %dx%d", label,
                        r.Width(), r.Height(), asset.pixel_width, asset.pixel_height);
  }
  if (base::Error err = ctx.Err()) return err;
  return NewPreparedRasterAsset(std::move(*image));
}

// Chooses the quad sampler once per asset, so drawing needs no format switch per sample. A null
// sampler is a valid result and tells readers to use At.
std::shared_ptr<const PreparedRasterAsset> NewPreparedRasterAsset(rasterimage::Image image) {
  auto asset = std::make_shared<PreparedRasterAsset>();
  const rasterimage::Rect& r = image.Bounds();
  // The rectangle may start away from (0,0), so readers add bounds.min to zero-based positions
  // before sampling.
  asset->bounds = {{r.x0, r.y0}, {r.x1, r.y1}};
  asset->width = r.Width();
  asset->format = image.Format();
  using rasterimage::PixelFormat;
  switch (asset->format) {
    case PixelFormat::kRGBA:
      asset->sample_quad = SampleRGBAQuad;
      break;
    case PixelFormat::kNRGBA:
      asset->sample_quad = SampleNRGBAQuad;
      break;
    case PixelFormat::kYCbCr:
      asset->sample_quad = SampleYCbCrQuad;
      break;
    case PixelFormat::kNYCbCrA:
    case PixelFormat::kRGBA64:
    case PixelFormat::kNRGBA64:
    case PixelFormat::kCMYK:
    case PixelFormat::kGray16:
    case PixelFormat::kAlpha16:
      asset->sample_quad = SampleStandardRGBA64Quad;
      break;
    case PixelFormat::kPaletted:
    case PixelFormat::kGray:
    case PixelFormat::kAlpha:
    case PixelFormat::kOther:
      break;  // generic per-pixel access
  }
  // The move comes last because r and the format are read from the image above.
  asset->image = std::move(image);
  return asset;
}

}  // namespace vela::r2avovur
