#pragma once
// Decoded raster pictures: one bitmap type shared by the image decoders and
// the raster renderer, and the views through which a first frame is seen
// (placed on its logical canvas, or turned upright by its EXIF orientation)
// without copying pixels.
//
//   rasterimage::Image image = TRY(rasterimage::DecodeFirst(ctx, bytes, "png"));
//   rasterimage::Bitmap pixels = TRY(image.ToBitmap(rasterimage::PixelFormat::kRGBA8));
//   const uint8_t* row = pixels.Row(0);  // R, G, B, A per pixel, not premultiplied
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

// How the pixels of a bitmap are stored. Both are non-premultiplied RGBA in
// that channel order; 16-bit channels are in host byte order.
enum class PixelFormat : uint8_t {
  kRGBA8,   // 4 bytes per pixel
  kRGBA16,  // 8 bytes per pixel
};
size_t BytesPerPixel(PixelFormat format);

// A colour with 16-bit non-premultiplied channels.
struct Color16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color16&) const = default;
};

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

// Owned pixels covering `bounds` (which need not start at the origin).
class Bitmap {
 public:
  Bitmap() = default;
  // A fully transparent bitmap; fails for an empty rectangle or one above
  // kMaxBitmapPixels.
  static base::Result<Bitmap> Make(PixelFormat format, Rect bounds);

  PixelFormat Format() const { return format_; }
  const Rect& Bounds() const { return bounds_; }
  int64_t Width() const { return bounds_.Width(); }
  int64_t Height() const { return bounds_.Height(); }
  size_t Stride() const { return stride_; }
  // The row at absolute y (bounds().y0 is the first).
  uint8_t* Row(int64_t y) { return pixels_.data() + size_t(y - bounds_.y0) * stride_; }
  const uint8_t* Row(int64_t y) const { return pixels_.data() + size_t(y - bounds_.y0) * stride_; }
  const std::vector<uint8_t>& Pixels() const { return pixels_; }

  // The colour at absolute (x, y); transparent black outside the bounds.
  Color16 At(int64_t x, int64_t y) const;
  void Set(int64_t x, int64_t y, Color16 color);

 private:
  PixelFormat format_ = PixelFormat::kRGBA8;
  Rect bounds_;
  size_t stride_ = 0;
  std::vector<uint8_t> pixels_;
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

  // Transparent black outside Bounds().
  Color16 At(int64_t x, int64_t y) const;
  // The picture as a bitmap with Bounds(); a plain image of that format is
  // copied as it stands.
  base::Result<Bitmap> ToBitmap(PixelFormat format) const;

 private:
  View view_ = View::kPlain;
  Rect bounds_;
  ColorModel model_ = ColorModel::kNone;
  uint8_t orientation_ = 1;
  // Shared by every copy of the image; never changed after decoding.
  std::shared_ptr<const Bitmap> bitmap_;
};

// The bitmap as an RGBA PNG file (8 or 16 bits per channel, no metadata).
base::Result<std::string> EncodePng(const Bitmap& bitmap);

}  // namespace vela::rasterimage
