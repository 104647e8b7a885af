#pragma once
// First-frame raster decoding of GIF, PNG (APNG included), JPEG and WebP
// (animated included). Config reports header facts without decoding pixels;
// DecodeFirst returns the first frame on the full logical canvas, with the
// JPEG EXIF orientation applied. For every input both accept under one
// format name, Config's size equals the bounds of DecodeFirst's image.
//
//   ImageConfig config = TRY(rasterimage::Config(ctx, bytes, "webp"));
//   if (config.animated) { ... draw only the first frame ... }
//   rasterimage::Image image = TRY(rasterimage::DecodeFirst(ctx, bytes, "webp"));
//
// Format names "gif", "png", "jpeg" and "webp" select the checked paths; any
// other name decodes by signature. Errors of the container walks come back
// unwrapped; a context that ends wins over a decoder's own error.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/rasterimage/image.h"

namespace vela::rasterimage {

struct ImageConfig {
  ColorModel model = ColorModel::kNone;
  int64_t width = 0;
  int64_t height = 0;
  bool animated = false;
};

base::Result<ImageConfig> Config(const base::Context& ctx, std::string_view data,
                                 std::string_view format);
base::Result<Image> DecodeFirst(const base::Context& ctx, std::string_view data,
                                std::string_view format);

// Draws `decoded` into `frame` of a transparent canvas, with copy when
// `replace` is set and source-over otherwise; the decoded image itself when
// it exactly fills the canvas.
base::Result<Image> CompositeFrame(const base::Context& ctx, const Rect& canvas, const Rect& frame,
                                   const Image& decoded, bool replace);

}  // namespace vela::rasterimage
