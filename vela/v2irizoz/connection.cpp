/*
 * Turns a routed connection into drawing commands, end offsets, boxes, label points and CSS text,
 * holding no state between calls. A caller first gets the pair of end adjustments, which depend on
 * the stroke widths of the end shapes, and then passes it to PathCommands, which moves the two
 * route ends and streams commands to a visitor. Curved routes take one cubic per three points,
 * straight ones take lines with rounded corners. The rendered stroke width feeds arrowhead
 * extents, label offsets, gradient padding and dash lengths alike, so a change to it shifts them
 * together.
 */
#include "vela/v2irizoz/connection.h"

#include <algorithm>
#include <cmath>

#include "vela/lib/geo/number.h"
#include "vela/lib/geo/route.h"
#include "vela/lib/label/position.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/svg/path_tools.h"

namespace vela::v2irizoz {
namespace {

// The gap between a label and the stroke it belongs to.
constexpr double kLabelMargin = 5;
// Extra clearance of an arrowhead label beyond its arrowhead.
constexpr double kArrowheadMargin = 2;
// A connection icon is a square of this edge.
constexpr double kIconSize = 32;
// Gap between a connection icon and its label.
constexpr double kIconLabelGap = 8;

double Distance(const geo::Point& a, const geo::Point& b) {
  return geo::EuclideanDistance(a.x, a.y, b.x, b.y);
}

// (to - from) scaled to the given length.
geo::Point Toward(const geo::Point& from, const geo::Point& to, double length) {
  // The points must differ: at distance 0 the division below yields no usable direction, which is
  // why the corner code tests for equal neighbours before it calls this.
  double d = Distance(from, to);
  return geo::Point{(to.x - from.x) / d * length, (to.y - from.y) / d * length};
}

geo::Point Add(const geo::Point& a, const geo::Point& b) { return {a.x + b.x, a.y + b.y}; }
geo::Point Sub(const geo::Point& a, const geo::Point& b) { return {a.x - b.x, a.y - b.y}; }

ConnectionPathCommand Command(uint8_t kind, const geo::Point& c1, const geo::Point& c2,
                              const geo::Point& end) {
  return ConnectionPathCommand{kind, c1, c2, end};
}

ConnectionPathCommand Move(const geo::Point& end) {
  return Command(ConnectionPathCommand::kMove, {}, {}, end);
}

ConnectionPathCommand Line(const geo::Point& end) {
  return Command(ConnectionPathCommand::kLine, {}, {}, end);
}

// Offset that pulls the tip back towards the inner point, by half of both strokes plus one more
// stroke width when there is an arrowhead. With a shape stroke of 2, a connection stroke of 2 and
// a triangle, d is 2 + 2 = 4. Coinciding points have no direction and give no offset.
geo::Point EndAdjustment(const Connection& c, const geo::Point& tip, const geo::Point& inner,
                         const Arrowhead& arrow, std::string_view end, double shape_stroke) {
  double w = RenderedStrokeWidth(c);
  double d = (shape_stroke + w) / 2;
  if (arrow != "none") d += w;
  double length = Distance(tip, inner);
  if (length == 0) return {0, 0};
  // An end marked as the motion tip may sit very close to its neighbour, so the pull is held to
  // half the leg and cannot pass the inner point.
  if (c.motion_tip == end) d = std::min(d, length / 2);
  geo::Point unit{(tip.x - inner.x) / length, (tip.y - inner.y) / length};
  return {-d * unit.x, -d * unit.y};
}

void CurvedCommands(const geo::Route& r, const geo::Point& end, const PathCommandVisitor& visit) {
  size_t n = r.size();
  // The first point is the start and each following triple is two controls and an end: 7 points
  // give pieces at i = 1 and i = 4. An incomplete last triple is not drawn.
  for (size_t i = 1; i + 2 < n; i += 3) {
    // Just the final piece ends on the adjusted point; its control points stay where the route has
    // them.
    const geo::Point& to = i + 2 == n - 1 ? end : *r[i + 2];
    if (!visit(Command(ConnectionPathCommand::kCubic, *r[i], *r[i + 1], to))) return;
  }
}

// Rounded corners of a polyline; false when the visitor stopped.
bool StraightCommands(const Connection& c, const geo::Point& start, const geo::Point& end,
                      const PathCommandVisitor& visit) {
  const geo::Route& r = c.route;
  size_t n = r.size();
  double rho = c.border_radius;
  bool source_tip = c.motion_tip == "source";
  bool destination_tip = c.motion_tip == "destination";
  size_t i = 1;
  while (i + 1 < n) {
    const geo::Point& p = *r[i - 1];
    const geo::Point& a = *r[i];
    const geo::Point& b = *r[i + 1];
    // A repeated point gives a leg without direction, so the corner becomes a plain line to it and
    // no rounding is computed.
    if (a == p || a == b) {
      if (!visit(Line(a))) return false;
      ++i;
      continue;
    }
    // The rounding uses up to half of the outgoing leg, leaving the other half to the next corner.
    // A radius of 10 on a leg of 12 gives u = 6.
    double u = std::min(rho, Distance(a, b) / 2);
    // Next to a motion tip the leg drawn is the one to the moved end, not to the route point, so
    // the rounding is also held to half of that shorter distance.
    double a1 = i == 1 && source_tip ? std::min(u, Distance(a, start) / 2) : u;
    double a2 = i + 1 == n - 1 && destination_tip ? std::min(u, Distance(a, end) / 2) : u;
    geo::Point t_in = Toward(p, a, a1);
    geo::Point t_out = Toward(a, b, a2);
    if (!visit(Line(Sub(a, t_in)))) return false;
    // The outgoing leg is too short for two full corners, so a and b are rounded together by one
    // cubic. This needs a point after b to leave towards.
    if (u < rho && i + 2 < n) {
      const geo::Point& next = *r[i + 2];
      // With b repeated, the direction from b to next is undefined; the following turn of the loop
      // handles b as a repeated point.
      if (b == next) {
        ++i;
        continue;
      }
      double a3 = i + 2 == n - 1 && destination_tip ? std::min(u, Distance(b, end) / 2) : u;
      geo::Point t_next = Toward(b, next, a3);
      if (!visit(Command(ConnectionPathCommand::kCubic, Add(a, t_in), Sub(b, t_next),
                         Add(b, t_next)))) {
        return false;
      }
      // The cubic already ends past b, so b must not be rounded a second time.
      i += 2;
      continue;
    }
    // The first control repeats the point where the preceding line ended and the second is the
    // corner itself, so the curve leaves along the incoming leg and arrives along the outgoing
    // one.
    if (!visit(Command(ConnectionPathCommand::kSmooth, Sub(a, t_in), a, Add(a, t_out)))) {
      return false;
    }
    ++i;
  }
  return true;
}

}  // namespace

ShapeMap IndexShapes(const Diagram& board) {
  ShapeMap shapes;
  if (board.shapes) {
    // Of shapes that share an ID the last one wins. The map points into the board, which must
    // outlive it and keep its shape list unchanged.
    for (const Shape& shape : *board.shapes) shapes[shape.id] = &shape;
  }
  return shapes;
}

std::pair<double, double> Dimensions(std::string_view arrowhead, double stroke_width) {
  // Strokes thinner than 2 are sized as 2, so arrowheads have a minimum extent: a triangle on a
  // stroke of 1 is 4 + 3 * 2 = 10 long and 4 + 4 * 2 = 12 high.
  double x = stroke_width < 2 ? 2 : stroke_width;
  if (arrowhead == "arrow") return {4 + 4 * x, 4 + 4 * x};
  if (arrowhead == "triangle") return {4 + 3 * x, 4 + 4 * x};
  if (arrowhead == "unfilled-triangle") return {7 + 3 * x, 7 + 4 * x};
  if (arrowhead == "diamond") return {11 + 5.5 * x, 9 + 4.5 * x};
  if (arrowhead == "filled-diamond") return {11 + 5.5 * x, 7 + 3.5 * x};
  if (arrowhead == "circle" || arrowhead == "filled-circle") return {8 + 5 * x, 8 + 5 * x};
  if (arrowhead == "box" || arrowhead == "filled-box") return {6 + 5 * x, 6 + 5 * x};
  if (arrowhead == "cross") return {7 + 5 * x, 7 + 5 * x};
  if (arrowhead == "cf-one" || arrowhead == "cf-many" || arrowhead == "cf-one-required" ||
      arrowhead == "cf-many-required") {
    return {9 + 4.5 * x, 9 + 4.5 * x};
  }
  if (arrowhead == "line") return {5 * x, 8 * x};
  return {0, 0};
}

Arrowhead ToArrowhead(std::string_view text, std::optional<bool> filled) {
  if (text == "none" || text == "arrow" || text == "cross" || text == "cf-one" ||
      text == "cf-many" || text == "cf-one-required" || text == "cf-many-required") {
    return std::string(text);
  }
  bool fill = filled.value_or(false);
  if (text == "box") return fill ? "filled-box" : "box";
  if (text == "circle") return fill ? "filled-circle" : "circle";
  if (text == "diamond") return fill ? "filled-diamond" : "diamond";
  // A triangle is filled unless the flag is explicitly false, whereas box, circle and diamond are
  // unfilled unless it is explicitly true. Unknown keywords also end here as triangles.
  if (filled.has_value() && !*filled) return "unfilled-triangle";
  return "triangle";
}

double RenderedStrokeWidth(const Connection& c) {
  return static_cast<double>(c.stroke_width) + c.stroke_width_offset;
}

void PathCommands(const Connection& c, const geo::Point& src_adjustment,
                  const geo::Point& dst_adjustment, const PathCommandVisitor& visit) {
  const geo::Route& r = c.route;
  if (r.empty()) return;
  geo::Point start = Add(*r.front(), src_adjustment);
  geo::Point end = Add(*r.back(), dst_adjustment);
  if (!visit(Move(start))) return;
  if (c.is_curve) {
    // The last cubic already carries the adjusted end, so no closing line follows as it does for
    // straight routes.
    CurvedCommands(r, end, visit);
    return;
  }
  if (!StraightCommands(c, start, end, visit)) return;
  visit(Line(end));
}

std::pair<geo::Point, geo::Point> ArrowheadAdjustmentsForWidths(const Connection& c,
                                                                double src_shape_stroke,
                                                                double dst_shape_stroke) {
  const geo::Route& r = c.route;
  if (r.size() < 2) return {};
  size_t n = r.size();
  // Each end is paired with its neighbour on the route, so the pull follows the first or last leg
  // and not the overall direction.
  return {EndAdjustment(c, *r[0], *r[1], c.src_arrow, "source", src_shape_stroke),
          EndAdjustment(c, *r[n - 1], *r[n - 2], c.dst_arrow, "destination", dst_shape_stroke)};
}

std::pair<geo::Point, geo::Point> ArrowheadAdjustments(const Connection& c,
                                                       const ShapeMap& shapes) {
  auto stroke = [&](const std::string& id) {
    auto found = shapes.find(id);
    if (found == shapes.end() || found->second == nullptr) return 0.0;
    const Shape& shape = *found->second;
    return static_cast<double>(shape.stroke_width) + shape.stroke_width_offset;
  };
  return ArrowheadAdjustmentsForWidths(c, stroke(c.src), stroke(c.dst));
}

EndAdjustments AllArrowheadAdjustments(const std::vector<Connection>& connections,
                                       const ShapeMap& shapes) {
  EndAdjustments out;
  out.reserve(connections.size());
  for (const Connection& c : connections) {
    // Routes with an absent point are never drawn (the render checks refuse
    // them): they get none.
    bool whole = std::all_of(c.route.begin(), c.route.end(),
                             [](const geo::PointRef& p) { return p != nullptr; });
    // A pair is added even for a route that is skipped, because consumers find the pair by the
    // index of the connection.
    out.push_back(whole ? ArrowheadAdjustments(c, shapes) : std::pair<geo::Point, geo::Point>{});
  }
  return out;
}

geo::Box GradientBounds(const Connection& c) {
  double w = RenderedStrokeWidth(c);
  auto [tl, br] = c.route.GetBoundingBox();
  // The arrowhead height pads both axes, and the floor of 1 keeps the box from collapsing. A level
  // route 100 long with a stroke of 2 and a triangle gets pad 12, hence a box 100 by 12 that
  // starts 6 above the route.
  double pad =
      std::max({1.0, w, Dimensions(c.src_arrow, w).second, Dimensions(c.dst_arrow, w).second});
  double route_width = br->x - tl->x;
  double route_height = br->y - tl->y;
  double width = std::max(route_width, pad);
  double height = std::max(route_height, pad);
  return geo::Box{
      geo::NewPoint(tl->x - (width - route_width) / 2, tl->y - (height - route_height) / 2), width,
      height};
}

geo::PointRef GetLabelTopLeft(const Connection& c) {
  std::optional<geo::Point> top_left = LabelTopLeftPoint(c);
  if (!top_left) return nullptr;
  return std::make_shared<geo::Point>(*top_left);
}

std::optional<geo::Point> LabelTopLeftPoint(const Connection& c) {
  // A label placed by motion overrides the route, so it has a position even when the route has too
  // few points.
  if (c.motion_label) {
    return geo::Point{static_cast<double>(c.motion_label->x),
                      static_cast<double>(c.motion_label->y)};
  }
  if (c.route.size() < 2) return std::nullopt;
  return label::PointOnRoute(label::FromString(c.label_position), c.route, RenderedStrokeWidth(c),
                             c.label_percentage, static_cast<double>(c.label_width),
                             static_cast<double>(c.label_height))
      .first;
}

geo::PointRef GetArrowheadLabelPosition(const Connection& c, bool is_dst) {
  const geo::Route& r = c.route;
  if (r.size() < 2) return geo::NewPoint(0, 0);
  const std::optional<Text>& text = is_dst ? c.dst_label : c.src_label;
  double lw = text ? static_cast<double>(text->label_width) : 0;
  double lh = text ? static_cast<double>(text->label_height) : 0;
  double w = RenderedStrokeWidth(c);
  // The leg that carries the arrowhead: the last one for the destination, the first one for the
  // source.
  size_t k = is_dst ? r.size() - 2 : 0;
  const geo::Point& a = *r[k];
  const geo::Point& b = *r[k + 1];
  geo::UnitNormal normal = geo::GetUnitNormalVector(b.x, b.y, a.x, a.y);
  // Half the label's extent along the leg plus the margin, so the label clears the end. On a level
  // leg a label 40 wide gives 20 + 5 = 25; on a route 200 long that is fraction 0.125 at the
  // source and 0.875 at the destination.
  double shift =
      std::fabs(normal.x) * (lh / 2 + kLabelMargin) + std::fabs(normal.y) * (lw / 2 + kLabelMargin);
  double length = r.Length();
  double fraction;
  if (is_dst) {
    fraction = length > 0 ? 1 - shift / length : 1;
  } else {
    fraction = length > 0 ? shift / length : 0;
  }
  geo::PointRef top_left =
      label::GetPointOnRoute(label::kUnlockedTop, r, w, fraction, lw, lh).first;
  double size = Dimensions(is_dst ? c.dst_arrow : c.src_arrow, w).second;
  if (size > 0) {
    // What the arrowhead needs beyond the half stroke and margin of a plain label. For a stroke of
    // 2 and a triangle 12 high this is 6 + 2 - 1 - 5 = 2; a negative value means the label is
    // already far enough out.
    double off = size / 2 + kArrowheadMargin - w / 2 - kLabelMargin;
    if (off > 0) {
      top_left = geo::NewPoint(top_left->x + normal.x * off, top_left->y + normal.y * off);
    }
  }
  return top_left;
}

geo::PointRef GetIconPosition(const Connection& c) {
  if (!c.icon) return nullptr;
  if (!c.label.empty()) {
    // The icon goes left of the label, centred on its height: a label at (100, 50) with height 20
    // puts it at (60, 44). A label without a position falls through to the icon's own place on the
    // route.
    if (geo::PointRef tl = GetLabelTopLeft(c)) {
      return geo::NewPoint(tl->x - kIconLabelGap - kIconSize,
                           tl->y + static_cast<double>(c.label_height) / 2 - kIconSize / 2);
    }
  }
  if (c.route.size() < 2) return nullptr;
  return label::GetPointOnRoute(label::FromString(c.icon_position), c.route, RenderedStrokeWidth(c),
                                -1, kIconSize, kIconSize)
      .first;
}

std::string GetFontColor(const Connection& c) { return c.color.empty() ? "N1" : c.color; }

std::string CSSStyle(const Connection& c) {
  double w = RenderedStrokeWidth(c);
  std::string out = "stroke-width:";
  svg::AppendFloat(out, w);
  out += ';';
  double dash = c.stroke_dash;
  // The animation moves dashes, so an animated connection without a dash setting is given one.
  if (dash == 0 && c.animated) dash = 5;
  if (dash == 0) return out;
  auto [d, g] = svg::GetStrokeDashAttributes(w, dash);
  out += "stroke-dasharray:" + svg::FormatFloat(d) + "," + svg::FormatFloat(g) + ";";
  if (c.motion_dash_offset != 0) {
    out += "stroke-dashoffset:" + svg::FormatFloat(c.motion_dash_offset) + ";";
  }
  if (c.animated) {
    // The offset is ten whole dash periods, which leaves the starting phase unchanged. Its sign is
    // positive only when the source alone has an arrowhead. This declaration comes after the
    // motion offset above, and in CSS the later one wins.
    double o = c.src_arrow != "none" && c.dst_arrow == "none" ? 10 : -10;
    out += "stroke-dashoffset:" + svg::FormatFloat(o * (d + g)) + ";";
    out += "animation: dashdraw " + svg::FormatFloat(g / 2) + "s linear infinite;";
  }
  return out;
}

}  // namespace vela::v2irizoz
