// LaTeX labels: each formula is typeset to SVG once per colour and build,
// imported into a vector asset named by its content, and placed as an
// image at the label's top-left.
#include <cmath>
#include <utility>

#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace latex_detail {

// The digest's leading text, with its zero byte.
inline constexpr std::string_view kLatexDigestPrefix{"vela-raster-latex\0", 18};

}  // namespace latex_detail

using namespace latex_detail;

// A default-constructed error means success, which is why callers test the result directly in an
// if.
base::Error ValidateLatexInput(std::string_view subject, std::string_view formula) {
  base::Result<void> valid = r2iraza::ValidateInput(formula);
  if (!valid.ok()) return base::Errorf("scene: %s %w", subject, valid.error());
  return {};
}

// Zero is refused for each limit and budget here; it does not stand for unlimited. This looks at
// the configured values, while what is left of the budgets is asked for just before the import.
base::Error ValidateLatexImportOptions(const Builder& builder, std::string_view subject) {
  const std::optional<AssetOptions>& options = builder.Options().assets;
  if (!options) {
    return Unsupported(subject, "label language latex without configured SVG import limits");
  }
  const SVGImportLimits& l = options->svg_import_limits;
  for (int64_t limit :
       {l.max_bytes, l.max_depth, l.max_elements, l.max_attributes, l.max_attribute_bytes,
        l.max_path_commands, l.max_transform_functions, l.max_use_depth, l.max_resources}) {
    if (limit < 1) {
      return base::Errorf("scene: %s latex label requires positive per-import SVG limits", subject);
    }
  }
  const SVGImportBudget& b = options->svg_import_budget;
  for (int64_t budget : {b.source_bytes, b.elements, b.attributes, b.attribute_bytes,
                         b.path_commands, b.transform_functions, b.resources, b.use_instances}) {
    if (budget < 1) {
      return base::Errorf(
          "scene: %s latex label requires positive document-wide SVG import budgets", subject);
    }
  }
  return {};
}

// A formula is drawn in a single colour, so a paint is reduced to one: no paint becomes opaque
// black, a solid keeps its colour, and a gradient gives the colour of its first stop.
base::Result<velaodara::Color> LatexCurrentColor(const Builder& builder, std::string_view color,
                                                 std::string_view subject) {
  Paint paint = TRY(builder.PaintOf(color, subject));
  if (std::holds_alternative<std::monostate>(paint)) return velaodara::Color{0, 0, 0, 255};
  if (const auto* solid = std::get_if<velaodara::SolidPaint>(&paint)) return solid->color;
  if (const auto* linear = velaodara::PaintIf<velaodara::LinearGradient>(paint)) {
    if (!linear->stops.empty()) return linear->stops.front().color;
  }
  if (const auto* radial = velaodara::PaintIf<velaodara::RadialGradient>(paint)) {
    if (!radial->stops.empty()) return radial->stops.front().color;
  }
  // Patterns end up here, and so do gradients without stops; the name is used just for the error
  // text.
  const char* kind =
      std::holds_alternative<velaodara::SharedPaint<velaodara::PatternPaint>>(paint)
          ? "PatternPaint"
      : std::holds_alternative<velaodara::SharedPaint<velaodara::LinearGradient>>(paint)
          ? "LinearGradient"
          : "RadialGradient";
  return base::Errorf("scene: unsupported %s paint %s", subject, kind);
}

// Validation and colour resolution come before the lookup, so a cached formula still passes the
// same checks. A hit skips typesetting, import and budget reservation.
base::Result<LatexAsset> ResolveLatexAsset(Builder& builder, std::string_view subject,
                                           std::string_view formula, std::string_view color) {
  if (base::Error err = builder.Cancelled()) return err;
  if (base::Error err = ValidateLatexInput(subject, formula)) return err;
  if (base::Error err = ValidateLatexImportOptions(builder, subject)) return err;
  const velaodara::Color current =
      TRY(LatexCurrentColor(builder, color, std::string(subject) + " latex currentColor"));
  AssetState& state = builder.AssetIndex();
  // The key holds the resolved colour, not the colour string, so two names for the same colour
  // share one entry.
  LatexAssetKey key{std::string(formula), current};
  if (auto it = state.latex.find(key); it != state.latex.end()) return it->second;

  base::Result<std::string> svg = r2iraza::Render(formula);
  if (!svg.ok()) return base::Errorf("scene: %s latex render: %w", subject, svg.error());
  // Render is given no context and cannot be interrupted through it, so cancellation is checked
  // before and after the call.
  if (base::Error err = builder.Cancelled()) return err;
  const std::string owner = std::string(subject) + " latex";
  velasvgimport::Limits limits = TRY(RemainingSVGImportLimits(builder, owner));
  base::Result<velasvgimport::Result> imported =
      velasvgimport::ImportNodeWithOptions(builder.Context(), owner, *svg, current, limits);
  if (!imported.ok()) {
    // An import can fail because the build was cancelled; that error is returned as it is instead
    // of being reported as bad SVG.
    if (base::Error err = builder.Cancelled()) return err;
    return base::Errorf("scene: %s latex SVG: %w", subject, imported.error());
  }
  // The reservation comes before the merge, so an import that fails to reserve leaves no assets
  // behind in the builder.
  if (base::Error err = ReserveSVGImport(builder, owner, imported->metrics)) return err;
  if (base::Error err = MergeSVGImportAssets(builder, owner, imported->assets)) return err;

  const char rgba[4] = {static_cast<char>(current.r), static_cast<char>(current.g),
                        static_cast<char>(current.b), static_cast<char>(current.a)};
  // The colour bytes are hashed along with the SVG, so the same markup imported under two colours
  // gets two ids. Changing the prefix or the order of the parts changes every LaTeX asset id.
  std::array<uint8_t, 32> digest = TRY(Sha256Chunked(builder.Context(), kLatexDigestPrefix, *svg,
                                                     std::string_view(rgba, sizeof rgba)));
  // Width and height have to be read here, because the next statement moves the import result
  // away.
  LatexAsset asset{"latex:" + HexDigest(digest), imported->width, imported->height};
  builder.Assets()[asset.id] = ViewportAsset(asset.id, std::move(*imported));
  // The entry is stored last, so a formula that failed at an earlier step is not remembered and
  // the next label using it tries again.
  state.latex.emplace(std::move(key), asset);
  return asset;
}

base::Result<NodePtr> BuildLatexLabelNode(Builder& builder, std::string_view subject,
                                          std::string_view id, std::string_view formula,
                                          std::string_view color, double scale,
                                          const std::optional<geo::Point>& top_left) {
  // A missing or non-finite origin is refused before the asset is resolved, so it costs no
  // typesetting and no import budget.
  if (!top_left || !std::isfinite(top_left->x) || !std::isfinite(top_left->y)) {
    return InvalidField(subject, "labelPosition", "must resolve to a finite LaTeX label origin");
  }
  LatexAsset asset = TRY(ResolveLatexAsset(builder, subject, formula, color));
  // Zero counts as unset: an asset of 50 by 20 stays 50 by 20, while a scale of 1.5 gives 75 by
  // 30. Both sides use the same factor, so the box keeps the asset's proportions.
  if (scale == 0) scale = 1;
  velaodara::Image image;
  image.asset = asset.id;
  image.box = {top_left->x, top_left->y, asset.width * scale, asset.height * scale};
  image.aspect = {velaodara::AspectAlign::kAlignXMidYMid, velaodara::AspectFit::kFitMeet};
  return PrimitiveNode(id, std::move(image));
}

// An unset position falls back to the centre of the inner box. The outer box is used for outside
// positions alone, and unlike ShapeLabelBox no room is added for three_dee or multiple. An empty
// result makes BuildLatexLabelNode report an invalid labelPosition.
std::optional<geo::Point> LatexShapeLabelTopLeft(const v2irizoz::Shape& shape) {
  label::Position position = label::FromString(shape.label_position);
  if (position == label::kUnset) position = label::kInsideMiddleCenter;
  shape::Shape outline = v2irizoz::Geometry(shape);
  geo::Box box = label::IsOutside(position) ? *outline.GetBox()->Copy() : *outline.GetInnerBox();
  box.top_left = box.top_left->Copy();
  geo::PointRef at = v2irizoz::LabelTopLeft(shape, position, box);
  if (!at) return std::nullopt;
  return *at;
}

// The caller has already worked out the point, so it is always present, but BuildLatexLabelNode
// still checks that it is finite. The scale is fixed at 1, so the formula keeps its imported size.
base::Result<NodePtr> BuildConnectionLatex(Builder& builder, const v2irizoz::Connection& c,
                                           geo::Point point) {
  return BuildLatexLabelNode(builder, ConnectionLabel(c), c.id + ":label:0", c.label, c.color, 1,
                             point);
}

}  // namespace vela::velaodarabuild
