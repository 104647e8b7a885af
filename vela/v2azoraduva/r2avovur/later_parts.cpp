// Refusals of the layers that are not built yet (see later_parts.h).
#include "vela/v2azoraduva/r2avovur/later_parts.h"

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/quote.h"

namespace vela::r2avovur {

base::Result<void> RenderEffectNode(const base::Context&, RgbaBitmap&, const PreparedNode&,
                                    RasterScratch&) {
  return base::Error::New(
      "r2avovur: effect layers (opacity below 1, blend modes, clips, masks) are not available "
      "yet");
}

base::Result<void> DrawRasterizedPaint(const base::Context&, RgbaBitmap&, const PixelRect&,
                                       const PreparedPaint&, RasterScratch&, std::string_view label,
                                       const EdgeFeeder&) {
  return base::Errorf("r2avovur: %s: gradient painting is not available yet", label);
}

base::Result<void> DrawPaintMask(const base::Context&, RgbaBitmap&, const PixelRect&,
                                 const PreparedPaint&, RasterScratch&, std::string_view label,
                                 const MaskFiller&) {
  return base::Errorf("r2avovur: %s: even-odd fills are not available yet", label);
}

base::Result<std::vector<velaodara::Filter>> NormalizeNodeFilters(
    const base::Context& ctx, const std::string& id, const std::vector<velaodara::Filter>& filters,
    const std::map<int64_t, velaodara::DropShadow>&) {
  if (base::Error err = ctx.Err()) return err;
  if (!filters.empty())
    return base::Errorf("r2avovur: node %s filters are not available yet", Quoted(id));
  return filters;
}

base::Result<std::vector<PreparedFilter>> PrepareFilters(const std::string&,
                                                         const std::vector<velaodara::Filter>& f,
                                                         const Matrix&, PixelRect*) {
  if (!f.empty()) return base::Error::New("r2avovur: internal filters reached preparation");
  return std::vector<PreparedFilter>();
}

base::Result<std::pair<int64_t, int64_t>> PlanFilterResources(const std::vector<PreparedFilter>&,
                                                              const PixelRect&) {
  return base::Error::New("r2avovur: internal filters reached planning");
}

base::Result<velaodara::AnimationValue> AnimationValueAt(const velaodara::Track&,
                                                         velaodara::TimeSpan) {
  return base::Error::New("animation sampling is not available yet");
}

base::Result<std::vector<PreparedPatternTile*>> CollectPreparedPatterns(const base::Context& ctx,
                                                                        const PreparedNode*,
                                                                        const PixelRect&) {
  // Pattern paints are refused at preparation, so no tree holds a tile.
  if (base::Error err = ctx.Err()) return err;
  return std::vector<PreparedPatternTile*>();
}

base::Result<void> RenderPatternTile(const base::Context&, PreparedPatternTile&, RasterScratch&) {
  return base::Error::New("r2avovur: internal pattern tile reached drawing");
}

}  // namespace vela::r2avovur
