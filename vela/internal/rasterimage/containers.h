#pragma once
// Container walks that run before any codec sees the bytes: every PNG chunk
// (with its CRC and the APNG frame rules), the WebP RIFF chunks, the GIF
// block structure and the JPEG segments up to the EXIF orientation. The PNG
// and WebP walks also rebuild the first frame of an animation as a still
// file of the same format that an ordinary decoder reads.
//
//   FirstFramePlan plan = TRY(InspectPNG(ctx, bytes));
//   if (plan.animated && !plan.default_image_is_first_frame) {
//     std::string still = TRY(BuildFramePNG(ctx, bytes, plan));
//   }
//
// All walks index into the input, poll the context at least every 32,768
// bytes of work, and return their errors unwrapped.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/internal/rasterimage/image.h"

namespace vela::rasterimage {

// Work between two context checks.
inline constexpr size_t kContextGrainBytes = 32768;

// What a PNG or WebP walk learns about the first frame.
struct FirstFramePlan {
  bool animated = false;               // a valid acTL, or the VP8X animation flag
  bool has_first_frame = false;        // the first fcTL or ANMF was recorded
  Rect canvas;                         // the logical canvas (IHDR or VP8X)
  Rect frame;                          // the first frame on the canvas
  std::string still_webp;              // WebP in extract mode: the first frame as a still file
  bool replace = false;                // the frame replaces canvas pixels instead of source-over
  int64_t prefix_bytes = 0;            // APNG: chunks copied ahead of the frame data
  int64_t first_frame_data_bytes = 0;  // APNG: frame data of the first frame's fdAT chunks
  std::array<uint8_t, 13> header{};    // APNG: the IHDR data as found
  bool default_image_is_first_frame = false;  // APNG: the IDAT image is frame 0
};

// PNG: every chunk up to IEND, CRCs and APNG rules included.
base::Result<FirstFramePlan> InspectPNG(const base::Context& ctx, std::string_view data);
// The first frame of an animated PNG (whose IDAT is not frame 0) as a still PNG.
base::Result<std::string> BuildFramePNG(const base::Context& ctx, std::string_view data,
                                        const FirstFramePlan& plan);

// WebP: the RIFF chunks; with `extract`, an animation's first frame as a
// still WebP in still_webp.
base::Result<FirstFramePlan> InspectWebP(const base::Context& ctx, std::string_view data,
                                         bool extract);

// GIF: the block structure; true when there is more than one image.
base::Result<bool> InspectGIF(const base::Context& ctx, std::string_view data);

// JPEG: the EXIF orientation of the first APP1 that has a valid tag; 1 when
// none. The only error is the context's.
base::Result<uint8_t> JpegExifOrientation(const base::Context& ctx, std::string_view data);
// The orientation in an APP1 payload ("Exif\0\0" and a TIFF block), or 0.
uint8_t ParseExifOrientation(const base::Context& ctx, std::string_view payload);

// CRC-32 as PNG defines it, continued from `crc` (0 to start).
uint32_t Crc32(uint32_t crc, std::string_view bytes);

}  // namespace vela::rasterimage
