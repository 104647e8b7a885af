// Shape nodes: colours, geometry, icon and content of one target shape, and
// the centred runs of its plain label.
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {

// Builds the node of one shape from its parts, in paint order: geometry with pattern overlays,
// then the icon, then the label. BuildShape resolves the colours, picks one geometry builder by
// type and effect, and hands the result to AppendShapeGeometry, which may group it for a shadow or
// blend. BuildShapeText makes the label of a shape without a code language. FinishShape comes last
// because it looks at the finished children before it adds the animation clip.
base::Result<NodePtr> Builder::BuildShape(const v2irizoz::Shape& shape) {
  // Colours; structured shapes swap fill and stroke.
  const bool structured = shape.type == "class" || shape.type == "sql_table";
  const std::string& fill_color = structured ? shape.stroke : shape.fill;
  const std::string& stroke_color = structured ? shape.fill : shape.stroke;
  const ShapeSubject label(shape);
  Paint fill = TRY(PaintOf(fill_color, label, " fill"));
  StrokePtr stroke =
      TRY(StrokeOf(stroke_color, velaodara::LineCap::kCapButt, velaodara::LineJoin::kJoinRound,
                   label, " stroke", v2irizoz::RenderedStrokeWidth(shape), shape.stroke_dash));

  NodePtr node = velaodara::NewNode(shape.id, {});
  node->SetClasses(shape.classes);
  node->opacity = shape.opacity;
  // A fully transparent shape keeps its node, id and classes but gets no children or animation.
  // The colours were parsed before this, so a bad one is still an error.
  if (shape.opacity == 0) return node;
  if (shape.animated) ConfigureAnimatedShape(*node);

  if (shape.type == "code") {
    std::vector<NodePtr> content = TRY(BuildCodeShape(stroke, shape));
    // The content of a code shape goes in as plain children; this path adds no icon and no
    // pattern.
    AppendShapeGeometry(*node, {}, shape);
    for (NodePtr& n : content) node->children.push_back(std::move(n));
    return FinishShape(std::move(node), shape);
  }

  std::vector<NodePtr> geometry;
  if (options_.sketch && shape.type != "image") {
    // Drawn by hand; the sketch builders add their own pattern overlays.
    if (structured) {
      geometry = TRY(BuildSketchStructuredShape(*this, fill, stroke, shape));
    } else if (shape.three_dee || shape.multiple || shape.double_border) {
      geometry = TRY(BuildSketchShapeEffects(*this, fill, stroke, shape));
    } else {
      geometry = TRY(BuildSketchOrdinaryShape(*this, "", shape));
    }
  } else if (structured) {
    geometry = TRY(BuildStructuredShape(fill, stroke, shape));
    geometry =
        TRY(ShapeFillPattern(*this, std::move(geometry), shape, ShapePatternCover::kStructured));
  } else {
    // An image skips the pattern step, as OverlayPatternNode takes only rectangles, ellipses and
    // paths.
    if (shape.type == "image") {
      geometry.push_back(TRY(BuildShapeImage(*this, shape)));
    } else if (shape.three_dee || shape.multiple || shape.double_border) {
      geometry = TRY(BuildShapeEffects(fill, stroke, shape));
      geometry =
          TRY(ShapeFillPattern(*this, std::move(geometry), shape, ShapePatternCover::kEffect));
    } else {
      geometry = TRY(BuildOrdinaryShapeOutline(fill, stroke, "", shape));
      // A label on the border cuts the outline under it, as the SVG output
      // does (hexagons keep theirs whole there too).
      if (connection_mask_ && !shape.label.empty() && shape.type != "hexagon" &&
          label::IsBorder(label::FromString(shape.label_position))) {
        // The mask has to be set before the pattern is applied: OverlayPatternNode copies it, so
        // the texture is cut under the label as well.
        for (NodePtr& n : geometry) n->SetMask(connection_mask_);
      }
      // A "text" shape has no outline, so there is nothing to cover.
      if (!geometry.empty()) {
        geometry =
            TRY(ShapeFillPattern(*this, std::move(geometry), shape, ShapePatternCover::kOrdinary));
      }
    }
  }
  AppendShapeGeometry(*node, std::move(geometry), shape);
  if (NodePtr icon = TRY(BuildShapeIcon(*this, structured, shape))) {
    node->children.push_back(std::move(icon));
  }
  // Class and table shapes have no separate label here. Any language other than LaTeX or Markdown
  // is drawn as code inside the shape's outline.
  if (!structured && !shape.label.empty()) {
    const std::string& language = shape.language;
    std::vector<NodePtr> content;
    if (language.empty() || language == "latex" || language == "markdown") {
      content = TRY(BuildShapeText(shape));
    } else {
      content = TRY(BuildCodeShape(stroke, shape));
    }
    for (NodePtr& n : content) node->children.push_back(std::move(n));
  }
  return FinishShape(std::move(node), shape);
}

// Markdown and LaTeX go to their own builders. A plain label becomes an optional background, the
// text runs and then the strikes, later nodes lying over earlier ones.
base::Result<std::vector<NodePtr>> Builder::BuildShapeText(const v2irizoz::Shape& shape) {
  if (shape.language == "markdown") return BuildShapeMarkdown(*this, shape);
  std::string label = ShapeLabel(shape);
  if (shape.language == "latex") {
    NodePtr node = TRY(BuildLatexLabelNode(*this, label, shape.id + ":label:0", shape.label,
                                           v2irizoz::GetFontColor(shape), shape.motion_scale,
                                           LatexShapeLabelTopLeft(shape)));
    return std::vector<NodePtr>{std::move(node)};
  }

  LabelPlacement placement = ShapeLabelPlacement(shape);
  // No position means no label, which is a valid empty result and not an error.
  if (!placement.top_left) return std::vector<NodePtr>{};
  const geo::Point point = *placement.top_left;
  base::Result<velaodara::Font> font = FontOf(shape);
  if (!font.ok()) return base::Errorf("scene: shape %s: %w", base::Quote(shape.id), font.error());
  Paint color = TRY(PaintOf(v2irizoz::GetFontColor(shape), label, " label color"));

  std::vector<NodePtr> nodes;
  // The background takes the label's own width and height, not the shape's, and goes first so that
  // the text is painted over it.
  if (!shape.label_fill.empty()) {
    velaodara::Rect rect;
    rect.box = {point.x, point.y, static_cast<double>(shape.label_width),
                static_cast<double>(shape.label_height)};
    rect.fill = TRY(PaintOf(shape.label_fill, label, " label fill"));
    nodes.push_back(PrimitiveNode(shape.id + ":label-fill", std::move(rect)));
  }
  std::vector<NodePtr> runs = CenteredTextRuns(
      shape.id + ":label", shape.label, point, shape.label_width, shape.label_height,
      shape.font_size, shape.underline, *font, color, shape.underline_progress);
  // The strikes get the same point and colour as the runs, so that they line up with the text.
  for (NodePtr& run : runs) nodes.push_back(std::move(run));
  return AppendPlainStrikes(std::move(nodes), point, color, shape);
}

}  // namespace vela::velaodarabuild
