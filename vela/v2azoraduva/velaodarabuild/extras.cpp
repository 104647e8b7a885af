#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"

namespace vela::velaodarabuild {

// FIXME: the hand-drawn style is not built yet.
base::Error SketchUnsupported() { return Unsupported("options", "sketch mode"); }

}  // namespace vela::velaodarabuild
