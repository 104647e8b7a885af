/*
 * Records each drawing step in path, commands and path_commands_ together, so the three stay in
 * the same order. Arguments become points through Relative or Absolute, and the pen then moves to
 * the end of the step. StartAt has to come before any other step, because they all read the pen
 * position, and Z also reads the start.
 */
#include "vela/lib/svg/path_context.h"

#include "base/format/format.h"
#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/geo/segment.h"

namespace vela::svg {

double ReducePathCoordinate(double v) {
  // The single-precision step absorbs small arithmetic noise before the final rounding: 2.49999999
  // becomes 25000 after scaling, then 2.5, then 3. Without it the result would be 2.
  double reduced = geo::RoundHalfAway(geo::RoundFloat32(v * 10000) / 10000);
  return reduced == 0 ? 0.0 : reduced;
}

geo::PointRef SvgPathContext::Relative(const geo::Point& base, double dx, double dy) const {
  return geo::NewPoint(ReducePathCoordinate(base.x + dx * scale_x),
                       ReducePathCoordinate(base.y + dy * scale_y));
}

geo::PointRef SvgPathContext::Absolute(double x, double y) const {
  return Relative(*top_left, x, y);
}

void SvgPathContext::StartAt(geo::PointRef point) {
  start = std::move(point);
  commands.push_back(base::Sprintf("M %v %v", start->x, start->y));
  path_commands_.push_back(PathCommand{PathCommandKind::kMoveTo, {}, {}, *start});
  // The pen gets its own copy, so it never shares a point with start, to which Z must return.
  current = start->Copy();
}

// Shared tail of L, H and V, which differ only in their target and text. The segment keeps target
// itself, so the pen has to take a copy.
void SvgPathContext::LineTo(geo::PointRef from, geo::PointRef target, std::string text) {
  path.push_back(std::make_shared<geo::Segment>(std::move(from), target));
  commands.push_back(std::move(text));
  path_commands_.push_back(PathCommand{PathCommandKind::kLineTo, {}, {}, *target});
  current = target->Copy();
}

void SvgPathContext::L(bool relative, double x, double y) {
  geo::PointRef target = relative ? Relative(*current, x, y) : Absolute(x, y);
  std::string text = base::Sprintf("L %v %v", target->x, target->y);
  LineTo(current->Copy(), target, std::move(text));
}

void SvgPathContext::C(bool relative, double x1, double y1, double x2, double y2, double x,
                       double y) {
  // All three points must be worked out before the pen moves at the end, since relative arguments
  // share the old position as their base.
  geo::PointRef control1 = relative ? Relative(*current, x1, y1) : Absolute(x1, y1);
  geo::PointRef control2 = relative ? Relative(*current, x2, y2) : Absolute(x2, y2);
  geo::PointRef end = relative ? Relative(*current, x, y) : Absolute(x, y);
  path.push_back(std::make_shared<geo::BezierCurve>(
      geo::NewBezierCurve({current->Copy(), control1, control2, end})));
  commands.push_back(base::Sprintf("C %v %v %v %v %v %v", control1->x, control1->y, control2->x,
                                   control2->y, end->x, end->y));
  path_commands_.push_back(PathCommand{PathCommandKind::kCubicTo, *control1, *control2, *end});
  current = end->Copy();
}

void SvgPathContext::H(bool relative, double x) {
  geo::PointRef target;
  if (relative) {
    target = Relative(*current, x, 0);
  } else {
    target = Absolute(x, 0);
    // Absolute(x, 0) yields the top edge's y, so the pen's y replaces it to keep the line
    // horizontal.
    target->y = current->y;
  }
  std::string text = base::Sprintf("H %v", target->x);
  // The pen can be handed over without a copy: LineTo points current at a new point, which leaves
  // the old one to the segment.
  LineTo(current, target, std::move(text));
}

void SvgPathContext::V(bool relative, double y) {
  geo::PointRef target;
  if (relative) {
    target = Relative(*current, 0, y);
  } else {
    target = Absolute(0, y);
    target->x = current->x;
  }
  std::string text = base::Sprintf("V %v", target->y);
  LineTo(current, target, std::move(text));
}

void SvgPathContext::Z() {
  // The closing edge is recorded even when the pen already stands on the start; the segment then
  // has zero length.
  path.push_back(std::make_shared<geo::Segment>(current->Copy(), start->Copy()));
  commands.push_back("Z");
  path_commands_.push_back(PathCommand{PathCommandKind::kClose, {}, {}, {}});
  current = start->Copy();
}

std::string SvgPathContext::PathData() const {
  std::string out;
  for (const std::string& command : commands) {
    if (!out.empty()) out += ' ';
    out += command;
  }
  return out;
}

SvgPathContext NewSVGPathContext(const geo::Point& top_left, double scale_x, double scale_y) {
  SvgPathContext ctx;
  // Copying the origin keeps later changes to the caller's point from shifting the outline.
  ctx.top_left = top_left.Copy();
  ctx.scale_x = scale_x;
  ctx.scale_y = scale_y;
  return ctx;
}

}  // namespace vela::svg
