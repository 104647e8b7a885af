/*
 * Measures and draws the legend panel to the right of a diagram. Measuring adds up the row heights
 * and finds the widest label; from that come the panel height, the enlarged frame box and the
 * panel's position. Drawing then moves one cursor down the rows, shapes first and connections
 * after. Both passes must skip unlabelled items and use the same row height and gap, or the rows
 * no longer fit the panel. Each icon is drawn at a larger size into its own scratch buffer and
 * scaled down.
 */
#include "vela/v2azoraduva/velasvg/legend.h"

#include <algorithm>

#include "base/format/format.h"
#include "base/text/html_escape.h"
#include "base/text/quote.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velasvg {
namespace legend_detail {

constexpr int64_t kItemTextSize = 14;
// Equals the height of a shape icon, 120 scaled by 0.2, so a row is never lower than its icon.
constexpr int64_t kMinItemHeight = 24;
constexpr int64_t kItemGap = 15;

// A label that cannot be measured counts as 0 by 0, and its row falls back to the minimum height.
std::pair<int64_t, int64_t> LabelSize(textmeasure::Ruler& ruler, std::string_view label,
                                      std::string_view family_name) {
  std::optional<v2irizoz::TextDimensions> size = LegendLabelSize(ruler, label, family_name);
  if (!size) return {0, 0};
  return {size->width, size->height};
}

// One icon drawn by the shape or connection drawer into a scratch buffer.
struct Scratch {
  std::string body;
  std::string appendix;
  ObjectWriter writer{&body, nullptr, true};
  DefinitionSet defined;
  v2irizoz::ShapeMap shapes;
  MarkdownRenderer markdown;
  // Holds the addresses of the members above, as writer does of body. A Scratch must therefore
  // stay where it was built; a copied or moved one would still point into the old object.
  DrawState state;

  Scratch(std::string hash, const r2ezeziv::Theme* theme)
      : markdown(NewMarkdownRenderer(std::nullopt, std::nullopt, theme)), state{&writer,  &appendix,
                                                                                hash,     hash,
                                                                                false,    theme,
                                                                                &defined, &shapes,
                                                                                &markdown} {}
};

// Draws a 120 by 120 copy and scales it to 24 by 24. The label is cleared because ItemLine writes
// it beside the icon.
base::Result<std::string> ShapeIcon(int64_t x, int64_t y, std::string_view diagram_hash,
                                    const r2ezeziv::Theme* theme, const v2irizoz::Shape& shape) {
  v2irizoz::Shape copy = shape;
  // With the copy at the origin, the translate below alone decides where the icon lands; a kept
  // position would be added to it, scaled.
  copy.pos = {0, 0};
  copy.width = 120;
  copy.height = 120;
  copy.label.clear();
  Scratch scratch{std::string(diagram_hash), theme};
  TRY(DrawShape(scratch.state, copy));
  return base::Sprintf("<g transform=\"translate(%d, %d) scale(%s)\">%s</g>", x, y, "0.2",
                       scratch.body);
}

// Builds a fresh connection and takes over only the fields listed, so the item's label and real
// route stay out of the icon. The route of 48 units is halved to 24, the width of a shape icon.
base::Result<std::string> ConnectionIcon(int64_t x, int64_t y, const r2ezeziv::Theme* theme,
                                         const v2irizoz::Connection& item) {
  v2irizoz::Connection c;
  c.src_arrow = "none";
  c.dst_arrow = "none";
  c.opacity = 1;
  c.stroke_width = 2;
  c.border_radius = 10;
  c.italic = true;
  c.font_family = "DEFAULT";
  c.id = item.id;
  c.src_arrow = item.src_arrow;
  c.dst_arrow = item.dst_arrow;
  c.opacity = item.opacity;
  c.stroke_dash = item.stroke_dash;
  c.stroke_width = item.stroke_width;
  c.stroke_width_offset = item.stroke_width_offset;
  c.stroke = item.stroke;
  c.fill = item.fill;
  c.border_radius = item.border_radius;
  c.animated = item.animated;
  c.route = {geo::NewPoint(0, 0), geo::NewPoint(48, 0)};
  // Position is part of the hash, so items that share an id still get different hashes on
  // different rows.
  Scratch scratch{"legend-" + Hash(base::Sprintf("%s-%d-%d", item.id, x, y)), theme};
  TRY(DrawConnection(scratch.state, "", c));
  return base::Sprintf("<g transform=\"translate(%d, %d) scale(%s)\">%s</g>", x, y, "0.5",
                       scratch.body);
}

// Writes one row and moves the cursor to the next. With cursor 54, label height 18 and factor 0.3,
// the row is 24 high, the baseline is 54 + 12 + 5 = 71 (5.4 is truncated), and the cursor becomes
// 93. The icon must be built beforehand from the cursor's old value.
void ItemLine(std::string& out, std::string_view icon, int64_t item_x, int64_t& cursor,
              int64_t label_height, double factor, std::string_view label) {
  out += icon;
  int64_t row = std::max(label_height, kMinItemHeight);
  int64_t y = cursor + row / 2 + static_cast<int64_t>(static_cast<double>(label_height) * factor);
  out +=
      base::Sprintf("<text class=\"text\" x=\"%d\" y=\"%d\" style=\"font-size: %dpx;\">%s</text>",
                    item_x + 44, y, kItemTextSize, base::EscapeHtml(label));
  cursor += row + kItemGap;
}

}  // namespace legend_detail

std::optional<v2irizoz::TextDimensions> LegendLabelSize(textmeasure::Ruler& ruler,
                                                        std::string_view label,
                                                        std::string_view family_name) {
  v2irizoz::MText text;
  text.text = std::string(label);
  text.font_size = legend_detail::kItemTextSize;
  std::string lower(family_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Keywords are looked up in lower case; an unknown or empty name is measured as Source Sans Pro.
  auto found = v2udura::FontKeywords().find(lower);
  v2udura::FontFamily family =
      found != v2udura::FontKeywords().end() ? found->second : std::string(v2udura::kSourceSansPro);
  return velagraph::GetTextDimensionsWithMono(velagraph::MeasuredTexts(), &ruler, text, family,
                                              std::nullopt);
}

// Labels 18 and 30 high add 24 + 15 and 30 + 15, and the closing correction takes off 7, which
// makes 77 on top of the starting height.
LegendMeasure MeasureLegend(const v2irizoz::Legend& legend, textmeasure::Ruler& ruler) {
  LegendMeasure measure{49, 0, 0};
  auto add = [&](std::string_view label, std::string_view family) {
    // RenderLegend skips unlabelled items too; the two tests must agree.
    if (label.empty()) return;
    auto [width, height] = legend_detail::LabelSize(ruler, label, family);
    ++measure.items;
    measure.label_width = std::max(measure.label_width, width);
    measure.height += std::max(height, legend_detail::kMinItemHeight) + legend_detail::kItemGap;
  };
  for (const v2irizoz::Shape& s : legend.shapes) add(s.label, s.font_family);
  for (const v2irizoz::Connection& c : legend.connections) add(c.label, c.font_family);
  if (measure.items > 0) measure.height -= 7;
  return measure;
}

int64_t LegendBoxHeight(const v2irizoz::Legend& legend, const LegendMeasure& measure) {
  return measure.height + (measure.items > 0 && !legend.connections.empty() ? 30 : 24);
}

// Enlarges the frame box until the legend fits, and leaves it alone if the legend has no size. The
// left edge never moves. A box of 200 by 100 at (0, 0), with br_x 180, legend width 100 and pad
// 20, widens to 180 + 100 + 10 + 94 = 384.
FrameBox FitLegend(FrameBox box, int64_t pad, int64_t tl_x, int64_t tl_y, int64_t br_x,
                   int64_t br_y, int64_t legend_height, int64_t legend_width) {
  (void)tl_x;
  if (legend_height <= 0 || legend_width <= 0) return box;
  // Same placement as in RenderLegend: level with the diagram's bottom, or with its top when the
  // legend is taller.
  int64_t legend_top = std::max(br_y - legend_height, tl_y);
  // 94 is the gap of 10 plus the 84 that RenderLegend adds to the label width, so legend_width is
  // expected without them.
  if (br_x + legend_width + 94 > box.left + box.width) {
    box.width = br_x + legend_width - box.left + pad / 2 + 94;
  }
  if (box.top > legend_top) {
    // Height grows before top is overwritten, as the difference needs the old top; the bottom edge
    // stays in place.
    box.height += box.top - legend_top;
    box.top = legend_top;
  }
  if (box.top + box.height < legend_top + legend_height) {
    box.height = legend_top + legend_height - box.top + pad / 2;
  }
  return box;
}

// Appends the legend to out. An icon that fails to draw returns its error after the panel and
// earlier rows were already appended, so out is incomplete on error.
base::Error RenderLegend(std::string& out, const v2irizoz::Diagram& diagram,
                         std::string_view diagram_hash, const r2ezeziv::Theme* theme,
                         base::Result<textmeasure::Ruler*> ruler) {
  using namespace legend_detail;
  if (!HasLegend(diagram)) return {};
  const v2irizoz::Legend& legend = *diagram.legend;
  // Links are checked before anything is written, on unlabelled shapes as well.
  for (const v2irizoz::Shape& s : legend.shapes) {
    if (textmeasure::IsDangerousLink(s.link)) {
      return base::Errorf("legend shape %s uses an unsafe link URL scheme", base::Quote(s.id));
    }
  }
  v2irizoz::IntBounds bounds = v2irizoz::BoundingBox(diagram);
  // Tested only now, so a ruler failure does not matter to a diagram without a legend.
  if (!ruler.ok()) return ruler.error();
  LegendMeasure measure = MeasureLegend(legend, **ruler);
  int64_t height = LegendBoxHeight(legend, measure);
  int64_t x = bounds.x2 + 10;
  int64_t y = std::max(bounds.y2 - height, bounds.y1);
  // Labels start 64 inside the panel (20 to the icon, then 44), which leaves 20 to the right of
  // the widest one.
  int64_t width = measure.label_width + 84;

  // The panel and its title.
  for (auto [fill, style] : {std::pair{"#F7F7FA",
                                       "stroke-width: 1px; filter: drop-shadow(0px "
                                       "2px 3px rgba(0, 0, 0, 0.1))"},
                             std::pair{"#ffffff", "stroke-width: 1px"}}) {
    // Two identical rects are stacked: the first casts the drop shadow, and the white one covers
    // it.
    r2ezeziv::ThemableElement panel("rect", theme);
    panel.x = static_cast<double>(x);
    panel.y = static_cast<double>(y);
    panel.width = static_cast<double>(width);
    panel.height = static_cast<double>(height);
    panel.rx = 4;
    panel.stroke = "#DEE1EB";
    panel.fill = fill;
    panel.style = style;
    out += panel.RenderWithClasses(nullptr);
  }
  out += base::Sprintf(
      "<text class=\"text-bold\" x=\"%d\" y=\"%d\" style=\"font-size: %dpx;\">%s</text>",
      bounds.x2 + 30, y + 34, 16, base::EscapeHtml(legend.label.empty() ? "Legend" : legend.label));

  // The items, shapes first.
  int64_t item_x = bounds.x2 + 30;
  int64_t cursor = y + 54;
  bool shape_lines = false;
  for (const v2irizoz::Shape& s : legend.shapes) {
    if (s.label.empty()) continue;
    std::string icon = TRY(ShapeIcon(item_x, cursor, diagram_hash, theme, s));
    ItemLine(out, icon, item_x, cursor, LabelSize(**ruler, s.label, s.font_family).second, 0.3,
             s.label);
    shape_lines = true;
  }
  // The divider needs a shape row above it, so a legend whose shapes are all unlabelled gets none.
  if (shape_lines && !legend.connections.empty()) {
    cursor += 7;
    r2ezeziv::ThemableElement line("line", theme);
    line.x1 = static_cast<double>(item_x);
    line.y1 = static_cast<double>(cursor);
    line.x2 = static_cast<double>(bounds.x2 + measure.label_width + 74);
    line.y2 = static_cast<double>(cursor);
    line.stroke = "#DEE1EB";
    line.stroke_dash_array = "2,2";
    out += line.RenderWithClasses(nullptr);
    cursor += 15;
  }
  for (const v2irizoz::Connection& c : legend.connections) {
    if (c.label.empty()) continue;
    // 12 is half the minimum row height, which centres the line in a row of that height.
    std::string icon = TRY(ConnectionIcon(item_x, cursor + 12, theme, c));
    ItemLine(out, icon, item_x, cursor, LabelSize(**ruler, c.label, c.font_family).second, 0.2,
             c.label);
  }
  return {};
}

}  // namespace vela::velasvg
