// The legend: a rounded panel right of the diagram, bottom-aligned with it,
// with a title, a row per labelled sample shape (a small copy of the shape),
// a dashed separator and a row per labelled sample connection (a short line
// with its arrowheads).
#include "vela/v2azoraduva/velasvg/legend.h"

#include <cmath>
#include <limits>
#include <utility>

#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaodarabuild {
namespace legend_detail {

// Upper limit for the layout sums. The checks compare against this limit minus the addend, so the
// sum itself is formed after it is known to fit.
inline constexpr int64_t kLegendMaxInt = std::numeric_limits<int64_t>::max();

// Every range failure of the legend's geometry goes through here; `what` names the coordinate or
// size that did not fit.
base::Error LegendDomain(std::string_view what) {
  return base::Errorf("scene: legend %s exceeds the platform integer domain", what);
}

// Counts samples whether or not they carry a label. A legend with unlabelled samples alone still
// gets a layout and a panel with its title, but no rows.
bool HasSamples(const std::optional<v2irizoz::Legend>& legend) {
  return legend && (!legend->shapes.empty() || !legend->connections.empty());
}

// For these types the icon stays on the shape handed to BuildShape. For the others
// BuildLegendShapeIcon takes it off and draws it as a separate child.
bool KeepsIcon(const v2irizoz::Shape& s) {
  return s.type == "image" || s.type == "class" || s.type == "sql_table";
}

// The index is the place among all samples, unlabelled ones included, so an error points at the
// right entry of the legend's list.
std::string ShapeOwner(size_t i, const v2irizoz::Shape& s) {
  return base::Sprintf("legend shape[%d] %s", static_cast<int64_t>(i), base::Quote(s.id));
}
std::string ConnectionOwner(size_t i, const v2irizoz::Connection& c) {
  return base::Sprintf("legend connection[%d] %s", static_cast<int64_t>(i), base::Quote(c.id));
}

// The shadow and panel rectangles share the returned pointer. The separator copies the stroke
// before adding dashes, since changing it in place would dash the borders too.
StrokePtr BorderStroke(const Paint& paint) {
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->paint = paint;
  stroke->width = 1;
  stroke->cap = velaodara::LineCap::kCapButt;
  stroke->join = velaodara::LineJoin::kJoinMiter;
  stroke->miter_limit = 4;
  return stroke;
}

velaodara::Keyframe Frame(double offset, velaodara::AnimationValue value) {
  velaodara::Keyframe k;
  k.offset = offset;
  k.value = std::move(value);
  return k;
}

// Sets the kind together with the payload, so that the value is marked as a shadow and not as a
// transform.
velaodara::AnimationValue ShadowValue(velaodara::DropShadow shadow) {
  velaodara::AnimationValue v;
  v.kind = velaodara::AnimationValueKind::kValueShadow;
  v.shadow = shadow;
  return v;
}

// Builds an endless one-second loop without delay. For a drop shadow track `target` is the
// position in the node's filter list, so the filters must be pushed in the order the tracks name
// them.
velaodara::Track Repeating(velaodara::AnimationProperty property, int64_t target,
                           std::vector<velaodara::Keyframe> keyframes) {
  velaodara::Track t;
  t.property = property;
  t.target_index = target;
  t.delay = velaodara::TimeSpan{0};
  t.duration = std::chrono::seconds(1);
  t.repeat = true;
  t.keyframes = std::move(keyframes);
  return t;
}

}  // namespace legend_detail

using namespace legend_detail;

// The box stands on the baseline and reaches up by the text height, with both sides at least 1 so
// that empty text still has an area. Width 50 and height 18 at x 64, baseline 100 give the corners
// (64, 82) and (114, 100).
velaodara::Bounds LegendTextInk(int64_t width, int64_t height, double x, double baseline) {
  return velaodara::NewBounds(x, baseline - static_cast<double>(std::max<int64_t>(1, height)),
                              x + static_cast<double>(std::max<int64_t>(1, width)), baseline);
}

// Moves the sample to the origin at 120 by 120, which the later scale of 0.2 turns into 24 by 24,
// the smallest row height. The label is cleared because the row draws it beside the icon.
// Everything else, opacity and icon included, is copied, and callers override what they handle
// themselves.
v2irizoz::Shape LegendShapeIconTarget(size_t index, const v2irizoz::Shape& s) {
  v2irizoz::Shape target = s;
  target.id = base::Sprintf("legend:shape:%d:icon", static_cast<int64_t>(index));
  target.pos = {0, 0};
  target.width = 120;
  target.height = 120;
  target.label.clear();
  return target;
}

// Starts from an empty connection and copies the line and arrow styles alone, so labels, icon and
// links of the sample do not reach the builder. The 48 long route becomes 24 after the scale of
// 0.5, as wide as a shape icon.
v2irizoz::Connection LegendConnectionIconTarget(size_t index, const v2irizoz::Connection& c) {
  v2irizoz::Connection target;
  target.id = base::Sprintf("legend:connection:%d:icon", static_cast<int64_t>(index));
  target.route = {geo::NewPoint(0, 0), geo::NewPoint(48, 0)};
  target.src_arrow = c.src_arrow;
  target.dst_arrow = c.dst_arrow;
  target.stroke_dash = c.stroke_dash;
  target.stroke_width = c.stroke_width;
  target.stroke_width_offset = c.stroke_width_offset;
  target.stroke = c.stroke;
  target.fill = c.fill;
  target.border_radius = c.border_radius;
  target.opacity = c.opacity;
  target.animated = c.animated;
  target.font_family = "DEFAULT";
  target.italic = true;
  return target;
}

// Checks the labelled samples without drawing anything, on the same targets that the build
// functions use. Unlabelled samples are skipped because they get no row, so unsupported settings
// on them raise no error.
base::Error PreflightLegend(Builder& builder) {
  const std::optional<v2irizoz::Legend>& legend = builder.Diagram().legend;
  if (!HasSamples(legend)) return {};
  for (size_t i = 0; i < legend->shapes.size(); ++i) {
    const v2irizoz::Shape& s = legend->shapes[i];
    if (s.label.empty()) continue;
    if (base::Error err = builder.Cancelled()) return err;
    const std::string owner = ShapeOwner(i, s);
    if (!s.link.empty() || !s.pretty_link.empty() || !s.tooltip.empty() ||
        !s.tooltip_position.empty()) {
      return Unsupported(owner, "link/tooltip metadata on a legend icon");
    }
    // The sample's own opacity has to be checked here, as the target below gets 1 and would hide a
    // bad value from PreflightShape.
    if (base::Error err = ValidateOpacity(owner, s.opacity)) return err;
    v2irizoz::Shape target = LegendShapeIconTarget(i, s);
    target.opacity = 1;
    target.language.clear();
    // Shadow, blend and animation are put on the legend's own nodes by BuildLegendShapeIcon, so
    // the shape is checked without them.
    target.shadow = false;
    target.blend = false;
    target.animated = false;
    // A fully transparent sample draws no separate image, so its icon is not checked either. Types
    // that keep their icon hand it to BuildShape at any opacity and stay subject to the check.
    if (!KeepsIcon(s) && s.opacity == 0) target.icon.reset();
    if (base::Error err = builder.PreflightShape(target)) {
      return base::Errorf("scene: %s icon: %w", owner, err);
    }
  }
  for (size_t k = 0; k < legend->connections.size(); ++k) {
    const v2irizoz::Connection& c = legend->connections[k];
    if (c.label.empty()) continue;
    if (base::Error err = builder.Cancelled()) return err;
    const std::string owner = ConnectionOwner(k, c);
    // Refused aloud, since the icon target does not carry this field and the asset would otherwise
    // vanish without notice.
    if (c.icon) {
      return Unsupported(
          owner,
          "connection icon asset (svg legend connections render only route and arrow styles)");
    }
    // An endpoint label that is present but empty passes, as there is no text to lose.
    if ((c.src_label && !c.src_label->label.empty()) ||
        (c.dst_label && !c.dst_label->label.empty())) {
      return Unsupported(
          owner, "endpoint label (svg legend connections render only route and arrow styles)");
    }
    if (!c.link.empty() || !c.pretty_link.empty() || !c.tooltip.empty()) {
      return Unsupported(owner, "link/tooltip metadata on a legend connection");
    }
    if (base::Error err = builder.PreflightConnection(LegendConnectionIconTarget(k, c))) {
      return base::Errorf("scene: %s icon: %w", owner, err);
    }
  }
  return builder.Cancelled();
}

// Resolves the images the shape rows will need, so that a bad asset fails here. The returned id is
// dropped; the error is what counts.
base::Error PreflightLegendAssets(Builder& builder) {
  const std::optional<v2irizoz::Legend>& legend = builder.Diagram().legend;
  if (!legend) return {};
  for (size_t i = 0; i < legend->shapes.size(); ++i) {
    if (base::Error err = builder.Cancelled()) return err;
    const v2irizoz::Shape& s = legend->shapes[i];
    if (s.label.empty()) continue;
    v2irizoz::Shape target = LegendShapeIconTarget(i, s);
    // The target still has the sample's opacity at this point. The test mirrors the build: an
    // invisible sample needs its image only when the shape itself holds the icon.
    if (!target.icon || (target.opacity == 0 && !KeepsIcon(target))) continue;
    base::Result<velaodara::AssetID> id =
        ResolveImageAsset(builder, ShapeOwner(i, s), velasvg::URLText(*target.icon));
    if (!id.ok()) return id.error();
  }
  return {};
}

// Stacks the rows to find the panel's size, then places it 10 right of max_x with its bottom at
// max_y. The result is empty, not an error, when there are no samples. BuildLegend repeats the row
// arithmetic when drawing, so row heights and gaps must be changed in both places.
base::Result<std::optional<LegendLayout>> MeasureLegendLayout(Builder& builder, int64_t min_x,
                                                              int64_t min_y, int64_t max_x,
                                                              int64_t max_y) {
  const std::optional<v2irizoz::Legend>& legend = builder.Diagram().legend;
  if (!HasSamples(legend)) return std::optional<LegendLayout>{};
  if (base::Error err = builder.Cancelled()) return err;
  base::Result<textmeasure::Ruler*> ruler = builder.MarkdownRuler();
  if (!ruler.ok()) return base::Errorf("scene: legend text ruler: %w", ruler.error());
  if (*ruler == nullptr) return base::Error::New("scene: legend text ruler is nil");

  LegendLayout layout;
  // Sized for all samples so that BuildLegend can look up a row by sample index; entries of
  // unlabelled samples keep their default value.
  layout.shape_dimensions.resize(legend->shapes.size());
  layout.connection_dimensions.resize(legend->connections.size());
  // Running height of the panel. One shape label 18 high adds a row of 24 and a gap of 15, giving
  // 49 + 39 = 88.
  int64_t l = 49;
  // Measures one label and grows the shared height, width and row count. Shapes and connections
  // both pass through it, so the same limits hold for either kind.
  auto add = [&](const std::string& owner, const std::string& label, const std::string& family,
                 v2irizoz::TextDimensions& out) -> base::Error {
    if (base::Error err = builder.Cancelled()) return err;
    std::optional<v2irizoz::TextDimensions> size = velasvg::LegendLabelSize(**ruler, label, family);
    if (!size || size->width < 0 || size->height < 0) {
      return base::Errorf("scene: %s has invalid measured text dimensions", owner);
    }
    out = *size;
    // A row is at least as tall as the 24 high icon; a taller label stretches it.
    const int64_t r = std::max<int64_t>(size->height, 24);
    // Tested before adding. As r is not negative and at most the integer maximum, the right side
    // itself cannot overflow.
    if (l > kLegendMaxInt - r - 15) {
      return base::Errorf("scene: %s causes legend height to exceed the platform integer domain",
                          owner);
    }
    layout.max_label_width = std::max(layout.max_label_width, size->width);
    l += r + 15;
    ++layout.item_count;
    return {};
  };
  for (size_t i = 0; i < legend->shapes.size(); ++i) {
    const v2irizoz::Shape& s = legend->shapes[i];
    if (s.label.empty()) continue;
    if (base::Error err =
            add(ShapeOwner(i, s), s.label, s.font_family, layout.shape_dimensions[i])) {
      return err;
    }
  }
  for (size_t k = 0; k < legend->connections.size(); ++k) {
    const v2irizoz::Connection& c = legend->connections[k];
    if (c.label.empty()) continue;
    if (base::Error err =
            add(ConnectionOwner(k, c), c.label, c.font_family, layout.connection_dimensions[k])) {
      return err;
    }
  }
  // Takes 7 off the gap after the last row, then adds the bottom margin. One 24 high shape row
  // gives 88 - 7 + 24 = 105. With one connection row of the same height it is 127 - 7 + 30 = 150.
  // Without rows it stays at 49 + 24 = 73.
  int64_t height = layout.item_count > 0 ? l - 7 : l;
  height += layout.item_count > 0 && !legend->connections.empty() ? 30 : 24;
  if (height < 1) return LegendDomain("height");
  // The 84 is the label's offset of 64 from the panel's left edge plus 20 of margin on the right.
  if (layout.max_label_width > kLegendMaxInt - 84) return LegendDomain("width");
  if (max_x > kLegendMaxInt - 10) return LegendDomain("x position");
  int64_t top = 0;
  if (__builtin_sub_overflow(max_y, height, &top)) return LegendDomain("y position");
  layout.x = max_x + 10;
  // Keeps the panel from starting above the diagram. With min_y 0 and height 105, a max_y of 400
  // puts the top at 295, while a max_y of 80 would give -25 and is raised to 0, so the panel then
  // runs past the diagram's bottom.
  layout.y = std::max(top, min_y);
  layout.width = layout.max_label_width + 84;
  layout.height = height;
  int64_t sum = 0;
  // The sums from here on are thrown away. They prove that the edges and the start positions of
  // title and rows fit in 64 bits, because BuildLegend adds the 54 to y without a check of its
  // own.
  if (__builtin_add_overflow(layout.x, layout.width, &sum)) return LegendDomain("right edge");
  if (__builtin_add_overflow(layout.y, layout.height, &sum)) return LegendDomain("bottom edge");
  if (__builtin_add_overflow(layout.x, 20, &sum)) return LegendDomain("title x position");
  if (__builtin_add_overflow(layout.y, 34, &sum)) return LegendDomain("title y position");
  if (__builtin_add_overflow(layout.y, 54, &sum)) return LegendDomain("item y position");

  // Text, size and weight must match the title that BuildLegend draws, including the fallback
  // word, or the stored dimensions would describe another text.
  v2irizoz::MText title;
  title.text = legend->label.empty() ? "Legend" : legend->label;
  title.font_size = 16;
  title.is_bold = true;
  std::optional<v2irizoz::TextDimensions> title_size = velagraph::GetTextDimensionsWithMono(
      velagraph::MeasuredTexts(), *ruler, title, builder.Diagram().font_family, std::nullopt);
  if (!title_size || title_size->width < 0 || title_size->height < 0) {
    return base::Error::New("scene: legend title has invalid measured text dimensions");
  }
  layout.title_dimensions = *title_size;
  if (base::Error err = builder.Cancelled()) return err;
  return std::optional<LegendLayout>{std::move(layout)};
}

// Has to run before BuildLegend, which reads the stored layout and draws nothing when it is empty.
// On failure the stored layout is left as it was.
base::Result<void> MeasureLegend(Builder& builder, const v2irizoz::IntBounds& full) {
  builder.Metadata().legend_layout =
      TRY(MeasureLegendLayout(builder, full.x1, full.y1, full.x2, full.y2));
  return {};
}

// Grows the view box to take in the panel and returns x, y, width, height. The left edge stays
// put. A box that already holds the panel comes back unchanged.
base::Result<std::array<int64_t, 4>> ExpandLegendViewBox(const std::optional<LegendLayout>& layout,
                                                         int64_t x, int64_t y, int64_t width,
                                                         int64_t height, int64_t pad) {
  // A legend without measured label width does not enlarge the view, even though its panel has a
  // layout.
  if (!layout || layout->max_label_width <= 0) return std::array<int64_t, 4>{x, y, width, height};
  int64_t right = 0, view_right = 0;
  if (__builtin_add_overflow(layout->x, layout->width, &right)) return LegendDomain("right edge");
  if (__builtin_add_overflow(x, width, &view_right)) return LegendDomain("viewbox right edge");
  if (view_right < right) {
    // The width is computed anew from the panel's right edge plus half the padding. With x 0,
    // width 400, pad 100 and a panel ending at 560 it becomes 560 + 50 = 610.
    if (__builtin_sub_overflow(right, x, &width) ||
        __builtin_add_overflow(width, pad / 2, &width)) {
      return LegendDomain("width expansion");
    }
  }
  // Raises the top and adds the same distance to the height, so the bottom edge does not move.
  // With y 0, height 300 and a panel at -20 the box becomes y -20, height 320. No padding is added
  // on this side.
  if (layout->y < y) {
    int64_t diff = 0;
    if (__builtin_sub_overflow(y, layout->y, &diff)) return LegendDomain("top expansion");
    if (__builtin_add_overflow(height, diff, &height)) return LegendDomain("height expansion");
    y = layout->y;
  }
  int64_t bottom = 0, view_bottom = 0;
  if (__builtin_add_overflow(layout->y, layout->height, &bottom))
    return LegendDomain("bottom edge");
  // Must follow the top step, because it uses the updated y and height.
  if (__builtin_add_overflow(y, height, &view_bottom)) return LegendDomain("viewbox bottom edge");
  if (view_bottom < bottom) {
    if (__builtin_sub_overflow(bottom, y, &height) ||
        __builtin_add_overflow(height, pad / 2, &height)) {
      return LegendDomain("bottom expansion");
    }
  }
  // A negative padding can shrink a recomputed side below zero, so the result is checked once at
  // the end.
  if (width < 0 || height < 0) {
    return base::Errorf("padding %d produces invalid scene dimensions", pad);
  }
  return std::array<int64_t, 4>{x, y, width, height};
}

// Lifts the icon and deepens two shadows in step. The two empty shadows pushed first are the slots
// 0 and 1 that the tracks below address, so the node must come in without filters; the wrapper
// made by BuildLegendShapeIcon has none.
void AddLegendShapeAnimation(velaodara::Node& node) {
  node.MutableFilters().push_back(velaodara::DropShadow{});
  node.MutableFilters().push_back(velaodara::DropShadow{});
  // First and last frames are equal, so the loop restarts without a jump. The lift of 4 is in icon
  // units and shows as 0.8 after the outer scale of 0.2.
  velaodara::AnimationValue identity = velaodara::TransformValue(velaodara::Identity());
  velaodara::AnimationValue lifted = velaodara::TransformValue(velaodara::Translate(0, -4));
  node.MutableAnimations().push_back(
      Repeating(velaodara::AnimationProperty::kAnimateTransform, 0,
                {Frame(0, identity), Frame(0.5, lifted), Frame(1, identity)}));
  const velaodara::AnimationValue none = ShadowValue({});
  node.MutableAnimations().push_back(
      Repeating(velaodara::AnimationProperty::kAnimateDropShadow, 0,
                {Frame(0, none), Frame(0.5, ShadowValue({0, 12.6, 25.2, 25.2, {50, 50, 93, 64}})),
                 Frame(1, none)}));
  node.MutableAnimations().push_back(
      Repeating(velaodara::AnimationProperty::kAnimateDropShadow, 1,
                {Frame(0, none), Frame(0.5, ShadowValue({0, 7.56, 15.12, 15.12, {0, 0, 0, 26}})),
                 Frame(1, none)}));
}

// Nests three nodes: the outer one scales and places, the middle one carries classes, opacity and
// animation, and the inner one is the shape. The animated transform thus sits on a different node
// from the placement and does not disturb it.
base::Result<NodePtr> BuildLegendShapeIcon(Builder& builder, size_t index, double x, double y,
                                           const v2irizoz::Shape& s) {
  const std::string owner = ShapeOwner(index, s);
  v2irizoz::Shape target = LegendShapeIconTarget(index, s);
  // Neutralised here because opacity, animation, shadow and blend are applied to the nodes below;
  // leaving them set would ask BuildShape for them as well.
  target.opacity = 1;
  target.animated = false;
  target.shadow = false;
  target.blend = false;
  if (!KeepsIcon(s)) target.icon.reset();
  base::Result<NodePtr> built = builder.BuildShape(target);
  if (!built.ok()) return base::Errorf("scene: %s: %w", owner, built.error());
  NodePtr shape_node = std::move(*built);
  // The suffix sets the inner id apart from the wrapper's, which ends in ":icon". The classes go
  // to the wrapper too, so they are removed here.
  shape_node->id = shape_node->id + ":shape";
  shape_node->SetClasses({});
  if (s.shadow && s.type != "code" && s.type != "text" && s.type != "class" &&
      s.type != "sql_table") {
    velaodara::DropShadow drop;
    drop.offset_x = 3;
    drop.offset_y = 5;
    drop.sigma_x = 1.7;
    drop.sigma_y = 1.7;
    drop.color = {61, 69, 116, 102};
    shape_node->MutableFilters().push_back(drop);
  }
  // The halving acts on the shape alone and comes on top of the sample's opacity, which the
  // wrapper holds. A separate icon image is neither blended nor halved.
  if (s.blend) {
    shape_node->blend = velaodara::BlendMode::kBlendMultiply;
    shape_node->opacity /= 2;
  }
  NodePtr icon =
      velaodara::NewNode(base::Sprintf("legend:shape:%d:icon", static_cast<int64_t>(index)), {});
  icon->SetClasses(s.classes);
  // Set on the wrapper so that shape and image fade as one.
  icon->opacity = s.opacity;
  icon->children.push_back(std::move(shape_node));
  // A fresh target is needed because the first one has lost its icon. Zero opacity is left out
  // here just as in PreflightLegendAssets.
  if (!KeepsIcon(s) && s.icon && s.opacity != 0) {
    v2irizoz::Shape with_icon = LegendShapeIconTarget(index, s);
    with_icon.opacity = 1;
    base::Result<NodePtr> image = BuildShapeIcon(builder, false, with_icon);
    if (!image.ok()) return base::Errorf("scene: %s: %w", owner, image.error());
    if (*image) icon->children.push_back(std::move(*image));
  }
  // Must come before the wrapper is moved into the outer node, after which `icon` is empty.
  if (s.animated) AddLegendShapeAnimation(*icon);
  NodePtr outer =
      velaodara::NewNode(base::Sprintf("legend:shape:%d", static_cast<int64_t>(index)), {});
  // Scale 0.2 plus a shift: the icon's corner (120, 120) lands at (x + 24, y + 24).
  outer->SetTransform({0.2, 0, 0, 0.2, x, y});
  outer->children.push_back(std::move(icon));
  return outer;
}

// Borrows the builder's shape index and label mask for one build and puts both back. Here `y` is
// the height of the line itself, not the top of the row.
base::Result<NodePtr> BuildLegendConnectionIcon(Builder& builder, size_t index, double x, double y,
                                                const v2irizoz::Connection& c) {
  v2irizoz::Connection target = LegendConnectionIconTarget(index, c);
  // Drawn as a free line: not trimmed at shapes, not cut under labels.
  v2irizoz::ShapeMap no_shapes;
  builder.SwapShapeIndex(no_shapes);
  std::shared_ptr<const velaodara::Mask> mask = builder.LabelMask();
  builder.SetLabelMask(nullptr);
  base::Result<NodePtr> built = builder.BuildConnection(nullptr, target);
  // The second swap returns the real index. Both restores precede the error test, so a failed
  // build leaves the builder as it was found.
  builder.SwapShapeIndex(no_shapes);
  builder.SetLabelMask(std::move(mask));
  if (!built.ok()) return base::Errorf("scene: %s: %w", ConnectionOwner(index, c), built.error());
  NodePtr outer =
      velaodara::NewNode(base::Sprintf("legend:connection:%d", static_cast<int64_t>(index)), {});
  outer->SetTransform({0.5, 0, 0, 0.5, x, y});
  outer->children.push_back(std::move(*built));
  return outer;
}

// Draws from the stored layout, and gives a null node without an error when there is none. It must
// skip the same unlabelled samples as the measuring pass, or the rows would not fill the panel as
// computed.
base::Result<NodePtr> BuildLegend(Builder& builder) {
  const std::optional<LegendLayout>& layout = builder.Metadata().legend_layout;
  if (!layout) return NodePtr{};
  if (base::Error err = builder.Cancelled()) return err;
  // A layout is stored only when the diagram has a legend with samples, so the dereference holds.
  const v2irizoz::Legend& legend = *builder.Diagram().legend;
  Paint shadow_fill = TRY(builder.PaintOf("#F7F7FA", "legend shadow fill"));
  Paint panel_fill = TRY(builder.PaintOf("#ffffff", "legend panel fill"));
  Paint border = TRY(builder.PaintOf("#DEE1EB", "legend border"));
  Paint ink = TRY(builder.PaintOf("#000000", "legend text"));
  StrokePtr border_stroke = BorderStroke(border);
  const double x = static_cast<double>(layout->x), y = static_cast<double>(layout->y);
  const double w = static_cast<double>(layout->width), h = static_cast<double>(layout->height);

  NodePtr group = velaodara::NewNode("legend", {});
  // Both rectangles cover the same box. The shadow comes first and the panel is laid over it, so
  // what remains in view is the soft edge around the panel.
  for (const auto& [id, fill] :
       {std::pair{"legend:shadow", shadow_fill}, std::pair{"legend:panel", panel_fill}}) {
    velaodara::Rect rect;
    rect.box = {x, y, w, h};
    rect.radius_x = 4;
    rect.radius_y = 4;
    rect.fill = fill;
    rect.stroke = border_stroke;
    NodePtr node = PrimitiveNode(id, std::move(rect));
    // Compared as text, since `id` is a character pointer and a plain comparison would test
    // addresses.
    if (std::string_view(id) == "legend:shadow") {
      velaodara::DropShadow drop;
      drop.offset_y = 2;
      drop.sigma_x = 3;
      drop.sigma_y = 3;
      drop.color = {0, 0, 0, 26};
      node->MutableFilters().push_back(drop);
    }
    group->children.push_back(std::move(node));
  }
  v2irizoz::Text title_style;
  title_style.font_size = 16;
  title_style.bold = true;
  base::Result<velaodara::Font> title_font = builder.FontOf(title_style);
  if (!title_font.ok()) return base::Errorf("scene: legend title: %w", title_font.error());
  velaodara::TextRun title;
  title.text = LegendRenderedText(legend.label.empty() ? "Legend" : legend.label);
  title.origin = {x + 20, y + 34};
  title.anchor = velaodara::TextAnchor::kAnchorStart;
  title.font = *title_font;
  title.fill = ink;
  title.ink = LegendTextInk(layout->title_dimensions.width, layout->title_dimensions.height, x + 20,
                            y + 34);
  group->children.push_back(PrimitiveNode("legend:title", std::move(title)));

  // Stays at its default when there are no rows; no label is drawn then, so it is not used.
  velaodara::Font item_font;
  if (layout->item_count > 0) {
    v2irizoz::Text item_style;
    item_style.font_size = 14;
    base::Result<velaodara::Font> font = builder.FontOf(item_style);
    if (!font.ok()) return base::Errorf("scene: legend item: %w", font.error());
    item_font = *font;
  }
  // Labels start 64 from the panel's edge: 20 of margin, 24 of icon and 20 of gap.
  auto label_run = [&](std::string_view id, const std::string& text,
                       const v2irizoz::TextDimensions& size, double baseline) {
    velaodara::TextRun run;
    run.text = LegendRenderedText(text);
    run.origin = {x + 64, baseline};
    run.anchor = velaodara::TextAnchor::kAnchorStart;
    run.font = item_font;
    run.fill = ink;
    run.ink = LegendTextInk(size.width, size.height, x + 64, baseline);
    return PrimitiveNode(id, std::move(run));
  };
  int64_t c = layout->y + 54;
  bool drew_shape = false;
  for (size_t i = 0; i < legend.shapes.size(); ++i) {
    const v2irizoz::Shape& s = legend.shapes[i];
    if (s.label.empty()) continue;
    if (base::Error err = builder.Cancelled()) return err;
    group->children.push_back(
        TRY(BuildLegendShapeIcon(builder, i, x + 20, static_cast<double>(c), s)));
    const v2irizoz::TextDimensions& size = layout->shape_dimensions[i];
    const int64_t r = std::max<int64_t>(size.height, 24);
    // Puts the baseline a little under the row's middle. For c 54 and a label 18 high, r is 24 and
    // the result is 54 + 12 + 5 = 71.
    const int64_t baseline =
        c + r / 2 + static_cast<int64_t>(std::floor(0.3 * static_cast<double>(size.height)));
    group->children.push_back(label_run(base::Sprintf("legend:shape:%d:label", int64_t(i)), s.label,
                                        size, static_cast<double>(baseline)));
    c += r + 15;
    drew_shape = true;
  }
  // The separator needs a drawn shape row above it, so unlabelled shapes do not bring one about.
  // With c at 93 the line lies at 100 and the connection rows start at 115.
  if (drew_shape && !legend.connections.empty()) {
    velaodara::Path line;
    const double sy = static_cast<double>(c + 7);
    line.commands = {velaodara::MoveTo({x + 20, sy}), velaodara::LineTo({x + w - 20, sy})};
    // A copy, because the border stroke is shared with the two rectangles.
    auto dashed = std::make_shared<velaodara::Stroke>(*border_stroke);
    dashed->dashes = {2, 2};
    line.stroke = std::move(dashed);
    group->children.push_back(PrimitiveNode("legend:separator", std::move(line)));
    c += 22;
  }
  for (size_t k = 0; k < legend.connections.size(); ++k) {
    const v2irizoz::Connection& conn = legend.connections[k];
    if (conn.label.empty()) continue;
    if (base::Error err = builder.Cancelled()) return err;
    // The 12 centres the line in a 24 high row.
    group->children.push_back(
        TRY(BuildLegendConnectionIcon(builder, k, x + 20, static_cast<double>(c + 12), conn)));
    const v2irizoz::TextDimensions& size = layout->connection_dimensions[k];
    const int64_t r = std::max<int64_t>(size.height, 24);
    // Uses a smaller drop than shape rows: c 115 and height 18 give 115 + 12 + 3 = 130.
    const int64_t baseline =
        c + r / 2 + static_cast<int64_t>(std::floor(0.2 * static_cast<double>(size.height)));
    group->children.push_back(label_run(base::Sprintf("legend:connection:%d:label", int64_t(k)),
                                        conn.label, size, static_cast<double>(baseline)));
    c += r + 15;
  }
  if (base::Error err = builder.Cancelled()) return err;
  return group;
}

}  // namespace vela::velaodarabuild
