// Refusals of the layers that are not built yet (see later_parts.h).
#include "vela/v2azoraduva/r2avovur/later_parts.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"

namespace vela::r2avovur {}  // namespace vela::r2avovur
