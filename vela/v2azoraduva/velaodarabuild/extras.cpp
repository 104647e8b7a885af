#include <cctype>

#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"

namespace vela::velaodarabuild {
namespace extras_detail {

bool NoPattern(std::string_view pattern) {
  if (pattern.empty()) return true;
  std::string lower(pattern);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "none";
}

}  // namespace extras_detail

using namespace extras_detail;

// FIXME: the built-in fill patterns are not drawn yet.
base::Error RootFillPattern(Builder& builder, std::string_view pattern) {
  if (NoPattern(pattern)) return {};
  return base::Errorf("fill pattern %s is not supported by the scene builder yet",
                      base::Quote(pattern));
}

base::Error ShapeFillPattern(Builder& builder, const v2irizoz::Shape& shape) {
  if (NoPattern(shape.fill_pattern)) return {};
  return base::Errorf("scene: shape %s fill pattern: %w", base::Quote(shape.id),
                      RootFillPattern(builder, shape.fill_pattern));
}

// FIXME: the hand-drawn style is not built yet.
base::Error SketchUnsupported() { return Unsupported("options", "sketch mode"); }

}  // namespace vela::velaodarabuild
