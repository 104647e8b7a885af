// Shapes in the hand-drawn style: rectangles and ellipses drawn by the
// generator in the shape's own frame, typed outlines through their flattened
// point lists, double borders, stacked copies, and class and table bodies
// whose outline, header and separators are redrawn by hand around the
// ordinary rows. Each figure gets its fill-pattern overlays and its streaks.
#include <algorithm>
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace sketch_shapes_detail {

// Stacked copies sit this far right and up; double borders this far in.
constexpr int64_t kMultipleOffset = 10;
// The gap comes off both sides, so an inner figure is 10 units narrower and lower than the outer
// one: 100 by 60 becomes 90 by 50.
constexpr int64_t kDoubleBorderGap = 5;
// Separator slivers of tables are drawn wider than those of classes.
constexpr double kTableSeparatorWidth = 2;
constexpr double kClassSeparatorWidth = 1;
// A class header is never lower than its label plus this.
constexpr double kClassHeaderLabelPad = 10;

// kTyped is the catch-all for a figure that is neither a plain box nor an ellipse; it goes through
// point lists instead of a single generator call.
enum class SketchKind : uint8_t { kRectangle, kEllipse, kTyped };

// The outline and the streak area are both chosen through this function, so they agree on the
// figure. Moving a type to another branch changes both at once.
SketchKind KindOf(const std::string& type) {
  // An empty type counts as a rectangle, so a shape without a type is still drawn.
  if (type.empty() || type == "rectangle" || type == "square" || type == "hierarchy" ||
      type == "sequence_diagram") {
    return SketchKind::kRectangle;
  }
  if (type == "oval" || type == "circle") return SketchKind::kEllipse;
  return SketchKind::kTyped;
}

// The streak area on the shape's own box, in scene coordinates.
velaodara::Primitive BoxArea(const v2irizoz::Shape& shape) {
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  // Any kind but the ellipse falls through to the rectangle. The double-border builder calls this
  // without looking at the kind, so a typed shape there is streaked over its bounding box.
  if (KindOf(shape.type) == SketchKind::kEllipse) {
    velaodara::Ellipse ellipse;
    // Size is halved into radii here: a 100 by 60 shape at (10, 20) gets its centre at (60, 50)
    // and radii 50 and 30.
    ellipse.center = {x + w / 2, y + h / 2};
    ellipse.radius_x = w / 2;
    ellipse.radius_y = h / 2;
    return ellipse;
  }
  velaodara::Rect rect;
  rect.box = {x, y, w, h};
  return rect;
}

// Works on a full copy, so the caller's shape stays as it was. Positive dy moves down, which is
// why stacked copies pass a negative offset to go up.
v2irizoz::Shape Moved(const v2irizoz::Shape& shape, int64_t dx, int64_t dy) {
  v2irizoz::Shape copy = shape;
  copy.pos.x += dx;
  copy.pos.y += dy;
  return copy;
}

// Keeps the order of the nodes, and that order is the stacking order: what is appended later lies
// over what came before.
void Append(std::vector<NodePtr>& to, std::vector<NodePtr> nodes) {
  for (NodePtr& n : nodes) to.push_back(std::move(n));
}

// Ties a pattern failure to the shape's id. A shape with no pattern is not an error: the result is
// then an empty optional, and callers have to test for it.
base::Result<std::optional<BuiltinPattern>> ShapePattern(Builder& builder,
                                                         const v2irizoz::Shape& shape) {
  base::Result<std::optional<BuiltinPattern>> pattern =
      BuiltinFillPattern(builder, shape.fill_pattern);
  if (!pattern.ok()) {
    return base::Errorf("scene: shape %s fill pattern: %w", Quote(shape.id), pattern.error());
  }
  return pattern;
}

}  // namespace sketch_shapes_detail

using namespace sketch_shapes_detail;

// Makes one generator figure per point list and joins their nodes in list order. No position is
// added: the drawables are compiled with the identity transform, so the points must already be in
// scene coordinates, unlike the rectangle and ellipse calls, which are translated afterwards.
base::Result<std::vector<NodePtr>> BuildSketchTypedShapePaths(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double stroke_width,
    double dash_offset, const v2irizoz::Shape& shape, const std::vector<double>& dashes,
    const roughgen::Options& settings) {
  std::vector<FlattenedSketchPath> lists = TRY(SketchTypedPointLists(builder, name, shape));
  std::vector<NodePtr> nodes;
  for (size_t j = 0; j < lists.size(); ++j) {
    if (base::Error err = builder.Cancelled()) return err;
    // Fewer than two points cannot make even one segment. One such list fails the whole shape
    // rather than being skipped.
    if (lists[j].points.size() < 2) {
      return base::Errorf("scene: %s typed sketch path %d has fewer than two points", name, j);
    }
    roughgen::Call call;
    // A closed list becomes a polygon, whose last point joins the first; an open one stays a
    // polyline with loose ends.
    call.kind = lists[j].closed ? roughgen::Kind::kPolygon : roughgen::Kind::kLinearPath;
    for (const velaodara::Point& p : lists[j].points) call.points.push_back({p.x, p.y});
    // Copied for each call, since the call is moved into the generator and the next path needs the
    // same settings again.
    call.options = settings;
    const std::string path_name = base::Sprintf("%s typed path %d", name, j);
    roughgen::Drawable drawable = TRY(DrawSketchFigure(builder, path_name, std::move(call)));
    // The index goes into the id, so two paths of figure "a" become "a:path:0" and "a:path:1" and
    // do not clash.
    Append(nodes, TRY(CompileSketchShapeDrawable(
                      builder, path_name, base::Sprintf("%s:path:%d", figure_id, j), fill_color,
                      stroke_color, stroke_width, dash_offset, velaodara::Identity(), dashes,
                      drawable, shape)));
  }
  return nodes;
}

// Draws the bare figure, with neither pattern overlays nor streaks; callers add those. The inner
// figure of a double border relies on this, as it must have none.
base::Result<std::vector<NodePtr>> BuildSketchOutlineOnly(Builder& builder,
                                                          std::string_view figure_id,
                                                          const v2irizoz::Shape& shape) {
  const SketchColors colors = SketchShapeColors(shape);
  const SketchStrokeStyle stroke = TRY(SketchShapeStroke(builder, shape));
  // The dash settings are used twice: the generator gets them here, and the compile step gets the
  // same values again below. Both have to come from this one stroke.
  const roughgen::Options settings =
      SketchGeneratorOptions(stroke.width, stroke.dashes, stroke.dash_offset);
  const std::string name = ShapeLabel(shape);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  roughgen::Call call;
  switch (KindOf(shape.type)) {
    case SketchKind::kRectangle:
      // Drawn at the origin; the Translate at the end of the function puts it in place. Adding the
      // position here too would shift the figure twice.
      call = roughgen::Call{
          .kind = roughgen::Kind::kRectangle, .args = {0, 0, w, h}, .options = settings};
      break;
    case SketchKind::kEllipse:
      // The generator takes the centre and the full width and height, not radii: 100 by 60 gives
      // {50, 30, 100, 60}.
      call = roughgen::Call{
          .kind = roughgen::Kind::kEllipse, .args = {w / 2, h / 2, w, h}, .options = settings};
      break;
    case SketchKind::kTyped:
      // Returns straight away, because a typed outline may consist of several drawables and must
      // not go through the translation below.
      return BuildSketchTypedShapePaths(builder, name, figure_id, colors.fill, colors.stroke,
                                        stroke.width, stroke.dash_offset, shape, stroke.dashes,
                                        settings);
  }
  roughgen::Drawable drawable = TRY(DrawSketchFigure(builder, name, std::move(call)));
  return CompileSketchShapeDrawable(
      builder, name, figure_id, colors.fill, colors.stroke, stroke.width, stroke.dash_offset,
      velaodara::Translate(static_cast<double>(shape.pos.x), static_cast<double>(shape.pos.y)),
      stroke.dashes, drawable, shape);
}

// Puts each overlay right after the path it covers, so a later path still lies over the overlay of
// an earlier one. Without a pattern the list comes back unchanged.
base::Result<std::vector<NodePtr>> AppendSketchBuiltinPattern(Builder& builder,
                                                              std::vector<NodePtr> nodes,
                                                              std::string_view figure_id,
                                                              const v2irizoz::Shape& shape) {
  std::optional<BuiltinPattern> pattern = TRY(ShapePattern(builder, shape));
  if (!pattern) return nodes;
  const std::string charge_name =
      base::Sprintf("shape %s sketch fill-pattern overlay", Quote(shape.id));
  std::vector<NodePtr> out;
  // Each node adds at most one overlay, so twice the input is the upper bound.
  out.reserve(nodes.size() * 2);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (base::Error err = builder.Cancelled()) return err;
    NodePtr node = std::move(nodes[i]);
    // The handle is copied, not moved, because the node is still read below for its commands and
    // its overlay.
    out.push_back(node);
    // Null nodes and nodes that are not paths pass through without an overlay. They still use up
    // an index, so path, text, path gives overlays numbered 0 and 2.
    const auto* path = node ? std::get_if<velaodara::Path>(&node->primitive) : nullptr;
    if (!path) continue;
    // Charged before the overlay is built, so a refused charge ends the work without making
    // another node.
    if (base::Error err = ChargeSketchPathCommands(builder, charge_name,
                                                   static_cast<int64_t>(path->commands.size()))) {
      return err;
    }
    out.push_back(TRY(
        OverlayPatternNode(node, &*pattern, base::Sprintf("%s:fill-pattern:%d", figure_id, i))));
  }
  return out;
}

// Stacks the outline with its pattern overlays first and the streaks last, so the streaks blend
// with everything beneath them.
base::Result<std::vector<NodePtr>> BuildSketchOrdinaryShape(Builder& builder,
                                                            std::string_view figure_id,
                                                            const v2irizoz::Shape& shape) {
  // Text has no figure to draw; an empty list is a normal result here, not a failure.
  if (shape.type == "text") return std::vector<NodePtr>{};
  const std::string id = figure_id.empty() ? shape.id + ":sketch" : std::string(figure_id);
  std::vector<NodePtr> figure = TRY(BuildSketchOutlineOnly(builder, id, shape));

  // Streak areas: the box, or the hand-drawn paths without their paints.
  std::vector<velaodara::Primitive> areas;
  if (KindOf(shape.type) == SketchKind::kTyped) {
    // The areas have to be gathered before the figure is moved into the pattern step below.
    // Gathered from that step's result, they would also contain the pattern overlays and be
    // streaked twice.
    for (const NodePtr& node : figure) {
      const auto* path = node ? std::get_if<velaodara::Path>(&node->primitive) : nullptr;
      if (!path) continue;
      velaodara::Path area;
      area.commands = path->commands;
      // The fill rule goes along with the commands, so that the streaks fill the same interior as
      // the path they cover.
      area.fill_rule = path->fill_rule;
      areas.push_back(std::move(area));
    }
  } else {
    // Rectangles and ellipses are streaked over their exact geometry, not over the uneven
    // hand-drawn edge.
    areas.push_back(BoxArea(shape));
  }

  std::vector<NodePtr> nodes =
      TRY(AppendSketchBuiltinPattern(builder, std::move(figure), id, shape));
  Append(nodes,
         TRY(BuildSketchStreakOverlays(builder, SketchShapeColors(shape).fill, id, areas, shape)));
  return nodes;
}

base::Result<std::vector<NodePtr>> BuildSketchDoubleBorderShape(Builder& builder, const Paint& fill,
                                                                const StrokePtr& stroke,
                                                                const v2irizoz::Shape& shape) {
  std::vector<NodePtr> nodes;
  // The stacked copy behind, drawn crisp.
  if (shape.multiple) {
    nodes = DoubleBorderPair(fill, fill, stroke, shape.id + ":multiple",
                             Moved(shape, kMultipleOffset, -kMultipleOffset));
    const std::string& type = shape.type;
    // Only rectangular copies get the pattern; a stacked copy of an oval or circle stays without
    // one.
    if (type.empty() || type == "rectangle" || type == "square") {
      std::optional<BuiltinPattern> pattern = TRY(ShapePattern(builder, shape));
      const std::string outer = shape.id + ":multiple:outer";
      // The predicate picks the outer figure of the pair by its id, so the inner one is left
      // without an overlay. The id must match what DoubleBorderPair assigns.
      nodes = TRY(InterleavePattern(builder, std::move(nodes), pattern, shape.id,
                                    [&outer](const NodePtr& n) { return n->id == outer; }));
    }
  }

  // The outer figure with its overlays, then the inner one without.
  v2irizoz::Shape single = shape;
  // The stacked copy is already in the list, so the figures built from here on are described as
  // single ones.
  single.multiple = false;
  std::vector<NodePtr> outer =
      TRY(BuildSketchOutlineOnly(builder, shape.id + ":double-border:outer:sketch", single));
  Append(nodes, TRY(AppendSketchBuiltinPattern(builder, std::move(outer),
                                               shape.id + ":double-border:outer", single)));
  // A shape of 100 by 60 at (0, 0) gets an inner figure of 90 by 50 at (5, 5). Position and size
  // have to change together to keep the gap equal on all four sides.
  v2irizoz::Shape inner = Moved(single, kDoubleBorderGap, kDoubleBorderGap);
  inner.width -= 2 * kDoubleBorderGap;
  inner.height -= 2 * kDoubleBorderGap;
  // A filled inner figure would cover the pattern drawn on the outer one. The fill transition is
  // dropped with it, so that it cannot bring a colour back.
  inner.fill = "transparent";
  inner.sketch_fill_transition.reset();
  Append(nodes,
         TRY(BuildSketchOutlineOnly(builder, shape.id + ":double-border:inner:sketch", inner)));

  // One streak layer over the unshifted outer box serves both borders. Its colour comes from the
  // original shape, since the inner copy's fill has been replaced.
  Append(nodes,
         TRY(BuildSketchStreakOverlays(builder, SketchShapeColors(shape).fill,
                                       shape.id + ":double-border", {BoxArea(shape)}, shape)));
  return nodes;
}

// The flags are tested in order of precedence: a shape with both three_dee and double_border gets
// the first effect. The caller must pass a shape with at least one of the three flags set, or the
// result is an error.
base::Result<std::vector<NodePtr>> BuildSketchShapeEffects(Builder& builder, const Paint& fill,
                                                           const StrokePtr& stroke,
                                                           const v2irizoz::Shape& shape) {
  if (shape.three_dee) {
    // This effect keeps its ordinary crisp nodes; just the pattern is woven in, on the nodes that
    // EffectPatternNode accepts.
    std::vector<NodePtr> nodes = TRY(builder.BuildShapeEffects(fill, stroke, shape));
    std::optional<BuiltinPattern> pattern = TRY(ShapePattern(builder, shape));
    return InterleavePattern(builder, std::move(nodes), pattern, shape.id,
                             [&shape](const NodePtr& n) { return EffectPatternNode(shape, n); });
  }
  // Tested before multiple, because the double-border builder draws the stacked copy itself.
  if (shape.double_border) return BuildSketchDoubleBorderShape(builder, fill, stroke, shape);
  if (shape.multiple) {
    // The copy behind is an ordinary outline. Just the front figure is drawn by hand, and it comes
    // second so that it lies on top.
    std::vector<NodePtr> nodes = TRY(builder.BuildOrdinaryShapeOutline(
        fill, stroke, shape.id + ":multiple", Moved(shape, kMultipleOffset, -kMultipleOffset)));
    Append(nodes, TRY(BuildSketchOrdinaryShape(builder, shape.id + ":main:sketch", shape)));
    return nodes;
  }
  return base::Errorf("scene: shape %s has no sketch shape effect", Quote(shape.id));
}

// Repeats the header formulas of BuildClassContents and BuildSQLTableContents. Change them
// together, or the hand-drawn header no longer meets the first row.
double StructuredSketchHeaderHeight(const v2irizoz::Shape& shape) {
  const double h = static_cast<double>(shape.height);
  if (shape.type == "class") {
    // The header counts as two rows. With 3 fields, 1 method and a height of 180 there are 6 rows
    // of 30, so the header is 60 high unless the label plus its pad needs more. The 2 also keeps
    // the divisor above zero for a class without members.
    const size_t rows =
        (shape.fields ? shape.fields->size() : 0) + (shape.methods ? shape.methods->size() : 0) + 2;
    return std::max(2 * h / static_cast<double>(rows),
                    static_cast<double>(shape.label_height) + kClassHeaderLabelPad);
  }
  if (shape.type == "sql_table") {
    // While rows are being revealed, the shape's height is that of the visible part. Dividing the
    // full height keeps the header from changing size: 150 with 4 columns gives 30 throughout.
    const double full = shape.row_reveal ? static_cast<double>(shape.row_reveal->full_height) : h;
    const size_t columns = shape.columns ? shape.columns->size() : 0;
    return full / static_cast<double>(columns + 1);
  }
  return 0;
}

// Draws at the origin and then translates to (x, y), as the outline builder does, but with
// explicit size and colours, so that parts of a shape can be drawn too.
base::Result<std::vector<NodePtr>> CompileSketchRectangle(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double x, double y, double width,
    double height, double stroke_width, double dash_offset, const std::vector<double>& dashes,
    const v2irizoz::Shape& shape) {
  roughgen::Drawable drawable = TRY(DrawSketchFigure(
      builder, name,
      roughgen::Call{.kind = roughgen::Kind::kRectangle,
                     .args = {0, 0, width, height},
                     .options = SketchGeneratorOptions(stroke_width, dashes, dash_offset)}));
  return CompileSketchShapeDrawable(builder, name, figure_id, fill_color, stroke_color,
                                    stroke_width, dash_offset, velaodara::Translate(x, y), dashes,
                                    drawable, shape);
}

// Takes endpoints in scene coordinates, hence the identity transform. The line is undashed
// whatever the shape's stroke is.
base::Result<std::vector<NodePtr>> CompileSketchLine(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double x1, double y1, double x2,
    double y2, double stroke_width, const v2irizoz::Shape& shape) {
  roughgen::Drawable drawable =
      TRY(DrawSketchFigure(builder, name,
                           roughgen::Call{.kind = roughgen::Kind::kLine,
                                          .args = {x1, y1, x2, y2},
                                          .options = SketchGeneratorOptions(stroke_width, {}, 0)}));
  return CompileSketchShapeDrawable(builder, name, figure_id, fill_color, stroke_color,
                                    stroke_width, 0, velaodara::Identity(), {}, drawable, shape);
}

// Accepts exactly one move followed by one line, the form SeparatorNode builds. Anything else, a
// null node included, gives nullopt. The size test must come first, as the two commands are
// indexed right after it.
std::optional<std::array<double, 4>> SketchLineEndpoints(const NodePtr& node) {
  const auto* path = node ? std::get_if<velaodara::Path>(&node->primitive) : nullptr;
  if (!path || path->commands.size() != 2 ||
      path->commands[0].kind != velaodara::PathCommandKind::kPathMove ||
      path->commands[1].kind != velaodara::PathCommandKind::kPathLine) {
    return std::nullopt;
  }
  const velaodara::Point a = path->commands[0].p1, b = path->commands[1].p1;
  return std::array<double, 4>{a.x, a.y, b.x, b.y};
}

// Lets the ordinary builder lay out the shape, then swaps nodes by id. The ids are a contract with
// BuildStructuredShape: if a suffix changes there alone, the plain node slips through to the last
// branch and is kept undrawn by hand.
base::Result<std::vector<NodePtr>> BuildSketchStructuredShape(Builder& builder, const Paint& fill,
                                                              const StrokePtr& stroke,
                                                              const v2irizoz::Shape& shape) {
  // The ordinary contents, and what the hand-drawn parts take.
  std::vector<NodePtr> ordinary = TRY(builder.BuildStructuredShape(fill, stroke, shape));
  const double x = static_cast<double>(shape.pos.x), y = static_cast<double>(shape.pos.y);
  const double w = static_cast<double>(shape.width), h = static_cast<double>(shape.height);
  const double header_height = StructuredSketchHeaderHeight(shape);
  const SketchColors colors = SketchShapeColors(shape);
  // A null stroke is allowed and becomes width 0 without dashes.
  const double width = stroke ? stroke->width : 0;
  const double dash_offset = stroke ? stroke->dash_offset : 0;
  const std::vector<double> dashes = stroke ? stroke->dashes : std::vector<double>{};
  const std::string quoted = Quote(shape.id);
  const bool table = shape.type == "sql_table";

  // Outline, header and separators redrawn by hand; rows kept.
  std::vector<NodePtr> nodes;
  for (NodePtr& node : ordinary) {
    if (base::Error err = builder.Cancelled()) return err;
    // A null node, or one without an id such as the group around a partly revealed row, matches no
    // name below and is kept as it is.
    const std::string node_id = node ? node->id.str() : std::string();
    if (node_id == shape.id + ":outline") {
      std::vector<NodePtr> outline =
          TRY(CompileSketchRectangle(builder, base::Sprintf("shape %s structured outline", quoted),
                                     shape.id + ":outline:sketch", colors.fill, colors.stroke, x, y,
                                     w, h, width, dash_offset, dashes, shape));
      Append(nodes, TRY(AppendSketchBuiltinPattern(builder, std::move(outline),
                                                   shape.id + ":outline", shape)));
    } else if (node_id == shape.id + ":class-header" || node_id == shape.id + ":table-header") {
      // Checked for its error alone; the paint is dropped, because the rectangle below takes the
      // colour as text.
      base::Result<Paint> header_paint =
          builder.PaintOf(shape.fill, base::Sprintf("shape %s structured sketch header", quoted));
      if (!header_paint.ok()) return header_paint.error();
      std::vector<NodePtr> header = TRY(CompileSketchRectangle(
          builder, base::Sprintf("shape %s structured header", quoted), node_id + ":sketch",
          shape.fill, "", x, y, w, header_height, 1, 0, {}, shape));
      Append(nodes, TRY(AppendSketchBuiltinPattern(builder, std::move(header), node_id, shape)));
      // A class is streaked on its header alone. A table gets one layer over its whole box after
      // the loop, so streaking its header here would double the effect.
      if (!table) {
        velaodara::Rect area;
        area.box = {x, y, w, header_height};
        Append(nodes, TRY(BuildSketchStreakOverlays(builder, shape.fill, node_id, {area}, shape)));
      }
    } else if (node_id.ends_with(":separator") || node_id == shape.id + ":class-separator") {
      // The endpoints are read back from the plain node, so the insets at rounded corners and the
      // reveal position worked out there carry over.
      std::optional<std::array<double, 4>> ends = SketchLineEndpoints(node);
      if (!ends) {
        return base::Errorf("scene: shape %s structured separator %s is not a typed line", quoted,
                            Quote(node_id));
      }
      std::vector<NodePtr> separator = TRY(CompileSketchLine(
          builder, base::Sprintf("shape %s structured separator", quoted), node_id + ":sketch",
          shape.fill, "", (*ends)[0], (*ends)[1], (*ends)[2], (*ends)[3],
          table ? kTableSeparatorWidth : kClassSeparatorWidth, shape));
      Append(nodes, TRY(AppendSketchBuiltinPattern(builder, std::move(separator), node_id, shape)));
    } else {
      nodes.push_back(std::move(node));
    }
  }
  // Added after the loop so that the streaks lie over the rows as well. The box uses the current
  // height, so during a reveal they end with the visible part.
  if (table) {
    velaodara::Rect area;
    area.box = {x, y, w, h};
    Append(nodes,
           TRY(BuildSketchStreakOverlays(builder, shape.fill, shape.id + ":table", {area}, shape)));
  }
  return nodes;
}

}  // namespace vela::velaodarabuild
