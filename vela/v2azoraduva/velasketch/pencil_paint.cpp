/*
 * Turns a shape's sampled pencil fill into SVG: markup for a pattern, plus the fill and stroke to
 * use with it. Without a transition the theme's fill passes through, and at either end of the
 * shading the plain paper colour is enough, so both cases give empty markup. In between, the
 * strokes are defined once and painted over the paper by reference, first in ink and then in
 * graphite while its opacity is above zero.
 */
#include "base/format/format.h"
#include "vela/lib/svg/markup.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"

namespace vela::velasketch::internal {
namespace pencil_paint_detail {  // this file's helpers; a unity batch keeps them apart

// "M x yL x yL x yL x yZ" per band.
std::string StrokePathData(const std::vector<PencilBand>& bands) {
  std::string d;
  for (const PencilBand& band : bands) {
    for (size_t corner = 0; corner < band.size(); ++corner) {
      d += corner == 0 ? "M" : "L";
      d += svg::FormatFloat(band[corner].x);
      d += ' ';
      d += svg::FormatFloat(band[corner].y);
    }
    d += 'Z';
  }
  return d;
}

}  // namespace pencil_paint_detail

PencilPaint PencilSVGPaint(std::string_view diagram_hash, int64_t x, int64_t y,
                           const v2irizoz::Shape& shape) {
  auto [fill, stroke] = r2ezeziv::ShapeTheme(shape);
  std::optional<PencilFill> pencil = SamplePencilFill(shape);
  if (!pencil) return {"", fill, stroke};
  if (pencil->bands.empty()) return {"", pencil->paper, stroke};

  // The diagram hash and the shape's id both enter the id, which keeps patterns apart when several
  // diagrams share a page.
  svg::ID id = svg::LiteralID(base::Sprintf("pencil-%s-%s", diagram_hash, svg::SVGID(shape.id)));
  const std::string pattern_id = id.String();
  const std::string strokes_id = pattern_id + "-strokes";
  std::string out = "<defs>";
  // The path sets no fill of its own, so each use element can give the same strokes a different
  // colour.
  out += svg::EmptyElement("path",
                           {svg::Attr("id", strokes_id),
                            svg::Attr("d", pencil_paint_detail::StrokePathData(pencil->bands))});
  // The tile lies on the shape's box in user space, while the viewBox lets the paper and strokes
  // keep shape-local coordinates; band ends beyond the box are clipped at the tile's edge.
  out += svg::OpenElement(
      "pattern", {svg::Attr("id", pattern_id), svg::Attr("patternUnits", "userSpaceOnUse"),
                  svg::IntAttr("x", x), svg::IntAttr("y", y), svg::IntAttr("width", shape.width),
                  svg::IntAttr("height", shape.height),
                  svg::Attr("viewBox", base::Sprintf("0 0 %d %d", shape.width, shape.height))});
  r2ezeziv::ThemableElement paper("rect", nullptr);
  paper.width = static_cast<double>(shape.width);
  paper.height = static_cast<double>(shape.height);
  paper.fill = pencil->paper;
  out += paper.RenderWithClasses(nullptr);
  r2ezeziv::ThemableElement ink("use", nullptr);
  ink.AddAttributes(svg::HrefAttributes("#" + strokes_id));
  // Copied before ink receives its fill, so the copy carries the reference alone.
  r2ezeziv::ThemableElement graphite = ink.Copy();
  ink.fill = pencil->ink;
  out += ink.RenderWithClasses(nullptr);
  if (pencil->graphite_opacity > 0) {
    graphite.fill = "N1";
    graphite.AddAttributes({svg::FloatAttr("opacity", pencil->graphite_opacity)});
    out += graphite.RenderWithClasses(nullptr);
  }
  out += "</pattern></defs>";
  return {std::move(out), svg::LocalIRI(id), stroke};
}

}  // namespace vela::velasketch::internal
