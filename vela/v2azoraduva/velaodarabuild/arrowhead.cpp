// Arrowheads: the geometry of each kind in a local box the arrowhead's size,
// turned along the route's end tangent and placed on the end of the path.
#include <cmath>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"

namespace vela::velaodarabuild {
namespace arrowhead_detail {

// A template point: x = a W + b S, y = c H + d S.
struct Factor {
  // The b and d terms carry the stroke width, so an outline can be inset by half a stroke and stay
  // within the box. With W = 10, H = 8 and S = 2, the factors {1, -0.5, 0, 0.5} give the point (9,
  // 1).
  double a, b, c, d;
};
// Both ends are turned by the same tangent angle, so the direction has to be in the points
// themselves: the arrow's tip is (0, H/2) in the source list and (W, H/2) in the destination list.
struct Template {
  std::string_view kind;
  std::vector<Factor> source, destination;
};

// The table is built once, on the first call, and shared afterwards. The circle and cf- kinds have
// no row, since their geometry is computed in Builder::Arrowhead; the row for cross holds just its
// stem.
const std::vector<Template>& Templates() {
  static const std::vector<Template> templates = [] {
    std::vector<Factor> unfilled = {{1, -0.5, 0, 0.5}, {0, 0.5, 0.5, 0}, {1, -0.5, 1, -0.5}};
    std::vector<Factor> unfilled_dst = {{0, 0.5, 0, 0.5}, {1, -0.5, 0.5, 0}, {0, 0.5, 1, -0.5}};
    std::vector<Factor> filled_diamond = {
        {0, 0, 0.5, 0}, {0.5, 0, 0, 0}, {1, 0, 0.5, 0}, {0.5, 0, 1, 0}};
    std::vector<Factor> filled_box = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 0, 0}};
    std::vector<Factor> box = {
        {0, 0.5, 0, 0.5}, {0, 0.5, 1, -0.5}, {1, -0.5, 1, -0.5}, {1, -0.5, 0, 0.5}};
    return std::vector<Template>{
        {"arrow",
         {{0, 0, 0.5, 0}, {1, 0, 0, 0}, {0.75, 0, 0.5, 0}, {1, 0, 1, 0}},
         {{0, 0, 0, 0}, {1, 0, 0.5, 0}, {0, 0, 1, 0}, {0.25, 0, 0.5, 0}}},
        {"triangle",
         {{1, 0, 0, 0}, {0, 0, 0.5, 0}, {1, 0, 1, 0}},
         {{0, 0, 0, 0}, {1, 0, 0.5, 0}, {0, 0, 1, 0}}},
        {"unfilled-triangle", unfilled, unfilled_dst},
        {"line", unfilled, unfilled_dst},
        {"filled-diamond", filled_diamond, filled_diamond},
        {"diamond",
         {{0.125, 0, 0.5, 0}, {0.6, 0, 0.125, 0}, {1.1, 0, 0.5, 0}, {0.6, 0, 0.875, 0}},
         {{0, 0, 0.5, 0}, {0.5, 0, 0.125, 0}, {1, 0, 0.5, 0}, {0.5, 0, 0.9, 0}}},
        {"filled-box", filled_box, filled_box},
        {"box", box, box},
        {"cross", {{0.5, 0, 0.5, 0}, {0, 0, 0.5, 0}}, {{0.5, 0, 0.5, 0}, {1, 0, 0.5, 0}}},
    };
  }();
  return templates;
}

StrokePtr Outline(const Paint& paint, double width, velaodara::LineJoin join, double miter_limit) {
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = paint;
  stroke->width = width;
  stroke->cap = velaodara::LineCap::kCapButt;
  stroke->join = join;
  stroke->miter_limit = miter_limit;
  return stroke;
}

// The path is left unclosed, so a stroke does not join the last point to the first. No points give
// a path without commands.
velaodara::Path OpenPath(const std::vector<velaodara::Point>& points, Paint fill,
                         StrokePtr stroke) {
  velaodara::Path path;
  path.fill = std::move(fill);
  path.stroke = std::move(stroke);
  for (size_t i = 0; i < points.size(); ++i) {
    path.commands.push_back(i == 0 ? velaodara::MoveTo(points[i]) : velaodara::LineTo(points[i]));
  }
  return path;
}

}  // namespace arrowhead_detail

using namespace arrowhead_detail;

base::Result<NodePtr> Builder::Arrowhead(std::string_view kind, bool destination,
                                         const std::vector<double>& tangent,
                                         const Paint& stroke_paint, double x, double y,
                                         const v2irizoz::Connection& c) {
  // An empty tangent sums to 0 and is refused here as well, so tangent[0] exists when the angle is
  // taken below. The check comes before the sketch branch and so covers both styles.
  double squares = 0;
  for (double component : tangent) squares += component * component;
  if (std::sqrt(squares) == 0) {
    return base::Errorf("scene: connection %s has zero-length arrowhead tangent",
                        base::Quote(c.id));
  }
  if (options_.sketch) return SketchArrowhead(*this, kind, destination, tangent, x, y, c);

  // Sizes and anchor.
  const double s = v2irizoz::RenderedStrokeWidth(c);
  auto [w, h] = v2irizoz::Dimensions(kind, s);
  // This is the local x that lands on the route's end point. With w = 10 and s = 2 a destination
  // head has o = 7, so its tip reaches 3 past that point, while a source head has o = 3. The
  // diamond has its own offsets: 8.8 and 2.45 for the same sizes.
  double o = destination ? w - 1.5 * s : 1.5 * s;
  if (kind == "diamond") o = destination ? w - 0.6 * s : 0.125 * w + 0.6 * s;
  const std::string label = ConnectionLabel(c);
  Paint background = TRY(PaintOf("N7", label + " arrowhead background"));
  const std::string id = base::Sprintf("%s:%s-arrowhead", c.id, destination ? "dst" : "src");

  // Template points of the kind.
  std::vector<velaodara::Point> points;
  for (const Template& t : Templates()) {
    if (t.kind != kind) continue;
    // A kind without a row leaves the list empty and raises no error here. Unknown kinds are
    // refused by the last branch of the chain below, so a new kind needs a branch there as well as
    // a row.
    for (const Factor& f : destination ? t.destination : t.source) {
      points.push_back({f.a * w + f.b * s, f.c * h + f.d * s});
    }
  }
  StrokePtr mitred = Outline(stroke_paint, s, velaodara::LineJoin::kJoinMiter, 4);
  StrokePtr rounded = Outline(stroke_paint, s, velaodara::LineJoin::kJoinRound, 0);

  // Geometry of the kind.
  NodePtr node = velaodara::NewNode(id, {});
  if (kind == "arrow" || kind == "triangle" || kind == "filled-box" || kind == "filled-diamond") {
    // Filled kinds take the connection's stroke paint as their fill and have no outline, which is
    // why their template points reach the box edges without a stroke inset.
    node->primitive = PolygonPath(points, stroke_paint, nullptr);
  } else if (kind == "box") {
    node->primitive = PolygonPath(points, background, mitred);
  } else if (kind == "line") {
    node->primitive = OpenPath(points, Paint{}, mitred);
  } else if (kind == "diamond" || kind == "unfilled-triangle") {
    node->primitive = PolygonPath(points, background, rounded);
  } else if (kind == "circle" || kind == "filled-circle") {
    velaodara::Ellipse e;
    // The shift of half a stroke brings the outer edge to the box's end on the route's side. With
    // w = 10 and s = 2 a destination circle has its centre at 6 and radius 3, and its stroke ends
    // at 10; the filled one has radius 4 and ends at 10 too.
    e.center = {destination ? w / 2 + s / 2 : w / 2 - s / 2, w / 2};
    if (kind == "circle") {
      e.radius_x = e.radius_y = w / 2 - s;
      e.fill = background;
      e.stroke = rounded;
    } else {
      e.radius_x = e.radius_y = w / 2 - s / 2;
      e.fill = stroke_paint;
    }
    node->primitive = std::move(e);
  } else if (kind == "cross") {
    // Half the thickness of the plus sign's arms. The twelve points trace an upright plus, and the
    // transform below turns it by 45 degrees about the box centre to make the cross; the stem is a
    // separate node because it must not turn with it.
    const double e = s / 8;
    std::vector<velaodara::Point> plus = {{0, h / 2 + e}, {w / 2 - e, h / 2 + e}, {w / 2 - e, h},
                                          {w / 2 + e, h}, {w / 2 + e, h / 2 + e}, {w, h / 2 + e},
                                          {w, h / 2 - e}, {w / 2 + e, h / 2 - e}, {w / 2 + e, 0},
                                          {w / 2 - e, 0}, {w / 2 - e, h / 2 - e}, {0, h / 2 - e}};
    NodePtr cross = PrimitiveNode(id + ":cross", PolygonPath(plus, background, mitred));
    cross->SetTransform(velaodara::Translate(w / 2, h / 2)
                            .Mul(velaodara::Rotate(velaodara::kPi / 4))
                            .Mul(velaodara::Translate(-w / 2, -h / 2)));
    NodePtr stem = PrimitiveNode(id + ":stem", OpenPath(points, background, mitred));
    node->children = {std::move(cross), std::move(stem)};
  } else if (kind == "cf-one" || kind == "cf-many" || kind == "cf-one-required" ||
             kind == "cf-many-required") {
    const double a = 3 + 1.8 * s;
    // The cf- kinds are drawn once, for the destination. For a source this matrix is a half turn
    // about the box centre, taking (px, py) to (w - px, h - py), and both child nodes need it to
    // stay aligned.
    const velaodara::Matrix g = destination
                                    ? velaodara::Identity()
                                    : velaodara::Scale(-1, -1).Mul(velaodara::Translate(-w, -h));
    NodePtr modifier;
    if (kind == "cf-one-required" || kind == "cf-many-required") {
      modifier = PrimitiveNode(id + ":modifier", OpenPath({{a, 0}, {a, h}}, background, mitred));
    } else {
      velaodara::Ellipse circle;
      circle.center = {2 + a / 2, h / 2};
      circle.radius_x = circle.radius_y = a / 2;
      circle.fill = background;
      circle.stroke = mitred;
      modifier = PrimitiveNode(id + ":modifier", std::move(circle));
    }
    modifier->SetTransform(g);
    velaodara::Path marks;
    marks.fill = background;
    marks.stroke = mitred;
    using velaodara::LineTo;
    using velaodara::MoveTo;
    if (kind == "cf-many" || kind == "cf-many-required") {
      // Three strokes in one path: the middle line, then two lines spreading from (3 + a, h / 2)
      // to the upper and lower corners at w + a. The marks run past the box's width by a.
      marks.commands = {MoveTo({w - 3, h / 2}), LineTo({w + a, h / 2}), MoveTo({3 + a, h / 2}),
                        LineTo({w + a, 0}),     MoveTo({3 + a, h / 2}), LineTo({w + a, h})};
    } else {
      marks.commands = {MoveTo({w - 3, h / 2}), LineTo({w + a, h / 2}), MoveTo({2 * a, 0}),
                        LineTo({2 * a, h})};
    }
    NodePtr marks_node = PrimitiveNode(id + ":marks", std::move(marks));
    marks_node->SetTransform(g);
    node->children = {std::move(modifier), std::move(marks_node)};
  } else {
    return Unsupported(label, "arrowhead " + std::string(kind));
  }

  // Placement along the tangent.
  const double theta = std::atan2(tangent.size() > 1 ? tangent[1] : 0, tangent[0]);
  // The factors act from right to left: the anchor (o, h / 2) moves to the origin, the head turns
  // about it, and the anchor then lands on (x, y). In another order the turn would swing the head
  // away from the route's end.
  node->SetTransform(velaodara::Translate(x, y)
                         .Mul(velaodara::Rotate(theta))
                         .Mul(velaodara::Translate(-o, -h / 2)));
  return node;
}

}  // namespace vela::velaodarabuild
