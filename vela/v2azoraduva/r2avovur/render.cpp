// The render entry: prepare, plan, set up the scratch, lay the background,
// draw the prepared tree, check that drawing stayed within the plan, and
// convert the canvas in place to non-premultiplied pixels.
#include "vela/v2azoraduva/r2avovur/render.h"

#include <cmath>
#include <cstring>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"

namespace vela::r2avovur {
namespace {

base::Result<void> RenderPoll(const base::Context& ctx) { return base::Result<void>(ctx.Err()); }

// Rows converted between two polls, and pixels of one row between two polls.
constexpr int64_t kPollRows = 32;
// Must stay a multiple of kChunk, because the row loop tests it at chunk starts; otherwise polls
// would come less often.
constexpr int64_t kPollPixels = 4096;
constexpr int64_t kChunk = 64;

// Writes one pixel and then copies the filled part onto the rest, doubling it each time. For 24
// bytes the copies are 4, 8 and 8 long. Source and target never overlap, since a copy is no longer
// than the part already filled.
void FillOpaquePixels(RgbaBitmap& canvas, velaodara::Color c) {
  if (canvas.pix.empty()) return;
  uint8_t* p = canvas.pix.data();
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
  size_t filled = 4, total = canvas.pix.size();
  while (filled < total) {
    size_t n = std::min(filled, total - filled);
    std::memcpy(p + filled, p, n);
    filled += n;
  }
}

void LayBackground(RgbaBitmap& canvas, const std::optional<velaodara::Color>& background,
                   bool fresh) {
  if (!background || background->a == 0) {
    // A new canvas is taken to be zeroed already. A reused one still holds the previous frame and
    // has to be cleared, or old pixels would show through.
    if (!fresh) std::memset(canvas.pix.data(), 0, canvas.pix.size());
    return;
  }
  velaodara::Color c = *background;
  if (c.a == 255) {
    FillOpaquePixels(canvas, c);
    return;
  }
  // The source operator with the standard 16-bit premultiplication.
  uint32_t a16 = c.a * 257u;
  // The products fit in 32 bits: at most 65535 * 65535, just below 2^32. Red 200 at alpha 128
  // becomes 51400 * 32896 / 65535 = 25800, whose top byte is 100.
  uint8_t px[4] = {static_cast<uint8_t>((c.r * 257u * a16 / 65535u) >> 8),
                   static_cast<uint8_t>((c.g * 257u * a16 / 65535u) >> 8),
                   static_cast<uint8_t>((c.b * 257u * a16 / 65535u) >> 8), c.a};
  for (size_t i = 0; i < canvas.pix.size(); i += 4) std::memcpy(&canvas.pix[i], px, 4);
}

inline void Unpremultiply(uint8_t* p) {
  uint32_t a = p[3];
  // Alpha 0 would divide by zero below, and at 255 both encodings are equal.
  if (a == 0 || a == 255) return;
  // Needs a component no larger than alpha, as premultiplied pixels have; a larger one would wrap
  // in the cast to 8 bits. Component 100 at alpha 128 gives 51199 >> 8 = 199, so a colour that
  // started as 200 can come back one lower.
  for (int c = 0; c < 3; c++) p[c] = static_cast<uint8_t>((p[c] * 65535u / a) >> 8);
}

// Converts a premultiplied canvas in place over `rect`. Uniform 64-pixel
// chunks of alpha 0 or 255 are skipped: both encodings agree there.
base::Result<void> RgbaToNrgbaInPlace(const base::Context& ctx, RgbaBitmap& canvas,
                                      const PixelRect& rect) {
  PixelRect r = rect.Intersect(canvas.rect);
  for (int64_t y = r.min.y; y < r.max.y; y++) {
    if ((y - r.min.y) % kPollRows == 0) TRY(RenderPoll(ctx));
    uint8_t* row = canvas.pix.data() + (y - canvas.rect.min.y) * canvas.stride +
                   4 * (r.min.x - canvas.rect.min.x);
    int64_t width = r.Width();
    for (int64_t start = 0; start < width; start += kChunk) {
      if (start > 0 && start % kPollPixels == 0) TRY(RenderPoll(ctx));
      int64_t end = std::min(width, start + kChunk);
      uint8_t first = row[4 * start + 3];
      int64_t i = start;
      // The scan stops at the first pixel whose alpha differs, and conversion goes on from there,
      // not from the chunk's start. A shorter chunk at the end of a row is converted pixel by
      // pixel.
      if ((first == 0 || first == 255) && end - start == kChunk) {
        while (i < end && row[4 * i + 3] == first) i++;
      }
      for (; i < end; i++) Unpremultiply(row + 4 * i);
    }
  }
  return RenderPoll(ctx);
}

}  // namespace

// Widens a byte by multiplying by 0x101, so 255 becomes 65535, and then scales by alpha. Component
// 200 at alpha 128 gives 51400 * 128 / 255 = 25800.
Rgba64 FromNRGBA(velaodara::Color c) {
  auto premultiply = [&](uint8_t v) {
    uint32_t w = v * 0x101u;
    return static_cast<uint16_t>(w * c.a / 0xff);
  };
  return {premultiply(c.r), premultiply(c.g), premultiply(c.b), static_cast<uint16_t>(c.a * 0x101)};
}

velaodara::Color ToNRGBA(Rgba64 c) {
  if (c.a == 0xffff) {
    return {static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8),
            static_cast<uint8_t>(c.b >> 8), 0xff};
  }
  if (c.a == 0) return {};
  // Divides at 16 bits before dropping to 8, so 25800 at alpha 32896 gives 51398 and returns as
  // 200. Components must not exceed alpha, or the cast would wrap.
  auto divide = [&](uint16_t v) { return static_cast<uint8_t>((v * 0xffffu / c.a) >> 8); };
  return {divide(c.r), divide(c.g), divide(c.b), static_cast<uint8_t>(c.a >> 8)};
}

FrameOptions VisualizerOptions(const velaodara::Document& doc) {
  FrameOptions o;
  double w = doc.logical_width, h = doc.logical_height;
  o.scale = 1;
  if (w > 0 && h > 0) {
    // The smallest of three factors wins: no enlargement, the pixel count, and the longer side. A
    // 20000 by 10000 document gets 0.99 * 0.579 = 0.573, or about 11469 by 5735 pixels. The factor
    // 0.99 leaves about 2% of the pixel count for rounding of the sides. The numbers repeat the
    // width, height and pixel limits set below and must change with them.
    o.scale = std::min({1.0, 0.99 * std::sqrt(67108864.0 / (w * h)), 32768 / std::max(w, h)});
  }
  o.background = Gray16(65535);
  o.max_width = 32768;
  o.max_height = 32768;
  o.max_pixels = 67108864;
  o.max_nodes = 1000000;
  o.max_depth = 1024;
  o.max_path_commands = 10000000;
  o.max_text_runes_per_run = 100000;
  o.max_font_faces_per_text = 4096;
  o.max_text_coverage_checks = 10000000;
  o.max_text_shaping_runs = 100000;
  o.max_animation_tracks = 1000000;
  o.max_animation_keyframes = 10000000;
  o.max_assets = 4096;
  o.max_asset_bytes = 536870912;
  o.max_decoded_asset_bytes = 536870912;
  o.max_import_depth = 1024;
  o.max_offscreen_bytes = 536870912;
  o.max_even_odd_clip_work = 250000000;
  o.max_scanline_work = 4000000000;
  return o;
}

base::Result<Frame> Render(const base::Context& ctx, const velaodara::Document& doc,
                           const FrameOptions& options) {
  return RenderWith(ctx, doc, nullptr, options);
}

base::Result<Frame> RenderWith(const base::Context& ctx, const velaodara::Document& doc,
                               RenderWorkspace* workspace, const FrameOptions& options) {
  // Preparation finishes before drawing starts, so an error there returns without touching the
  // workspace.
  return RenderPrepared(ctx, TRY(PrepareDocument(ctx, &doc, options)), workspace, options);
}

base::Result<Frame> RenderWithSession(const base::Context& ctx,
                                      const std::shared_ptr<const velaodara::Document>& doc,
                                      RenderSession* session, RenderWorkspace* workspace,
                                      const FrameOptions& options) {
  PreparedDocument prepared = TRY(PrepareDocument(ctx, doc.get(), options, 0, session, doc));
  return RenderPrepared(ctx, std::move(prepared), workspace, options);
}

// Draws a prepared document under the budgets of its plan. The order matters: reserve the
// rasteriser's bytes, render pattern tiles, lay the background, draw the tree, check the
// accounting, release, then convert. The conversion must come last because it changes the canvas
// from premultiplied to non-premultiplied pixels.
base::Result<Frame> RenderPrepared(const base::Context& ctx, PreparedDocument prepared,
                                   RenderWorkspace* workspace, const FrameOptions& options) {
  TRY(RenderPoll(ctx));
  const RenderResources& plan = prepared.resources;

  RasterScratch scratch;
  scratch.rasterizer_edges = plan.rasterizer_edges;
  scratch.rasterizer_bounded = true;
  scratch.offscreen.SetLimit(CompleteOptions(options).max_offscreen_bytes);
  scratch.scanline_work = scanline::WorkBudget(plan.scanline_work);
  scratch.scanline_work_set = true;
  if (workspace != nullptr) {
    // A difference in any of the four numbers drops the kept rasteriser. They are then overwritten
    // with this plan's numbers, to describe the rasteriser that the clean-up hands back, even
    // after a failed render.
    if (workspace->rasterizer_width != plan.rasterizer_width ||
        workspace->rasterizer_height != plan.rasterizer_height ||
        workspace->rasterizer_edges != plan.rasterizer_edges ||
        workspace->rasterizer_bytes != plan.rasterizer_bytes) {
      workspace->rasterizer.reset();
    }
    scratch.rasterizer = std::move(workspace->rasterizer);
    workspace->rasterizer_width = plan.rasterizer_width;
    workspace->rasterizer_height = plan.rasterizer_height;
    workspace->rasterizer_edges = plan.rasterizer_edges;
    workspace->rasterizer_bytes = plan.rasterizer_bytes;
  }
  // On every way out: the workspace gets its rasteriser back, the tiles and
  // the rasteriser reservation are released.
  int64_t reserved = 0;
  // Holds references, so it sees the value `reserved` has at exit: 0 if the reservation failed,
  // and 0 again after the normal release further down, which keeps the bytes from being released
  // twice. It is declared after `scratch` and so is destroyed before it.
  struct CleanUp {
    RasterScratch& scratch;
    RenderWorkspace* workspace;
    int64_t& reserved;
    ~CleanUp() {
      if (workspace != nullptr) workspace->rasterizer = std::move(scratch.rasterizer);
      scratch.ReleasePatternTiles();
      scratch.offscreen.ReleaseBytes(reserved);
      reserved = 0;
    }
  } clean_up{scratch, workspace, reserved};

  reserved = TRY(
      scratch.offscreen.ReserveBytes(plan.rasterizer_bytes, "scanline rasterizer working storage"));
  for (PreparedPatternTile* tile : prepared.patterns) {
    TRY(RenderPatternTile(ctx, *tile, scratch));
  }

  PixelRect frame_rect{{0, 0}, {prepared.width, prepared.height}};
  RgbaBitmap local_canvas;
  RgbaBitmap* canvas = &local_canvas;
  bool fresh = true;
  if (workspace != nullptr) {
    size_t need = static_cast<size_t>(4 * frame_rect.Width() * frame_rect.Height());
    canvas = &workspace->canvas;
    // Compares capacity, not size, so a smaller frame after a larger one reuses the memory. The
    // resize then leaves earlier pixels in place, which is why `fresh` becomes false.
    if (canvas->pix.capacity() < need) {
      *canvas = NewRgbaBitmap(frame_rect);
    } else {
      canvas->pix.resize(need);
      canvas->stride = 4 * frame_rect.Width();
      canvas->rect = frame_rect;
      fresh = false;
    }
  } else {
    local_canvas = NewRgbaBitmap(frame_rect);
  }
  LayBackground(*canvas, prepared.background, fresh);
  TRY(RenderNode(ctx, *canvas, prepared.root.get(), scratch));

  // Drawing must have stayed within the plan.
  int64_t expected = reserved + scratch.pattern_bytes;
  // Has to run before the pattern tiles and the rasteriser's bytes are released, since both are
  // part of the expected count. Anything else still live was reserved during drawing and not given
  // back.
  if (scratch.offscreen.Live() != expected) {
    return base::Errorf(
        "r2avovur: internal offscreen reservation leak: %d bytes live, want retained rasterizer "
        "and patterns %d",
        scratch.offscreen.Live(), expected);
  }
  if (scratch.offscreen.Peak() > plan.peak_offscreen_bytes) {
    return base::Errorf("r2avovur: internal offscreen peak %d exceeds preflight plan %d",
                        scratch.offscreen.Peak(), plan.peak_offscreen_bytes);
  }
  // Releases the drawing storage before the conversion, which does not need it. With a workspace
  // the rasteriser stays in `scratch` until the clean-up returns it.
  scratch.ReleasePatternTiles();
  if (workspace == nullptr) scratch.rasterizer.reset();
  scratch.offscreen.ReleaseBytes(reserved);
  reserved = 0;
  TRY(RenderPoll(ctx));

  bool transparent = !prepared.background || prepared.background->a == 0;
  bool opaque = prepared.background && prepared.background->a == 255;
  Frame frame;
  // An opaque background leaves nothing to convert, as alpha is 255 everywhere. With a transparent
  // one, pixels outside the root's bounds are still zero, so converting the bounds is enough. A
  // partly transparent background is itself premultiplied and needs the whole frame converted.
  if (!opaque) {
    PixelRect convert = frame_rect;
    if (transparent)
      convert = prepared.root ? prepared.root->bounds.Intersect(frame_rect) : PixelRect{};
    TRY(RgbaToNrgbaInPlace(ctx, *canvas, convert));
  } else {
    TRY(RenderPoll(ctx));
  }
  if (workspace != nullptr) {
    frame.pixels = *canvas;  // FIXME: shares by copy; a view type would avoid it
  } else {
    frame.pixels = std::move(local_canvas);
  }
  return frame;
}

}  // namespace vela::r2avovur
