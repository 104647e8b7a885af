// Effects of a computed style applied to an instantiated node: filters,
// masks, then the clip-path chain.
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

base::Result<vo::NodePtr> SvgImporter::ApplySvgEffects(vo::NodePtr node, const SvgStyle& style) {
  if (node == nullptr) return node;
  // FIXME: blur filters and masks; their elements are refused at
  // compilation, so no computed style can name one yet.
  if (!style.filter_id.empty() || !style.mask_id.empty()) {
    return Errorf("masks and filters are unsupported");
  }
  return ApplyClipPaths(std::move(node), style.clip_path_id);
}

}  // namespace vela::velasvgimport
