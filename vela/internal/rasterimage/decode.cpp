/*
 * Answers two questions about raster bytes: what size, colour model and animation flag they have,
 * and what their first frame looks like. The caller's format string picks the container walk,
 * which runs before the codec because the codecs expect bytes that passed it. The codec itself is
 * often picked again from the leading bytes. A GIF frame smaller than its screen is wrapped in a
 * logical image, while an animated PNG or WebP frame is rebuilt as a still file, decoded and drawn
 * onto the canvas. Calls share no state, and a failed walk or decode ends the call.
 */
#include "vela/internal/rasterimage/decode.h"

#include <algorithm>
#include <cstring>

#include "base/format/format.h"
#include "vela/internal/rasterimage/codecs_internal.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage {
namespace {

using internal::HeaderInfo;

// A band of compositing holds about this many pixels, and never more than
// kRowsPerContextCheck rows.
constexpr int64_t kCompositeBandPixels = 65536;

enum class Sniffed { kUnknown, kPng, kJpeg, kGif, kWebp };

// Each length test comes before its comparison, so short or empty input falls through to kUnknown.
// RIFF alone is not enough for WebP: bytes 8 to 11 must also match, since other file types use the
// same outer container.
Sniffed SniffRaster(std::string_view d) {
  if (d.size() >= 8 && d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
    return Sniffed::kPng;
  }
  if (d.size() >= 3 && d.substr(0, 3) == "\xFF\xD8\xFF") return Sniffed::kJpeg;
  if (d.size() >= 6 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a")) {
    return Sniffed::kGif;
  }
  if (d.size() >= 12 && d.substr(0, 4) == "RIFF" && d.substr(8, 4) == "WEBP") return Sniffed::kWebp;
  return Sniffed::kUnknown;
}

// Goes by the bytes and ignores any format the caller named, so a JPEG passed as "png" would reach
// the JPEG reader here. It runs no container walk of its own.
base::Result<HeaderInfo> HeaderBySignature(const base::Context& ctx, std::string_view data) {
  switch (SniffRaster(data)) {
    case Sniffed::kPng:
      return internal::PngHeader(ctx, data);
    case Sniffed::kJpeg:
      return internal::JpegHeader(ctx, data);
    case Sniffed::kGif:
      return internal::GifHeader(ctx, data);
    case Sniffed::kWebp:
      return internal::WebpHeader(ctx, data);
    case Sniffed::kUnknown:
      break;
  }
  return base::Error::New("image: unknown format");
}

// Declared early because DecodeBySignature calls it ahead of its definition.
base::Result<Image> GifOnScreen(const base::Context& ctx, std::string_view data);

// A GIF's first frame is placed on its logical screen here too, so that the
// size agrees with HeaderBySignature's.
base::Result<Image> DecodeBySignature(const base::Context& ctx, std::string_view data) {
  switch (SniffRaster(data)) {
    case Sniffed::kPng:
      return internal::PngDecode(ctx, data);
    case Sniffed::kJpeg:
      return internal::JpegDecode(ctx, data);
    case Sniffed::kGif:
      return GifOnScreen(ctx, data);
    case Sniffed::kWebp:
      return internal::WebpDecode(ctx, data);
    case Sniffed::kUnknown:
      break;
  }
  return base::Error::New("image: unknown format");
}

// The size reported here has to agree with the image DecodeFirst returns, hence the orientation
// swap and the use of the canvas for animated WebP.
base::Result<ImageConfig> ConfigOf(const base::Context& ctx, std::string_view data,
                                   std::string_view format) {
  ImageConfig config;
  HeaderInfo header;
  if (format == "gif") {
    config.animated = TRY(InspectGIF(ctx, data));
    header = TRY(internal::GifHeader(ctx, data));
  } else if (format == "png") {
    // The walk covers the chunks up to IEND, so damage well past the header fails even this
    // header-only query.
    FirstFramePlan plan = TRY(InspectPNG(ctx, data));
    config.animated = plan.animated;
    header = TRY(HeaderBySignature(ctx, data));
  } else if (format == "jpeg") {
    uint8_t orientation = TRY(JpegExifOrientation(ctx, data));
    header = TRY(HeaderBySignature(ctx, data));
    // Orientations 5 to 8 include a quarter turn or a transpose, so a stored 4000x3000 photo with
    // orientation 6 is reported as 3000x4000.
    if (orientation >= 5 && orientation <= 8) std::swap(header.width, header.height);
  } else if (format == "webp") {
    FirstFramePlan plan = TRY(InspectWebP(ctx, data, false));
    config.animated = plan.animated;
    if (plan.animated) {
      header = HeaderInfo{ColorModel::kNRGBA, plan.canvas.Width(), plan.canvas.Height()};
    } else {
      header = TRY(HeaderBySignature(ctx, data));
    }
  } else {
    // A format name outside the four above gets no walk, and config.animated is left at its
    // default.
    header = TRY(HeaderBySignature(ctx, data));
  }
  config.model = header.model;
  config.width = header.width;
  config.height = header.height;
  if (config.width <= 0 || config.height <= 0) {
    return base::Errorf("invalid decoded dimensions %dx%d", config.width, config.height);
  }
  return config;
}

base::Result<Image> GifOnScreen(const base::Context& ctx, std::string_view data) {
  // Only the error matters here; whether there are more images makes no difference to the first
  // one.
  TRY(InspectGIF(ctx, data));
  HeaderInfo screen = TRY(internal::GifHeader(ctx, data));
  Image frame = TRY(internal::GifDecodeFirstFrame(ctx, data));
  Rect logical{0, 0, screen.width, screen.height};
  const Rect& bounds = frame.Bounds();
  if (bounds == logical) return frame;
  // Emptiness is tested apart from Covers, so an empty frame is refused whatever Covers says of
  // it. A frame at (10,20)-(60,70) on a 100x80 screen is wrapped to the full screen.
  if (!bounds.Empty() && logical.Covers(bounds)) return Image::Logical(std::move(frame), logical);
  return internal::GifFrameOutsideScreen(bounds, logical);
}

base::Result<Image> DecodeFirstOf(const base::Context& ctx, std::string_view data,
                                  std::string_view format) {
  if (format == "gif") return GifOnScreen(ctx, data);
  if (format == "png") {
    FirstFramePlan plan = TRY(InspectPNG(ctx, data));
    // When the IDAT image is frame 0, an ordinary decode of the original bytes already gives the
    // first frame, and no rebuild is needed.
    if (!plan.animated || plan.default_image_is_first_frame) return internal::PngDecode(ctx, data);
    std::string still = TRY(BuildFramePNG(ctx, data, plan));
    Image decoded = TRY(internal::PngDecode(ctx, still));
    return CompositeFrame(ctx, plan.canvas, plan.frame, decoded, plan.replace);
  }
  if (format == "jpeg") {
    uint8_t orientation = TRY(JpegExifOrientation(ctx, data));
    Image decoded = TRY(DecodeBySignature(ctx, data));
    if (base::Error err = ctx.Err()) return err;
    return Image::Oriented(std::move(decoded), orientation);
  }
  if (format == "webp") {
    // Extract mode fills plan.still_webp, which the animated path decodes below; ConfigOf passes
    // false because it needs only the canvas and the flag.
    FirstFramePlan plan = TRY(InspectWebP(ctx, data, true));
    if (!plan.animated) return DecodeBySignature(ctx, data);
    Image decoded = TRY(DecodeBySignature(ctx, plan.still_webp));
    return CompositeFrame(ctx, plan.canvas, plan.frame, decoded, plan.replace);
  }
  return DecodeBySignature(ctx, data);
}

// One pixel of source-over in non-premultiplied 8-bit RGBA.
void CompositeOverPixel(uint8_t* d, const uint8_t* s) {
  unsigned sa = s[3];
  // A transparent destination takes the source bytes unchanged, which also keeps out_a above zero
  // in the division below.
  if (sa == 255 || d[3] == 0) {
    std::memcpy(d, s, 4);
    return;
  }
  if (sa == 0) return;
  // Premultiplied in 16 bits, combined, and divided back out.
  constexpr unsigned m = 0xFFFF;
  // Multiplying by 0x101 widens 0..255 to 0..0xFFFF exactly. Products stay within 0xFFFF * 0xFFFF,
  // which fits 32 unsigned bits. Red at alpha 128 over opaque blue gives sa16 32896, keep 32639
  // and out_a 65535, hence (128, 0, 127, 255).
  unsigned sa16 = sa * 0x101, da16 = d[3] * 0x101u;
  unsigned keep = m - sa16;
  unsigned out_a = sa16 + da16 * keep / m;
  for (int c = 0; c < 3; ++c) {
    unsigned sp = s[c] * 0x101u * sa16 / m, dp = d[c] * 0x101u * da16 / m;
    unsigned out = sp + dp * keep / m;
    d[c] = uint8_t((out * m / out_a) >> 8);
  }
  d[3] = uint8_t(out_a >> 8);
}

}  // namespace

base::Result<ImageConfig> Config(const base::Context& ctx, std::string_view data,
                                 std::string_view format) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<ImageConfig> config = ConfigOf(ctx, data, format);
  if (!config.ok()) {
    // A context error takes precedence over whatever error the walk or codec reported, so callers
    // see the cancellation itself.
    if (base::Error err = ctx.Err()) return err;
  }
  return config;
}

base::Result<Image> DecodeFirst(const base::Context& ctx, std::string_view data,
                                std::string_view format) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<Image> image = DecodeFirstOf(ctx, data, format);
  if (!image.ok()) {
    if (base::Error err = ctx.Err()) return err;
  }
  return image;
}

base::Result<Image> CompositeFrame(const base::Context& ctx, const Rect& canvas, const Rect& frame,
                                   const Image& decoded, bool replace) {
  if (base::Error err = ctx.Err()) return err;
  // A frame that fills the canvas is returned as decoded, in its own pixel format and without a
  // new bitmap.
  if (frame == canvas && decoded.Bounds().Width() == canvas.Width() &&
      decoded.Bounds().Height() == canvas.Height()) {
    return decoded;
  }
  Bitmap out = TRY(Bitmap::Make(PixelFormat::kNRGBA, canvas));
  // The divisor is at least 1, so an empty frame cannot divide by zero. Width 4096 gives 16 rows,
  // width 800 gives 81 cut to 64, and width 100000 gives 0 raised to 1, which keeps the loop
  // advancing.
  int64_t rows = kCompositeBandPixels / std::max<int64_t>(1, frame.Width());
  rows = std::clamp<int64_t>(rows, 1, internal::kRowsPerContextCheck);
  const Rect& src = decoded.Bounds();
  bool direct = decoded.Format() == PixelFormat::kNRGBA;
  // Only the part of the frame that lies on the canvas and on the decoded
  // image is drawn.
  int64_t x0 = std::max(frame.x0, canvas.x0), x1 = std::min(frame.x1, canvas.x1);
  x1 = std::min(x1, x0 + src.Width());
  for (int64_t y = frame.y0; y < frame.y1; y += rows) {
    if (base::Error err = ctx.Err()) return err;
    int64_t band_end = std::min(y + rows, frame.y1);
    for (int64_t row = y; row < band_end; ++row) {
      int64_t sy = src.y0 + (row - frame.y0);
      // Testing the canvas's own left column makes this a check of the row alone. The x0 >= x1
      // test keeps a negative width from becoming a huge size_t in the copy below.
      if (!canvas.Contains(canvas.x0, row) || sy >= src.y1 || x0 >= x1) continue;
      uint8_t* d = out.Row(row) + 4 * size_t(x0 - canvas.x0);
      int64_t sx0 = src.x0 + (x0 - frame.x0);
      // Pixels already in kNRGBA are used straight from the source row, four bytes each; other
      // formats go through At one pixel at a time.
      if (direct) {
        const uint8_t* s = decoded.Source().Row(sy) + 4 * size_t(sx0 - src.x0);
        if (replace) {
          std::memcpy(d, s, 4 * size_t(x1 - x0));
        } else {
          for (int64_t x = 0; x < x1 - x0; ++x) CompositeOverPixel(d + 4 * x, s + 4 * x);
        }
        continue;
      }
      for (int64_t x = 0; x < x1 - x0; ++x) {
        Color16 c = decoded.At(sx0 + x, sy);
        // Keeps the high byte of each 16-bit channel, so 0x80FF becomes 0x80.
        uint8_t s[4] = {uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8), uint8_t(c.a >> 8)};
        if (replace) {
          std::memcpy(d + 4 * x, s, 4);
        } else {
          CompositeOverPixel(d + 4 * x, s);
        }
      }
    }
  }
  // Catches a cancellation during the last band, which the check at the top of the loop would
  // miss.
  if (base::Error err = ctx.Err()) return err;
  return Image::Plain(std::move(out), ColorModel::kNRGBA);
}

}  // namespace vela::rasterimage
