#pragma once
// The hand-drawn style of the scene builder: the sketch budget and the one
// gate through which generator output becomes scene paths, the flattening of
// typed outlines into point lists, the streak overlays and the pencil shading
// of changing fills. Every piece of hand-drawn geometry is charged to the
// build's sketch budget (Builder::Sketch()) before it enters the scene, and a
// build that runs out fails with a "scene: ... sketch ..." error; nothing
// falls back to crisp drawing.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vela/internal/roughgen/roughgen.h"
#include "vela/lib/svg/path_context.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"
#include "vela/v2azoraduva/velasketch/scene_paths.h"

namespace vela::velasketch {
struct PencilFill;
}

namespace vela::velaodarabuild {

// ---- Budget (sketch_budget.cpp) ----

// Adds `count` scene path commands to what the build has spent, or fails
// with "scene: %s sketch path command count exceeds limit %d" and changes
// nothing.
base::Error ChargeSketchPathCommands(Builder& builder, std::string_view name, int64_t count);

// One converted path with its colour texts painted: the fill from
// `fill_color` (none for "" or "none"), and, when `stroke_color` gives a
// paint and the width is positive, a round-capped stroke of that width and
// dashes; otherwise the path keeps the stroke it came with.
base::Result<velaodara::Path> SketchScenePath(Builder& builder, std::string_view name,
                                              velaodara::Path path, std::string_view fill_color,
                                              std::string_view stroke_color, double stroke_width,
                                              const std::vector<double>& dashes,
                                              double dash_offset);

// Compiles one drawable under what is left of the budget and charges it:
// every set given and all their operations, and the commands of the paths.
// `name` names the object in messages ("shape %q").
base::Result<std::vector<velasketch::ScenePath>> CompileSketchDrawable(
    Builder& builder, std::string_view name, const roughgen::Drawable& drawable);

// The hand-drawn commands of a connection route, with the route's own fill
// rule, fill and stroke.
base::Result<velaodara::Path> SketchConnectionPath(Builder& builder, const velaodara::Path& route,
                                                   const v2irizoz::Connection& connection);
// The hand-drawn arrowhead node ("%s:%s-arrowhead"), turned along the
// tangent and placed at the tip.
base::Result<NodePtr> SketchArrowhead(Builder& builder, std::string_view kind, bool destination,
                                      const std::vector<double>& tangent, double x, double y,
                                      const v2irizoz::Connection& connection);

// ---- Typed outlines as point lists (sketch_flatten.cpp) ----

// Curves stop splitting at this depth, so one curve gives at most 2^8 points.
inline constexpr int kMaxSketchCubicDepth = 8;
// Squared distance (0.35 units) within which both controls make a curve flat.
inline constexpr double kSketchFlatnessSquared = 0.1225;

struct FlattenedSketchPath {
  std::vector<velaodara::Point> points;
  bool closed = false;
};

double SketchPointLineDistanceSquared(double px, double py, double ax, double ay, double bx,
                                      double by);
bool CubicSketchFlatEnough(velaodara::Point start, velaodara::Point control1,
                           velaodara::Point control2, velaodara::Point end);
// The end points of the flat pieces of one curve (the start never), at most
// `limit` of them.
base::Result<std::vector<velaodara::Point>> FlattenSketchCubic(
    const base::Context& ctx, int64_t limit, velaodara::Point start, velaodara::Point control1,
    velaodara::Point control2, velaodara::Point end);
// One outline path's commands as point lists, one per subpath, with at most
// `limit` points over all of them.
base::Result<std::vector<FlattenedSketchPath>> FlattenSketchPath(
    const base::Context& ctx, const std::vector<svg::PathCommand>& commands, int64_t limit);
// The outline of a typed shape (absolute coordinates) flattened within the
// point budget that the rest of the sketch budget allows.
base::Result<std::vector<FlattenedSketchPath>> SketchTypedPointLists(Builder& builder,
                                                                     std::string_view name,
                                                                     const v2irizoz::Shape& shape);

// ---- Streak overlays (sketch_streak.cpp) ----

// The built-in streak data and its shared parse are in pattern_sources.h.

struct SketchStreakStyle {
  velaodara::BlendMode blend = velaodara::BlendMode::kBlendNormal;
  velaodara::Color color;
};
// "bright", "normal", "dark" or "darker", else
// "scene: invalid sketch streak luminance category %q".
base::Result<SketchStreakStyle> SketchStreakStyleOf(std::string_view category);
base::Result<std::string> SketchLuminanceCategory(const Builder& builder, std::string_view color);
// The 100 by 100 tile: one child per streak subpath, the 17th joined to the
// 16th.
base::Result<NodePtr> SketchStreakRoot(const base::Context& ctx,
                                       const velaodara::PathCommands& commands,
                                       velaodara::Color color, std::string_view category);
struct SketchStreakPattern {
  velaodara::PatternPaint paint;
  velaodara::BlendMode blend = velaodara::BlendMode::kBlendNormal;
  std::string category;
};
// The category's tile, made (and charged) at most once per build.
base::Result<SketchStreakPattern> SketchStreakPatternOf(Builder& builder, std::string_view color,
                                                        std::string_view name);
// A copy of a rectangle, ellipse or path filled with the pattern, unstroked.
base::Result<velaodara::Primitive> SketchOverlayPrimitive(const velaodara::Primitive& primitive,
                                                          const velaodara::PatternPaint& paint);
// Streak nodes over the areas (absolute coordinates), none without a fill.
base::Result<std::vector<NodePtr>> BuildSketchStreakOverlays(
    Builder& builder, std::string_view fill_color, std::string_view prefix,
    const std::vector<velaodara::Primitive>& areas, const v2irizoz::Shape& shape);

// ---- Figure nodes (sketch_figures.cpp) ----

// Puts the document-wide label mask on a figure node of a shape whose label
// sits on its border; a node in the shape's own frame gets it through the
// inverse of its transform, so the holes stay where the labels are.
void MaskSketchShapeNode(const Builder& builder, const NodePtr& node, const v2irizoz::Shape& shape);

// Fill and stroke colours: exchanged for class and table shapes.
struct SketchColors {
  std::string fill, stroke;
};
SketchColors SketchShapeColors(const v2irizoz::Shape& shape);
// What the shape's sketch stroke (round cap and join) gives the generator
// and every path drawn: 0, none and 0 without a stroke.
struct SketchStrokeStyle {
  double width = 0;
  std::vector<double> dashes;
  double dash_offset = 0;
};
base::Result<SketchStrokeStyle> SketchShapeStroke(Builder& builder, const v2irizoz::Shape& shape);
// The generator settings of every sketch figure.
roughgen::Options SketchGeneratorOptions(double stroke_width, const std::vector<double>& dashes,
                                         double dash_offset);
// One figure drawn by a fresh generator of seed 1.
base::Result<roughgen::Drawable> DrawSketchFigure(const Builder& builder, std::string_view name,
                                                  roughgen::Call call);
// One painted node per converted path ("%s:set:%d"), with the shape's
// pencil shading and border-label mask; unpainted paths are dropped.
base::Result<std::vector<NodePtr>> CompileSketchShapeDrawable(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double stroke_width,
    double dash_offset, const velaodara::Matrix& transform, const std::vector<double>& dashes,
    const roughgen::Drawable& drawable, const v2irizoz::Shape& shape);
// Fills the figure node with the paper and, with bands, lays the ink (and
// its graphite copy) clipped to the figure, the outline kept on top.
base::Error AddPencilFill(Builder& builder, velaodara::Node& node, velaodara::Path figure,
                          const v2irizoz::Shape& shape, const velasketch::PencilFill& pencil,
                          std::string_view name);

// ---- Shapes (sketch_shapes.cpp) ----

// The hand-drawn figure alone; typed shapes through their point lists.
base::Result<std::vector<NodePtr>> BuildSketchOutlineOnly(Builder& builder,
                                                          std::string_view figure_id,
                                                          const v2irizoz::Shape& shape);
base::Result<std::vector<NodePtr>> BuildSketchTypedShapePaths(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double stroke_width,
    double dash_offset, const v2irizoz::Shape& shape, const std::vector<double>& dashes,
    const roughgen::Options& settings);
// The figure (ID + ":sketch" for an empty id), its pattern overlays and its
// streaks; nothing for a text shape.
base::Result<std::vector<NodePtr>> BuildSketchOrdinaryShape(Builder& builder,
                                                            std::string_view figure_id,
                                                            const v2irizoz::Shape& shape);
// Each path node followed by its fill-pattern overlay, charged per command.
base::Result<std::vector<NodePtr>> AppendSketchBuiltinPattern(Builder& builder,
                                                              std::vector<NodePtr> nodes,
                                                              std::string_view figure_id,
                                                              const v2irizoz::Shape& shape);
// 3D shapes crisp; double borders and stacked copies partly by hand.
base::Result<std::vector<NodePtr>> BuildSketchShapeEffects(Builder& builder, const Paint& fill,
                                                           const StrokePtr& stroke,
                                                           const v2irizoz::Shape& shape);
base::Result<std::vector<NodePtr>> BuildSketchDoubleBorderShape(Builder& builder, const Paint& fill,
                                                                const StrokePtr& stroke,
                                                                const v2irizoz::Shape& shape);
// Class and table bodies: outline, header and separators by hand.
base::Result<std::vector<NodePtr>> BuildSketchStructuredShape(Builder& builder, const Paint& fill,
                                                              const StrokePtr& stroke,
                                                              const v2irizoz::Shape& shape);
double StructuredSketchHeaderHeight(const v2irizoz::Shape& shape);
base::Result<std::vector<NodePtr>> CompileSketchRectangle(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double x, double y, double width,
    double height, double stroke_width, double dash_offset, const std::vector<double>& dashes,
    const v2irizoz::Shape& shape);
base::Result<std::vector<NodePtr>> CompileSketchLine(
    Builder& builder, std::string_view name, std::string_view figure_id,
    std::string_view fill_color, std::string_view stroke_color, double x1, double y1, double x2,
    double y2, double stroke_width, const v2irizoz::Shape& shape);
// (x1, y1, x2, y2) of a node that is one straight typed line.
std::optional<std::array<double, 4>> SketchLineEndpoints(const NodePtr& node);

}  // namespace vela::velaodarabuild
