/*
 * Turns one diagram shape into hand-drawn SVG text: rough outlines painted with the shape's
 * colours or pencil shading, followed by a texture overlay. Each function queues its drawings on a
 * Sketcher, draws them in one go, and then reads the path data back by the positions it kept. The
 * closed forms draw around a local origin and translate the elements, while Paths works in
 * document coordinates; this decides where the label mask goes and which origin the pencil paint
 * gets. Elements are appended in painting order, so later text covers earlier text.
 */
#include "vela/lib/color/color.h"
#include "vela/lib/svg/markup.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"
#include "vela/v2azoraduva/velasketch/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/sketch_svg.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velasketch {
namespace sketch_shapes_detail {  // this file's helpers; a unity batch keeps them apart

using internal::Sketcher;
using r2ezeziv::ThemableElement;

enum class Outline { kRect, kOval };

// Rect, DoubleRect, Oval and DoubleOval: the outline (and the inner outline
// of the double forms) drawn at the shape's position, then the overlay.
base::Result<std::string> ClosedShape(std::string_view diagram_hash, const v2irizoz::Shape& s,
                                      Outline kind, bool double_border) {
  const double w = static_cast<double>(s.width), h = static_cast<double>(s.height);
  // Ovals use the integer halves for centre and radii.
  const double half_w = static_cast<double>(s.width / 2);
  const double half_h = static_cast<double>(s.height / 2);
  const double x = static_cast<double>(s.pos.x), y = static_cast<double>(s.pos.y);
  roughgen::Options options = internal::BaseOptions(v2irizoz::RenderedStrokeWidth(s));
  Sketcher sketcher;
  size_t generator = sketcher.NewGenerator();
  auto outline = [&](double width, double height) {
    return kind == Outline::kRect ? internal::Rectangle(0, 0, width, height, options)
                                  : internal::Ellipse(half_w, half_h, width, height, options);
  };
  size_t outer = sketcher.Add(generator, outline(w, h));
  // Ten less in each dimension leaves a gap of 5 on every side, so a 100 by 60 shape gets a 90 by
  // 50 inner outline. The 0 is only a filler for single borders; inner is read under double_border
  // alone.
  size_t inner = double_border ? sketcher.Add(generator, outline(w - 10, h - 10)) : 0;
  TRY(sketcher.Draw());

  // The origin is (0, 0) because the path elements carry the translation themselves, so the
  // pattern is laid out in the shape's own frame.
  internal::PencilPaint paint = internal::PencilSVGPaint(diagram_hash, 0, 0, s);
  std::string out = paint.definitions;
  // The label mask is laid out in document coordinates, so it goes on a group
  // around the translated elements: on an element it would be read in the
  // element's own frame and cut every hole shifted by the shape's position.
  const bool masked = internal::HasLabelMask(s);
  if (masked) {
    out += svg::OpenElement("g", {svg::Attr("mask", svg::LocalIRI(svg::LiteralID(diagram_hash)))});
  }
  ThemableElement path("path", nullptr);
  path.SetTranslate(x, y);
  path.fill = paint.fill;
  path.stroke = paint.stroke;
  path.fill_pattern = s.fill_pattern;
  path.class_name = "shape";
  path.style = v2irizoz::CSSStyle(s);
  for (const std::string& d : sketcher.PathData(outer)) {
    ThemableElement copy = path.Copy();
    copy.d = d;
    out += copy.RenderWithClasses(nullptr);
  }
  // The ring is transparent so that the outer fill stays visible inside it. A rectangle is drawn
  // from its corner and must be moved by 5 to sit centred, whereas the inner ellipse already
  // shares its centre with the outer one and needs no extra shift.
  if (double_border) {
    ThemableElement ring("path", nullptr);
    if (kind == Outline::kRect) {
      ring.SetTranslate(x + 5, y + 5);
    } else {
      ring.SetTranslate(x, y);
    }
    ring.fill = "transparent";
    ring.stroke = r2ezeziv::ShapeTheme(s).second;
    ring.class_name = "shape";
    ring.style = v2irizoz::CSSStyle(s);
    for (const std::string& d : sketcher.PathData(inner)) {
      ThemableElement copy = ring.Copy();
      copy.d = d;
      out += copy.RenderWithClasses(nullptr);
    }
  }

  ThemableElement overlay(kind == Outline::kRect ? "rect" : "ellipse", nullptr);
  if (kind == Outline::kRect) {
    overlay.SetTranslate(x, y);
    overlay.width = w;
    overlay.height = h;
  } else {
    // An ellipse without cx and cy is centred on its origin, so the translation has to reach the
    // centre: width 101 at x = 10 gives 50 + 10 = 60.
    overlay.SetTranslate(half_w + x, half_h + y);
    overlay.rx = half_w;
    overlay.ry = half_h;
  }
  // paint.fill may be a url(#...) pattern reference, which is no colour for the overlay. During a
  // transition TexturePaint gives a plain colour in its place, and otherwise it hands back its
  // first argument.
  std::string color = double_border ? TexturePaint(s.fill, s) : TexturePaint(paint.fill, s);
  out += TRY(internal::RenderOverlay(overlay, color));
  if (masked) out += "</g>";
  return out;
}

}  // namespace sketch_shapes_detail

base::Result<std::string> Rect(std::string_view diagram_hash, const v2irizoz::Shape& shape) {
  using namespace sketch_shapes_detail;
  return ClosedShape(diagram_hash, shape, Outline::kRect, false);
}

base::Result<std::string> DoubleRect(std::string_view diagram_hash, const v2irizoz::Shape& shape) {
  using namespace sketch_shapes_detail;
  return ClosedShape(diagram_hash, shape, Outline::kRect, true);
}

base::Result<std::string> Oval(std::string_view diagram_hash, const v2irizoz::Shape& shape) {
  using namespace sketch_shapes_detail;
  return ClosedShape(diagram_hash, shape, Outline::kOval, false);
}

base::Result<std::string> DoubleOval(std::string_view diagram_hash, const v2irizoz::Shape& shape) {
  using namespace sketch_shapes_detail;
  return ClosedShape(diagram_hash, shape, Outline::kOval, true);
}

base::Result<std::string> Paths(std::string_view diagram_hash,
                                const std::vector<std::string>& paths,
                                const v2irizoz::Shape& shape) {
  using namespace sketch_shapes_detail;
  roughgen::Options options = internal::BaseOptions(v2irizoz::RenderedStrokeWidth(shape));
  // One fresh generator per outline text, all in one figure.
  Sketcher sketcher;
  // Positions in input order; an empty list yields no elements, just the paint's definitions.
  std::vector<size_t> drawings;
  for (const std::string& d : paths) {
    drawings.push_back(sketcher.Add(sketcher.NewGenerator(), internal::PathOf(d, options)));
  }
  TRY(sketcher.Draw());

  internal::PencilPaint paint =
      internal::PencilSVGPaint(diagram_hash, shape.pos.x, shape.pos.y, shape);
  std::string out = paint.definitions;
  ThemableElement path("path", nullptr);
  path.fill = paint.fill;
  path.stroke = paint.stroke;
  path.fill_pattern = shape.fill_pattern;
  path.class_name = "shape";
  path.style = v2irizoz::CSSStyle(shape);
  internal::SetLabelMask(path, diagram_hash, shape);
  const std::string color = TexturePaint(paint.fill, shape);
  for (size_t drawing : drawings) {
    std::vector<std::string> data = sketcher.PathData(drawing);
    for (const std::string& d : data) {
      ThemableElement copy = path.Copy();
      copy.d = d;
      out += copy.RenderWithClasses(nullptr);
    }
    // A separate loop puts the overlays of a drawing above all of its strokes: with two records
    // the order is path, path, overlay, overlay. The next outline then covers them.
    for (const std::string& d : data) {
      ThemableElement overlay("path", nullptr);
      overlay.d = d;
      internal::SetLabelMask(overlay, diagram_hash, shape);
      out += TRY(internal::RenderOverlay(overlay, color));
    }
  }
  return out;
}

}  // namespace vela::velasketch
