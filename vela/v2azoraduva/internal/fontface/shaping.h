#pragma once
// Text shaping over an ordered face list: grapheme clusters go to the first
// face that can draw all of them (or to a drawable missing-glyph
// placeholder), the text is split into runs of one script, direction and
// face, each run is shaped by HarfBuzz, and the runs are put into visual
// order.
//
//   fontface::ShapingWorkspace workspace;  // one thread at a time
//   std::vector<fontface::ShapeFace> faces{{"font:sans", &my_clone}};
//   auto shaped = TRY(workspace.ShapeTextTransient(&ctx, "Hello", 16 * 64, faces, limits));
//   for (const fontface::ShapedGlyph& g : shaped.glyphs) { ... }
//
// The faces' shaping views must be private to the caller (clones) for the
// duration of the call. The returned glyphs belong to the workspace and are
// overwritten by its next call.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/face.h"

namespace vela::fontface {

struct ShapeFace {
  // The face's asset id, for error messages; the caller keeps the text for
  // the call.
  std::string_view id;
  const ParsedFace* face = nullptr;
};

// Every limit must be positive; callers pass their own.
struct ShapingLimits {
  int max_runes = 0;
  int max_faces = 0;
  int max_coverage_checks = 0;
  int max_runs = 0;
  int max_glyphs = 0;
};

struct ShapedGlyph {
  uint32_t id = 0;                        // 0 for an empty glyph
  int face = 0;                           // index in the call's face list
  double position_x = 0, position_y = 0;  // pixels from the line start, y down
  double advance = 0;
  Rect26 ink;  // relative to the glyph origin
  bool has_ink = false;
  bool empty = false;  // a space the face has no glyph for
  char32_t source = 0;
  int source_index = 0;  // in runes
};

struct ShapedText {
  std::span<const ShapedGlyph> glyphs;  // visual order; valid until the next call
  double advance = 0;
  int runes = 0;
  int coverage_checks = 0;
  int runs = 0;
};

class ShapingWorkspace {
 public:
  ShapingWorkspace();
  ~ShapingWorkspace();
  ShapingWorkspace(const ShapingWorkspace&) = delete;
  ShapingWorkspace& operator=(const ShapingWorkspace&) = delete;

  // `ctx` may be null: never cancelled. `size` is 26.6 pixels per em.
  base::Result<ShapedText> ShapeTextTransient(const base::Context* ctx, std::string_view text,
                                              int32_t size, std::span<const ShapeFace> faces,
                                              const ShapingLimits& limits);
  // Shapes the first kMaxBatchTexts texts with one face list and size, each
  // answered (in `results`, one a text) as ShapeTextTransient answers it
  // alone with these limits; the shaper is called for all of them in a row.
  // Every text's glyphs stay valid until the next call of this; a
  // ShapeTextTransient call between leaves them in place (its own glyphs
  // are valid until the next call of either).
  void ShapeTextsTransient(const base::Context* ctx, std::span<const std::string_view> texts,
                           int32_t size, std::span<const ShapeFace> faces,
                           const ShapingLimits& limits,
                           std::vector<base::Result<ShapedText>>& results);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Texts a batch shapes at most.
inline constexpr size_t kMaxBatchTexts = 16;
// Glyph bounds cache entries kept between calls; more go to a per-call map.
inline constexpr size_t kKeptCacheEntries = 4096;
// The context is polled before every this many runes.
inline constexpr int kCancelStride = 1024;

}  // namespace vela::fontface
