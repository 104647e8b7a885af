/*
 * Stores pixels in their own layouts and converts between them through 16-bit RGBA, premultiplied
 * or straight, so that no format needs to know another. A read on an Image passes through
 * SourcePoint, which maps the view's coordinates to the bitmap's, and then to the Bitmap reader of
 * the same name. A write goes through Set or SetRGBA64, which hand one-plane formats to
 * PixelWriter and fill planes themselves. Make and MakeYCbCr check sizes and strides before
 * allocating, and later offsets rest on the fields they set. Copies of an Image share one const
 * bitmap, so making a view moves no pixels.
 */
#include "vela/internal/rasterimage/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/format/format.h"

namespace vela::rasterimage {
namespace {

constexpr uint32_t kMax16 = 0xFFFF;

// Both 16-bit helpers go byte by byte, high byte first, so a row needs no alignment and the host's
// byte order does not matter.
uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void Store16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Floor division by a small positive divisor, so that chroma blocks line up
// the same way on both sides of zero.
int64_t FloorDiv(int64_t v, int64_t d) { return v >= 0 ? v / d : -((-v + d - 1) / d); }

struct Ratio {
  int64_t h, v;  // luma columns and rows a chroma sample covers
};
// Both parts are at least 1, even for a value outside the enum, so the divisions by them in
// MakeYCbCr and ChromaIndex have no zero divisor.
Ratio RatioOf(ChromaSubsampling s) {
  switch (s) {
    case ChromaSubsampling::k444:
      return {1, 1};
    case ChromaSubsampling::k422:
      return {2, 1};
    case ChromaSubsampling::k420:
      return {2, 2};
    case ChromaSubsampling::k440:
      return {1, 2};
    case ChromaSubsampling::k411:
      return {4, 1};
    case ChromaSubsampling::k410:
      return {4, 2};
  }
  return {1, 1};
}

bool IsPlanar(PixelFormat f) { return f == PixelFormat::kYCbCr || f == PixelFormat::kNYCbCrA; }

// True for the formats that keep colours non-premultiplied, and so are
// written from the straight colour.
bool StoresStraight(PixelFormat f) {
  return f == PixelFormat::kNRGBA || f == PixelFormat::kNRGBA64 || f == PixelFormat::kNYCbCrA ||
         f == PixelFormat::kPaletted;
}

base::Result<void> CheckBounds(Rect bounds) {
  if (bounds.Empty()) {
    return base::Errorf("bitmap of %dx%d pixels is empty", bounds.Width(), bounds.Height());
  }
  // Each side is tested before the product is formed: with both at most 2^28 the product is at
  // most 2^56 and fits in int64_t.
  if (bounds.Width() > kMaxBitmapPixels || bounds.Height() > kMaxBitmapPixels ||
      bounds.Width() * bounds.Height() > kMaxBitmapPixels) {
    return base::Errorf("bitmap of %dx%d pixels exceeds the limit of %d pixels", bounds.Width(),
                        bounds.Height(), kMaxBitmapPixels);
  }
  return base::Ok();
}

base::Result<size_t> CheckStride(size_t stride, size_t row) {
  if (stride == 0) return row;
  // The order matters: once stride is known to be at least row, the unsigned difference cannot
  // wrap.
  if (stride < row || stride - row > kMaxStridePadding) {
    return base::Errorf("row stride %d does not fit a row of %d bytes (at most %d bytes padding)",
                        stride, row, kMaxStridePadding);
  }
  return stride;
}

// The weights add up to 65536, so white stays 65535, and the largest sum, 65535 * 65536 + 32768,
// still fits in 32 bits.
uint32_t Luma16(const RGBA64& c) {
  // ITU-R BT.601 weights in 16.16 fixed point.
  return (19595 * c[0] + 38470 * c[1] + 7471 * c[2] + (1u << 15)) >> 16;
}

uint8_t Clamp8(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

std::string Rect::String() const { return base::Sprintf("(%d,%d)-(%d,%d)", x0, y0, x1, y1); }

std::string_view PixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRGBA:
      return "RGBA";
    case PixelFormat::kNRGBA:
      return "NRGBA";
    case PixelFormat::kRGBA64:
      return "RGBA64";
    case PixelFormat::kNRGBA64:
      return "NRGBA64";
    case PixelFormat::kGray:
      return "Gray";
    case PixelFormat::kGray16:
      return "Gray16";
    case PixelFormat::kAlpha:
      return "Alpha";
    case PixelFormat::kAlpha16:
      return "Alpha16";
    case PixelFormat::kCMYK:
      return "CMYK";
    case PixelFormat::kYCbCr:
      return "YCbCr";
    case PixelFormat::kNYCbCrA:
      return "NYCbCrA";
    case PixelFormat::kPaletted:
      return "Paletted";
    case PixelFormat::kOther:
      return "other";
  }
  return "other";
}

size_t BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::kRGBA:
    case PixelFormat::kNRGBA:
    case PixelFormat::kCMYK:
      return 4;
    case PixelFormat::kRGBA64:
    case PixelFormat::kNRGBA64:
      return 8;
    case PixelFormat::kGray16:
    case PixelFormat::kAlpha16:
      return 2;
    case PixelFormat::kGray:
    case PixelFormat::kAlpha:
    case PixelFormat::kPaletted:
      return 1;
    // Planes have no single pixel size. MakeYCbCr sets bytes_per_pixel_ to 1 itself, so that
    // PixOffset finds the luma sample.
    case PixelFormat::kYCbCr:
    case PixelFormat::kNYCbCrA:
    case PixelFormat::kOther:
      return 0;
  }
  return 0;
}

bool IsSixteenBitFormat(PixelFormat format) {
  return format == PixelFormat::kRGBA64 || format == PixelFormat::kNRGBA64 ||
         format == PixelFormat::kGray16 || format == PixelFormat::kAlpha16;
}

// The largest product, 65535 * 65535, stays just under 2^32, so 32-bit arithmetic is enough. The
// division rounds down, which also keeps each channel at or below alpha.
RGBA64 Premultiply(Color16 c) {
  uint32_t a = c.a;
  return {c.r * a / kMax16, c.g * a / kMax16, c.b * a / kMax16, a};
}

Color16 Unpremultiply(const RGBA64& c) {
  uint32_t a = c[3];
  if (a == kMax16) return {uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), uint16_t(a)};
  // Alpha 0 leaves no colour to recover, and must be caught before the division below.
  if (a == 0) return {};
  // Cutting the channel to alpha keeps the quotient within 65535, so the cast cannot wrap. A
  // channel of 100 at alpha 200 gives 100 * 65535 / 200 = 32767.
  auto one = [a](uint32_t v) { return uint16_t(std::min(v, a) * kMax16 / a); };
  return {one(c[0]), one(c[1]), one(c[2]), uint16_t(a)};
}

RGBA64 YCbCrToRGBA64(uint8_t y, uint8_t cb, uint8_t cr) {
  // R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr', B = Y + 1.772 Cb'
  // (Cb' = Cb - 128), with the factors in 16.16 fixed point, scaled by 257
  // to 16 bits and rounded.
  int64_t y16 = int64_t(y) << 16, cb1 = int64_t(cb) - 128, cr1 = int64_t(cr) - 128;
  // Luma 255 with neutral chroma gives 255 * 257 = 65535 exactly. Strong chroma leaves the range
  // on both sides (y = 0 with cr = 0 makes red negative), hence the signed type and the clamp
  // before the cast.
  auto to16 = [](int64_t v) {
    return uint32_t(std::clamp<int64_t>((v * 257 + (1 << 15)) >> 16, 0, kMax16));
  };
  return {to16(y16 + 91881 * cr1), to16(y16 - 22554 * cb1 - 46802 * cr1), to16(y16 + 116130 * cb1),
          kMax16};
}

std::array<uint8_t, 3> RGBToYCbCr(uint8_t r, uint8_t g, uint8_t b) {
  // The inverse JFIF matrix in 16.16 fixed point, rounded.
  int64_t R = r, G = g, B = b;
  int64_t y = (19595 * R + 38470 * G + 7471 * B + (1 << 15)) >> 16;
  // The three factors add up to 0, so greys land on 128. Pure blue gives 8388608 >> 16 = 128, plus
  // 128 makes 256, which Clamp8 brings to 255; a bare cast would wrap it to 0.
  int64_t cb = ((-11059 * R - 21709 * G + 32768 * B + (1 << 15)) >> 16) + 128;
  int64_t cr = ((32768 * R - 27439 * G - 5329 * B + (1 << 15)) >> 16) + 128;
  return {Clamp8(y), Clamp8(cb), Clamp8(cr)};
}

// kNone counts as 16-bit, so a caller sizing storage from an unknown model reserves the larger 8
// bytes per pixel.
bool IsSixteenBit(ColorModel model) {
  return model == ColorModel::kNone || model == ColorModel::kGray16 ||
         model == ColorModel::kRGBA64 || model == ColorModel::kNRGBA64;
}

std::string_view ColorModelName(ColorModel model) {
  switch (model) {
    case ColorModel::kNone:
      return "none";
    case ColorModel::kGray:
      return "gray";
    case ColorModel::kGray16:
      return "gray16";
    case ColorModel::kRGBA:
      return "rgba";
    case ColorModel::kRGBA64:
      return "rgba64";
    case ColorModel::kNRGBA:
      return "nrgba";
    case ColorModel::kNRGBA64:
      return "nrgba64";
    case ColorModel::kPaletted:
      return "paletted";
    case ColorModel::kYCbCr:
      return "ycbcr";
    case ColorModel::kNYCbCrA:
      return "nycbcra";
    case ColorModel::kCMYK:
      return "cmyk";
  }
  return "unknown";
}

base::Result<Bitmap> Bitmap::Make(PixelFormat format, Rect bounds, size_t stride) {
  // Refused before any sizing, because BytesPerPixel is 0 for these formats and the row length
  // would come out as 0.
  if (IsPlanar(format) || format == PixelFormat::kOther) {
    return base::Errorf("bitmap format %s is not a one-plane format", PixelFormatName(format));
  }
  TRY(CheckBounds(bounds));
  Bitmap bitmap;
  bitmap.format_ = format;
  bitmap.bounds_ = bounds;
  bitmap.bytes_per_pixel_ = BytesPerPixel(format);
  // The size limit was checked above, so the row length and the allocation below work on bounded
  // numbers; the stride check bounds the padding too.
  bitmap.stride_ = TRY(CheckStride(stride, size_t(bounds.Width()) * bitmap.bytes_per_pixel_));
  bitmap.pixels_.assign(bitmap.stride_ * size_t(bounds.Height()), 0);
  return bitmap;
}

base::Result<Bitmap> Bitmap::MakeYCbCr(ChromaSubsampling subsampling, bool alpha, Rect bounds,
                                       size_t stride, size_t chroma_stride) {
  TRY(CheckBounds(bounds));
  Ratio k = RatioOf(subsampling);
  // Counts the chroma blocks the rectangle touches, not its width divided by the ratio. Columns 1
  // to 3 at two columns a block touch blocks 0 and 1: FloorDiv(3, 2) - FloorDiv(1, 2) + 1 = 2
  // samples, where 3 / 2 would give 1.
  int64_t cw = FloorDiv(bounds.x1 - 1, k.h) - FloorDiv(bounds.x0, k.h) + 1;
  int64_t ch = FloorDiv(bounds.y1 - 1, k.v) - FloorDiv(bounds.y0, k.v) + 1;
  Bitmap bitmap;
  bitmap.format_ = alpha ? PixelFormat::kNYCbCrA : PixelFormat::kYCbCr;
  bitmap.bounds_ = bounds;
  bitmap.bytes_per_pixel_ = 1;
  bitmap.subsampling_ = subsampling;
  bitmap.stride_ = TRY(CheckStride(stride, size_t(bounds.Width())));
  bitmap.chroma_stride_ = TRY(CheckStride(chroma_stride, size_t(cw)));
  size_t luma = bitmap.stride_ * size_t(bounds.Height());
  size_t chroma = bitmap.chroma_stride_ * size_t(ch);
  // All planes share one buffer in the order luma, Cb, Cr, alpha. Alpha uses the luma stride, so
  // it takes as many bytes as luma, and alpha_start_ is also the total size when there is no alpha
  // plane.
  bitmap.cb_start_ = luma;
  bitmap.cr_start_ = luma + chroma;
  bitmap.alpha_start_ = luma + 2 * chroma;
  bitmap.pixels_.assign(bitmap.alpha_start_ + (alpha ? luma : 0), 0);
  return bitmap;
}

// Blocks are aligned to coordinate 0, not to the bitmap's corner, so the block of the corner is
// subtracted. With x0 = 1 and two columns a block, x = 1 gives sample 0 and x = 2 already gives
// sample 1. The point must lie within the bounds, or the unsigned casts wrap.
size_t Bitmap::ChromaIndex(int64_t x, int64_t y) const {
  Ratio k = RatioOf(subsampling_);
  return size_t(FloorDiv(y, k.v) - FloorDiv(bounds_.y0, k.v)) * chroma_stride_ +
         size_t(FloorDiv(x, k.h) - FloorDiv(bounds_.x0, k.h));
}

base::Result<void> Bitmap::SetPalette(std::vector<std::array<uint8_t, 4>> palette) {
  if (palette.size() > kMaxPaletteColors) {
    return base::Errorf("palette of %d colours exceeds the limit of %d", palette.size(),
                        kMaxPaletteColors);
  }
  // Stored indexes stay as they are, so replacing the palette recolours existing pixels. Any
  // format accepts a palette, but the readers and PixelWriter consult it just for kPaletted.
  palette_ = std::move(palette);
  return base::Ok();
}

RGBA64 Bitmap::RGBA64At(int64_t x, int64_t y) const {
  // The second test matters for a moved-from bitmap, which keeps its bounds while its pixel vector
  // is empty.
  if (!bounds_.Contains(x, y) || pixels_.empty()) return {};
  if (IsPlanar(format_)) {
    const uint8_t* pix = pixels_.data();
    size_t c = ChromaIndex(x, y);
    RGBA64 rgb = YCbCrToRGBA64(pix[PixOffset(x, y)], pix[cb_start_ + c], pix[cr_start_ + c]);
    if (format_ == PixelFormat::kYCbCr) return rgb;
    // Multiplying by 257 widens 8 bits to 16 and maps 255 to 65535 exactly. The planes hold
    // straight colour, so it is premultiplied here.
    uint32_t a = pix[AlphaOffset(x, y)] * 257u;
    return {rgb[0] * a / kMax16, rgb[1] * a / kMax16, rgb[2] * a / kMax16, a};
  }
  const uint8_t* p = pixels_.data() + PixOffset(x, y);
  switch (format_) {
    case PixelFormat::kRGBA:
      return {p[0] * 257u, p[1] * 257u, p[2] * 257u, p[3] * 257u};
    case PixelFormat::kNRGBA: {
      // Alpha stays in 8 bits for the product and is widened at the end, so the divisor is 255:
      // channel 200 at alpha 1 gives 200 * 257 / 255 = 201, with alpha 257.
      uint32_t a = p[3];
      return {p[0] * 257u * a / 255, p[1] * 257u * a / 255, p[2] * 257u * a / 255, a * 257};
    }
    case PixelFormat::kRGBA64:
      return {Load16(p), Load16(p + 2), Load16(p + 4), Load16(p + 6)};
    case PixelFormat::kNRGBA64: {
      uint32_t a = Load16(p + 6);
      return {Load16(p) * a / kMax16, Load16(p + 2) * a / kMax16, Load16(p + 4) * a / kMax16, a};
    }
    case PixelFormat::kGray: {
      uint32_t g = p[0] * 257u;
      return {g, g, g, kMax16};
    }
    case PixelFormat::kGray16: {
      uint32_t g = Load16(p);
      return {g, g, g, kMax16};
    }
    case PixelFormat::kAlpha: {
      uint32_t a = p[0] * 257u;
      return {a, a, a, a};
    }
    case PixelFormat::kAlpha16: {
      uint32_t a = Load16(p);
      return {a, a, a, a};
    }
    case PixelFormat::kCMYK: {
      // The light that black ink lets through; each colour is what its own ink leaves of that.
      // Full black makes w 0 and so every channel 0, whatever the other inks are.
      uint32_t w = kMax16 - p[3] * 257u;
      return {(kMax16 - p[0] * 257u) * w / kMax16, (kMax16 - p[1] * 257u) * w / kMax16,
              (kMax16 - p[2] * 257u) * w / kMax16, kMax16};
    }
    case PixelFormat::kPaletted: {
      if (p[0] >= palette_.size()) return {};
      const std::array<uint8_t, 4>& c = palette_[p[0]];
      uint32_t a = c[3];
      return {c[0] * 257u * a / 255, c[1] * 257u * a / 255, c[2] * 257u * a / 255, a * 257};
    }
    default:
      return {};
  }
}

// Straight formats are read directly because a trip through premultiplied values loses detail at
// low alpha. Channel 200 at alpha 1 is stored as 51400, but premultiplying to 201 and dividing
// back would give 51255.
Color16 Bitmap::At(int64_t x, int64_t y) const {
  if (!bounds_.Contains(x, y) || pixels_.empty()) return {};
  const uint8_t* pix = pixels_.data();
  switch (format_) {
    case PixelFormat::kNRGBA: {
      const uint8_t* p = pix + PixOffset(x, y);
      return {uint16_t(p[0] * 257), uint16_t(p[1] * 257), uint16_t(p[2] * 257),
              uint16_t(p[3] * 257)};
    }
    case PixelFormat::kNRGBA64: {
      const uint8_t* p = pix + PixOffset(x, y);
      return {uint16_t(Load16(p)), uint16_t(Load16(p + 2)), uint16_t(Load16(p + 4)),
              uint16_t(Load16(p + 6))};
    }
    case PixelFormat::kPaletted: {
      uint8_t i = pix[PixOffset(x, y)];
      if (i >= palette_.size()) return {};
      const std::array<uint8_t, 4>& c = palette_[i];
      return {uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257),
              uint16_t(c[3] * 257)};
    }
    case PixelFormat::kNYCbCrA: {
      size_t c = ChromaIndex(x, y);
      RGBA64 rgb = YCbCrToRGBA64(pix[PixOffset(x, y)], pix[cb_start_ + c], pix[cr_start_ + c]);
      uint16_t a = uint16_t(pix[AlphaOffset(x, y)] * 257);
      // A fully transparent pixel reads as all zeros here, while kNRGBA, kNRGBA64 and kPaletted
      // return the colour kept under zero alpha.
      if (a == 0) return {};
      return {uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2]), a};
    }
    default:
      return Unpremultiply(RGBA64At(x, y));
  }
}

namespace {

// Writes one pixel of a bitmap given both forms of its colour.
struct PixelWriter {
  PixelFormat format;
  const std::vector<std::array<uint8_t, 4>>* palette;

  // Checks neither bounds nor agreement: p must point at the pixel's first byte, and both colours
  // must describe the same pixel, since each format reads the one it needs.
  void One(uint8_t* p, const RGBA64& pre, const Color16& straight) const {
    switch (format) {
      case PixelFormat::kRGBA:
        // Taking the high byte undoes the widening by 257 exactly, as v * 257 is v * 256 + v, so
        // 8-bit values survive a read and a write unchanged.
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(pre[i] >> 8);
        break;
      case PixelFormat::kNRGBA:
        p[0] = uint8_t(straight.r >> 8), p[1] = uint8_t(straight.g >> 8);
        p[2] = uint8_t(straight.b >> 8), p[3] = uint8_t(straight.a >> 8);
        break;
      case PixelFormat::kRGBA64:
        for (int i = 0; i < 4; ++i) Store16(p + 2 * i, pre[i]);
        break;
      case PixelFormat::kNRGBA64:
        Store16(p, straight.r), Store16(p + 2, straight.g);
        Store16(p + 4, straight.b), Store16(p + 6, straight.a);
        break;
      case PixelFormat::kGray:
        // Grey has no alpha, so luma comes from the premultiplied colour: a half-transparent white
        // is stored as mid grey, as if drawn over black.
        p[0] = uint8_t(Luma16(pre) >> 8);
        break;
      case PixelFormat::kGray16:
        Store16(p, Luma16(pre));
        break;
      case PixelFormat::kAlpha:
        p[0] = uint8_t(pre[3] >> 8);
        break;
      case PixelFormat::kAlpha16:
        Store16(p, pre[3]);
        break;
      case PixelFormat::kCMYK: {
        uint32_t r = pre[0] >> 8, g = pre[1] >> 8, b = pre[2] >> 8;
        // The brightest channel sets the black ink, and the other inks are relative to it. For
        // 200, 100, 0, w is 200, giving cyan 0, magenta 100 * 255 / 200 = 127, yellow 255 and
        // black 55.
        uint32_t w = std::max({r, g, b});
        // Black has no brightest channel to divide by, so it is written as black ink alone.
        if (w == 0) {
          p[0] = p[1] = p[2] = 0, p[3] = 255;
          break;
        }
        p[0] = uint8_t((w - r) * 255 / w), p[1] = uint8_t((w - g) * 255 / w);
        p[2] = uint8_t((w - b) * 255 / w), p[3] = uint8_t(255 - w);
        break;
      }
      case PixelFormat::kPaletted: {
        // The nearest entry by squared distance of the premultiplied
        // channels; the first of equals.
        uint64_t best = std::numeric_limits<uint64_t>::max();
        // Stays 0 when the palette is empty, and such a pixel reads as transparent until a palette
        // is set.
        size_t index = 0;
        for (size_t i = 0; i < palette->size(); ++i) {
          const auto& c = (*palette)[i];
          uint32_t a = c[3];
          // Entries are premultiplied as in RGBA64At, so all fully transparent entries compare as
          // equal, whatever colour they hold.
          RGBA64 e{c[0] * 257u * a / 255, c[1] * 257u * a / 255, c[2] * 257u * a / 255, a * 257};
          uint64_t d = 0;
          for (int k = 0; k < 4; ++k) {
            int64_t diff = int64_t(e[k]) - int64_t(pre[k]);
            d += uint64_t(diff * diff);
          }
          if (d < best) best = d, index = i;
        }
        p[0] = uint8_t(index);
        break;
      }
      // Planar formats do not get here: Set and SetRGBA64 write their samples themselves, since
      // one pixel's bytes lie in separate planes.
      default:
        break;
    }
  }
};

}  // namespace

void Bitmap::Set(int64_t x, int64_t y, Color16 color) {
  if (!bounds_.Contains(x, y) || pixels_.empty()) return;
  RGBA64 pre = Premultiply(color);
  if (IsPlanar(format_)) {
    // Y'CbCr keeps the colour straight with alpha, or drops alpha
    // (premultiplied onto black) when there is no alpha plane.
    bool alpha = format_ == PixelFormat::kNYCbCrA;
    const RGBA64& c = alpha ? RGBA64{color.r, color.g, color.b, color.a} : pre;
    std::array<uint8_t, 3> ycc =
        RGBToYCbCr(uint8_t(c[0] >> 8), uint8_t(c[1] >> 8), uint8_t(c[2] >> 8));
    // With subsampling, several pixels share this sample and the last write decides it, so the
    // order in which pixels are set affects the result.
    size_t k = ChromaIndex(x, y);
    pixels_[PixOffset(x, y)] = ycc[0];
    pixels_[cb_start_ + k] = ycc[1];
    pixels_[cr_start_ + k] = ycc[2];
    if (alpha) pixels_[AlphaOffset(x, y)] = uint8_t(color.a >> 8);
    return;
  }
  PixelWriter{format_, &palette_}.One(pixels_.data() + PixOffset(x, y), pre, color);
}

void Bitmap::SetRGBA64(int64_t x, int64_t y, const RGBA64& color) {
  if (!bounds_.Contains(x, y) || pixels_.empty()) return;
  RGBA64 pre{std::min(color[0], color[3]), std::min(color[1], color[3]),
             std::min(color[2], color[3]), std::min<uint32_t>(color[3], kMax16)};
  // Goes through Set so that the stored colour is straight. This also takes kNYCbCrA away from the
  // planar branch below, which therefore handles kYCbCr alone and writes no alpha.
  if (StoresStraight(format_)) {
    Set(x, y, Unpremultiply(pre));
    return;
  }
  if (IsPlanar(format_)) {
    std::array<uint8_t, 3> ycc =
        RGBToYCbCr(uint8_t(pre[0] >> 8), uint8_t(pre[1] >> 8), uint8_t(pre[2] >> 8));
    size_t k = ChromaIndex(x, y);
    pixels_[PixOffset(x, y)] = ycc[0];
    pixels_[cb_start_ + k] = ycc[1];
    pixels_[cr_start_ + k] = ycc[2];
    return;
  }
  PixelWriter{format_, &palette_}.One(pixels_.data() + PixOffset(x, y), pre, Unpremultiply(pre));
}

namespace {

// Gives an empty target for Convert and ToBitmap, with tight rows. `source` is needed just for its
// palette: no palette is built from pixels, so a paletted target fails unless the source is
// paletted too.
base::Result<Bitmap> MakeLike(PixelFormat format, Rect bounds, const Bitmap* source) {
  if (format == PixelFormat::kOther) {
    return base::Error::New("bitmap format other is not a storage format");
  }
  if (IsPlanar(format)) {
    return Bitmap::MakeYCbCr(ChromaSubsampling::k444, format == PixelFormat::kNYCbCrA, bounds);
  }
  Bitmap out = TRY(Bitmap::Make(format, bounds));
  if (format == PixelFormat::kPaletted) {
    if (!source || source->Format() != PixelFormat::kPaletted) {
      return base::Error::New("a paletted bitmap needs a paletted source for its palette");
    }
    TRY(out.SetPalette(source->Palette()));
  }
  return out;
}

// Copies every pixel of `bounds` from `src` (a bitmap or an image) into
// `out`: straight formats take the straight colour, so their stored values
// survive exactly, the others the 16-bit premultiplied one.
template <typename Source>
void CopyPixelsInto(Bitmap& out, const Source& src, Rect bounds) {
  bool straight = StoresStraight(out.Format());
  for (int64_t y = bounds.y0; y < bounds.y1; ++y) {
    for (int64_t x = bounds.x0; x < bounds.x1; ++x) {
      if (straight) {
        out.Set(x, y, src.At(x, y));
      } else {
        out.SetRGBA64(x, y, src.RGBA64At(x, y));
      }
    }
  }
}

}  // namespace

// Works pixel by pixel even when the format stays the same, so row padding is dropped and chroma
// becomes 4:4:4. Palette indexes are searched anew: a duplicate colour moves to its first entry,
// and an index past the palette becomes the entry nearest to transparent.
base::Result<Bitmap> Bitmap::Convert(PixelFormat format) const {
  Bitmap out = TRY(MakeLike(format, bounds_, this));
  CopyPixelsInto(out, *this, bounds_);
  return out;
}

Image Image::Plain(Bitmap bitmap, ColorModel model) {
  Image image;
  // The bounds are taken before the bitmap is moved into shared storage on the lines below.
  image.bounds_ = bitmap.Bounds();
  image.model_ = model;
  image.bitmap_ = std::make_shared<const Bitmap>(std::move(bitmap));
  return image;
}

// Changes just the view and its bounds. Coordinates still mean bitmap positions, so points outside
// the frame turn transparent in the bitmap's own bounds check. An image holds one view at a time,
// so this replaces an orientation set earlier.
Image Image::Logical(Image frame, Rect bounds) {
  frame.view_ = View::kLogical;
  frame.bounds_ = bounds;
  return frame;
}

Image Image::Oriented(Image source, uint8_t orientation) {
  // Orientation 1 returns here too, so an upright image keeps its view and its original corner.
  if (orientation < 2 || orientation > 8 || !source.HasPixels()) return source;
  const Rect& src = source.bitmap_->Bounds();
  source.view_ = View::kOriented;
  source.orientation_ = orientation;
  // Sized from the bitmap, not from the image's current bounds, and moved to the origin.
  // Orientations 5 to 8 exchange rows and columns, so a 4x3 bitmap is seen as 3x4.
  source.bounds_ = orientation <= 4 ? Rect{0, 0, src.Width(), src.Height()}
                                    : Rect{0, 0, src.Height(), src.Width()};
  return source;
}

PixelFormat Image::Format() const {
  // A view reports kOther even though its bitmap has a format, because the bitmap's rows do not
  // match what the view shows.
  if (!bitmap_ || view_ != View::kPlain) return PixelFormat::kOther;
  return bitmap_->Format();
}

bool Image::SourcePoint(int64_t x, int64_t y, int64_t* sx, int64_t* sy) const {
  if (!bitmap_ || !bounds_.Contains(x, y)) return false;
  // Plain and logical views share the bitmap's coordinates. True means that the point is inside
  // the view, not that the bitmap has a pixel there.
  if (view_ != View::kOriented) {
    *sx = x, *sy = y;
    return true;
  }
  const Rect& src = bitmap_->Bounds();
  int64_t u = x - bounds_.x0, v = y - bounds_.y0;
  int64_t w = src.Width(), h = src.Height();
  int64_t px = u, py = v;
  // Finds which source pixel is shown at (u, v), the reverse of turning the picture; w and h are
  // the bitmap's sizes before the turn.
  switch (orientation_) {
    case 2:
      px = w - 1 - u, py = v;
      break;
    case 3:
      px = w - 1 - u, py = h - 1 - v;
      break;
    case 4:
      px = u, py = h - 1 - v;
      break;
    case 5:
      px = v, py = u;
      // A quarter turn clockwise. For a 4x3 bitmap, view point (0, 0) shows source (0, 2), the
      // bottom left, and (2, 0) shows source (0, 0).
      break;
    case 6:
      px = v, py = h - 1 - u;
      break;
    case 7:
      px = w - 1 - v, py = h - 1 - u;
      break;
    // A quarter turn the other way: for the same 4x3 bitmap, (0, 0) shows source (3, 0), the top
    // right.
    case 8:
      px = w - 1 - v, py = u;
      break;
    default:
      break;
  }
  *sx = src.x0 + px, *sy = src.y0 + py;
  return true;
}

RGBA64 Image::RGBA64At(int64_t x, int64_t y) const {
  int64_t sx, sy;
  if (!SourcePoint(x, y, &sx, &sy)) return {};
  return bitmap_->RGBA64At(sx, sy);
}

Color16 Image::At(int64_t x, int64_t y) const {
  int64_t sx, sy;
  if (!SourcePoint(x, y, &sx, &sy)) return {};
  return bitmap_->At(sx, sy);
}

base::Result<Bitmap> Image::ToBitmap(PixelFormat format) const {
  if (!bitmap_) return base::Error::New("image has no pixels");
  // The whole bitmap is copied, so strides, chroma subsampling and palette indexes stay as they
  // were, unlike on the path below.
  if (view_ == View::kPlain && bitmap_->Format() == format) return Bitmap(*bitmap_);
  // Uses the view's bounds, so a logical canvas above the pixel limit fails here although its
  // frame is small. For a paletted target, the canvas around the frame takes the entry nearest to
  // transparent, which is opaque if the palette has no other kind.
  Bitmap out = TRY(MakeLike(format, bounds_, bitmap_.get()));
  CopyPixelsInto(out, *this, bounds_);
  return out;
}

}  // namespace vela::rasterimage
