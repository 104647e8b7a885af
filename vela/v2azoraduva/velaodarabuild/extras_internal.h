#pragma once
// The builder's neighbours that draw labels, masks, patterns, assets,
// legends, appendices and links. The hand-drawn style is in
// sketch_internal.h, the built-in pattern data in pattern_sources.h.
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::textmeasure {
struct MarkdownPrimitive;
}
namespace vela::imageasset {
enum class Kind : uint8_t;
}
namespace vela::velasvgimport {
struct Limits;
struct Metrics;
struct Result;
}  // namespace vela::velasvgimport

namespace vela::velaodarabuild {

struct PaperPatternSource;

// Image, icon and SVG assets (assets.cpp).
// Resolves every picture and LaTeX formula of the board into the document.
base::Error PreflightAssets(Builder& builder);
// The legend's sample icons (legend.cpp).
base::Error PreflightLegendAssets(Builder& builder);
base::Result<velaodara::AssetID> ResolveImageAsset(Builder& builder, std::string_view owner,
                                                   std::string_view source);
// The picture drawn for a source that cannot be had.
std::string_view UnavailableImageSVG();
base::Result<velaodara::AssetID> ResolveUnavailableImageAsset(Builder& builder,
                                                              std::string_view source,
                                                              const base::Error& cause);
// SHA-256 of prefix, data (read in pieces, polling ctx) and suffix.
base::Result<std::array<uint8_t, 32>> Sha256Chunked(const base::Context& ctx,
                                                    std::string_view prefix, std::string_view data,
                                                    std::string_view suffix);
std::string HexDigest(const std::array<uint8_t, 32>& digest);
base::Result<std::array<uint8_t, 32>> HashImageAsset(const base::Context& ctx,
                                                     imageasset::Kind kind,
                                                     std::string_view mime_type,
                                                     std::string_view data);
// The per-import limits that what is left of the document's budgets allows.
base::Result<velasvgimport::Limits> RemainingSVGImportLimits(Builder& builder,
                                                             std::string_view owner);
// Charges one import to the document's budgets: all or nothing.
base::Error ReserveSVGImport(Builder& builder, std::string_view owner,
                             const velasvgimport::Metrics& metrics);
// Adds the rasters an import carries; all or nothing.
base::Error MergeSVGImportAssets(Builder& builder, std::string_view owner,
                                 const std::map<velaodara::AssetID, velaodara::Asset>& imported);
// The vector asset of an import: a viewport clip over the content placed
// by the import's viewport transform.
velaodara::VectorAsset ViewportAsset(const velaodara::AssetID& id, velasvgimport::Result imported);
base::Result<NodePtr> BuildImageNode(Builder& builder, std::string_view owner, std::string_view id,
                                     std::string_view source, bool shape_clip, double x, double y,
                                     double width, double height, double radius);
base::Result<NodePtr> BuildShapeImage(Builder& builder, const v2irizoz::Shape& shape);
// None without an icon or for an image shape.
base::Result<NodePtr> BuildShapeIcon(Builder& builder, bool structured,
                                     const v2irizoz::Shape& shape);
base::Result<NodePtr> BuildConnectionIcon(Builder& builder, const v2irizoz::Connection& c);

// LaTeX labels (latex.cpp).
base::Error ValidateLatexInput(std::string_view subject, std::string_view formula);
base::Error ValidateLatexImportOptions(const Builder& builder, std::string_view subject);
base::Result<velaodara::Color> LatexCurrentColor(const Builder& builder, std::string_view color,
                                                 std::string_view subject);
// The formula's asset in that colour, typeset and imported once per build.
base::Result<LatexAsset> ResolveLatexAsset(Builder& builder, std::string_view subject,
                                           std::string_view formula, std::string_view color);
base::Result<NodePtr> BuildLatexLabelNode(Builder& builder, std::string_view subject,
                                          std::string_view id, std::string_view formula,
                                          std::string_view color, double scale,
                                          const std::optional<geo::Point>& top_left);
std::optional<geo::Point> LatexShapeLabelTopLeft(const v2irizoz::Shape& shape);
base::Error PreflightLegend(Builder& builder);
base::Error PreflightAppendix(Builder& builder);
base::Error CompileLinkRegions(Builder& builder);

// Link metadata checks and regions (links.cpp).
// Checks one metadata string: valid UTF-8 of XML 1.0 characters only.
base::Error ValidateLinkString(const base::Context& ctx, std::string_view label,
                               std::string_view field, std::string_view value);
// Refuses unsafe link schemes and a URL tooltip beside a link.
base::Error ValidateLinkTooltipSecurity(std::string_view label, std::string_view link,
                                        std::string_view tooltip);
struct LinkDestination {
  std::string url, target;
};
// A link whose key path starts at "root" is a board target; anything else
// is a URL.
LinkDestination LinkDestinationOf(std::string_view link);
// Checks that the link and tooltip fit the remaining byte budget and are
// valid metadata strings; charges nothing.
base::Error ValidateLinkFields(Builder& builder, std::string_view label, std::string_view link,
                               std::string_view tooltip);
base::Error AddLinkRegion(Builder& builder, std::string_view label, std::string_view url,
                          std::string_view tooltip, std::string_view target, double x, double y,
                          double width, double height);
// Offers the appendix a row; does nothing without the appendix, a text or a
// budget.
base::Error AddAppendixItem(Builder& builder, std::string_view owner, std::string_view field,
                            std::string_view text);
// The board's box as a scene without the appendix draws it: no link or
// tooltip markers.
v2irizoz::IntBounds VisualBoundingBox(Builder& builder);
// Legend (legend.cpp). Measures the panel beside the full box and keeps the
// layout in the builder's metadata (none without samples).
base::Result<void> MeasureLegend(Builder& builder, const v2irizoz::IntBounds& full);
base::Result<std::optional<LegendLayout>> MeasureLegendLayout(Builder& builder, int64_t min_x,
                                                              int64_t min_y, int64_t max_x,
                                                              int64_t max_y);
// The padded view box (x, y, width, height) grown to hold the panel.
base::Result<std::array<int64_t, 4>> ExpandLegendViewBox(const std::optional<LegendLayout>& layout,
                                                         int64_t x, int64_t y, int64_t width,
                                                         int64_t height, int64_t pad);
// The legend panel's group, or none without a legend.
base::Result<NodePtr> BuildLegend(Builder& builder);
v2irizoz::Shape LegendShapeIconTarget(size_t index, const v2irizoz::Shape& shape);
v2irizoz::Connection LegendConnectionIconTarget(size_t index, const v2irizoz::Connection& c);
base::Result<NodePtr> BuildLegendShapeIcon(Builder& builder, size_t index, double x, double y,
                                           const v2irizoz::Shape& shape);
base::Result<NodePtr> BuildLegendConnectionIcon(Builder& builder, size_t index, double x, double y,
                                                const v2irizoz::Connection& c);
void AddLegendShapeAnimation(velaodara::Node& node);
velaodara::Bounds LegendTextInk(int64_t width, int64_t height, double x, double baseline);
// Appendix (appendix.cpp). Lays the rows out below the full box and keeps
// the layout in the builder's metadata (none without rows).
base::Result<void> MeasureAppendix(Builder& builder, const v2irizoz::IntBounds& full);
base::Result<std::optional<AppendixLayout>> MeasureAppendixLayout(Builder& builder, int64_t min_x,
                                                                  int64_t min_y, int64_t max_x,
                                                                  int64_t max_y);
// The view box (x, y, width, height) grown to hold the appendix.
base::Result<std::array<int64_t, 4>> ExpandAppendixViewBox(
    const std::optional<AppendixLayout>& layout, int64_t x, int64_t y, int64_t width,
    int64_t height);
// The tooltip and link badge centres of a shape, rounded up.
base::Result<std::pair<velaodara::Point, velaodara::Point>> AppendixIconCenters(
    const v2irizoz::Shape& shape);
base::Result<NodePtr> BuildNumberedAppendixIcon(Builder& builder, std::string_view id,
                                                int64_t number, double cx, double cy);
base::Result<std::vector<NodePtr>> BuildAppendixIcons(Builder& builder,
                                                      const std::optional<AppendixLayout>& layout,
                                                      size_t index, int64_t tooltip_number,
                                                      int64_t link_number,
                                                      const v2irizoz::Shape& shape);
base::Result<NodePtr> BuildAppendix(Builder& builder, const std::optional<AppendixLayout>& layout);
// White space runs made one blank, none at either end.
std::string LegendRenderedText(std::string_view text);

// Positioned tooltips (tooltips.cpp): none unless the shape has a tooltip
// and a tooltip position.
base::Result<NodePtr> BuildPositionedTooltip(Builder& builder, const v2irizoz::Shape& shape);
base::Result<NodePtr> PositionedTooltipTail(std::string_view position, const Paint& fill,
                                            const StrokePtr& stroke, double x, double y,
                                            double width, double height);
// Fill patterns (patterns.cpp).
struct BuiltinPattern {
  std::string name;  // canonical
  velaodara::PatternPaint paint;
  // The rare fields of an overlay that has no others: the class
  // "NAME-overlay", one record shared by the build's overlays. Unset, each
  // overlay gets a record of its own.
  base::CopyOnWrite<velaodara::NodeExtras> overlay_extras;
  // The paint as overlays take it: one record shared by the build's
  // overlays of the pattern. None (a pattern made by hand): each overlay
  // makes its own from `paint`.
  Paint fill;
};
// The lower-case name, or "must be one of none, dots, lines, grain, or paper".
base::Result<std::string> CanonicalFillPattern(std::string_view value);
// None for "" and "none". Each name is made once per build; later calls
// share its paint and tile content.
base::Result<std::optional<BuiltinPattern>> BuiltinFillPattern(Builder& builder,
                                                               std::string_view value);
// Add the grain (raster) or paper (vector) asset to the document unless it
// has it: once per document, from the shared source.
base::Result<void> EnsureGrainPatternAsset(Builder& builder);
base::Result<void> EnsurePaperPatternAsset(Builder& builder);
// The paper asset: 1042 tone-filled paths under one multiplied group of
// opacity 0.3. Each path borrows its source's shared list (PathCommands::
// Borrow): `source` must outlive the asset, as the process's shared source
// does.
base::Result<velaodara::VectorAsset> NewPaperPatternAsset(const base::Context& ctx,
                                                          const PaperPatternSource* source);
// The node's geometry filled with the pattern, multiplied onto the node.
base::Result<NodePtr> OverlayPatternNode(const NodePtr& node, const BuiltinPattern* pattern,
                                         std::string_view proposed_id);
// Each accepted node followed by its overlay; all nodes without `accepts`.
base::Result<std::vector<NodePtr>> InterleavePattern(
    Builder& builder, std::vector<NodePtr> nodes, const std::optional<BuiltinPattern>& pattern,
    std::string_view prefix, const std::function<bool(const NodePtr&)>& accepts);
bool StructuredPatternNode(const v2irizoz::Shape& shape, const NodePtr& node);
bool EffectPatternNode(const v2irizoz::Shape& shape, const NodePtr& node);
// Which of a shape's geometry nodes its pattern covers.
enum class ShapePatternCover : uint8_t { kOrdinary, kStructured, kEffect };
base::Result<std::vector<NodePtr>> ShapeFillPattern(Builder& builder, std::vector<NodePtr> nodes,
                                                    const v2irizoz::Shape& shape,
                                                    ShapePatternCover cover);
// Label masks and connection labels (masks.cpp).
// The document-wide mask with holes under border labels and connection
// labels and icons; none when nothing needs a hole.
base::Result<std::shared_ptr<const velaodara::Mask>> BuildConnectionMask(
    Builder& builder, const velaodara::Box& view);
// The mask of one connection with a circular gap per crossing; none
// without gaps.
std::shared_ptr<const velaodara::Mask> CrossingMask(
    const std::vector<v2irizoz::ConnectionGap>& gaps, const velaodara::Box& view);
base::Result<std::vector<NodePtr>> BuildConnectionLabels(Builder& builder,
                                                         const v2irizoz::Connection& connection);
base::Result<NodePtr> BuildConnectionMarkdown(Builder& builder,
                                              const v2irizoz::Connection& connection,
                                              geo::Point point);
base::Result<NodePtr> BuildConnectionLatex(Builder& builder, const v2irizoz::Connection& connection,
                                           geo::Point point);

// Markdown labels (markdown.cpp).
base::Result<std::vector<NodePtr>> BuildShapeMarkdown(Builder& builder,
                                                      const v2irizoz::Shape& shape);
// The group of one Markdown label at `top_left`: its background (unless
// empty, "none" or "transparent"), one node per layout primitive, and a link
// region per linked piece unless the object has a link of its own.
base::Result<NodePtr> BuildMarkdownLabel(Builder& builder, std::string_view subject,
                                         std::string_view id, std::string_view color,
                                         std::string_view background, const v2irizoz::Text& text,
                                         bool object_link, geo::Point top_left);
std::pair<std::string, std::string> MarkdownFontFamilies(const Builder& builder,
                                                         std::string_view setting);
base::Result<RolePaints> MarkdownRolePaints(Builder& builder, std::string_view color);
// MarkdownRolePaints of the colour, made once per build (at most
// kMaxPaintMemoEntries colours are kept); the map lives as long as the
// builder.
base::Result<const RolePaints*> SharedMarkdownRolePaints(Builder& builder, std::string_view color);
base::Result<velaodara::Font> MarkdownFont(Builder& builder, std::string_view role,
                                           const std::string& body, const std::string& mono,
                                           double size);
// n code points at `size`: max(1, n * size * 0.6); empty: max(1, size / 4).
double MarkdownEstimatedAdvance(std::string_view text, double size);
// The kerned, unhinted advance of the text in the face.
base::Result<double> MarkdownFontAdvance(const base::Context& ctx,
                                         const fontface::OutlineFace* face, std::string_view text,
                                         double size);
velaodara::Bounds IntersectMarkdownBounds(const velaodara::Bounds& a, const velaodara::Bounds& b);
base::Error AddMarkdownLinkRegion(Builder& builder, std::string_view subject, int64_t index,
                                  std::string_view link, std::string_view title,
                                  const velaodara::Box& box);
struct MarkdownPrimitiveNode {
  NodePtr node;              // none for an undrawn rule
  velaodara::Bounds bounds;  // in label coordinates; may be empty
};
base::Result<MarkdownPrimitiveNode> BuildMarkdownPrimitive(
    Builder& builder, std::string_view id, int64_t index, const std::string& body,
    const std::string& mono, const RolePaints& paints,
    const textmeasure::MarkdownPrimitive& primitive, bool underline,
    std::optional<double> underline_progress);
// The same, drawing `text` in place of the primitive's own text (which a
// caller that owns the layout moves in). A text's bounds are left empty
// unless `text_bounds` asks for them: a caller reads them only for a link.
enum class TextBounds : uint8_t { kLeftOut, kWanted };
base::Result<MarkdownPrimitiveNode> BuildMarkdownPrimitive(
    Builder& builder, std::string_view id, int64_t index, const std::string& body,
    const std::string& mono, const RolePaints& paints,
    const textmeasure::MarkdownPrimitive& primitive, std::string text, bool underline,
    std::optional<double> underline_progress, TextBounds text_bounds);

}  // namespace vela::velaodarabuild
