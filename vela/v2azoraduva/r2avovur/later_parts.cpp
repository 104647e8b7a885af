// Refusals of the layers that are not built yet (see later_parts.h).
#include "vela/v2azoraduva/r2avovur/later_parts.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/r2avovur/later_preparation.h"

namespace vela::r2avovur {

base::Result<std::unique_ptr<PreparedPrimitive>> PrepareImagePrimitive(
    Preflight&, const std::string& id, const velaodara::Image&, int64_t, int64_t,
    const AnimatedOverrides&, const Matrix&) {
  return base::Errorf("r2avovur: node %s image: %w", base::Quote(id),
                      base::Error::New("image primitives are not available yet"));
}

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

base::Result<std::pair<std::shared_ptr<PreparedRasterAsset>, int64_t>> PrepareRasterAsset(
    const base::Context& ctx, const std::string& id, int64_t, const velaodara::RasterAsset&) {
  if (base::Error err = ctx.Err()) return err;
  return base::Errorf("r2avovur: raster asset %s: %w", base::Quote(id),
                      base::Error::New("image decoding is not available yet"));
}

base::Result<void> ValidateRetainedVectorAssets(Preflight&, const std::vector<std::string>& ids) {
  if (ids.empty()) return base::Ok();
  return base::Errorf("r2avovur: vector asset %s: %w", base::Quote(ids.front()),
                      base::Error::New("vector images are not available yet"));
}

}  // namespace vela::r2avovur
