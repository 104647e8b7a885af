// Code labels: highlighted source text in the monospace face.
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"

namespace vela::velaodarabuild {

// FIXME: syntax highlighting is not wired in yet; code shapes and labels
// with a language fail instead of drawing unhighlighted text.
base::Result<std::vector<NodePtr>> Builder::BuildCodeShape(const StrokePtr& stroke,
                                                           const v2irizoz::Shape& shape) {
  if (base::Error err = ValidateCodeShape(shape)) return err;
  if (shape.label.empty()) return std::vector<NodePtr>{};
  if (shape.language.empty()) return BuildShapeText(shape);
  return Unsupported(ShapeLabel(shape), "code label language " + shape.language);
}

}  // namespace vela::velaodarabuild
