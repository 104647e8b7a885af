// Shape geometry: the typed outline of each kind, the multiple, double-border
// and 3D effects, the group that carries a shadow or blend, and the
// lift-and-glow animation of an animated shape with its clip.
#include <cmath>
#include <utility>

#include "vela/lib/color/color.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace shape_effects_detail {

// Builds the geometry of a shape in absolute coordinates and wraps it with its shadow, blend and
// animation. BuildOrdinaryShapeOutline draws the plain outline, and BuildShapeEffects picks the
// 3D, double-border or multiple form, reusing the plain outline for the last. Nodes are listed
// from back to front, and their id suffixes are what the fill pattern code matches on.
// AppendShapeGeometry then attaches them to the shape's node, while ConfigureAnimatedShape and
// FinishShape set up the repeating motion and its clip.
constexpr double kMultipleOffset = 10;
constexpr double kDoubleBorderGap = 5;
constexpr double kHexagonMiddle = 0.49942726231386025;
constexpr double kAnimationClipMargin = 143.12;
constexpr velaodara::TimeSpan kAnimationPeriod = std::chrono::seconds(1);

// Works on a copy, so the caller's shape stays in place. With y growing downward, 10 and -10 move
// it right and up.
v2irizoz::Shape Moved(const v2irizoz::Shape& shape, int64_t dx, int64_t dy) {
  v2irizoz::Shape copy = shape;
  copy.pos.x += dx;
  copy.pos.y += dy;
  return copy;
}

bool Elliptic(const std::string& type) { return type == "oval" || type == "circle"; }

// Takes a box by its top left corner: x = 10 and w = 40 give a centre of 30 and a radius of 20.
velaodara::Ellipse EllipseIn(double x, double y, double w, double h, const Paint& fill,
                             const StrokePtr& stroke) {
  velaodara::Ellipse e;
  e.center = {x + w * 0.5, y + h * 0.5};
  e.radius_x = w * 0.5;
  e.radius_y = h * 0.5;
  e.fill = fill;
  e.stroke = stroke;
  return e;
}

// The radius is used as given, so callers with a border radius clamp it to the box first.
velaodara::Rect RectIn(double x, double y, double w, double h, double r, const Paint& fill,
                       const StrokePtr& stroke) {
  velaodara::Rect rect;
  rect.box = {x, y, w, h};
  rect.radius_x = r;
  rect.radius_y = r;
  rect.fill = fill;
  rect.stroke = stroke;
  return rect;
}

velaodara::Keyframe Frame(double offset, velaodara::AnimationValue value) {
  velaodara::Keyframe k;
  k.offset = offset;
  k.value = std::move(value);
  return k;
}

velaodara::DropShadow Shadow(double dy, double sigma, velaodara::Color color) {
  velaodara::DropShadow s;
  s.offset_y = dy;
  s.sigma_x = sigma;
  s.sigma_y = sigma;
  s.color = color;
  return s;
}

}  // namespace shape_effects_detail

using namespace shape_effects_detail;

// An empty id leaves the nodes unnamed. Otherwise a single node takes the id itself and several
// paths are numbered after it, which EffectPatternNode relies on.
base::Result<std::vector<NodePtr>> Builder::BuildOrdinaryShapeOutline(
    const Paint& fill, const StrokePtr& stroke, std::string_view id, const v2irizoz::Shape& shape) {
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  const std::string& type = shape.type;
  std::vector<NodePtr> nodes;
  if (Elliptic(type)) {
    nodes.push_back(PrimitiveNode("", EllipseIn(x, y, w, h, fill, stroke)));
  } else if (type == "text") {
    return nodes;
  } else if (type.empty() || type == "square" || type == "rectangle" || type == "hierarchy" ||
             type == "sequence_diagram") {
    std::optional<std::vector<geo::Point>> drawn;
    // Progress below 1 splits the outline in two: the whole box is filled without a stroke, and
    // only the part drawn so far is stroked over it.
    bool partial =
        shape.outline_progress && *shape.outline_progress < 1 && v2irizoz::CanDrawOutline(shape);
    if (partial) {
      nodes.push_back(PrimitiveNode("", RectIn(x, y, w, h, 0, fill, nullptr)));
      drawn = v2irizoz::DrawnOutline(shape);
      // With no points yet, the fill stands alone.
      if (drawn && !drawn->empty()) {
        velaodara::Path path;
        path.stroke = stroke;
        path.commands.push_back(velaodara::MoveTo({(*drawn)[0].x, (*drawn)[0].y}));
        for (size_t i = 1; i < drawn->size(); ++i) {
          path.commands.push_back(velaodara::LineTo({(*drawn)[i].x, (*drawn)[i].y}));
        }
        nodes.push_back(PrimitiveNode("", std::move(path)));
      }
    } else {
      // The radius is limited to what this width and height allow.
      double r = ClampBorderRadius(static_cast<double>(shape.border_radius), w, h);
      nodes.push_back(PrimitiveNode("", RectIn(x, y, w, h, r, fill, stroke)));
    }
  } else {
    shape::Shape geometry =
        v2irizoz::GeometryAt(shape, shape.pos.x, shape.pos.y, shape.width, shape.height);
    std::optional<shape::PathCommandLists> lists = shape::GetPathCommands(geometry);
    // A type without path commands is reported as unsupported instead of giving an empty shape.
    if (!lists || lists->empty()) {
      return Unsupported(ShapeLabel(shape), "typed geometry for " + type);
    }
    for (size_t i = 0; i < lists->size(); ++i) {
      base::Result<velaodara::Path> path = ScenePath((*lists)[i], fill, stroke);
      if (!path.ok()) {
        return base::Errorf("scene: shape %s path %d: %w", base::Quote(shape.id),
                            static_cast<int64_t>(i), path.error());
      }
      std::string path_id;
      // Numbers are added only when there is more than one path; a single path is named after the
      // loop.
      if (!id.empty() && lists->size() > 1) {
        path_id = base::Sprintf("%s:path:%d", id, static_cast<int64_t>(i));
      }
      nodes.push_back(PrimitiveNode(path_id, std::move(*path)));
    }
  }
  // Applies to a lone node that is still unnamed, whichever branch made it.
  if (!id.empty() && nodes.size() == 1 && nodes[0]->id.empty()) nodes[0]->id = id;
  return nodes;
}

// The order of the tests settles combined flags: 3D wins over the other two, and double border
// comes before multiple because it draws the rear copy itself.
base::Result<std::vector<NodePtr>> Builder::BuildShapeEffects(const Paint& fill,
                                                              const StrokePtr& stroke,
                                                              const v2irizoz::Shape& shape) {
  if (shape.three_dee) {
    if (shape.type == "hexagon") return BuildThreeDeeHexagon(fill, stroke, shape);
    return BuildThreeDeeRectangle(fill, stroke, shape);
  }
  if (shape.double_border) return BuildDoubleBorderShape(fill, stroke, shape);
  if (shape.multiple) {
    // The rear copy is built first, 10 right and 10 up, so the front one is painted over it.
    std::vector<NodePtr> nodes =
        TRY(BuildOrdinaryShapeOutline(fill, stroke, shape.id + ":multiple", Moved(shape, 10, -10)));
    std::vector<NodePtr> front =
        TRY(BuildOrdinaryShapeOutline(fill, stroke, shape.id + ":main", shape));
    for (NodePtr& n : front) nodes.push_back(std::move(n));
    return nodes;
  }
  return base::Errorf("scene: shape %s has no shape effect", base::Quote(shape.id));
}

// The inner outline is inset by 5 on each side: a 100 by 60 shape gets an inner one of 90 by 50
// that starts 5 right and 5 down.
std::vector<NodePtr> DoubleBorderPair(const Paint& outer_fill, const Paint& inner_fill,
                                      const StrokePtr& stroke, std::string_view prefix,
                                      const v2irizoz::Shape& shape) {
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  const double gap = kDoubleBorderGap;
  const double wi = w - 2 * gap, hi = h - 2 * gap;
  std::vector<NodePtr> nodes;
  std::string outer_id = std::string(prefix) + ":outer", inner_id = std::string(prefix) + ":inner";
  if (Elliptic(shape.type)) {
    nodes.push_back(PrimitiveNode(outer_id, EllipseIn(x, y, w, h, outer_fill, stroke)));
    nodes.push_back(
        PrimitiveNode(inner_id, EllipseIn(x + gap, y + gap, wi, hi, inner_fill, stroke)));
  } else {
    // The radius is clamped separately for each box, since the smaller inner one may allow less.
    double radius = static_cast<double>(shape.border_radius);
    nodes.push_back(PrimitiveNode(
        outer_id, RectIn(x, y, w, h, ClampBorderRadius(radius, w, h), outer_fill, stroke)));
    nodes.push_back(PrimitiveNode(
        inner_id,
        RectIn(x + gap, y + gap, wi, hi, ClampBorderRadius(radius, wi, hi), inner_fill, stroke)));
  }
  return nodes;
}

base::Result<std::vector<NodePtr>> Builder::BuildDoubleBorderShape(const Paint& fill,
                                                                   const StrokePtr& stroke,
                                                                   const v2irizoz::Shape& shape) {
  std::vector<NodePtr> nodes;
  // The rear pair comes first and uses the fill for both outlines, whatever the type.
  if (shape.multiple) {
    nodes = DoubleBorderPair(fill, fill, stroke, shape.id + ":multiple", Moved(shape, 10, -10));
  }
  Paint transparent = TRY(PaintOf("transparent", ShapeLabel(shape) + " double-border inner fill"));
  // In the front pair a rectangular inner box is transparent, so the outer fill and its pattern
  // show through. An ellipse fills both.
  const Paint& inner = Elliptic(shape.type) ? fill : transparent;
  for (NodePtr& n : DoubleBorderPair(fill, inner, stroke, shape.id + ":double-border", shape)) {
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// A fill that cannot be darkened is used as it is, so the side then has the same colour as the
// front.
base::Result<Paint> Builder::ThreeDeeSidePaint(const v2irizoz::Shape& shape) const {
  base::Result<std::string> darker = color::Darken(shape.fill);
  std::string side = darker.ok() ? *darker : shape.fill;
  return PaintOf(side, ShapeLabel(shape) + " 3d side fill");
}

// Three nodes: the front face, the top and right sides as one polygon, and the border over both.
// The fills carry no stroke, so each edge is drawn by the border path alone. Corner radius is not
// used.
base::Result<std::vector<NodePtr>> Builder::BuildThreeDeeRectangle(const Paint& fill,
                                                                   const StrokePtr& stroke,
                                                                   const v2irizoz::Shape& shape) {
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  const double r = x + w, b = y + h, d = 15;
  std::vector<NodePtr> nodes;
  nodes.push_back(PrimitiveNode(shape.id + ":3d-main", RectIn(x, y, w, h, 0, fill, nullptr)));
  Paint side = TRY(ThreeDeeSidePaint(shape));
  // The depth is 15 right and 15 up. For a 100 by 60 box at 0,0 the polygon runs 0,0 to 15,-15 to
  // 115,-15 to 115,45 to 100,60 to 100,0.
  nodes.push_back(PrimitiveNode(
      shape.id + ":3d-sides",
      PolygonPath({{x, y}, {x + d, y - d}, {r + d, y - d}, {r + d, b - d}, {r, b}, {r, y}}, side,
                  nullptr)));
  velaodara::Path edges;
  edges.stroke = stroke;
  // One open path goes round the silhouette and back to the start, then along the front's top and
  // right edges. The last move and line add the slanted edge at the top right corner.
  edges.commands = {velaodara::MoveTo({x, y}),         velaodara::LineTo({x + d, y - d}),
                    velaodara::LineTo({r + d, y - d}), velaodara::LineTo({r + d, b - d}),
                    velaodara::LineTo({r, b}),         velaodara::LineTo({x, b}),
                    velaodara::LineTo({x, y}),         velaodara::LineTo({r, y}),
                    velaodara::LineTo({r, b}),         velaodara::MoveTo({r, y}),
                    velaodara::LineTo({r + d, y - d})};
  nodes.push_back(PrimitiveNode(shape.id + ":3d-border", std::move(edges)));
  return nodes;
}

base::Result<std::vector<NodePtr>> Builder::BuildThreeDeeHexagon(const Paint& fill,
                                                                 const StrokePtr& stroke,
                                                                 const v2irizoz::Shape& shape) {
  // Corners in integer arithmetic, fractions cut toward zero.
  const int64_t xi = shape.pos.x, yi = shape.pos.y;
  // With a width of 101, 25.25 becomes 25 and 75.75 becomes 75; with a height of 100 the middle
  // lies 49 below the top. The cut is made before the position is added, so the shape looks the
  // same wherever it stands.
  auto cut = [](double v) { return static_cast<int64_t>(std::trunc(v)); };
  const double q1 = static_cast<double>(xi + cut(0.25 * static_cast<double>(shape.width)));
  const double q3 = static_cast<double>(xi + cut(0.75 * static_cast<double>(shape.width)));
  const double m =
      static_cast<double>(yi + cut(kHexagonMiddle * static_cast<double>(shape.height)));
  const double x = static_cast<double>(xi), y = static_cast<double>(yi);
  const double r = static_cast<double>(xi + shape.width),
               b = static_cast<double>(yi + shape.height);
  const double dx = 15, dy = 7;
  // Corners run clockwise on screen from the top left; the edge code below depends on these
  // indices.
  const velaodara::Point f[6] = {{q1, y}, {q3, y}, {r, m}, {q3, b}, {q1, b}, {x, m}};

  std::vector<NodePtr> nodes;
  nodes.push_back(PrimitiveNode(shape.id + ":3d-main",
                                PolygonPath({f[0], f[1], f[2], f[3], f[4], f[5]}, fill, nullptr)));
  Paint side = TRY(ThreeDeeSidePaint(shape));
  // Goes along the shifted corners 0 to 3 and returns along the front corners 3 to 0, which
  // encloses the strip above and to the right of the front.
  nodes.push_back(PrimitiveNode(shape.id + ":3d-sides", PolygonPath({{q1 + dx, y - dy},
                                                                     {q3 + dx, y - dy},
                                                                     {r + dx, m - dy},
                                                                     {q3 + dx, b - dy},
                                                                     {q3, b},
                                                                     {r, m},
                                                                     {q3, y},
                                                                     {q1, y}},
                                                                    side, nullptr)));
  velaodara::Path edges;
  edges.stroke = stroke;
  // Starts at the top left, follows the shifted outline to the bottom right corner, closes the
  // front along the bottom and left, then draws its top and right edges.
  edges.commands = {velaodara::MoveTo(f[0]),
                    velaodara::LineTo({q1 + dx, y - dy}),
                    velaodara::LineTo({q3 + dx, y - dy}),
                    velaodara::LineTo({r + dx, m - dy}),
                    velaodara::LineTo({q3 + dx, b - dy}),
                    velaodara::LineTo(f[3]),
                    velaodara::LineTo(f[4]),
                    velaodara::LineTo(f[5]),
                    velaodara::LineTo(f[0]),
                    velaodara::LineTo(f[1]),
                    velaodara::LineTo(f[2]),
                    velaodara::LineTo(f[3])};
  // Each slanted edge starts with its own move, so the pen leaves no line between corners.
  for (int corner : {1, 2, 3}) {
    edges.commands.push_back(velaodara::MoveTo(f[corner]));
    edges.commands.push_back(velaodara::LineTo({f[corner].x + dx, f[corner].y - dy}));
  }
  nodes.push_back(PrimitiveNode(shape.id + ":3d-border", std::move(edges)));
  return nodes;
}

// Without a shadow or blend the geometry becomes direct children. Otherwise it goes into a group
// of its own, so the effect applies to the outline and not to the icon and label that BuildShape
// adds to the node afterwards.
void Builder::AppendShapeGeometry(velaodara::Node& shape_node, std::vector<NodePtr> geometry,
                                  const v2irizoz::Shape& shape) {
  const std::string& type = shape.type;
  // These types never get a shadow, even when the flag is set.
  bool shadow =
      shape.shadow && type != "code" && type != "text" && type != "class" && type != "sql_table";
  if (!shadow && !shape.blend) {
    for (NodePtr& n : geometry) shape_node.children.push_back(std::move(n));
    return;
  }
  NodePtr group = velaodara::NewNode(shape.id + ":shape", {});
  group->children.assign(std::make_move_iterator(geometry.begin()),
                         std::make_move_iterator(geometry.end()));
  if (shadow) {
    velaodara::DropShadow drop;
    drop.offset_x = 3;
    drop.offset_y = 5;
    // An alpha of 102 out of 255 makes the shadow 40 percent opaque.
    drop.color = {61, 69, 116, 102};
    group->MutableFilters().push_back(drop);
  }
  if (shape.blend) {
    // Blend and half opacity sit on the group, so they act on the geometry as a whole and combine
    // with the node's own opacity.
    group->blend = velaodara::BlendMode::kBlendMultiply;
    group->opacity = 0.5;
  }
  shape_node.children.push_back(std::move(group));
}

void ConfigureAnimatedShape(velaodara::Node& node) {
  using velaodara::Color;
  // Two invisible shadows serve as targets for the tracks below, which address them by position.
  // Changing their order or number means changing the target indices too.
  node.SetFilters({Shadow(12.6, 25.2, Color{0, 0, 0, 0}), Shadow(7.56, 15.12, Color{0, 0, 0, 0})});
  auto track = [](velaodara::AnimationProperty property, int64_t target,
                  velaodara::AnimationValue rest, velaodara::AnimationValue peak) {
    velaodara::Track t;
    t.property = property;
    t.target_index = target;
    t.duration = kAnimationPeriod;
    t.repeat = true;
    // The first and last frames are equal, so the repeat has no jump. With a period of one second
    // the peak falls at half a second.
    t.keyframes = {Frame(0, rest), Frame(0.5, std::move(peak)), Frame(1, rest)};
    return t;
  };
  // At the peak the shape stands 4 units higher, while the shadows reach alphas of 64 and 26,
  // about 25 and 10 percent. The shadow colours stay the same throughout, so only alpha, offset
  // and blur change.
  node.SetAnimations({
      track(velaodara::AnimationProperty::kAnimateTransform, 0,
            velaodara::TransformValue(velaodara::Identity()),
            velaodara::TransformValue(velaodara::Translate(0, -4))),
      track(velaodara::AnimationProperty::kAnimateDropShadow, 0,
            velaodara::ShadowValue(Shadow(0, 0, Color{50, 50, 93, 0})),
            velaodara::ShadowValue(Shadow(12.6, 25.2, Color{50, 50, 93, 64}))),
      track(velaodara::AnimationProperty::kAnimateDropShadow, 1,
            velaodara::ShadowValue(Shadow(0, 0, Color{0, 0, 0, 0})),
            velaodara::ShadowValue(Shadow(7.56, 15.12, Color{0, 0, 0, 26}))),
  });
}

// Returns the node as it came unless it is animated and has children.
base::Result<NodePtr> Builder::FinishShape(NodePtr node, const v2irizoz::Shape& shape) {
  if (!shape.animated || node->children.empty()) return node;
  if (base::Error err = Cancelled()) return err;
  v2irizoz::Diagram alone;
  // The bounds are taken from a diagram holding just this shape. Tooltip and link are cleared on
  // the copy so that they have no part in the box.
  v2irizoz::Shape copy = shape;
  copy.tooltip.clear();
  copy.link.clear();
  copy.pretty_link.clear();
  copy.tooltip_position.clear();
  alone.shapes.emplace();
  alone.shapes->push_back(std::move(copy));
  v2irizoz::IntBounds box = v2irizoz::BoundingBox(alone);
  // An empty or inverted box gets no clip, since clipping to it would hide the shape.
  if (box.x1 < box.x2 && box.y1 < box.y2) {
    // The margin leaves room for the lift and the blurred shadows, which reach beyond the shape's
    // own bounds.
    velaodara::Bounds grown =
        velaodara::NewBounds(static_cast<double>(box.x1), static_cast<double>(box.y1),
                             static_cast<double>(box.x2), static_cast<double>(box.y2))
            .Expand(kAnimationClipMargin, kAnimationClipMargin);
    node->SetClip(BoxClip(grown.min.x, grown.min.y, grown.Width(), grown.Height()));
    if (base::Error err = Cancelled()) return err;
  }
  return node;
}

}  // namespace vela::velaodarabuild
