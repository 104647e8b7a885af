#pragma once
// Decoded raster pictures: one bitmap type shared by the image decoders and
// the raster renderer, and the views through which a first frame is seen
// (placed on its logical canvas, or turned upright by its EXIF orientation)
// without copying pixels.
//
// A bitmap keeps the pixels as the decoder produced them (grey, paletted,
// 8- or 16-bit RGBA, Y'CbCr planes, CMYK...) over any rectangle, with row
// strides; every format gives any pixel as 16-bit premultiplied RGBA.
//
//   rasterimage::Image image = TRY(rasterimage::DecodeFirst(ctx, bytes, "png"));
//   rasterimage::RGBA64 c = image.RGBA64At(x, y);  // premultiplied, 0..65535
//   rasterimage::Bitmap pixels = TRY(image.ToBitmap(rasterimage::PixelFormat::kNRGBA));
//   const uint8_t* row = pixels.Row(0);  // R, G, B, A per pixel, not premultiplied
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace vela::rasterimage {

// A rectangle of whole pixels: x0 <= x < x1, y0 <= y < y1.
struct Rect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  int64_t Width() const { return x1 - x0; }
  int64_t Height() const { return y1 - y0; }
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  bool Contains(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  // Whether `inner` lies within this rectangle.
  bool Covers(const Rect& inner) const {
    return inner.x0 >= x0 && inner.y0 >= y0 && inner.x1 <= x1 && inner.y1 <= y1;
  }
  bool operator==(const Rect&) const = default;
  // "(x0,y0)-(x1,y1)".
  std::string String() const;
};

// How the pixels of a bitmap are stored. 16-bit values are big-endian.
enum class PixelFormat : uint8_t {
  kRGBA,      // 4 bytes a pixel, 8-bit premultiplied R, G, B, A
  kNRGBA,     // 4 bytes a pixel, 8-bit non-premultiplied R, G, B, A
  kRGBA64,    // 8 bytes a pixel, 16-bit premultiplied R, G, B, A
  kNRGBA64,   // 8 bytes a pixel, 16-bit non-premultiplied R, G, B, A
  kGray,      // 1 byte a pixel, opaque grey
  kGray16,    // 2 bytes a pixel, opaque grey
  kAlpha,     // 1 byte a pixel, coverage of white
  kAlpha16,   // 2 bytes a pixel, coverage of white
  kCMYK,      // 4 bytes a pixel, cyan, magenta, yellow and black ink; opaque
  kYCbCr,     // opaque full-range Y'CbCr planes, chroma possibly subsampled
  kNYCbCrA,   // Y'CbCr planes plus a full-resolution alpha plane, not premultiplied
  kPaletted,  // 1 byte a pixel, an index into the palette
  kOther,     // not a bitmap's own format: a view of one (see Image::Format)
};
inline constexpr int kPixelFormatCount = 13;
std::string_view PixelFormatName(PixelFormat format);
// Bytes a pixel of the one-plane formats; 0 for the Y'CbCr planes and kOther.
size_t BytesPerPixel(PixelFormat format);
// Whether the format stores 16 bits per channel.
bool IsSixteenBitFormat(PixelFormat format);

// How a Y'CbCr bitmap's chroma planes are subsampled: 4:4:4 keeps every
// sample; 4:2:2 halves the columns, 4:2:0 columns and rows, 4:4:0 the rows,
// 4:1:1 quarters the columns and 4:1:0 also halves the rows.
enum class ChromaSubsampling : uint8_t { k444, k422, k420, k440, k411, k410 };

// A colour with 16-bit non-premultiplied channels.
struct Color16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color16&) const = default;
};

// 16-bit premultiplied red, green, blue and alpha (each 0..65535, a colour
// channel never above alpha).
using RGBA64 = std::array<uint32_t, 4>;

// The colour conversions every format is read and written through.
RGBA64 Premultiply(Color16 c);
Color16 Unpremultiply(const RGBA64& c);
// Full-range (JFIF) Y'CbCr to 16-bit RGB, and back to 8-bit Y'CbCr.
RGBA64 YCbCrToRGBA64(uint8_t y, uint8_t cb, uint8_t cr);
std::array<uint8_t, 3> RGBToYCbCr(uint8_t r, uint8_t g, uint8_t b);

// The colour model a header reports: what the encoded file stores, used by
// callers to size decoded storage (16-bit models need 8 bytes per pixel).
enum class ColorModel : uint8_t {
  kNone,
  kGray,
  kGray16,
  kRGBA,
  kRGBA64,
  kNRGBA,
  kNRGBA64,
  kPaletted,
  kYCbCr,
  kNYCbCrA,
  kCMYK,
};
// Whether the model stores 16 bits per channel.
bool IsSixteenBit(ColorModel model);
std::string_view ColorModelName(ColorModel model);

// Decoders refuse pictures above this many pixels before allocating: 2^28
// pixels is a 1 GiB RGBA bitmap, beyond any image a diagram can draw.
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;
// A row stride is at most this many bytes more than the row needs, so that
// a padded bitmap stays within a small multiple of its pixels' bytes.
inline constexpr size_t kMaxStridePadding = 4096;
// A palette holds at most 256 colours: one index byte a pixel.
inline constexpr size_t kMaxPaletteColors = 256;

// Owned pixels covering `bounds` (which need not start at the origin), in
// one of the formats above (never kOther). Rows are top to bottom; pixel
// (x, y) of a one-plane format is at (y - y0) * Stride() + (x - x0) * bytes
// a pixel. Y'CbCr formats keep a luma plane (Stride() a row), two chroma
// planes (ChromaStride() a row) and, for kNYCbCrA, an alpha plane
// (AlphaStride() a row).
class Bitmap {
 public:
  Bitmap() = default;
  // A zeroed bitmap of a one-plane format (kPaletted gets an empty palette:
  // every pixel reads as transparent until SetPalette). `stride` 0 means
  // exactly the row's bytes; a larger one pads each row (at most
  // kMaxStridePadding more). Fails for an empty rectangle, one above
  // kMaxBitmapPixels, a Y'CbCr format or kOther.
  static base::Result<Bitmap> Make(PixelFormat format, Rect bounds, size_t stride = 0);
  // Zeroed Y'CbCr planes (kYCbCr, or kNYCbCrA with `alpha`); strides as
  // Make's, for the luma (and alpha) rows and for the chroma rows.
  static base::Result<Bitmap> MakeYCbCr(ChromaSubsampling subsampling, bool alpha, Rect bounds,
                                        size_t stride = 0, size_t chroma_stride = 0);

  PixelFormat Format() const { return format_; }
  const Rect& Bounds() const { return bounds_; }
  int64_t Width() const { return bounds_.Width(); }
  int64_t Height() const { return bounds_.Height(); }
  size_t Stride() const { return stride_; }
  // The row at absolute y (bounds().y0 is the first); for Y'CbCr the luma row.
  uint8_t* Row(int64_t y) { return pixels_.data() + size_t(y - bounds_.y0) * stride_; }
  const uint8_t* Row(int64_t y) const { return pixels_.data() + size_t(y - bounds_.y0) * stride_; }
  // The byte offset of pixel (x, y) in Pixels() (one-plane formats) or of
  // its luma sample.
  size_t PixOffset(int64_t x, int64_t y) const {
    return size_t(y - bounds_.y0) * stride_ + size_t(x - bounds_.x0) * bytes_per_pixel_;
  }
  const std::vector<uint8_t>& Pixels() const { return pixels_; }
  // The pixels to write (the size stays fixed).
  std::span<uint8_t> MutablePixels() { return pixels_; }

  // Y'CbCr planes.
  ChromaSubsampling Subsampling() const { return subsampling_; }
  size_t ChromaStride() const { return chroma_stride_; }
  size_t AlphaStride() const { return stride_; }
  // Offsets into Pixels() of the chroma samples and the alpha sample of
  // pixel (x, y).
  size_t CbOffset(int64_t x, int64_t y) const { return cb_start_ + ChromaIndex(x, y); }
  size_t CrOffset(int64_t x, int64_t y) const { return cr_start_ + ChromaIndex(x, y); }
  size_t AlphaOffset(int64_t x, int64_t y) const {
    return alpha_start_ + size_t(y - bounds_.y0) * stride_ + size_t(x - bounds_.x0);
  }

  // Paletted colours, non-premultiplied 8-bit R, G, B, A. An index past
  // the palette reads as transparent.
  const std::vector<std::array<uint8_t, 4>>& Palette() const { return palette_; }
  // Fails past kMaxPaletteColors.
  base::Result<void> SetPalette(std::vector<std::array<uint8_t, 4>> palette);

  // Generic per-pixel access: the colour at absolute (x, y) as 16-bit
  // premultiplied RGBA; transparent outside the bounds.
  RGBA64 RGBA64At(int64_t x, int64_t y) const;
  // The colour non-premultiplied: as stored for the non-premultiplied
  // formats (and palettes), else unpremultiplied from RGBA64At.
  Color16 At(int64_t x, int64_t y) const;
  // Stores a non-premultiplied colour as the format holds it (the nearest
  // palette entry; a Y'CbCr pixel also sets the chroma it shares with its
  // neighbours). Outside the bounds nothing changes.
  void Set(int64_t x, int64_t y, Color16 color);
  // Stores a premultiplied colour (channels above alpha are cut to it).
  void SetRGBA64(int64_t x, int64_t y, const RGBA64& color);
  // The same pixels in another format (not kOther); a Y'CbCr target is 4:4:4.
  base::Result<Bitmap> Convert(PixelFormat format) const;

 private:
  size_t ChromaIndex(int64_t x, int64_t y) const;

  PixelFormat format_ = PixelFormat::kNRGBA;
  Rect bounds_;
  size_t stride_ = 0;
  size_t bytes_per_pixel_ = 4;
  std::vector<uint8_t> pixels_;
  // Y'CbCr only.
  ChromaSubsampling subsampling_ = ChromaSubsampling::k444;
  size_t chroma_stride_ = 0;
  size_t cb_start_ = 0, cr_start_ = 0, alpha_start_ = 0;
  // kPaletted only.
  std::vector<std::array<uint8_t, 4>> palette_;
};

// A decoded first frame as the caller sees it: a bitmap shown as it is, or a
// view of one. Copies share the (immutable) bitmap.
class Image {
 public:
  enum class View : uint8_t {
    kPlain,     // the bitmap itself
    kLogical,   // the bitmap placed on a larger logical canvas; the rest is transparent
    kOriented,  // the bitmap turned by an EXIF orientation (2 to 8)
  };

  Image() = default;
  static Image Plain(Bitmap bitmap, ColorModel model);
  // `bounds` must cover the bitmap's bounds.
  static Image Logical(Image frame, Rect bounds);
  // Orientations outside 2 to 8 give the image unchanged.
  static Image Oriented(Image source, uint8_t orientation);

  View ViewKind() const { return view_; }
  const Rect& Bounds() const { return bounds_; }
  ColorModel Model() const { return model_; }
  uint8_t Orientation() const { return orientation_; }
  // The stored pixels (of the frame, for the views).
  const Bitmap& Source() const { return *bitmap_; }
  bool HasPixels() const { return bitmap_ != nullptr; }
  // The bitmap's format for a plain image, kOther for a view (or no pixels).
  PixelFormat Format() const;

  // 16-bit premultiplied; transparent outside Bounds().
  RGBA64 RGBA64At(int64_t x, int64_t y) const;
  // The colour non-premultiplied, as Bitmap::At gives it.
  Color16 At(int64_t x, int64_t y) const;
  // The picture as a bitmap with Bounds() (not kOther; a Y'CbCr target is
  // 4:4:4); a plain image of that format is copied as it stands.
  base::Result<Bitmap> ToBitmap(PixelFormat format) const;

 private:
  // The bitmap position shown at (x, y); false outside Bounds().
  bool SourcePoint(int64_t x, int64_t y, int64_t* sx, int64_t* sy) const;

  View view_ = View::kPlain;
  Rect bounds_;
  ColorModel model_ = ColorModel::kNone;
  uint8_t orientation_ = 1;
  // Shared by every copy of the image; never changed after decoding.
  std::shared_ptr<const Bitmap> bitmap_;
};

// The bitmap as an RGBA PNG file (8 bits per channel, or 16 for the 16-bit
// formats; non-premultiplied; no metadata).
base::Result<std::string> EncodePng(const Bitmap& bitmap);

}  // namespace vela::rasterimage
