// libFuzzer target: any bytes as a font file. Parsing, coverage, bounds,
// outlines, COLR layers and paint graphs, shaping, WOFF conversion and the
// subset cut must end in a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vela/lib/font/font.h"
#include "vela/v2azoraduva/internal/fontface/colrv1_internal.h"
#include "vela/v2azoraduva/internal/fontface/shaping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vela::fontface;
  std::vector<uint8_t> bytes(data, data + size);
  (void)vela::font::SubsetWOFF(bytes, "Hello, wörld é€ 中");
  (void)vela::font::FullWOFF(bytes);
  auto face = ParseFace(bytes, 0);
  if (!face.ok()) return 0;
  for (char32_t r : {U'a', U'A', U' ', U'é', U'\uFFFD', U'\u4e2d'}) {
    (void)face->SupportsRenderableRune(r);
  }
  uint32_t glyphs = uint32_t(face->outline->NumGlyphs());
  for (uint32_t g = 0; g < glyphs && g < 64; ++g) {
    (void)face->GlyphRenderBounds(g, 16 * 64);
    (void)face->COLR0GlyphLayers(g);
    (void)GlyphPath(*face, g, 16 * 64, 0, 0);
    (void)GlyphDataKindName(*face, g);
    (void)CompileCOLRv1Plan(*face, g, TrustedCOLRv1Limits{});
  }
  ShapingWorkspace workspace;
  ShapeFace list[] = {{"fuzz", &*face}};
  (void)workspace.ShapeTextTransient(nullptr, "Hello עולם مرحبا e\u0301", 16 * 64, list,
                                     ShapingLimits{256, 4, 4096, 64, 4096});
  return 0;
}
