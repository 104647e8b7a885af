#include "vela/v2azoraduva/internal/fontface/colr.h"

namespace vela::fontface {

base::Result<std::shared_ptr<const COLRv1Plan>> CompileCOLRv1Plan(
    const ParsedFace& face, uint32_t glyph, const TrustedCOLRv1Limits& limits) {
  return std::shared_ptr<const COLRv1Plan>();
}

}  // namespace vela::fontface
