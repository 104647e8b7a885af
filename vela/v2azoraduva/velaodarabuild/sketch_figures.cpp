// Hand-drawn figures as scene nodes: the generator settings every sketch
// shape shares, one painted node per converted path, and the pencil shading
// of a fill that is changing colour (paper, ink bands clipped to the figure,
// a graphite sheen, and the outline kept on top).
#include <utility>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace sketch_figures_detail {

// Scene commands of one pencil band: a move, three lines and a close.
constexpr int64_t kBandCommands = 5;

// Either kind of paint is enough: a fill set without a stroke and an outline without a fill both
// count. The monostate alternative of the fill stands for no fill.
bool Painted(const velaodara::Path& path) {
  return !std::holds_alternative<std::monostate>(path.fill) || path.stroke != nullptr;
}

}  // namespace sketch_figures_detail

using namespace sketch_figures_detail;

// SketchShapeStroke takes its paint from here too, so the exchange reaches the stroke as well as
// the fill. A class with fill "N1" and stroke "N7" gives fill "N7" and stroke "N1".
SketchColors SketchShapeColors(const v2irizoz::Shape& shape) {
  if (shape.type == "class" || shape.type == "sql_table") return {shape.stroke, shape.fill};
  return {shape.fill, shape.stroke};
}

base::Result<SketchStrokeStyle> SketchShapeStroke(Builder& builder, const v2irizoz::Shape& shape) {
  StrokePtr stroke = TRY(builder.StrokeOf(
      SketchShapeColors(shape).stroke, velaodara::LineCap::kCapRound,
      velaodara::LineJoin::kJoinRound, base::Sprintf("shape %s sketch stroke", Quote(shape.id)),
      v2irizoz::RenderedStrokeWidth(shape), shape.stroke_dash));
  SketchStrokeStyle style;
  // A null stroke is not an error. The style then keeps its zero width, which SketchScenePath
  // reads as no new stroke to apply.
  if (stroke) {
    style.width = stroke->width;
    style.dashes = stroke->dashes;
    style.dash_offset = stroke->dash_offset;
  }
  return style;
}

// Only the width and the dashes vary between figures. The black given here just drives the
// generator, since CompileSketchShapeDrawable later hands every path the shape's own colours.
roughgen::Options SketchGeneratorOptions(double stroke_width, const std::vector<double>& dashes,
                                         double dash_offset) {
  roughgen::Options options;
  options.bowing = 2;
  options.stroke = "#000";
  options.stroke_width = stroke_width;
  options.fill = "#000";
  options.fill_style = "solid";
  options.fill_weight = 2;
  options.hachure_gap = 16;
  options.seed = 1;
  options.stroke_line_dash = dashes;
  options.stroke_line_dash_offset = dash_offset;
  return options;
}

base::Result<roughgen::Drawable> DrawSketchFigure(const Builder& builder, std::string_view name,
                                                  roughgen::Call call) {
  roughgen::Figure figure;
  figure.generators.push_back({.seed = 1});
  // Overrides whatever the caller asked for, because CompileSketchDrawable works from the drawn
  // sets.
  call.want = roughgen::kWantSets;
  figure.calls.push_back(std::move(call));
  base::Result<std::vector<roughgen::Drawable>> drawn =
      roughgen::Generate(builder.Context(), figure);
  if (!drawn.ok()) {
    // A cancelled build can surface as a generator failure, so cancellation is checked first and
    // returned without the geometry wording.
    if (base::Error err = builder.Cancelled()) return err;
    return base::Errorf("scene: %s sketch geometry: %w", name, drawn.error());
  }
  // One call went in, so the front drawable is the whole result.
  return std::move(drawn->front());
}

base::Result<std::vector<NodePtr>> CompileSketchShapeDrawable(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double stroke_width,
    double dash_offset, const velaodara::Matrix& transform, const std::vector<double>& dashes,
    const roughgen::Drawable& drawable, const v2irizoz::Shape& shape) {
  // The whole drawable is charged here, before the loop, so paths dropped below have already been
  // paid for.
  std::vector<velasketch::ScenePath> paths = TRY(CompileSketchDrawable(builder, name, drawable));
  // Sampled once, so all paths of the figure share the same paper, ink and bands.
  std::optional<velasketch::PencilFill> pencil = velasketch::SamplePencilFill(shape);
  const std::string_view fill = fill_color.empty() ? "none" : fill_color;
  const std::string_view stroke = stroke_color.empty() ? "none" : stroke_color;
  std::vector<NodePtr> nodes;
  for (size_t j = 0; j < paths.size(); ++j) {
    if (base::Error err = builder.Cancelled()) return err;
    // Every path, fill set or outline, takes the shape's colours.
    velaodara::Path painted = TRY(SketchScenePath(builder, name, std::move(paths[j].path), fill,
                                                  stroke, stroke_width, dashes, dash_offset));
    // With a pencil fill even an unpainted path stays, since AddPencilFill will give it paper. Ids
    // follow the path's position: if path 0 is dropped, the first node is still ":set:1".
    if (!Painted(painted) && !pencil) continue;
    NodePtr node = PrimitiveNode(base::Sprintf("%s:set:%d", figure_id, j), painted);
    // Must come before the shading and the mask. AddPencilFill reads the translation back from the
    // node, and the mask goes through the inverse of this transform.
    node->SetTransform(transform);
    if (pencil) {
      if (base::Error err =
              AddPencilFill(builder, *node, std::move(painted), shape, *pencil, name)) {
        return err;
      }
    }
    MaskSketchShapeNode(builder, node, shape);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// The node is changed only after the last step that can fail, so on an error it keeps the
// primitive it came with. Commands already charged stay spent.
base::Error AddPencilFill(Builder& builder, velaodara::Node& node, velaodara::Path figure,
                          const v2irizoz::Shape& shape, const velasketch::PencilFill& pencil,
                          std::string_view name) {
  // Paper under the ink.
  const std::string label(name);
  base::Result<Paint> paper = builder.PaintOf(pencil.paper, label + " pencil paper");
  if (!paper.ok()) return paper.error();
  base::Result<Paint> ink = builder.PaintOf(pencil.ink, label + " pencil fill");
  if (!ink.ok()) return ink.error();
  figure.fill = std::move(*paper);
  // Without bands the paper is the whole fill: the figure keeps its own stroke and no further
  // commands are charged.
  if (pencil.bands.empty()) {
    node.primitive = std::move(figure);
    return {};
  }

  // The charge: the figure, the bands, their graphite copy, the outline.
  const int64_t figure_commands = static_cast<int64_t>(figure.commands.size());
  const int64_t band_commands = kBandCommands * static_cast<int64_t>(pencil.bands.size());
  // The first figure_commands pays for the clip's copy of the figure. With 20 figure commands and
  // 3 bands this is 20 + 15 = 35; graphite adds 15 and a stroke 20, giving 70.
  int64_t charge = figure_commands + band_commands;
  if (pencil.graphite_opacity > 0) charge += band_commands;
  if (figure.stroke) charge += figure_commands;
  if (base::Error err = ChargeSketchPathCommands(builder, label + " pencil shading", charge)) {
    return err;
  }

  // The bands, moved from the shape's frame into the figure's.
  const double dx = static_cast<double>(shape.pos.x) - node.Transform().e;
  const double dy = static_cast<double>(shape.pos.y) - node.Transform().f;
  velaodara::Path bands;
  bands.commands.reserve(static_cast<size_t>(band_commands));
  for (const velasketch::PencilBand& band : pencil.bands) {
    // The charge above counts five commands per band, so a band needs exactly four corners for the
    // two to agree.
    for (size_t k = 0; k < band.size(); ++k) {
      velaodara::Point p{band[k].x + dx, band[k].y + dy};
      bands.commands.push_back(k == 0 ? velaodara::MoveTo(p) : velaodara::LineTo(p));
    }
    bands.commands.push_back(velaodara::ClosePath());
  }
  bands.fill = std::move(*ink);

  // Paper, then the clipped bands, then the outline on top.
  StrokePtr outline = std::move(figure.stroke);
  figure.stroke = nullptr;
  auto clip = std::make_shared<velaodara::Clip>();
  clip->path.commands = figure.commands;
  // The clip needs the figure's own fill rule, or ink could land in holes that the paper leaves
  // open.
  clip->path.fill_rule = figure.fill_rule;
  NodePtr group = velaodara::NewNode(node.id + ":pencil", {});
  group->SetClip(std::move(clip));
  // Copied before the bands are moved into their node. The copy still carries the ink, which the
  // graphite paint replaces below.
  velaodara::Path graphite_bands = bands;
  group->children.push_back(velaodara::NewNode(std::move(bands)));
  if (pencil.graphite_opacity > 0) {
    base::Result<Paint> graphite = builder.PaintOf("N1", label + " pencil graphite");
    if (!graphite.ok()) return graphite.error();
    graphite_bands.fill = std::move(*graphite);
    NodePtr sheen = velaodara::NewNode(std::move(graphite_bands));
    sheen->opacity = pencil.graphite_opacity;
    group->children.push_back(std::move(sheen));
  }
  velaodara::Path outline_path;
  // The outline path gets no fill, so the bands show through it.
  if (outline) {
    outline_path.commands = figure.commands;
    outline_path.fill_rule = figure.fill_rule;
    outline_path.stroke = std::move(outline);
  }
  // Moved only now, because the clip and the outline both copy the figure's commands.
  node.primitive = std::move(figure);
  node.children.push_back(std::move(group));
  if (outline_path.stroke) node.children.push_back(velaodara::NewNode(std::move(outline_path)));
  return {};
}

}  // namespace vela::velaodarabuild
