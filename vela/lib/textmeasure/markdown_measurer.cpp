// The target diagram's Markdown measurer: tooltip sizes come from
// MeasureMarkdown over a fresh ruler per call, so any thread may measure.
#include "vela/lib/textmeasure/markdown.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::textmeasure {

void InstallMarkdownMeasurer() {
  v2irizoz::SetMarkdownMeasurer(
      [](std::string_view markdown, int64_t font_size, const v2udura::FontFamily& family,
         const v2udura::FontFamily& mono_family) -> std::optional<std::pair<int64_t, int64_t>> {
        auto ruler = Ruler::New();
        if (!ruler.ok()) return std::nullopt;
        auto size = MeasureMarkdown(markdown, **ruler, family, mono_family, font_size);
        if (!size.ok()) return std::nullopt;
        return *size;
      });
}

}  // namespace vela::textmeasure
