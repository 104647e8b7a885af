#pragma once
// What the sketch SVG files share: the generator figure, the rough path
// records and the pencil paint of a shape.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/internal/roughgen/roughgen.h"
#include "vela/r2ezeziv/themable_element.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasketch::internal {

// One converted generator path: the path data cut to six fraction digits,
// the record's stroke, the stroke width as the engine printed it, the fill.
struct RoughPath {
  std::string d;
  std::string stroke;
  std::string stroke_width;
  std::string fill;
  // "stroke-width:<width>;", or empty without a width.
  std::string StyleCSS() const;
  bool operator==(const RoughPath&) const = default;
};

// Every decimal number's fraction cut (not rounded) to at most six digits.
std::string TruncatePathData(std::string_view d);

// A figure drawn in one engine entry: generators (seed 1 each) and calls.
class Sketcher {
 public:
  // A fresh generator seeded 1; its position.
  size_t NewGenerator();
  // A drawing on `generator`; its position among the figure's drawings.
  size_t Add(size_t generator, roughgen::Call call);
  // Draws everything; afterwards Paths(i) are the records of drawing i.
  base::Result<void> Draw();
  std::vector<RoughPath> Paths(size_t drawing) const;
  std::vector<std::string> PathData(size_t drawing) const;

 private:
  roughgen::Figure figure_;
  std::vector<roughgen::Drawable> drawn_;
};

// The shape option set: solid "#000" placeholders, fill weight 2, hachure
// gap 16, bowing 2, seed 1, the given stroke width.
roughgen::Options BaseOptions(double stroke_width);
roughgen::Call Rectangle(double x, double y, double width, double height,
                         roughgen::Options options);
roughgen::Call Ellipse(double cx, double cy, double width, double height,
                       roughgen::Options options);
roughgen::Call Line(double x1, double y1, double x2, double y2, roughgen::Options options);
roughgen::Call PathOf(std::string_view d, roughgen::Options options);

// The pencil shading of a shape as SVG: the definitions (often empty), the
// fill paint and the stroke colour. (x, y) is where the shape's local
// origin lies in the coordinates of the element that uses the paint.
struct PencilPaint {
  std::string definitions;
  std::string fill;
  std::string stroke;
};
PencilPaint PencilSVGPaint(std::string_view diagram_hash, int64_t x, int64_t y,
                           const v2irizoz::Shape& shape);

// Whether the shape's label sits on its border, so that its outline is drawn
// through the diagram's label mask.
bool HasLabelMask(const v2irizoz::Shape& shape);
// The mask of a label on the shape's border, set on the element. Only for
// elements drawn in document coordinates (no transform).
void SetLabelMask(r2ezeziv::ThemableElement& element, std::string_view diagram_hash,
                  const v2irizoz::Shape& shape);
// The element through a sketch overlay of that colour.
base::Result<std::string> RenderOverlay(r2ezeziv::ThemableElement& element, std::string_view color);

}  // namespace vela::velasketch::internal
