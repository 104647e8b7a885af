#pragma once
// Operations on one target shape that every consumer computes the same way:
// its outline, where its label, icon and positioned tooltip go, its stroke
// style and label colour, table-row and outline-animation geometry, and the
// integer bounding box of a whole board.
//
//   shape::Shape outline = v2irizoz::Geometry(shape);
//   geo::Box icon = v2irizoz::IconBounds(shape, outline);
//   v2irizoz::IntBounds bounds = v2irizoz::BoundingBox(board);
//
// Tooltip sizes come from the Markdown measurer that the text package
// installs at start-up (SetMarkdownMeasurer); without one, tooltips get their
// estimated size.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/label/position.h"
#include "vela/lib/shape/shape.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {

// Integer rectangle (x1, y1) to (x2, y2).
struct IntBounds {
  int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  friend bool operator==(const IntBounds&, const IntBounds&) = default;
};

// Measures Markdown at a font size with a text and a monospace family:
// whole-pixel (width, height), or none when it cannot be measured.
using MarkdownMeasurer = std::function<std::optional<std::pair<int64_t, int64_t>>(
    std::string_view markdown, int64_t font_size, const v2udura::FontFamily& family,
    const v2udura::FontFamily& mono_family)>;

// Installed once at start-up by the text measuring package, before any
// diagram work; an empty function removes it.
void SetMarkdownMeasurer(MarkdownMeasurer measurer);

// The outline over the shape's own box, and over another box.
shape::Shape Geometry(const Shape& s);
shape::Shape GeometryAt(const Shape& s, int64_t x, int64_t y, int64_t width, int64_t height);

// The label's top-left for a position on a box (motion overrides first).
geo::PointRef LabelTopLeft(const Shape& s, label::Position position, const geo::Box& box);
// The same point as a value.
geo::Point LabelTopLeftPoint(const Shape& s, label::Position position, const geo::Box& box);
// The box grown by 3D depth or stacked copies, for outside and border labels.
geo::Box OuterLabelBox(const Shape& s, const geo::Box& box);
// Edge of a square icon on the box for an icon position (or its name).
int64_t GetIconSize(const geo::Box& box, label::Position icon_position);
int64_t GetIconSize(const geo::Box& box, std::string_view icon_position);
// The icon's square on the outline.
geo::Box IconBounds(const Shape& s, const shape::Shape& outline);

double RenderedStrokeWidth(const Shape& s);
std::string CSSStyle(const Shape& s);
std::string GetFontColor(const Shape& s);
bool CanShadeSketchFill(const Shape& s);
// A theme code or a valid solid colour (gradients are not).
bool ValidSketchFillPaint(std::string_view paint);
// Stores the keyword lower-cased, "circle" as "oval" and "square" as
// "rectangle".
void SetType(Shape& s, std::string_view keyword);
std::string AppendixLinkText(const Shape& s);

// The top-left of a tooltip of that size at the named position by the box.
std::pair<double, double> CalculateTooltipPosition(int64_t tooltip_width, int64_t tooltip_height,
                                                   std::string_view position, double x, double y,
                                                   double width, double height);
IntBounds CalculateTooltipBounds(const std::optional<v2udura::FontFamily>& family,
                                 const std::optional<v2udura::FontFamily>& mono_family,
                                 const Shape& s);

// What is drawn on the board itself; (0, 0, 0, 0) without shapes. The
// markers beside shapes with a link or tooltip count unless left out (a
// scene drawn without its appendix shows none); a tooltip drawn at a
// position of its own counts either way.
enum class LinkMarkers { kIncluded, kLeftOut };
IntBounds BoundingBox(const Diagram& board, LinkMarkers markers = LinkMarkers::kIncluded);

// Table rows.
double SQLRowHeight(const Shape& s);
double SQLRowVisibleHeight(const Shape& s, double row_y, double row_height);
struct RowDivider {
  bool last = false;
  double y = 0;
  double inset = 0;
  friend bool operator==(const RowDivider&, const RowDivider&) = default;
};
RowDivider SQLRowDivider(const Shape& s, int64_t row_index, double line_y, double corner_radius);

// Progressive board outlines.
bool CanDrawOutline(const Shape& s);
bool DrawingOutline(const Shape& s);
// The open polyline drawn so far; none when not drawing or progress <= 0.
std::optional<std::vector<geo::Point>> DrawnOutline(const Shape& s);

}  // namespace vela::v2irizoz
