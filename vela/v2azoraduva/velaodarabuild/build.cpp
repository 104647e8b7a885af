// The build entry: option checks, admission against the node and path
// budgets, the preflight of every object, and the document builder (view
// box, root background, objects in drawing order, text passes).
#include "vela/v2azoraduva/velaodarabuild/build.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2irizoz/crossing.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace build_detail {

// The view box and other integer boxes as (x, y, width, height).
struct IntBox {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

base::Error InvalidPaddingError(int64_t pad) {
  return base::Errorf("padding %d produces invalid scene dimensions", pad);
}

// Turns the corner bounds into a padded box: 0, 0, 200, 100 with a pad of 100 gives (-100, -100,
// 400, 300). A negative pad is allowed while the size stays at or above zero; with -60 the height
// would be -20, which is refused. Each step checks for overflow, which would be undefined for
// signed integers.
base::Result<IntBox> Dimensions(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                int64_t pad) {
  IntBox box;
  int64_t twice = 0, width = 0, height = 0;
  if (__builtin_mul_overflow(pad, 2, &twice) || __builtin_sub_overflow(left, pad, &box.x) ||
      __builtin_sub_overflow(top, pad, &box.y) || __builtin_sub_overflow(right, left, &width) ||
      __builtin_sub_overflow(bottom, top, &height) ||
      __builtin_add_overflow(width, twice, &box.width) ||
      __builtin_add_overflow(height, twice, &box.height) || box.width < 0 || box.height < 0) {
    return InvalidPaddingError(pad);
  }
  return box;
}

// Moves every side out by d, so (0, 0, 10, 10) with d = 2 becomes (-2, -2, 14, 14). Empty means
// overflow only; a negative size passes through, and the callers test for it.
std::optional<IntBox> ExpandDimensions(const IntBox& b, int64_t d) {
  IntBox out;
  int64_t twice = 0;
  if (__builtin_mul_overflow(d, 2, &twice) || __builtin_sub_overflow(b.x, d, &out.x) ||
      __builtin_sub_overflow(b.y, d, &out.y) ||
      __builtin_add_overflow(b.width, twice, &out.width) ||
      __builtin_add_overflow(b.height, twice, &out.height)) {
    return std::nullopt;
  }
  return out;
}

// Refuses an oversized diagram from its counts alone, before any node is built. A limit of 0 turns
// the matching check off.
base::Error AdmitSceneWork(const base::Context& ctx, const v2irizoz::Diagram& diagram,
                           const Options& options) {
  const int64_t shapes = diagram.shapes ? static_cast<int64_t>(diagram.shapes->size()) : 0;
  const int64_t connections =
      diagram.connections ? static_cast<int64_t>(diagram.connections->size()) : 0;
  if (options.max_nodes > 0) {
    int64_t remaining = options.max_nodes;
    // The estimate is two nodes, one for each shape and two for each connection: 3 shapes and 2
    // connections need 9. Subtracting from what remains, and not adding up a total, keeps the
    // count from overflowing.
    for (int64_t take : {int64_t{2}, shapes, connections, connections}) {
      if (remaining < take) {
        return base::Errorf("scene: node count exceeds limit %d", options.max_nodes);
      }
      remaining -= take;
    }
  }
  if (options.max_path_commands != 0 && diagram.connections) {
    int64_t remaining = options.max_path_commands;
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = ctx.Err()) return err;
      const int64_t n = static_cast<int64_t>(c.route.size());
      int64_t count = 0;
      if (n >= 2 && !c.is_curve) {
        // A straight route costs one command for each point. A curve costs one move and one cubic
        // for each further three points, so 7 points make 3 commands. A route that fits neither
        // form counts as 0 here.
        count = n;
      } else if (n >= 2 && (n - 1) % 3 == 0) {
        count = (n - 1) / 3 + 1;
      }
      if (remaining < count) {
        return base::Errorf("scene: path command count exceeds limit %d",
                            options.max_path_commands);
      }
      remaining -= count;
    }
  }
  return {};
}

// Searches the light catalogue before the dark one and returns a copy, so the overrides that Build
// applies do not alter the shared catalogue.
std::optional<r2ezeziv::Theme> FindTheme(int64_t id) {
  for (const auto* list : {&z2udaduzudizeza::LightCatalog(), &z2udaduzudizeza::DarkCatalog()}) {
    for (const r2ezeziv::Theme& theme : *list) {
      if (theme.id == id) return theme;
    }
  }
  return std::nullopt;
}

}  // namespace build_detail

using namespace build_detail;

Builder::Builder(const base::Context& ctx, const v2irizoz::Diagram& diagram,
                 const velaodarabuild::Options& options, r2ezeziv::Theme theme)
    : ctx_(ctx), diagram_(diagram), options_(options), theme_(std::move(theme)) {
  // Code tokens share the node limit when it is set and is the lower of the two; a limit of 0
  // leaves the built-in maximum in force.
  int64_t limit = options_.max_nodes > 0 && options_.max_nodes < kMaxCodeTokens ? options_.max_nodes
                                                                                : kMaxCodeTokens;
  code_budget_.raw_token_limit = limit;
  code_budget_.piece_limit = limit;
}

Builder::~Builder() = default;

// The ruler is made on first use and kept, and so is a failure: later calls return the same error
// without trying again. The builder owns the ruler, so the pointer must not outlive it.
base::Result<textmeasure::Ruler*> Builder::MarkdownRuler() {
  if (ruler_) return ruler_.get();
  if (ruler_error_) return *ruler_error_;
  base::Result<std::unique_ptr<textmeasure::Ruler>> made = textmeasure::Ruler::New();
  if (!made.ok()) {
    ruler_error_ = made.error();
    return made.error();
  }
  ruler_ = std::move(*made);
  return ruler_.get();
}

// Checks run from cheap to costly: options, theme, counts, then the preflight of the objects, then
// their assets. The drawing therefore starts only on a diagram that has passed them all. A null
// context is replaced by the background one, which is not cancelled.
base::Result<velaodara::Document> Build(const base::Context* ctx, const v2irizoz::Diagram* diagram,
                                        const Options& options) {
  if (diagram == nullptr) return base::Error::New("scene: nil diagram");
  base::Context background = base::Background();
  const base::Context& context = ctx ? *ctx : background;
  if (base::Error err = context.Err()) return err;

  // Options.
  if (options.scale && !(std::isfinite(*options.scale) && *options.scale > 0)) {
    return InvalidField("options", "scale", *options.scale, "must be finite and greater than zero");
  }
  if (options.max_nodes < 0) {
    return InvalidField("options", "maxNodes", options.max_nodes, "must be non-negative");
  }
  if (options.max_path_commands < 0) {
    return InvalidField("options", "maxPathCommands", options.max_path_commands,
                        "must be non-negative");
  }
  if (options.sketch) {
    if (base::Error err = ValidateSketchBudget(options.sketch_budget)) return err;
  }
  if (!diagram->layers.empty() || !diagram->scenarios.empty() || !diagram->steps.empty()) {
    return Unsupported("diagram", "nested boards in a single scene");
  }

  // Theme.
  int64_t theme_id = options.theme_id.value_or(0);
  std::optional<r2ezeziv::Theme> theme = FindTheme(theme_id);
  if (!theme) return base::Errorf("scene: unknown theme %d", theme_id);
  theme->ApplyOverrides(options.theme_overrides ? &*options.theme_overrides : nullptr);

  if (base::Error err = AdmitSceneWork(context, *diagram, options)) return err;
  // The document's nodes come in blocks and go with the document.
  velaodara::NodeBatch batch;
  Builder builder(context, *diagram, options, std::move(*theme));
  TRY(builder.IndexShapes());
  if (base::Error err = builder.Preflight()) return err;
  // This follows the object preflight so that no resolver is called for a diagram that is refused
  // for an unsupported feature.
  if (base::Error err = PreflightAssets(builder)) return err;
  return builder.BuildDocument();
}

// Stores pointers into the diagram's own shape list, so that list must not change or move while
// the builder is in use. If two shapes share an ID, the later one wins.
base::Result<void> Builder::IndexShapes() {
  if (!diagram_.shapes) return {};
  shapes_.reserve(diagram_.shapes->size());
  for (const v2irizoz::Shape& shape : *diagram_.shapes) {
    if (base::Error err = Cancelled()) return err;
    shapes_[shape.id] = &shape;
  }
  return {};
}

// Effects and link metadata that the root drawing does not handle are reported as errors, so that
// they are not silently lost. Fill, stroke, fill pattern and double border are handled in
// BuildDocument.
base::Error Builder::PreflightRoot() {
  const v2irizoz::Shape& root = diagram_.root;
  if (base::Error err = ValidateShapeNumbers("root", root)) return err;
  if (base::Error err = ValidateFillPattern("root", root.fill_pattern)) return err;
  if (root.three_dee) return Unsupported("root", "3d effect");
  if (root.multiple) return Unsupported("root", "multiple effect");
  if (root.shadow || root.animated || root.blend) return Unsupported("root", "effect");
  if (!root.link.empty() || !root.tooltip.empty() || !root.pretty_link.empty() ||
      !root.tooltip_position.empty()) {
    return Unsupported("root", "link/tooltip metadata");
  }
  return {};
}

base::Error Builder::Preflight() {
  if (base::Error err = Cancelled()) return err;
  if (base::Error err = PreflightRoot()) return err;
  if (diagram_.shapes) {
    for (const v2irizoz::Shape& shape : *diagram_.shapes) {
      if (base::Error err = PreflightShape(shape)) return err;
    }
  }
  if (diagram_.connections) {
    for (const v2irizoz::Connection& c : *diagram_.connections) {
      if (base::Error err = PreflightConnection(c)) return err;
    }
  }
  if (base::Error err = PreflightLegend(*this)) return err;
  if (base::Error err = PreflightAppendix(*this)) return err;
  return CompileLinkRegions(*this);
}

// Appends the rectangle to the root and returns the same shared node, so a change made through the
// returned pointer shows in the document. BuildDocument relies on this when the appendix enlarges
// the background.
base::Result<NodePtr> Builder::AddRootRect(velaodara::Node& root, std::string_view id, int64_t x,
                                           int64_t y, int64_t width, int64_t height,
                                           const StrokePtr& stroke, const Paint& fill) {
  double w = static_cast<double>(width), h = static_cast<double>(height);
  double radius = ClampBorderRadius(static_cast<double>(diagram_.root.border_radius), w, h);
  velaodara::Rect rect;
  rect.box = {static_cast<double>(x), static_cast<double>(y), w, h};
  rect.radius_x = radius;
  rect.radius_y = radius;
  rect.fill = fill;
  rect.stroke = stroke;
  NodePtr node = PrimitiveNode(id, std::move(rect));
  root.children.push_back(node);
  return node;
}

base::Result<velaodara::Document> Builder::BuildDocument() {
  const v2irizoz::Shape& root_shape = diagram_.root;

  // Boxes.
  v2irizoz::IntBounds full = v2irizoz::BoundingBox(diagram_);
  // Without the appendix, link and tooltip markers are not drawn.
  v2irizoz::IntBounds chosen = options_.appendix ? full : VisualBoundingBox(*this);
  if (base::Error err = Cancelled()) return err;
  // The requested bounds can enlarge the boxes but not shrink them: content from 0 to 40 with
  // bounds from 10 to 50 becomes 0 to 50. Both boxes are widened because the legend and the
  // appendix are measured against the full one.
  if (options_.view_bounds) {
    const auto& [top_left, bottom_right] = *options_.view_bounds;
    for (v2irizoz::IntBounds* b : {&chosen, &full}) {
      b->x1 = std::min(b->x1, top_left.x);
      b->y1 = std::min(b->y1, top_left.y);
      b->x2 = std::max(b->x2, bottom_right.x);
      b->y2 = std::max(b->y2, bottom_right.y);
    }
  }
  TRY(MeasureLegend(*this, full));
  const int64_t pad = options_.pad.value_or(100);
  IntBox view = TRY(Dimensions(chosen.x1, chosen.y1, chosen.x2, chosen.y2, pad));
  if (metadata_.legend_layout) {
    std::array<int64_t, 4> grown = TRY(
        ExpandLegendViewBox(metadata_.legend_layout, view.x, view.y, view.width, view.height, pad));
    view = {grown[0], grown[1], grown[2], grown[3]};
  }

  // Root paints.
  Paint fill = TRY(PaintOf(root_shape.fill, "root fill"));
  double stroke_width =
      static_cast<double>(root_shape.stroke_width) + root_shape.stroke_width_offset;
  StrokePtr stroke =
      TRY(StrokeOf(root_shape.stroke, velaodara::LineCap::kCapButt, velaodara::LineJoin::kJoinMiter,
                   "root stroke", stroke_width, root_shape.stroke_dash));
  // Rounding up keeps the boxes in whole units without cutting the stroke: a width of 3 gives 2,
  // not 1.5.
  const int64_t half = static_cast<int64_t>(std::ceil(stroke_width * 0.5));

  // A stroke lies half on each side of its rectangle. The first growth keeps its inner half off
  // the padded area, and the second makes room in the view for its outer half. With half = 2, a
  // view of (0, 0, 100, 100) gives the background (-2, -2, 104, 104) and the view (-4, -4, 108,
  // 108).
  std::optional<IntBox> background = ExpandDimensions(view, half);
  std::optional<IntBox> grown = background ? ExpandDimensions(*background, half) : std::nullopt;
  if (!grown || grown->width < 0 || grown->height < 0) return InvalidPaddingError(pad);
  view = *grown;
  base::Result<std::optional<BuiltinPattern>> root_pattern =
      BuiltinFillPattern(*this, root_shape.fill_pattern);
  if (!root_pattern.ok()) {
    return base::Errorf("scene: root fill pattern: %w", root_pattern.error());
  }

  NodePtr root = velaodara::NewNode("root", {});
  // Appends the pattern as a sibling, so it must be called right after its rectangle is added:
  // later children are drawn on top. Without a root pattern it does nothing.
  auto add_overlay = [&](const NodePtr& rect) -> base::Result<void> {
    if (*root_pattern) root->children.push_back(TRY(OverlayPatternNode(rect, &**root_pattern, "")));
    return {};
  };

  // Root rectangles.
  NodePtr first_rect;
  if (root_shape.double_border) {
    // The second border lies 5 units beyond the view plus half a stroke. Continuing with half = 2,
    // the view (-4, -4, 108, 108) gives the outer rectangle (-11, -11, 122, 122) and the final
    // view (-13, -13, 126, 126).
    std::optional<IntBox> outer = ExpandDimensions(view, half + 5);
    std::optional<IntBox> wider = outer ? ExpandDimensions(*outer, half) : std::nullopt;
    if (!wider || wider->width < 0 || wider->height < 0) return InvalidPaddingError(pad);
    view = *wider;
    first_rect = TRY(AddRootRect(*root, "root:double-border:outer", outer->x, outer->y,
                                 outer->width, outer->height, stroke, fill));
    TRY(add_overlay(first_rect));
    // The inner rectangle is drawn over the outer one, so its fill has to be transparent for the
    // root fill below to show through.
    fill = TRY(PaintOf("transparent", "root double-border inner fill"));
  }
  NodePtr background_rect = TRY(AddRootRect(*root, "root:background", background->x, background->y,
                                            background->width, background->height, stroke, fill));
  TRY(add_overlay(background_rect));
  // From here on first_rect is the outermost rectangle in both cases, the one that has to grow
  // with the appendix.
  if (!first_rect) first_rect = background_rect;
  const velaodara::Box view_box{static_cast<double>(view.x), static_cast<double>(view.y),
                                static_cast<double>(view.width), static_cast<double>(view.height)};
  connection_mask_ = TRY(BuildConnectionMask(*this, view_box));
  std::vector<std::vector<v2irizoz::ConnectionGap>> crossings;
  if (diagram_.connections) {
    crossings =
        v2irizoz::ConnectionCrossings(*diagram_.connections, shapes_, options_.sketch, nullptr);
  }

  // Objects in drawing order, each shape's positioned tooltip kept for the
  // layer above them all.
  std::vector<DiagramObject> order = DrawingOrder(diagram_);
  std::vector<NodePtr> objects;
  objects.reserve(order.size());
  std::vector<std::pair<const v2irizoz::Shape*, NodePtr>> shapes_drawn;
  for (const DiagramObject& object : order) {
    if (base::Error err = Cancelled()) return err;
    if (object.shape) {
      NodePtr node = TRY(BuildShape(*object.shape));
      objects.push_back(ClipMotionNode(std::move(node), object.shape->motion_clip));
      shapes_drawn.emplace_back(object.shape, TRY(BuildPositionedTooltip(*this, *object.shape)));
    } else {
      // The distance from the start of the diagram's list is the connection's index there, which
      // is how the crossings are ordered. The drawing order may differ, so a running counter would
      // pick the wrong mask.
      const size_t index = static_cast<size_t>(object.connection - diagram_.connections->data());
      std::shared_ptr<const velaodara::Mask> crossing_mask;
      if (index < crossings.size()) crossing_mask = CrossingMask(crossings[index], view_box);
      NodePtr node = TRY(BuildConnection(std::move(crossing_mask), *object.connection));
      objects.push_back(ClipMotionNode(std::move(node), object.connection->motion_clip));
    }
  }
  TRY(MeasureAppendix(*this, full));
  const std::optional<AppendixLayout>& appendix = metadata_.appendix_layout;
  if (appendix) {
    std::array<int64_t, 4> grown =
        TRY(ExpandAppendixViewBox(appendix, view.x, view.y, view.width, view.height));
    view = {grown[0], grown[1], grown[2], grown[3]};
    // The rectangle already hangs under the root, and the change reaches it through the shared
    // node. It takes the size of the enlarged view and keeps its position; the inner rectangle of
    // a double border keeps its size.
    auto* rect = std::get_if<velaodara::Rect>(&first_rect->primitive);
    if (rect == nullptr) return base::Error::New("scene: appendix background is not a rectangle");
    rect->box.width = static_cast<double>(view.width);
    rect->box.height = static_cast<double>(view.height);
  }
  for (NodePtr& node : objects) root->children.push_back(std::move(node));

  // Tooltips and appendix badges above every object, numbered in diagram
  // order as the appendix rows are.
  std::vector<std::pair<int64_t, int64_t>> numbers;  // by the shape's place in the diagram
  if (diagram_.shapes) {
    numbers.resize(diagram_.shapes->size());
    int64_t next = 1;
    // A shape may take two numbers, the tooltip's first. If the first shape has both a tooltip and
    // a link they get 1 and 2, and a second shape with just a link gets 3. A value of 0 means that
    // the shape has no such entry.
    for (size_t i = 0; i < diagram_.shapes->size(); ++i) {
      const v2irizoz::Shape& s = (*diagram_.shapes)[i];
      auto& [tooltip, link] = numbers[i];
      if (!s.tooltip.empty()) tooltip = next++;
      if (!s.link.empty()) link = next++;
    }
  }
  for (auto& [shape, tooltip] : shapes_drawn) {
    if (base::Error err = Cancelled()) return err;
    const size_t index = static_cast<size_t>(shape - diagram_.shapes->data());
    auto [tooltip_number, link_number] = numbers[index];
    std::vector<NodePtr> icons =
        TRY(BuildAppendixIcons(*this, appendix, index, tooltip_number, link_number, *shape));
    // The tooltip, then the badges. (A lambda names the shape through a
    // reference of its own: clang before 16 cannot capture a binding.)
    const v2irizoz::Shape& drawn = *shape;
    auto place_above = [&](NodePtr node) {
      // These nodes hang directly under the root and not under their shape, so the shape's opacity
      // and motion clip have to be applied to them again.
      node->opacity = drawn.opacity;
      root->children.push_back(ClipMotionNode(std::move(node), drawn.motion_clip));
    };
    if (tooltip) place_above(std::move(tooltip));
    for (NodePtr& icon : icons) place_above(std::move(icon));
  }
  // The legend and then the appendix go last, above all objects and badges. A null node means that
  // there is nothing to add. Both must be in place before the texts are collected, because the
  // walk starts at the root and reaches only what hangs there.
  if (NodePtr legend = TRY(BuildLegend(*this))) root->children.push_back(std::move(legend));
  if (NodePtr list = TRY(BuildAppendix(*this, appendix))) root->children.push_back(std::move(list));

  // Text: collect (each text scanned for what its faces do not draw, and
  // shaped, as it is found), resolve fallbacks, shape.
  std::vector<SceneTextReference> references = TRY(WalkShapedTexts(root));

  // The document.
  double scale = options_.scale.value_or(1);
  double width = static_cast<double>(view.width) * scale;
  double height = static_cast<double>(view.height) * scale;
  // A valid scale is not enough: a very large one can overflow the product, and an empty diagram
  // with a pad of 0 and no root stroke has a width of 0. The negated form also refuses NaN.
  if (!(std::isfinite(width) && width > 0 && std::isfinite(height) && height > 0)) {
    return InvalidField("options", "scale", scale,
                        "produces non-finite or non-positive logical dimensions");
  }
  velaodara::Document document;
  document.view_box = {static_cast<double>(view.x), static_cast<double>(view.y),
                       static_cast<double>(view.width), static_cast<double>(view.height)};
  // The logical size is scaled and rounded up, while the view box stays in diagram units: a width
  // of 401 at a scale of 0.5 gives 201. The meet fit takes up the small difference in proportions.
  document.logical_width = std::ceil(width);
  document.logical_height = std::ceil(height);
  document.viewport_fit = velaodara::ViewportFit::kViewportMeet;
  document.viewport_align = options_.center.value_or(false)
                                ? velaodara::ViewportAlign::kViewportAlignCenter
                                : velaodara::ViewportAlign::kViewportAlignStart;
  document.root = std::move(root);
  // Assets and links are moved out of the builder, so it can produce one document and must not be
  // used to build another.
  document.assets = std::move(assets_);
  document.links = std::move(metadata_.links);
  return document;
}

}  // namespace vela::velaodarabuild
