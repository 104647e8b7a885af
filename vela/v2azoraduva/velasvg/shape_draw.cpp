#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {

base::Result<std::string> DrawShape(DrawState&, const v2irizoz::Shape&) { return std::string(); }

}  // namespace vela::velasvg
