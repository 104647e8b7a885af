#pragma once
// COLRv1 colour glyphs compiled into prepared nodes (see colrv1_glyph.cpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "vela/v2azoraduva/internal/fontface/colr.h"
#include "vela/v2azoraduva/r2avovur/preflight.h"
#include "vela/v2azoraduva/r2avovur/text.h"

namespace vela::r2avovur {

struct Colrv1Glyph {
  std::unique_ptr<PreparedNode> node;  // null: nothing visible
  velaodara::Bounds clip_bounds;       // the clip box in run coordinates; invalid without one
};

// The glyph's plan at the 26.6 size, placed at the origin of the run's
// local coordinates and drawn through `transform` (local to device).
base::Result<Colrv1Glyph> Colrv1TextGlyph(Preflight& p, std::string_view id, PreparedFont& font,
                                          const fontface::COLRv1Plan* plan, int32_t size,
                                          double origin_x, double origin_y,
                                          const Matrix& transform);
// Appends a child with non-empty bounds and grows the group's bounds.
void AppendPreparedChild(PreparedNode* group, std::unique_ptr<PreparedNode> child);
velaodara::Bounds TransformedCOLRv1ClipBounds(const std::optional<fontface::COLRv1ClipBox>& clip,
                                              const Matrix& m);
base::Result<PreparedPaintPtr> PrepareCOLRv1LinearGradient(const fontface::COLRv1LinearGradient& g,
                                                           const Matrix& m);
base::Result<PreparedPaintPtr> PrepareCOLRv1RadialGradient(const fontface::COLRv1RadialGradient& g,
                                                           const Matrix& m);

}  // namespace vela::r2avovur
