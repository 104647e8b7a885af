// Streak overlays of hand-drawn fills: a 100 by 100 tile of fine diagonal
// slivers from the built-in streak data, made once per build and luminance
// category, laid over each filled area with a blend mode that suits the
// fill's brightness (dark streaks darken light fills, light streaks brighten
// the darkest ones). The tile repeats in scene coordinates, so the streaks
// of neighbouring shapes line up.
#include <utility>

#include "vela/lib/color/color.h"
#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velasketch/pencil_fill.h"

namespace vela::velaodarabuild {
namespace sketch_streak_detail {

// Commands between two cancellation checks while the subpaths are found.
constexpr size_t kStreakPollCommands = 256;
// The tile's edge, in scene units.
constexpr double kStreakTileSize = 100;
// The streak data's one subpath that is drawn together with the one before.
constexpr size_t kJoinedStreakSubpath = 17;

}  // namespace sketch_streak_detail

using namespace sketch_streak_detail;

base::Result<SketchStreakStyle> SketchStreakStyleOf(std::string_view category) {
  using velaodara::BlendMode;
  if (category == "bright") return SketchStreakStyle{BlendMode::kBlendDarken, {0, 0, 0, 26}};
  if (category == "normal") return SketchStreakStyle{BlendMode::kBlendColorBurn, {0, 0, 0, 41}};
  if (category == "dark") return SketchStreakStyle{BlendMode::kBlendOverlay, {0, 0, 0, 82}};
  if (category == "darker") {
    return SketchStreakStyle{BlendMode::kBlendLighten, {255, 255, 255, 61}};
  }
  return base::Errorf("scene: invalid sketch streak luminance category %s", base::Quote(category));
}

base::Result<std::string> SketchLuminanceCategory(const Builder& builder, std::string_view color) {
  if (color::IsGradient(color) || color::IsGradientReference(color)) return std::string("normal");
  std::string resolved = r2ezeziv::ResolveThemeColor(color, builder.Theme());
  if (resolved.empty()) return base::Error::New("unknown theme color");
  return color::LuminanceCategory(resolved);
}

base::Result<NodePtr> SketchStreakRoot(const base::Context& ctx,
                                       const velaodara::PathCommands& commands,
                                       velaodara::Color color, std::string_view category) {
  if (base::Error err = ctx.Err()) return err;

  // Where each subpath starts.
  std::vector<size_t> starts;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i % kStreakPollCommands == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    if (commands[i].kind == velaodara::PathCommandKind::kPathMove) starts.push_back(i);
  }
  if (static_cast<int64_t>(starts.size()) != kSketchStreakSubpaths || starts.front() != 0) {
    return base::Errorf("unexpected subpath topology: got %d subpaths, want %d", starts.size(),
                        kSketchStreakSubpaths);
  }
  starts.push_back(commands.size());
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    if (starts[k + 1] - starts[k] < 2 ||
        commands[starts[k + 1] - 1].kind != velaodara::PathCommandKind::kPathClose) {
      return base::Errorf("unexpected open or empty subpath %d", k);
    }
  }

  // One child per subpath; the joined one extends the child before it.
  NodePtr root = velaodara::NewNode(base::Sprintf("builtin:sketch-streak:%s", category), {});
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    if (base::Error err = ctx.Err()) return err;
    if (k == kJoinedStreakSubpath) continue;
    size_t end = starts[k + 1];
    if (k + 1 == kJoinedStreakSubpath) end = starts[k + 2];
    velaodara::Path path;
    path.commands.assign(commands.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                         commands.begin() + static_cast<std::ptrdiff_t>(end));
    path.fill_rule = velaodara::FillRule::kFillEvenOdd;
    path.fill = velaodara::SolidPaint{color};
    root->children.push_back(
        PrimitiveNode(base::Sprintf("%s:subpath:%d", root->id, k), std::move(path)));
  }
  if (base::Error err = ctx.Err()) return err;
  return root;
}

base::Result<SketchStreakPattern> SketchStreakPatternOf(Builder& builder, std::string_view color,
                                                        std::string_view name) {
  // Category and style.
  base::Result<std::string> category = SketchLuminanceCategory(builder, color);
  if (!category.ok()) {
    return base::Errorf("scene: %s sketch streak fill %s: %w", name, base::Quote(color),
                        category.error());
  }
  SketchStreakStyle style = TRY(SketchStreakStyleOf(*category));
  SketchState& sketch = builder.Sketch();
  if (auto found = sketch.streak_patterns.find(*category); found != sketch.streak_patterns.end()) {
    return SketchStreakPattern{found->second, style.blend, *category};
  }

  // The build's copy of the streak data, charged once per category. It
  // borrows the process's list until written (the cache is never
  // destroyed), so a sketch build takes no count on it.
  if (sketch.streak_commands.empty()) {
    base::Result<const velaodara::PathCommands*> shared =
        SharedSketchStreakCommands(builder.Context());
    if (!shared.ok()) return base::Errorf("scene: load built-in sketch streak: %w", shared.error());
    sketch.streak_commands = velaodara::PathCommands::Borrow(**shared);
  }
  if (base::Error err =
          ChargeSketchPathCommands(builder, std::string(name) + " sketch streak pattern",
                                   static_cast<int64_t>(sketch.streak_commands.size()))) {
    return err;
  }

  // The tile as a pattern in scene coordinates.
  base::Result<NodePtr> root =
      SketchStreakRoot(builder.Context(), sketch.streak_commands, style.color, *category);
  if (!root.ok()) return base::Errorf("scene: build built-in sketch streak: %w", root.error());
  velaodara::PatternPaint paint;
  paint.tile = {0, 0, kStreakTileSize, kStreakTileSize};
  paint.units = velaodara::PaintUnits::kUnitsUserSpaceOnUse;
  paint.root = std::move(*root);
  sketch.streak_patterns.emplace(*category, paint);
  return SketchStreakPattern{std::move(paint), style.blend, std::move(*category)};
}

base::Result<velaodara::Primitive> SketchOverlayPrimitive(const velaodara::Primitive& primitive,
                                                          const velaodara::PatternPaint& paint) {
  if (const auto* rect = std::get_if<velaodara::Rect>(&primitive)) {
    velaodara::Rect copy = *rect;
    copy.fill = paint;
    copy.stroke = nullptr;
    return velaodara::Primitive(std::move(copy));
  }
  if (const auto* ellipse = std::get_if<velaodara::Ellipse>(&primitive)) {
    velaodara::Ellipse copy = *ellipse;
    copy.fill = paint;
    copy.stroke = nullptr;
    return velaodara::Primitive(std::move(copy));
  }
  if (const auto* path = std::get_if<velaodara::Path>(&primitive)) {
    velaodara::Path copy = *path;
    copy.fill = paint;
    copy.stroke = nullptr;
    return velaodara::Primitive(std::move(copy));
  }
  std::string_view type = "<nil>";
  if (std::holds_alternative<velaodara::TextRunHolder>(primitive)) type = "velaodara.TextRun";
  if (std::holds_alternative<velaodara::Image>(primitive)) type = "velaodara.Image";
  return base::Errorf("primitive %s cannot carry a sketch streak", type);
}

base::Result<std::vector<NodePtr>> BuildSketchStreakOverlays(
    Builder& builder, std::string_view fill_color, std::string_view prefix,
    const std::vector<velaodara::Primitive>& areas, const v2irizoz::Shape& shape) {
  // Streaked by the colour the fill shows now.
  const std::string color = velasketch::TexturePaint(fill_color, shape);
  std::string lower = color;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (areas.empty() || lower.empty() || lower == "none") return std::vector<NodePtr>{};
  const std::string name = ShapeLabel(shape);
  SketchStreakPattern pattern = TRY(SketchStreakPatternOf(builder, color, name));

  // One overlay per area; paths pay for their own commands.
  std::vector<NodePtr> nodes;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (base::Error err = builder.Cancelled()) return err;
    if (const auto* path = std::get_if<velaodara::Path>(&areas[i])) {
      if (base::Error err = ChargeSketchPathCommands(builder, name + " sketch streak overlay",
                                                     static_cast<int64_t>(path->commands.size()))) {
        return err;
      }
    }
    base::Result<velaodara::Primitive> overlay = SketchOverlayPrimitive(areas[i], pattern.paint);
    if (!overlay.ok()) {
      return base::Errorf("scene: shape %s streak overlay %d: %w", Quote(shape.id), i,
                          overlay.error());
    }
    NodePtr node = PrimitiveNode(base::Sprintf("%s:streak:%d", prefix, i), std::move(*overlay));
    node->SetClasses({"sketch-streak-overlay", "sketch-streak-" + pattern.category});
    node->blend = pattern.blend;
    MaskSketchShapeNode(builder, node, shape);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace vela::velaodarabuild
