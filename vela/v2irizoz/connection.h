#pragma once
// Geometry of a laid-out connection, the same for every consumer: its path
// commands (straight legs with rounded corners, or cubic segments), how far
// each end is pulled back for arrowheads and end shapes, arrowhead kinds and
// sizes, the box a gradient stroke spans, the top-left points of its label,
// icon and arrowhead labels, and its stroke style.
//
//   auto [src, dst] = v2irizoz::ArrowheadAdjustments(connection, shapes);
//   v2irizoz::PathCommands(connection, src, dst, [&](const ConnectionPathCommand& c) {
//     Write(c);
//     return true;  // go on
//   });
//
// Pure functions of the record; routes have at least two points (the render
// checks refuse others), and shorter routes give empty or origin results.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "vela/lib/geo/box.h"
#include "vela/lib/geo/point.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {

// Shapes by ID; the pointers belong to the caller's diagram.
using ShapeMap = std::unordered_map<std::string, const Shape*>;

// Every shape of the board by its ID.
ShapeMap IndexShapes(const Diagram& board);

// Extents of an arrowhead along (width) and across (height) the connection
// for a stroke width; (0, 0) for unknown kinds.
std::pair<double, double> Dimensions(std::string_view arrowhead, double stroke_width);

// The arrowhead of a written shape keyword and its optional "filled" flag.
Arrowhead ToArrowhead(std::string_view text, std::optional<bool> filled);

// StrokeWidth + StrokeWidthOffset.
double RenderedStrokeWidth(const Connection& c);

// Consumer of path commands: answers whether to go on.
using PathCommandVisitor = std::function<bool(const ConnectionPathCommand&)>;

// The drawing commands of the connection's path, one at a time, ending at
// the first command the visitor declines. The ends are the first and last
// route points moved by the two adjustments.
void PathCommands(const Connection& c, const geo::Point& src_adjustment,
                  const geo::Point& dst_adjustment, const PathCommandVisitor& visit);

// The (source, destination) end adjustments, from the end shapes' rendered
// stroke widths (a missing shape counts as width 0).
std::pair<geo::Point, geo::Point> ArrowheadAdjustments(const Connection& c, const ShapeMap& shapes);
// The adjustments of every connection, in order: consumers that each need
// them all (crossings, drawing) look the end shapes up once. A route with
// an absent point gets (0, 0) at both ends.
using EndAdjustments = std::vector<std::pair<geo::Point, geo::Point>>;
EndAdjustments AllArrowheadAdjustments(const std::vector<Connection>& connections,
                                       const ShapeMap& shapes);
std::pair<geo::Point, geo::Point> ArrowheadAdjustmentsForWidths(const Connection& c,
                                                                double src_shape_stroke,
                                                                double dst_shape_stroke);

// The route's box widened about its centre to at least the stroke and
// arrowhead extent on each side.
geo::Box GradientBounds(const Connection& c);

// The label's top-left, or none when the position is no route position.
geo::PointRef GetLabelTopLeft(const Connection& c);
// The same point as a value.
std::optional<geo::Point> LabelTopLeftPoint(const Connection& c);
// The top-left of the source (false) or destination (true) arrowhead label.
geo::PointRef GetArrowheadLabelPosition(const Connection& c, bool is_dst);
// The icon's top-left; none without an icon or route position.
geo::PointRef GetIconPosition(const Connection& c);

// Color, or "N1" when it is empty.
std::string GetFontColor(const Connection& c);
// "stroke-width:...;" and the dash, offset and animation declarations.
std::string CSSStyle(const Connection& c);

}  // namespace vela::v2irizoz
