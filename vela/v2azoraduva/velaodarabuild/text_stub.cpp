/*
 * Gives Builder text passes that do no work: the walk returns an empty list, and fallback
 * resolution and shaping succeed without touching the references.
 */
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

base::Result<std::vector<SceneTextReference>> Builder::SceneTextReferences(const NodePtr& root) {
  return std::vector<SceneTextReference>{};
}
base::Error Builder::ResolveFontFallbacks(std::vector<SceneTextReference>& references) {
  return {};
}
base::Error Builder::ShapeTextRuns(std::vector<SceneTextReference>& references) { return {}; }

}  // namespace vela::velaodarabuild
