#pragma once
// Small path tools of the renderers: dash lengths of dashed strokes, the cut
// of a cubic Bezier curve between two parameters, and the split of a
// connection's path text at a fraction of its length. All pure.
//
//   auto [dash, gap] = svg::GetStrokeDashAttributes(2, 5);  // 10, 9.8656...
//   base::Result<svg::PathHalves> halves = svg::SplitPath("M 0 0 L 10 0", 0.5);
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/result.h"
#include "vela/lib/geo/point.h"

namespace vela::svg {

// (dash, gap) for stroke width w and dash-gap size g: the dash is g * w and
// wider strokes get relatively shorter gaps. Not finite or negative for
// widths above 17.5; callers validate.
std::pair<double, double> GetStrokeDashAttributes(double stroke_width, double dash_gap_size);

// The control points of the part of the cubic p0..p3 between the parameters
// t0 and t1, as x, y of each of the four points in order.
std::array<double, 8> BezierCurveSegment(const geo::Point& p0, const geo::Point& p1,
                                         const geo::Point& p2, const geo::Point& p3, double t0,
                                         double t1);

struct PathHalves {
  std::string first;
  std::string second;
};

// Splits a path text of space-separated M, L, C and S commands at `fraction`
// of its length (curves measured by their chord): both parts are again path
// texts, each command followed by a space. A line is cut at the exact point,
// a curve at its parameter 0.5, a smooth curve not at all. The error "unknown
// svg path command \"X\"" names the first token that is no command; numbers
// that do not read as numbers count as 0.
base::Result<PathHalves> SplitPath(std::string_view path, double fraction);

}  // namespace vela::svg
