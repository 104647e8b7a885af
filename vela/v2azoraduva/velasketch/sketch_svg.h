#pragma once
// The hand-drawn (sketch) style of the SVG renderer: rough outlines of
// shapes, class and table bodies, connections and arrowheads as SVG text,
// and the streak patterns the overlay classes of the stylesheet refer to.
//
//   std::string svg = TRY(velasketch::Rect(isolated_hash, shape));
//   writer.Write(svg);
//   ...
//   velasketch::DefineSharedFillPatterns(upper, diagram_hash);  // after the stylesheet
//
// Every figure comes from fresh generators seeded 1 (npm roughjs through
// vela/internal/roughgen, one engine entry per figure), so the same input
// always draws the same strokes. The operations return the whole text or an
// error and no text: an overlay colour that is neither a theme code nor a
// CSS colour, a generator that fails or runs out of time or memory. A hash
// that is not an SVG id is a programming error (vela::panic).
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasketch {

// Shapes.
base::Result<std::string> Rect(std::string_view diagram_hash, const v2irizoz::Shape& shape);
base::Result<std::string> DoubleRect(std::string_view diagram_hash, const v2irizoz::Shape& shape);
base::Result<std::string> Oval(std::string_view diagram_hash, const v2irizoz::Shape& shape);
base::Result<std::string> DoubleOval(std::string_view diagram_hash, const v2irizoz::Shape& shape);
// `paths` are the outline's path data texts in document coordinates.
base::Result<std::string> Paths(std::string_view diagram_hash,
                                const std::vector<std::string>& paths,
                                const v2irizoz::Shape& shape);
base::Result<std::string> Table(const v2irizoz::Shape& shape);
base::Result<std::string> Class(const v2irizoz::Shape& shape);

// The streak patterns ("streaks-<shade>-<hash>") that the text already in
// `buf` refers to, appended to it; nothing when none is. The shared form
// writes the tile path once when more than one pattern uses it.
void DefineFillPatterns(std::string& buf, std::string_view diagram_hash);
void DefineSharedFillPatterns(std::string& buf, std::string_view diagram_hash);

// Connections: the route line with the caller's extra attributes (none may
// be "class", "d", "fill", "stroke" or "style", nor repeat), and the two
// arrowheads placed and turned at the route's ends.
base::Result<std::string> ConnectionWithAttributes(std::string_view path_data,
                                                   const std::vector<svg::Attribute>& extra,
                                                   const v2irizoz::Connection& connection);
base::Result<std::string> ArrowheadsWithPaint(const geo::Point& src_adjustment,
                                              const geo::Point& dst_adjustment,
                                              std::string_view src_paint,
                                              std::string_view dst_paint,
                                              const v2irizoz::Connection& connection);
// Where an arrowhead sits (the route end plus the adjustment) and its angle
// in degrees (the end segment's direction, through single precision).
struct ArrowheadPlace {
  double x = 0;
  double y = 0;
  double degrees = 0;
};
ArrowheadPlace ArrowheadPlacement(bool target, const geo::Point& adjustment,
                                  const v2irizoz::Connection& connection);

}  // namespace vela::velasketch
