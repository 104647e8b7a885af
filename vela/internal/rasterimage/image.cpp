#include "vela/internal/rasterimage/image.h"

#include <cstring>

#include "base/format/format.h"

namespace vela::rasterimage {

std::string Rect::String() const { return base::Sprintf("(%d,%d)-(%d,%d)", x0, y0, x1, y1); }

size_t BytesPerPixel(PixelFormat format) { return format == PixelFormat::kRGBA16 ? 8 : 4; }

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

base::Result<Bitmap> Bitmap::Make(PixelFormat format, Rect bounds) {
  if (bounds.Empty()) {
    return base::Errorf("bitmap of %dx%d pixels is empty", bounds.Width(), bounds.Height());
  }
  if (bounds.Width() > kMaxBitmapPixels || bounds.Height() > kMaxBitmapPixels ||
      bounds.Width() * bounds.Height() > kMaxBitmapPixels) {
    return base::Errorf("bitmap of %dx%d pixels exceeds the limit of %d pixels", bounds.Width(),
                        bounds.Height(), kMaxBitmapPixels);
  }
  Bitmap bitmap;
  bitmap.format_ = format;
  bitmap.bounds_ = bounds;
  bitmap.stride_ = size_t(bounds.Width()) * BytesPerPixel(format);
  bitmap.pixels_.assign(bitmap.stride_ * size_t(bounds.Height()), 0);
  return bitmap;
}

Color16 Bitmap::At(int64_t x, int64_t y) const {
  if (!bounds_.Contains(x, y)) return {};
  const uint8_t* p = Row(y) + size_t(x - bounds_.x0) * BytesPerPixel(format_);
  if (format_ == PixelFormat::kRGBA8) {
    return {uint16_t(p[0] * 0x101), uint16_t(p[1] * 0x101), uint16_t(p[2] * 0x101),
            uint16_t(p[3] * 0x101)};
  }
  uint16_t c[4];
  std::memcpy(c, p, 8);
  return {c[0], c[1], c[2], c[3]};
}

void Bitmap::Set(int64_t x, int64_t y, Color16 color) {
  if (!bounds_.Contains(x, y)) return;
  uint8_t* p = Row(y) + size_t(x - bounds_.x0) * BytesPerPixel(format_);
  if (format_ == PixelFormat::kRGBA8) {
    p[0] = uint8_t(color.r >> 8);
    p[1] = uint8_t(color.g >> 8);
    p[2] = uint8_t(color.b >> 8);
    p[3] = uint8_t(color.a >> 8);
    return;
  }
  uint16_t c[4] = {color.r, color.g, color.b, color.a};
  std::memcpy(p, c, 8);
}

Image Image::Plain(Bitmap bitmap, ColorModel model) {
  Image image;
  image.bounds_ = bitmap.Bounds();
  image.model_ = model;
  image.bitmap_ = std::make_shared<const Bitmap>(std::move(bitmap));
  return image;
}

Image Image::Logical(Image frame, Rect bounds) {
  frame.view_ = View::kLogical;
  frame.bounds_ = bounds;
  return frame;
}

Image Image::Oriented(Image source, uint8_t orientation) {
  if (orientation < 2 || orientation > 8 || !source.HasPixels()) return source;
  const Rect& src = source.bitmap_->Bounds();
  source.view_ = View::kOriented;
  source.orientation_ = orientation;
  source.bounds_ = orientation <= 4 ? Rect{0, 0, src.Width(), src.Height()}
                                    : Rect{0, 0, src.Height(), src.Width()};
  return source;
}

Color16 Image::At(int64_t x, int64_t y) const {
  if (!bitmap_ || !bounds_.Contains(x, y)) return {};
  if (view_ != View::kOriented) return bitmap_->At(x, y);
  const Rect& src = bitmap_->Bounds();
  int64_t u = x - bounds_.x0, v = y - bounds_.y0;
  int64_t w = src.Width(), h = src.Height();
  int64_t sx = u, sy = v;
  switch (orientation_) {
    case 2:
      sx = w - 1 - u, sy = v;
      break;
    case 3:
      sx = w - 1 - u, sy = h - 1 - v;
      break;
    case 4:
      sx = u, sy = h - 1 - v;
      break;
    case 5:
      sx = v, sy = u;
      break;
    case 6:
      sx = v, sy = h - 1 - u;
      break;
    case 7:
      sx = w - 1 - v, sy = h - 1 - u;
      break;
    case 8:
      sx = w - 1 - v, sy = u;
      break;
    default:
      break;
  }
  return bitmap_->At(src.x0 + sx, src.y0 + sy);
}

base::Result<Bitmap> Image::ToBitmap(PixelFormat format) const {
  if (!bitmap_) return base::Error::New("image has no pixels");
  if (view_ == View::kPlain && bitmap_->Format() == format) return Bitmap(*bitmap_);
  Bitmap out = TRY(Bitmap::Make(format, bounds_));
  for (int64_t y = bounds_.y0; y < bounds_.y1; ++y) {
    for (int64_t x = bounds_.x0; x < bounds_.x1; ++x) out.Set(x, y, At(x, y));
  }
  return out;
}

}  // namespace vela::rasterimage
