#pragma once
// The raster renderer's entry: one scene Document becomes one 8-bit
// non-premultiplied RGBA frame. Every count, byte size and unit of work the
// scene controls is charged against a FrameOptions limit before the work is
// done; a scene that would exceed one is refused before any pixel is drawn,
// with an error naming the limit.
//
//   r2avovur::FrameOptions options = r2avovur::VisualizerOptions(*doc);
//   base::Result<r2avovur::Frame> frame = r2avovur::Render(ctx, *doc, options);
//
// A Document is only read: several threads may render one at once. Each
// render owns everything else it creates.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/r2avovur/bitmap.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

// A colour of any model as 16-bit premultiplied RGBA.
struct Rgba64 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
};
inline Rgba64 Gray16(uint16_t y) { return {y, y, y, 0xffff}; }
// The 16-bit premultiplied form of an 8-bit non-premultiplied colour.
Rgba64 FromNRGBA(velaodara::Color c);
// The standard conversion to 8-bit non-premultiplied: components divided by
// alpha, top 8 bits kept.
velaodara::Color ToNRGBA(Rgba64 c);

// Frame settings; every limit is a signed 64-bit count. A zero in the five
// fields marked "defaulted" takes its default; any other zero is refused.
struct FrameOptions {
  double scale = 0;                  // device pixels per logical unit
  std::chrono::nanoseconds time{0};  // animation sampling instant
  std::optional<Rgba64> background;  // none leaves the frame transparent
  int64_t max_width = 0;
  int64_t max_height = 0;
  int64_t max_pixels = 0;
  int64_t max_nodes = 0;  // also the structural limit on node filters
  int64_t max_depth = 0;
  int64_t max_path_commands = 0;         // flattened points charged by preparation
  int64_t max_text_runes_per_run = 0;    // defaulted: min(max_path_commands, 100000)
  int64_t max_font_faces_per_text = 0;   // defaulted: min(max_assets, 64)
  int64_t max_text_coverage_checks = 0;  // defaulted: 10000000
  int64_t max_text_shaping_runs = 0;     // defaulted: min(max_path_commands, 100000)
  int64_t max_animation_tracks = 0;
  int64_t max_animation_keyframes = 0;
  int64_t max_assets = 0;
  int64_t max_asset_bytes = 0;
  int64_t max_decoded_asset_bytes = 0;
  int64_t max_import_depth = 0;
  int64_t max_offscreen_bytes = 0;
  int64_t max_even_odd_clip_work = 0;
  int64_t max_scanline_work = 0;  // defaulted: 4000000000
};

// The options the machine visualizer renders with, scale chosen so that the
// frame stays within 2^26 pixels and 32768 pixels a side.
FrameOptions VisualizerOptions(const velaodara::Document& doc);

// 8-bit non-premultiplied RGBA over (0, 0)-(width, height), stride 4 * width.
struct Frame {
  RgbaBitmap pixels;
  int Width() const { return static_cast<int>(pixels.rect.Width()); }
  int Height() const { return static_cast<int>(pixels.rect.Height()); }
};

// Memory kept between renders of one caller: the canvas, reused whenever it
// is large enough, and the rasteriser, reused when the next plan has the same
// four rasteriser numbers. No lock: one render at a time may use it.
struct RenderWorkspace {
  RgbaBitmap canvas;
  std::unique_ptr<scanline::Rasterizer> rasterizer;
  int rasterizer_width = 0, rasterizer_height = 0, rasterizer_edges = 0;
  int64_t rasterizer_bytes = 0;
};

base::Result<Frame> Render(const base::Context& ctx, const velaodara::Document& doc,
                           const FrameOptions& options);
// Render reusing a workspace's canvas and rasteriser (null for none). The
// returned frame shares its pixels with the workspace's canvas.
base::Result<Frame> RenderWith(const base::Context& ctx, const velaodara::Document& doc,
                               RenderWorkspace* workspace, const FrameOptions& options);

class RenderSession;
// Render with the rasters of the document shared through `session` (null
// for none) and, optionally, a workspace. The session keeps what it decodes
// for later renders of this and other documents.
base::Result<Frame> RenderWithSession(const base::Context& ctx,
                                      const std::shared_ptr<const velaodara::Document>& doc,
                                      RenderSession* session, RenderWorkspace* workspace,
                                      const FrameOptions& options);

}  // namespace vela::r2avovur
