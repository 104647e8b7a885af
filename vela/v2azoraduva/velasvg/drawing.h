#pragma once
// What one render hands to the shape, connection, legend and appendix
// drawing: the object writer, the appendix sink, the two hashes, the inline
// theme, the definitions already written and the Markdown renderer.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/color/color.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasvg/object_writer.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasvg {

// Markdown labels of one render: a ruler made on first use, the families
// and the text the layouts generated (for the font subsets).
struct MarkdownRenderer {
  std::unique_ptr<textmeasure::Ruler> ruler;
  std::optional<base::Error> ruler_error;  // set once making the ruler failed
  v2udura::FontFamily family;
  v2udura::FontFamily mono_family;
  const r2ezeziv::Theme* inline_theme = nullptr;
  std::string corpus;

  // The ruler, made on first use; its making error after a failure.
  base::Result<textmeasure::Ruler*> Ruler();
  const std::string& GeneratedCorpus() const { return corpus; }
};

MarkdownRenderer NewMarkdownRenderer(const std::optional<v2udura::FontFamily>& family,
                                     const std::optional<v2udura::FontFamily>& mono_family,
                                     const r2ezeziv::Theme* inline_theme);

using DefinitionSet = std::set<std::string, std::less<>>;

struct DrawState {
  ObjectWriter* writer = nullptr;
  std::string* appendix = nullptr;
  std::string diagram_hash;
  std::string isolated_hash;
  bool sketch = false;
  const r2ezeziv::Theme* inline_theme = nullptr;
  DefinitionSet* defined = nullptr;
  const v2irizoz::ShapeMap* shapes = nullptr;
  MarkdownRenderer* markdown = nullptr;
};

// Each returns the label mask fragment of the object (often empty).
base::Result<std::string> DrawShape(DrawState& state, const v2irizoz::Shape& shape);
base::Result<std::string> DrawConnection(DrawState& state, std::string_view crossing_id,
                                         const v2irizoz::Connection& connection);
// "<defs>" + the gradient + "</defs>", once per gradient id.
void DefineGradient(ObjectWriter& writer, DefinitionSet& defined, const color::Gradient& gradient);
// One mask per connection with crossing gaps.
void WriteCrossingMasks(std::string& buf, std::string_view isolated_hash,
                        const std::vector<std::vector<v2irizoz::ConnectionGap>>& crossings,
                        const FrameBox& box);

}  // namespace vela::velasvg
