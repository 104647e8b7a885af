#pragma once
// Colour glyphs: COLR version 0 layers of any font, and the bounded paint
// plan (COLR version 1) of the one trusted colour-emoji font, recognised by
// its length and SHA-256 digest.
//
//   auto layers = TRY(face.COLR0GlyphLayers(glyph));
//   auto plan = TRY(face.CompileBundledNotoColorEmojiCOLRv1Plan(glyph));  // null: none
//
// The emoji owner is guarded by a run-once guard and a reader/writer lock;
// plan compilation reads the owner's face under the read lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"

namespace vela::fontface {

inline constexpr int kMaxCOLR0Layers = 1024;  // layer lists longer than this are refused

struct COLRv1ClipBox {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // font units, y up
};

struct COLRv1PlanUsage {
  int paint_nodes = 0;
  int max_depth = 0;
  int max_layers = 0;
  int max_gradient_stops = 0;
};

struct COLRv1ColorStop {
  double offset = 0;
  RGBA color;
};
struct COLRv1ColorLine {
  std::vector<COLRv1ColorStop> stops;
};
struct COLRv1Affine {
  double xx = 1, yx = 0, xy = 0, yy = 1, dx = 0, dy = 0;
};

struct COLRv1Paint;
using COLRv1PaintPtr = std::shared_ptr<const COLRv1Paint>;

struct COLRv1Solid {
  RGBA color;
};
struct COLRv1LinearGradient {
  COLRv1ColorLine color_line;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct COLRv1RadialGradient {
  COLRv1ColorLine color_line;
  double x0 = 0, y0 = 0, radius0 = 0, x1 = 0, y1 = 0, radius1 = 0;
};
struct COLRv1Transform {
  COLRv1Affine matrix;
  COLRv1PaintPtr paint;
};
enum class COLRv1CompositeMode : uint8_t { kSourceIn = 0, kSoftLight = 1 };
struct COLRv1Composite {
  COLRv1PaintPtr source;
  COLRv1PaintPtr backdrop;
  COLRv1CompositeMode mode = COLRv1CompositeMode::kSourceIn;
};
struct COLRv1Layers {
  std::vector<COLRv1PaintPtr> paints;  // bottom first
};
struct COLRv1Glyph {
  uint32_t glyph_id = 0;  // its outline is the clip shape
  COLRv1PaintPtr paint;
};

// The closed set of paint records.
struct COLRv1Paint {
  std::variant<COLRv1Solid, COLRv1LinearGradient, COLRv1RadialGradient, COLRv1Transform,
               COLRv1Composite, COLRv1Layers, COLRv1Glyph>
      node;
};

struct COLRv1Plan {
  uint32_t glyph_id = 0;
  COLRv1PaintPtr root;
  std::optional<COLRv1ClipBox> clip;
  COLRv1PlanUsage usage;
};

struct TrustedCOLRv1Limits {
  int paint_nodes = 8192;
  int depth = 32;
  int layers = 256;
  int gradient_stops = 32;
};

// Error payloads (found with base::As<T>).
struct COLRv1LimitError {
  std::string limit;
  int value = 0;
  int maximum = 0;
};
struct COLRv1UnsupportedPaintError {
  std::string type;
};
struct COLRv1UnsupportedCompositeError {
  uint8_t mode = 0;
};
struct COLRv1UnsupportedExtendError {
  uint8_t extend = 0;
};
struct COLRv1UntrustedFontError {};

// The SHA-256 of the supported colour-emoji release; all zero when the
// program ships none, and then no face is the colour-emoji face.
Digest BundledNotoColorEmojiDigest();
// Test hook: replaces the stored digest (and, for tests, forgets the owner
// so a new registration can run; handles from the old owner become invalid).
// Not for production code.
void SetBundledNotoColorEmojiDigestForTesting(const Digest& digest);

// Compiles with caller-supplied limits (the public entry uses the defaults).
base::Result<std::shared_ptr<const COLRv1Plan>> CompileBundledNotoColorEmojiCOLRv1PlanWithLimits(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits);

BundledLookup RegisteredBundledNotoColorEmoji(std::span<const uint8_t> bytes, uint16_t face_index);
std::optional<Digest> RegisteredBundledNotoColorEmojiBackingDigest(std::span<const uint8_t> bytes);

// The clip box scaled to `size` (26.6 ppem) as 26.6 pixel bounds, y down.
base::Result<Rect26> COLRv1ClipBounds(const std::optional<COLRv1ClipBox>& box, int units_per_em,
                                      int32_t size);

}  // namespace vela::fontface
