#pragma once
// The legend panel right of the diagram: measuring, drawing and the view
// box growth that holds it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasvg {

struct LegendMeasure {
  int64_t height = 0;
  int64_t label_width = 0;  // the widest item label
  int64_t items = 0;        // items with a label
};

// A sample's label measured as the panel shows it: plain text of size 14 in
// the family its font family names (the body family when unknown).
std::optional<v2irizoz::TextDimensions> LegendLabelSize(textmeasure::Ruler& ruler,
                                                        std::string_view label,
                                                        std::string_view family_name);
LegendMeasure MeasureLegend(const v2irizoz::Legend& legend, textmeasure::Ruler& ruler);
// The panel height RenderLegend draws for that measure.
int64_t LegendBoxHeight(const v2irizoz::Legend& legend, const LegendMeasure& measure);
FrameBox FitLegend(FrameBox box, int64_t pad, int64_t tl_x, int64_t tl_y, int64_t br_x,
                   int64_t br_y, int64_t legend_height, int64_t legend_width);
// `ruler` is the render's one (made lazily by its Markdown renderer).
base::Error RenderLegend(std::string& out, const v2irizoz::Diagram& diagram,
                         std::string_view diagram_hash, const r2ezeziv::Theme* theme,
                         base::Result<textmeasure::Ruler*> ruler);

}  // namespace vela::velasvg
