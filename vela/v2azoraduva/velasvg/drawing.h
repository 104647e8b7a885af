#pragma once
// What one render hands to the shape, connection, legend and appendix
// drawing: the object writer, the appendix sink, the two hashes, the inline
// theme, the definitions already written and the Markdown renderer.
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/color/color.h"
#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/textmeasure/markdown.h"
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

  // The last plain marker reference per end (source, target): the
  // connections that follow with the same arrowhead, stroke width and
  // stroke refer to the same marker.
  struct MarkerMemo {
    bool set = false;
    std::string kind;
    double stroke_width = 0;
    std::string stroke;
    svg::Attribute attribute;
  };
  std::array<MarkerMemo, 2> markers;
  // mask="url(#isolated hash)", made on first use.
  std::optional<svg::Attribute> isolated_mask;
};

// Each returns the label mask fragment of the object (often empty).
base::Result<std::string> DrawShape(DrawState& state, const v2irizoz::Shape& shape);
base::Result<std::string> DrawConnection(DrawState& state, std::string_view crossing_id,
                                         const v2irizoz::Connection& connection);
// The same with the connection's end adjustments already worked out.
base::Result<std::string> DrawConnection(DrawState& state, std::string_view crossing_id,
                                         const v2irizoz::Connection& connection,
                                         const std::pair<geo::Point, geo::Point>& ends);
// "<defs>" + the gradient + "</defs>", once per gradient id.
void DefineGradient(ObjectWriter& writer, DefinitionSet& defined, const color::Gradient& gradient);
// One mask per connection with crossing gaps.
void WriteCrossingMasks(std::string& buf, std::string_view isolated_hash,
                        const std::vector<std::vector<v2irizoz::ConnectionGap>>& crossings,
                        const FrameBox& box);

}  // namespace vela::velasvg

namespace vela::velasvg {

// Go-style text of a parsed URL (scheme, opaque or authority and path,
// query, fragment).
std::string URLText(const v2irizoz::URL& url);
// URL-safe base64 with padding of the XML-escaped id: the group class.
std::string ObjectClass(std::string_view id);

// Labels.
std::string FontClass(const v2irizoz::Text& text);
// "text-anchor:middle;font-size:<size>px", the style of a centred label.
std::string CentredLabelStyle(int64_t font_size);
base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> LayoutMarkdownLabel(
    MarkdownRenderer& renderer, std::string_view text, std::string_view font_name,
    int64_t font_size, const std::optional<v2irizoz::MarkdownStrikeTransition>& strike);
std::string RenderMarkdownLabel(MarkdownRenderer& renderer,
                                const textmeasure::MarkdownLayout& layout, int64_t width,
                                int64_t height, std::string_view font_color,
                                std::string_view background, bool inside_link, double x, double y,
                                bool underline, std::optional<double> underline_progress);
textmeasure::MarkdownSVGPaint MarkdownPaint(const MarkdownRenderer& renderer,
                                            std::string_view color, std::string_view prefix);
base::Result<r2ezeziv::ThemableElement> LatexLabel(std::string_view text,
                                                   const geo::Point& top_left,
                                                   std::string_view font_color,
                                                   const r2ezeziv::Theme* inline_theme);
// "#rrggbb" in lower case.
std::string HexColor(uint32_t rgb);
base::Error WriteCode(ObjectWriter& writer, std::string_view language, std::string_view code,
                      int64_t font_size, const geo::Point& top_left, const v2irizoz::Shape* shape,
                      const r2ezeziv::Theme* inline_theme);

// Structured shapes.
std::string BorderRadiusClipPathID(std::string_view isolated_hash, std::string_view shape_id);
std::string ClipPathForBorderRadius(std::string_view isolated_hash, const v2irizoz::Shape& shape);
void DrawClass(ObjectWriter& writer, std::string_view isolated_hash,
               const r2ezeziv::Theme* inline_theme, const v2irizoz::Shape& shape);
void DrawTable(ObjectWriter& writer, std::string_view isolated_hash,
               const r2ezeziv::Theme* inline_theme, const v2irizoz::Shape& shape);

// Connection pieces shared with shapes.
void OpenMotionViewport(ObjectWriter& writer, const v2irizoz::MotionClip& clip);
std::string MakeLabelMask(const geo::Point& top_left, int64_t width, int64_t height,
                          double opacity);
std::string MakeBorderLabelMask(label::Position position, const geo::Point& label_top_left,
                                int64_t label_width, int64_t label_height, const geo::Box& box,
                                const std::optional<geo::Point>& offset, double stroke_width,
                                double opacity);
std::string PathData(const geo::Point& src_adjustment, const geo::Point& dst_adjustment,
                     const v2irizoz::Connection& connection);

// Where a positioned tooltip box of that size sits beside the shape (10
// away), and the edge ("top", "bottom", "left", "right") its tail leaves
// from, with the tail's base centre relative to the box.
struct TooltipPlace {
  std::string side;
  double x = 0, y = 0, tail_x = 0, tail_y = 0;
};
TooltipPlace CalculateTooltipPlace(std::string_view position, int64_t width, int64_t height,
                                   const v2irizoz::Shape& s);
// The centres of a shape's tooltip and link badges on its top-right border
// (32 apart when it has both). `traced` is false when the border trace found
// no finite point, and the corner of the box stands in.
struct AppendixIconPoints {
  geo::Point tooltip, link;
  bool traced = false;
};
AppendixIconPoints AppendixIconCenters(const shape::Shape& outline, const v2irizoz::Shape& s);

// Appendix items of a shape with a tooltip or link.
base::Error AddAppendixItems(std::string& appendix, std::string_view diagram_hash,
                             const shape::Shape& geometry, MarkdownRenderer& markdown,
                             const v2irizoz::Shape& shape);

}  // namespace vela::velasvg
