#pragma once
// Text runs: a font asset made ready for one render (PreparedFont), the
// run's glyphs positioned (explicit glyphs checked, or the text shaped over
// the run's font and its fallbacks), glyph outlines flattened at their
// origins, and the run assembled into a filled primitive, or a group of
// parts when it holds colour glyphs. Every step charges the frame's text,
// node and path-command budgets.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/r2avovur/flatten.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::r2avovur {

struct PreparedCOLRv1Plan {
  std::shared_ptr<const fontface::COLRv1Plan> plan;
  bool found = false;
  base::Error err;
};

// One font asset for one render. Exactly one of `face` (parsed from bytes,
// or a clone of a session's cached face in `lazy_face`) and `source` (a
// built-in face) is set when it is built; `outline` always is. Not shared
// between renders: shaping state lives in its own clone.
struct PreparedFont {
  const fontface::ParsedFace* face = nullptr;
  const fontface::BundledFaceSource* source = nullptr;
  fontface::ParsedFace lazy_face;
  std::shared_ptr<fontface::OutlineFace> outline;
  std::shared_ptr<fontface::ShapingFace> shaping;
  std::map<uint32_t, PreparedCOLRv1Plan> colrv1_plans;

  PreparedFont() = default;
  PreparedFont(const PreparedFont&) = delete;
  PreparedFont& operator=(const PreparedFont&) = delete;
};

// A font from its bytes: a registered built-in face, the built-in colour
// emoji face, or else the face parsed from the bytes.
base::Result<std::shared_ptr<PreparedFont>> ParsePreparedFont(std::span<const uint8_t> bytes,
                                                              uint16_t face_index);
base::Result<std::shared_ptr<PreparedFont>> NewPreparedBundledFont(
    const fontface::BundledFaceSource* source);
// A font over a clone of `cached` (shared tables, its own shaping caches).
base::Result<std::shared_ptr<PreparedFont>> NewPreparedClonedFont(
    const fontface::ParsedFace& cached);
// The face to shape with; a built-in font is cloned on first use.
base::Result<const fontface::ParsedFace*> FaceForShaping(PreparedFont* font);

// One glyph ready to draw.
struct PositionedGlyph {
  uint16_t id = 0;
  PreparedFont* font = nullptr;
  velaodara::AssetID asset;
  velaodara::Point position;  // from the run origin, before anchoring; y down
  bool empty = false;
  int32_t source = 0;     // code point of the cluster, 0 outside the text
  int64_t source_at = 0;  // index of the cluster's first code point
};

struct TextGlyphs {
  PreparedFont* font = nullptr;  // the run's own font
  int32_t size = 0;              // 26.6
  std::vector<PositionedGlyph> glyphs;
  double advance = 0;
};

// The 26.6 size of a font size: 64 x size rounded half away from zero.
int32_t FontSize26(double size);

// Glyph outlines as closed subpaths at an origin; every emitted point is
// charged through `charge`, consecutive duplicates are then dropped.
base::Result<std::vector<Subpath>> FlattenGlyph(const base::Context& ctx,
                                                std::span<const fontface::OutlineSegment> segments,
                                                const SegmentCallback& charge, double origin_x,
                                                double origin_y, double tolerance);

// Colour lookups of a prepared font.
base::Result<fontface::ParsedFace::ColorLayers> Colr0GlyphLayers(const PreparedFont* font,
                                                                 uint32_t glyph);
// The COLRv1 plan of a glyph of the built-in emoji face (memoised, errors
// included); not found for every other font.
base::Result<PreparedCOLRv1Plan> BundledCOLRv1Plan(PreparedFont* font, uint32_t glyph);
base::Result<fontface::ParsedFace::RenderBounds> GlyphRenderBounds(const PreparedFont* font,
                                                                   uint32_t glyph, int32_t size);
// "missing", "bitmap", "SVG", "outline", "color" or "non-outline".
std::string GlyphDataKind(const PreparedFont* font, uint16_t glyph);

}  // namespace vela::r2avovur
