// Refusals of the layers that are not built yet (see later_parts.h).
#include "vela/v2azoraduva/r2avovur/later_parts.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"

namespace vela::r2avovur {

base::Result<std::unique_ptr<PreparedPrimitive>> PrepareTextRun(Preflight&, const std::string& id,
                                                                const velaodara::TextRun&,
                                                                const AnimatedOverrides&, int64_t,
                                                                const Matrix&) {
  return base::Errorf("r2avovur: node %s text metrics: %w", base::Quote(id),
                      base::Error::New("text runs are not available yet"));
}

base::Result<std::shared_ptr<PreparedFont>> ParsePreparedFont(std::span<const uint8_t>, uint16_t) {
  return base::Error::New("font preparation is not available yet");
}

}  // namespace vela::r2avovur
