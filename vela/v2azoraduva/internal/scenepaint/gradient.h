#pragma once
// Scene paints of CSS gradient texts: "linear-gradient(...)" and
// "radial-gradient(...)" become scene linear and radial gradients over the
// painted object's bounding box.
//
//   velaodara::Paint p = TRY(scenepaint::Gradient("linear-gradient(to right, red, blue)"));
//   // LinearGradient from (0, 0.5) to (1, 0.5), stops red at 0, blue at 1
//
// Theme colour codes are not resolved inside gradients: a stop "B1" is no
// CSS colour and fails.
#include <string_view>

#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::scenepaint {

base::Result<velaodara::Paint> Gradient(std::string_view text);

}  // namespace vela::scenepaint
