// Masks and single Gaussian-blur filters: their regions, their compilation,
// and the effects of a computed style applied to an instantiated node
// (filter, then mask, then the clip-path chain).
#include <string>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velaodara/primitive.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Commands of a region clip.
constexpr int64_t kRegionClipCommands = 5;

// Keywords match exactly, case included, once outer space is trimmed. Blank text counts as unset
// and gives the fallback, so a caller can pass "" for a missing attribute.
base::Result<vo::PaintUnits> PaintUnits(std::string_view text, vo::PaintUnits fallback) {
  std::string_view t = TrimUnicodeSpace(text);
  if (t.empty()) return fallback;
  if (t == "userSpaceOnUse") return vo::PaintUnits::kUnitsUserSpaceOnUse;
  if (t == "objectBoundingBox") return vo::PaintUnits::kUnitsObjectBoundingBox;
  return base::Error::New("expected objectBoundingBox or userSpaceOnUse");
}

// A primitive measured by its geometry alone, as if filled and unstroked.
vo::Primitive GeometryOnly(const vo::Primitive& primitive) {
  // Works on a copy, so the node being measured keeps its own paint. The opaque fill makes an
  // unfilled shape measurable, and dropping the stroke keeps its width out of the bounds.
  // Primitives of other kinds come back unchanged.
  vo::Primitive out = primitive;
  auto strip = [](auto& shape) {
    shape.fill = vo::SolidPaint{vo::Color{0, 0, 0, 255}};
    shape.stroke = nullptr;
  };
  if (auto* rect = std::get_if<vo::Rect>(&out)) strip(*rect);
  if (auto* ellipse = std::get_if<vo::Ellipse>(&out)) strip(*ellipse);
  if (auto* path = std::get_if<vo::Path>(&out)) strip(*path);
  return out;
}

}  // namespace

// Resolves the region to user units. With objectBoundingBox each value is a fraction of b: for b =
// {10, 20, 200, 100}, x = y = -0.1 and width = height = 1.2 give {-10, 10, 240, 120}. The viewport
// is then ignored.
vo::Box SvgEffectRegion::Box(const vo::Box& b, const vo::Box& viewport) const {
  if (units == vo::PaintUnits::kUnitsObjectBoundingBox) {
    return {b.x + x.value * b.width, b.y + y.value * b.height, width.value * b.width,
            height.value * b.height};
  }
  // In user space a percentage is held as a fraction and scales with the viewport size alone; the
  // viewport origin is not added.
  auto horizontal = [&](const GradientLength& l) {
    return l.percent ? l.value * viewport.width : l.value;
  };
  auto vertical = [&](const GradientLength& l) {
    return l.percent ? l.value * viewport.height : l.value;
  };
  return {horizontal(x), vertical(y), horizontal(width), vertical(height)};
}

// Fields the element does not set keep the defaults of SvgEffectRegion. Masks and filters share
// this code and differ only in the attribute names they pass for the two unit systems.
base::Result<SvgEffectRegion> SvgImporter::EffectRegion(const SvgElement* element,
                                                        std::string_view units_name,
                                                        std::string_view content_name) {
  SvgEffectRegion region;
  auto units = [&](std::string_view name, vo::PaintUnits fallback) -> base::Result<vo::PaintUnits> {
    const std::string_view* v = element->Attr(name);
    base::Result<vo::PaintUnits> u = PaintUnits(v ? std::string_view(*v) : "", fallback);
    if (!u.ok()) return Errorf("element <%s> has invalid %s: %v", element->name, name, u.error());
    return *u;
  };
  // Must come before the loop over the fields, since each length is parsed according to
  // region.units.
  region.units = TRY(units(units_name, vo::PaintUnits::kUnitsObjectBoundingBox));
  region.content_units = TRY(units(content_name, vo::PaintUnits::kUnitsUserSpaceOnUse));
  struct Field {
    std::string_view name;
    GradientLength* out;
  };
  for (const Field& f : {Field{"x", &region.x}, Field{"y", &region.y},
                         Field{"width", &region.width}, Field{"height", &region.height}}) {
    const std::string_view* v = element->Attr(f.name);
    if (v == nullptr) continue;
    base::Result<GradientLength> l = ParseLengthOrPercentage(*v, region.units);
    if (!l.ok()) return Errorf("element <%s> has invalid %s: %v", element->name, f.name, l.error());
    *f.out = *l;
  }
  // Only negative sizes are errors. A zero size passes here, and ApplySvgEffects later hides the
  // node that refers to it.
  if (region.width.value < 0 || region.height.value < 0) {
    return Errorf("element <%s> has negative region dimensions", element->name);
  }
  return region;
}

// Checks mask-type without storing it; ApplySvgEffects reads the attribute again and takes
// anything but alpha as luminance. The region must be compiled before a node uses the mask,
// because it is dereferenced there without a null check.
base::Result<void> SvgImporter::CompileMask(SvgElement* element) {
  if (const std::string_view* type = element->Attr("mask-type")) {
    std::string_view t = TrimUnicodeSpace(*type);
    if (!t.empty() && t != "alpha" && t != "luminance") {
      return Errorf("element <mask> has unsupported mask-type");
    }
  }
  SvgEffectRegion region = TRY(EffectRegion(element, "maskUnits", "maskContentUnits"));
  element->Res().mask_region = std::make_shared<const SvgEffectRegion>(region);
  return {};
}

// Handles both <filter> and <feGaussianBlur>. For the blur it checks only attribute names and
// placement; its values are read when the parent filter is compiled, and the result is stored on
// the filter alone.
base::Result<void> SvgImporter::CompileFilterElement(SvgElement* element) {
  static const std::vector<std::string_view> kFilter = {"id",
                                                        "x",
                                                        "y",
                                                        "width",
                                                        "height",
                                                        "filterUnits",
                                                        "primitiveUnits",
                                                        "color-interpolation-filters"};
  static const std::vector<std::string_view> kBlur = {"stdDeviation", "in",
                                                      "color-interpolation-filters"};
  bool is_blur = element->name == "feGaussianBlur";
  const std::vector<std::string_view>& own = is_blur ? kBlur : kFilter;
  for (const auto& [attribute, value] : element->attrs) {
    TRY(PollContext());
    // An allowlist: an attribute outside it fails the import instead of being silently dropped.
    if (std::find(own.begin(), own.end(), attribute) == own.end()) {
      return Errorf("element <%s> has unsupported attribute %s", element->name,
                    base::Quote(attribute));
    }
  }
  if (is_blur) {
    if (element->parent == nullptr || element->parent->name != "filter" ||
        !element->children.empty()) {
      return Errorf("<feGaussianBlur> must be a leaf inside a filter");
    }
    return {};
  }
  const SvgElement* parent = element->parent;
  if (parent == nullptr ||
      (parent->name != "svg" && parent->name != "g" && parent->name != "defs")) {
    return Errorf("element <filter> must be inside <svg>, <g> or <defs>");
  }
  // Exactly one child is required, which is what makes children[0] the whole effect below.
  if (element->children.size() != 1 || element->children[0]->name != "feGaussianBlur") {
    return Errorf("element <filter> supports one feGaussianBlur of SourceGraphic");
  }
  const SvgElement* blur = element->children[0];
  if (const std::string_view* in = blur->Attr("in"); in != nullptr && *in != "SourceGraphic") {
    return Errorf("element <feGaussianBlur> supports only SourceGraphic");
  }
  vo::GaussianBlur g{.linear_rgb = true, .sigma_x = 0, .sigma_y = 0};
  // The filter is visited before the blur, so the blur's own setting wins. With sRGB on the filter
  // and linearRGB on the blur the result is linear; with nothing on the blur it stays sRGB. An
  // absent or "inherit" value leaves the earlier choice in place.
  for (const SvgElement* carrier : {static_cast<const SvgElement*>(element), blur}) {
    const std::string_view* space = carrier->Attr("color-interpolation-filters");
    if (space == nullptr || *space == "inherit") continue;
    if (*space == "sRGB") {
      g.linear_rgb = false;
    } else if (*space == "linearRGB") {
      g.linear_rgb = true;
    } else {
      return Errorf("unsupported color-interpolation-filters on <%s>", carrier->name);
    }
  }
  // Without stdDeviation both sigmas stay 0.
  if (const std::string_view* deviation = blur->Attr("stdDeviation")) {
    base::Result<std::vector<std::string_view>> items = SplitSvgNumberList(ctx_, *deviation, 2);
    if (!items.ok() || items->empty()) {
      // A cancelled context can also make the split fail, so it is polled first and its error
      // takes precedence over the message about deviations.
      TRY(PollContext());
      return Errorf("feGaussianBlur requires one or two deviations");
    }
    double sigmas[2] = {0, 0};
    for (size_t i = 0; i < items->size(); ++i) {
      base::Result<double> v = ParseSvgNumber((*items)[i]);
      if (!v.ok() || *v < 0) return Errorf("feGaussianBlur requires nonnegative finite deviations");
      sigmas[i] = *v;
    }
    g.sigma_x = sigmas[0];
    // A single deviation serves both axes: "3" gives 3 and 3, while "3 1" gives 3 and 1.
    g.sigma_y = items->size() == 2 ? sigmas[1] : sigmas[0];
  }
  element->Res().blur = g;
  SvgEffectRegion region = TRY(EffectRegion(element, "filterUnits", "primitiveUnits"));
  element->Res().filter_region = std::make_shared<const SvgEffectRegion>(region);
  return {};
}

// Builds a rectangle at the origin and moves it into place with the clip's transform. Its commands
// are charged to the emitted budget before anything is built, so kRegionClipCommands must equal
// the number of commands listed here.
base::Result<std::shared_ptr<vo::Clip>> SvgImporter::RegionClip(const vo::Box& r) {
  if (limits_.max_path_commands - emitted_path_commands_ < kRegionClipCommands) {
    return Errorf("emitted path command count exceeds limit %d", limits_.max_path_commands);
  }
  emitted_path_commands_ += kRegionClipCommands;
  auto clip = std::make_shared<vo::Clip>();
  using K = vo::PathCommandKind;
  clip->path.commands = {{.kind = K::kPathMove, .p1 = {0, 0}},
                         {.kind = K::kPathLine, .p1 = {r.width, 0}},
                         {.kind = K::kPathLine, .p1 = {r.width, r.height}},
                         {.kind = K::kPathLine, .p1 = {0, r.height}},
                         {.kind = K::kPathClose}};
  clip->transform = vo::Translate(r.x, r.y);
  return clip;
}

// Gives the bounds in the node's own coordinate system: the walk starts from identity, so the
// node's transform is left out while those of its descendants are applied. An explicit stack
// replaces recursion, so deep trees do not consume call stack.
base::Result<vo::Box> SvgImporter::ObjectBounds(const vo::Node& node) {
  vo::Bounds total;
  std::vector<std::pair<const vo::Node*, vo::Matrix>> stack{{&node, vo::Identity()}};
  while (!stack.empty()) {
    TRY(PollContext());
    auto [current, m] = stack.back();
    stack.pop_back();
    if (current == nullptr) continue;
    if (!std::holds_alternative<std::monostate>(current->primitive)) {
      base::Result<vo::Bounds> b = vo::PrimitiveBounds(GeometryOnly(current->primitive), m);
      if (!b.ok() || !b->IsFinite()) return Errorf("invalid effect geometry bounds");
      total = total.Union(*b);
    }
    // Pushed in reverse so that children are popped in their stored order.
    for (size_t i = current->children.size(); i > 0; --i) {
      const vo::Node* child = current->children[i - 1].get();
      if (child != nullptr) stack.emplace_back(child, m.Mul(child->Transform()));
    }
  }
  // A tree without geometry yields a zero box, so a region in objectBoundingBox units becomes
  // empty, while one in user space can still have a size.
  if (!total.valid) return vo::Box{};
  return total.Box();
}

// Takes ownership of the node and returns the one to use in its place, which is a new wrapper if a
// filter was applied. Each step works on the result of the one before. An empty region sets
// opacity to 0 and returns at once, since later effects could not make the node visible.
base::Result<vo::NodePtr> SvgImporter::ApplySvgEffects(vo::NodePtr node, const SvgStyle& style) {
  if (node == nullptr) return node;
  if (!style.filter_id.empty()) {
    // The id must already be known to name a compiled filter: at() throws on a missing key, and
    // filter_region is dereferenced unchecked.
    const SvgElement* filter = elements_by_id_.at(style.filter_id);
    vo::Box b = TRY(ObjectBounds(*node));
    vo::Box r = filter->Res().filter_region->Box(b, style.viewport);
    // Written as a negated comparison so that NaN also counts as empty.
    if (!(r.width > 0) || !(r.height > 0)) {
      node->opacity = 0;
      return node;
    }
    // A copy, because the scaling below depends on the bounds of this one node while the compiled
    // filter may serve several.
    vo::GaussianBlur blur = filter->Res().blur;
    if (filter->Res().filter_region->content_units == vo::PaintUnits::kUnitsObjectBoundingBox) {
      // In objectBoundingBox units a deviation is a fraction of the box: 0.1 on a 200 by 100 box
      // becomes 20 across and 10 down.
      blur.sigma_x *= b.width;
      blur.sigma_y *= b.height;
    }
    vo::NodePtr wrapper = TRY(NewNode(vo::Primitive()));
    // The clip sits on the wrapper, outside the blur, so it cuts the blurred result and not the
    // source. The region is in the node's local units, which become the wrapper's once the
    // transform moves there.
    wrapper->SetClip(TRY(RegionClip(r)));
    wrapper->opacity = node->opacity;
    wrapper->id = std::move(node->id);
    wrapper->SetTransform(node->Transform());
    // Opacity, id and transform now belong to the wrapper and must be reset here. Left on both
    // nodes, an opacity of 0.5 would act as 0.25 and the transform would apply twice.
    node->opacity = 1;
    node->id.clear();
    node->SetTransform(vo::Identity());
    node->SetFilters({blur});
    wrapper->children.push_back(std::move(node));
    node = std::move(wrapper);
  }
  if (!style.mask_id.empty()) {
    if (in_mask_) return Errorf("nested mask references are unsupported");
    SvgElement* mask = elements_by_id_.at(style.mask_id);
    // Measured again on the current node. A filter wrapper leaves the box unchanged, since it took
    // over the transform and the inner node became identity.
    vo::Box b = TRY(ObjectBounds(*node));
    vo::Box r = mask->Res().mask_region->Box(b, style.viewport);
    if (!(r.width > 0) || !(r.height > 0)) {
      node->opacity = 0;
      return node;
    }
    // The content inherits from where the mask stands.
    SvgStyle content = InitialStyle(current_color_);
    content.viewport = style.viewport;
    std::vector<const SvgElement*> ancestors;
    for (const SvgElement* a = mask->parent; a != nullptr; a = a->parent) ancestors.push_back(a);
    // Ancestors were collected from the inside out, so the loop runs backwards: each style is
    // computed from that of its parent, beginning at the outermost element.
    for (size_t i = ancestors.size(); i > 0; --i) {
      content = TRY(ComputeStyle(ancestors[i - 1], content));
    }
    content.viewport = style.viewport;
    bool bounding_box =
        mask->Res().mask_region->content_units == vo::PaintUnits::kUnitsObjectBoundingBox;
    // Bounding-box content is laid out against a unit square, which the transform applied below
    // stretches over the node's box.
    if (bounding_box) content.viewport = vo::Box{0, 0, 1, 1};
    // The flag makes a mask reference met during this instantiation fail instead of recursing. It
    // is cleared before the result is examined, so an error cannot leave it set.
    in_mask_ = true;
    base::Result<vo::NodePtr> root = Instantiate(mask, "", content);
    in_mask_ = false;
    if (!root.ok()) return root.error();
    // A mask with no content hides the node entirely.
    if (*root == nullptr) {
      node->opacity = 0;
      return node;
    }
    vo::NodePtr content_root = std::move(*root);
    if (bounding_box) {
      // The content's own transform acts first, then the scale, then the shift. For b = {10, 20,
      // 200, 100} the content point (0.5, 0.5) lands at (110, 70).
      content_root->SetTransform(
          vo::Translate(b.x, b.y).Mul(vo::Scale(b.width, b.height)).Mul(content_root->Transform()));
    }
    // The separate root keeps the region clip in user units, outside the scaling applied to the
    // content.
    vo::NodePtr mask_root = TRY(NewNode(vo::Primitive()));
    mask_root->children.push_back(std::move(content_root));
    mask_root->SetClip(TRY(RegionClip(r)));
    const std::string_view* type = mask->Attr("mask-type");
    bool alpha = type != nullptr && TrimUnicodeSpace(*type) == "alpha";
    auto m = std::make_shared<vo::Mask>();
    m->type = alpha ? vo::MaskType::kMaskAlpha : vo::MaskType::kMaskLuminance;
    m->root = std::move(mask_root);
    node->SetMask(std::move(m));
  }
  return ApplyClipPaths(std::move(node), style.clip_path_id);
}

}  // namespace vela::velasvgimport
