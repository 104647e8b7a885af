#pragma once
// The platform codecs behind Config and DecodeFirst: header facts and full
// decodes of PNG, JPEG, GIF (first image only) and WebP (still files). Each
// reads its input in pieces of at most kContextGrainBytes with a context
// check around every piece, and checks the context every 64 decoded rows.
// They run after the container walks, on bytes that passed them.
#include <cstdint>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/rasterimage/image.h"

namespace vela::rasterimage::internal {

struct HeaderInfo {
  ColorModel model = ColorModel::kNone;
  int64_t width = 0;
  int64_t height = 0;
};

// Rows decoded between two context checks.
inline constexpr int kRowsPerContextCheck = 64;

base::Result<HeaderInfo> PngHeader(const base::Context& ctx, std::string_view data);
base::Result<Image> PngDecode(const base::Context& ctx, std::string_view data);
base::Result<HeaderInfo> JpegHeader(const base::Context& ctx, std::string_view data);
base::Result<Image> JpegDecode(const base::Context& ctx, std::string_view data);
// The logical screen.
base::Result<HeaderInfo> GifHeader(const base::Context& ctx, std::string_view data);
// The first image, its bitmap bounds at the frame's place on the screen; a
// frame that is empty or not inside the screen is refused, before any
// pixel storage is made, with GifFrameOutsideScreen.
base::Result<Image> GifDecodeFirstFrame(const base::Context& ctx, std::string_view data);
base::Error GifFrameOutsideScreen(const Rect& frame, const Rect& screen);
base::Result<HeaderInfo> WebpHeader(const base::Context& ctx, std::string_view data);
base::Result<Image> WebpDecode(const base::Context& ctx, std::string_view data);

}  // namespace vela::rasterimage::internal
