// Fill patterns: a texture laid over a shape's (or the root's) own fill as
// an overlay node of the same geometry, filled with a tiled pattern paint
// that multiplies onto what lies below.
#include <optional>
#include <utility>
#include <vector>

#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"

namespace vela::velaodarabuild {
namespace patterns_detail {

// Turns a fill pattern name into overlay nodes that repeat a shape's geometry with a tiled paint.
// ShapeFillPattern resolves the name through BuiltinFillPattern, then InterleavePattern puts an
// overlay from OverlayPatternNode right after each accepted node. The builder holds the shared
// state: finished patterns by canonical name and texture assets by id. Grain and paper register
// their asset before a tile refers to it, so a failed load leaves no pattern behind. For
// structured shapes and effects the node id decides what is covered, so the suffixes tested here
// have to agree with those the geometry builders write.
const velaodara::Paint kPatternInk = velaodara::SolidPaint{{0x0A, 0x0F, 0x25, 255}};

NodePtr TileRect(std::string_view id, double x, double y, double width, double height) {
  velaodara::Rect rect;
  rect.box = {x, y, width, height};
  rect.fill = kPatternInk;
  return PrimitiveNode(id, std::move(rect));
}

// The tile is a square from 0,0 measured in user space, so the texture keeps its scale whatever
// the size of the shape: a shape 150 wide spans ten tiles of size 15.
BuiltinPattern Tiled(std::string name, double size, NodePtr root) {
  velaodara::PatternPaint paint;
  paint.tile = {0, 0, size, size};
  paint.root = std::move(root);
  paint.units = velaodara::PaintUnits::kUnitsUserSpaceOnUse;
  return {std::move(name), std::move(paint)};
}

// Texture children built between two cancellation checks.
constexpr size_t kPaperPollPaths = 256;

// The digest is part of the id, so a different texture would get a different asset id.
std::string GrainAssetID() {
  return "builtin:fill-pattern:grain:" + std::string(patternassets::GrainPNGDigest());
}

std::string PaperAssetID() {
  return "builtin:fill-pattern:paper:" + std::string(patternassets::PaperTextureDigest());
}

// An image of the asset stretched over the square from 0,0.
NodePtr TileImage(std::string_view id, std::string asset, double size) {
  velaodara::Image image;
  image.asset = std::move(asset);
  image.box = {0, 0, size, size};
  image.aspect.align = velaodara::AspectAlign::kAlignNone;
  return PrimitiveNode(id, std::move(image));
}

// True only when id is exactly prefix followed by suffix. The length test also stops the two from
// overlapping: "abc" starts with "ab" and ends with "bc", but 3 is not 2 + 2.
bool HasSuffix(std::string_view id, std::string_view prefix, std::string_view suffix) {
  return id.size() == prefix.size() + suffix.size() && id.starts_with(prefix) &&
         id.ends_with(suffix);
}

// The paper asset's ids, made once and never freed: every document's paper
// nodes borrow them (NewNodeBorrowingId) instead of writing a thousand ids of
// their own.
struct PaperIDs {
  velaodara::NodeId content;
  // Entry i names path i of the source; NewPaperPatternAsset indexes this list by position.
  std::vector<velaodara::NodeId> paths;  // kPaperPatternPaths
};
const PaperIDs& LastingPaperIDs() {
  // The static pointer is set once even when several threads arrive together, and since it is a
  // plain pointer no destructor runs at exit that could invalidate borrowed ids.
  static const PaperIDs* const ids = [] {
    auto* out = new PaperIDs{.content = "builtin:fill-pattern:paper:content"};
    out->paths.reserve(kPaperPatternPaths);
    for (int64_t i = 0; i < kPaperPatternPaths; ++i) {
      out->paths.emplace_back(JoinedID("builtin:fill-pattern:paper:path:", "", i).View());
    }
    return out;
  }();
  return *ids;
}

// A new pattern of a canonical name other than "" and "none".
base::Result<std::optional<BuiltinPattern>> NewBuiltinFillPattern(Builder& builder,
                                                                  const std::string& name);

}  // namespace patterns_detail

using namespace patterns_detail;

// Matching ignores case but does not trim: "DOTS" gives "dots", while " dots" is an error. Both ""
// and "none" are valid results and mean no pattern.
base::Result<std::string> CanonicalFillPattern(std::string_view value) {
  std::string lower(value);
  // std::tolower is undefined for negative values other than EOF, hence the cast for bytes above
  // 127.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::string_view known : {"", "none", "dots", "lines", "grain", "paper"}) {
    if (lower == known) return lower;
  }
  return base::Error::New("must be one of none, dots, lines, grain, or paper");
}

// An empty optional is a success that means no pattern; an error means an unknown name or a
// texture that could not be loaded.
base::Result<std::optional<BuiltinPattern>> BuiltinFillPattern(Builder& builder,
                                                               std::string_view value) {
  std::string name = TRY(CanonicalFillPattern(value));
  if (name.empty() || name == "none") return std::optional<BuiltinPattern>{};
  // A pattern's tile content is made once per document and shared by every
  // shape that names it: a board of patterned shapes would otherwise carry a
  // copy of the same tile nodes per shape.
  auto& made = builder.FillPatterns();
  if (auto it = made.find(name); it != made.end()) {
    return std::optional<BuiltinPattern>{BuiltinPattern{
        std::move(name), it->second.paint, it->second.overlay_extras, it->second.fill}};
  }
  // The name is neither "" nor "none" here, so a successful result always holds a pattern and can
  // be dereferenced below.
  std::optional<BuiltinPattern> pattern = TRY(NewBuiltinFillPattern(builder, name));
  // OverlayPatternNode shares these extras between overlays, so the class has to be in place
  // before the pattern is stored.
  pattern->overlay_extras.Mutable().classes = {name + "-overlay"};
  pattern->fill = pattern->paint;
  // Stored only after a successful build, so a failure is not remembered and a later shape tries
  // again.
  made.emplace(name,
               Builder::MadeFillPattern{pattern->paint, pattern->overlay_extras, pattern->fill});
  return pattern;
}

// Three names are tested and whatever is left is taken as paper, so a new name in
// CanonicalFillPattern needs its own branch here.
base::Result<std::optional<BuiltinPattern>> patterns_detail::NewBuiltinFillPattern(
    Builder& builder, const std::string& name) {
  if (name == "dots") {
    NodePtr tile = velaodara::NewNode("builtin:fill-pattern:dots:tile", {});
    tile->opacity = 0.1;
    tile->blend = velaodara::BlendMode::kBlendMultiply;
    // Nine unit squares at 2, 7 and 12 on both axes. The step is 5, and 12 + 5 = 17 is 2 in the
    // next 15-unit tile, so the grid runs on evenly across tile edges.
    for (auto [x, y] :
         {std::pair{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 7}, {12, 7}, {7, 2}, {7, 12}, {7, 7}}) {
      tile->children.push_back(
          TileRect(base::Sprintf("builtin:fill-pattern:dots:%d:%d", x, y), x, y, 1, 1));
    }
    return std::optional<BuiltinPattern>{Tiled(name, 15, std::move(tile))};
  }
  if (name == "lines") {
    NodePtr tile = velaodara::NewNode("builtin:fill-pattern:lines:tile", {});
    tile->opacity = 0.05;
    tile->blend = velaodara::BlendMode::kBlendMultiply;
    // The same step of 5 as the dots, with each line as wide as the tile so that neighbouring
    // tiles join into unbroken lines.
    for (int y : {2, 7, 12}) {
      tile->children.push_back(
          TileRect(base::Sprintf("builtin:fill-pattern:lines:%d", y), 0, y, 15, 1));
    }
    return std::optional<BuiltinPattern>{Tiled(name, 15, std::move(tile))};
  }
  if (name == "grain") {
    TRY(EnsureGrainPatternAsset(builder));
    NodePtr tile = velaodara::NewNode("builtin:fill-pattern:grain:tile", {});
    // Both opacities apply to the texture: 0.8 on the tile times 0.9 on the image gives 0.72.
    tile->opacity = 0.8;
    NodePtr image = TileImage("builtin:fill-pattern:grain:image", GrainAssetID(), 300);
    image->opacity = 0.9;
    tile->children.push_back(std::move(image));
    return std::optional<BuiltinPattern>{Tiled(name, 300, std::move(tile))};
  }
  TRY(EnsurePaperPatternAsset(builder));
  return std::optional<BuiltinPattern>{
      Tiled(name, 75, TileImage("builtin:fill-pattern:paper:image", PaperAssetID(), 75))};
}

// Puts the grain image into the builder's assets under its digest id. A second call finds the id
// and does nothing.
base::Result<void> EnsureGrainPatternAsset(Builder& builder) {
  std::string id = GrainAssetID();
  if (builder.Assets().contains(id)) return {};
  base::Result<const GrainPatternSource*> source = SharedGrainPatternSource(builder.Context());
  if (!source.ok()) {
    return base::Errorf("scene: load built-in grain fill pattern: %w", source.error());
  }
  const GrainPatternSource& grain = **source;
  velaodara::RasterAsset asset;
  asset.mime_type = "image/png";
  // The bytes are copied, so the asset does not depend on the shared source.
  asset.data.assign(grain.png.begin(), grain.png.end());
  asset.pixel_width = grain.pixel_width;
  asset.pixel_height = grain.pixel_height;
  asset.decoded_bytes = grain.decoded_bytes;
  builder.Assets().emplace(std::move(id), std::move(asset));
  return {};
}

// Follows the same steps as the grain asset, except that the result is a vector drawing built from
// the shared path data.
base::Result<void> EnsurePaperPatternAsset(Builder& builder) {
  std::string id = PaperAssetID();
  if (builder.Assets().contains(id)) return {};
  base::Result<const PaperPatternSource*> source = SharedPaperPatternSource(builder.Context());
  if (!source.ok()) {
    return base::Errorf("scene: load built-in paper fill pattern: %w", source.error());
  }
  base::Result<velaodara::VectorAsset> asset = NewPaperPatternAsset(builder.Context(), *source);
  if (!asset.ok()) {
    return base::Errorf("scene: build built-in paper fill pattern: %w", asset.error());
  }
  builder.Assets().emplace(std::move(id), std::move(*asset));
  return {};
}

// Builds one group of borrowed-id path nodes, checking the source as it goes. An error drops the
// partial group, so no incomplete asset reaches the builder.
base::Result<velaodara::VectorAsset> NewPaperPatternAsset(const base::Context& ctx,
                                                          const PaperPatternSource* source) {
  // The count must match exactly because ids.paths is indexed with the same i in the loop below.
  if (!source || static_cast<int64_t>(source->paths.size()) != kPaperPatternPaths) {
    return base::Error::New("invalid shared paper pattern source");
  }
  const PaperIDs& ids = LastingPaperIDs();
  NodePtr content = velaodara::NewNodeBorrowingId(ids.content, {});
  content->opacity = 0.3;
  content->blend = velaodara::BlendMode::kBlendMultiply;
  content->children.reserve(source->paths.size());
  int64_t total = 0;
  for (size_t i = 0; i < source->paths.size(); ++i) {
    // Checked at paths 0, 256, 512 and so on, so an already cancelled context stops before the
    // first path is built.
    if (i % kPaperPollPaths == 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    const PaperPatternPath& from = source->paths[i];
    // The colour is an index into kPaperToneTable, so it is bounded before the lookup.
    if (from.color >= kPaperTones || from.commands.empty()) {
      return base::Errorf("paper path %d has invalid cached data", static_cast<int64_t>(i));
    }
    // The document's own copy, which holds the source's shared list until
    // it is first written: no command is copied for a document that only
    // reads them, and no count is taken or dropped.
    velaodara::Path path{.commands = velaodara::PathCommands::Borrow(from.commands)};
    path.fill_rule = velaodara::FillRule::kFillNonZero;
    path.fill = velaodara::SolidPaint{kPaperToneTable[from.color].color};
    total += static_cast<int64_t>(path.commands.size());
    content->children.push_back(velaodara::NewNodeBorrowingId(ids.paths[i], std::move(path)));
  }
  // A second check on the source: the path count can be right while a path has lost or gained
  // commands.
  if (total != kPaperPatternCommands) {
    return base::Errorf("paper command count %d, want %d", total, kPaperPatternCommands);
  }
  velaodara::VectorAsset asset;
  asset.view_box = {0, 0, 75, 75};
  asset.root = std::move(content);
  return asset;
}

// Copies the node's primitive, replaces its fill with the pattern and removes its stroke, so that
// the border is not drawn twice. The source node is left unchanged.
base::Result<NodePtr> OverlayPatternNode(const NodePtr& node, const BuiltinPattern* pattern,
                                         std::string_view proposed_id) {
  if (!node || !pattern) return base::Error::New("scene: cannot pattern a nil node or pattern");
  // The overlay repeats a single primitive, so children would go uncovered.
  if (!node->children.empty()) {
    return base::Errorf("scene: cannot apply fill pattern to node %s with children",
                        base::Quote(node->id));
  }
  // Animations are not carried over; the overlay would stay still while the node moved.
  if (!node->Animations().empty()) {
    return base::Errorf("scene: cannot apply fill pattern to animated node %s",
                        base::Quote(node->id));
  }
  // A pattern without a ready-made fill falls back to its paint.
  const Paint fill =
      std::holds_alternative<std::monostate>(pattern->fill) ? Paint(pattern->paint) : pattern->fill;
  velaodara::Primitive primitive;
  if (const auto* rect = std::get_if<velaodara::Rect>(&node->primitive)) {
    velaodara::Rect copy = *rect;
    copy.fill = fill;
    copy.stroke = nullptr;
    primitive = std::move(copy);
  } else if (const auto* ellipse = std::get_if<velaodara::Ellipse>(&node->primitive)) {
    velaodara::Ellipse copy = *ellipse;
    copy.fill = fill;
    copy.stroke = nullptr;
    primitive = std::move(copy);
  } else if (const auto* path = std::get_if<velaodara::Path>(&node->primitive)) {
    velaodara::Path copy = *path;
    copy.fill = fill;
    copy.stroke = nullptr;
    primitive = std::move(copy);
  } else {
    const char* kind = std::holds_alternative<velaodara::TextRunHolder>(node->primitive) ? "TextRun"
                       : std::holds_alternative<velaodara::Image>(node->primitive)       ? "Image"
                                                                                         : "<nil>";
    return base::Errorf("scene: node %s primitive %s cannot carry a fill pattern",
                        base::Quote(node->id), kind);
  }
  // A named node passes its name on, so "a:main" gets "a:main:fill-pattern". The proposed id
  // serves nodes without one.
  NodePtr overlay = node->id.empty() ? velaodara::NewNode(proposed_id, std::move(primitive))
                                     : velaodara::NewNode(JoinedID(node->id, ":fill-pattern"),
                                                          std::move(primitive));
  // Transform and opacity are copied so that the overlay lies exactly on the node and fades with
  // it.
  overlay->SetTransform(node->Transform());
  overlay->opacity = node->opacity;
  // The shared extras hold just the overlay class. A node with a clip, mask or filter needs extras
  // of its own, since writing those into the shared ones would reach other shapes.
  if (node->Clip() == nullptr && node->Mask() == nullptr && node->Filters().empty() &&
      !pattern->overlay_extras->classes.empty()) {
    overlay->ShareExtras(pattern->overlay_extras);
  } else {
    overlay->SetClasses({pattern->name + "-overlay"});
    overlay->SetClip(node->Clip());
    overlay->SetMask(node->Mask());
    overlay->SetFilters(node->Filters());
  }
  overlay->blend = velaodara::BlendMode::kBlendMultiply;
  return overlay;
}

// Keeps the input order and puts each overlay directly after its node, above that node but below
// the next. Without a pattern the nodes come back untouched.
base::Result<std::vector<NodePtr>> InterleavePattern(
    Builder& builder, std::vector<NodePtr> nodes, const std::optional<BuiltinPattern>& pattern,
    std::string_view prefix, const std::function<bool(const NodePtr&)>& accepts) {
  if (!pattern) return nodes;
  std::vector<NodePtr> out;
  out.reserve(nodes.size() * 2);
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (base::Error err = builder.Cancelled()) return err;
    NodePtr node = std::move(nodes[i]);
    // With no predicate every node is covered, and a null one then fails in OverlayPatternNode.
    // With a predicate a null node is passed through, so the predicates may dereference their
    // argument.
    const bool covered = !accepts || (node && accepts(node));
    out.push_back(node);
    if (!covered) continue;
    // The number is the node's place in the input, not in the output: the second input node gets 1
    // even though an overlay was added before it.
    out.push_back(TRY(OverlayPatternNode(
        node, &*pattern, JoinedID(prefix, ":fill-pattern:", static_cast<int64_t>(i)))));
  }
  return out;
}

bool StructuredPatternNode(const v2irizoz::Shape& shape, const NodePtr& node) {
  for (std::string_view suffix : {":outline", ":class-header", ":table-header"}) {
    if (HasSuffix(node->id, shape.id, suffix)) return true;
  }
  return false;
}

// Tests the effects in the same order as BuildShapeEffects, so a shape with several flags is
// matched against the ids that were really written.
bool EffectPatternNode(const v2irizoz::Shape& shape, const NodePtr& node) {
  std::string_view id = node->id;
  // Only the front face is textured; the sides and the border stay plain.
  if (shape.three_dee) return HasSuffix(id, shape.id, ":3d-main");
  if (shape.double_border) {
    if (HasSuffix(id, shape.id, ":double-border:outer")) return true;
    const bool box = shape.type.empty() || shape.type == "rectangle" || shape.type == "square";
    // With multiple set, rectangular types also texture the outer box of the rear pair.
    return shape.multiple && box && HasSuffix(id, shape.id, ":multiple:outer");
  }
  if (shape.multiple) {
    // An outline of one path is called ":main" and one of several paths ":main:path:0",
    // ":main:path:1" and so on. The rear ":multiple" copy gets no texture.
    return HasSuffix(id, shape.id, ":main") || id.starts_with(shape.id + ":main:path:");
  }
  return false;
}

// Adds the shape's id to errors. The cover value picks the predicate, and for an ordinary outline
// it stays empty, which covers every node.
base::Result<std::vector<NodePtr>> ShapeFillPattern(Builder& builder, std::vector<NodePtr> nodes,
                                                    const v2irizoz::Shape& shape,
                                                    ShapePatternCover cover) {
  base::Result<std::optional<BuiltinPattern>> pattern =
      BuiltinFillPattern(builder, shape.fill_pattern);
  if (!pattern.ok()) {
    return base::Errorf("scene: shape %s fill pattern: %w", base::Quote(shape.id), pattern.error());
  }
  std::function<bool(const NodePtr&)> accepts;
  if (cover == ShapePatternCover::kStructured) {
    accepts = [&](const NodePtr& n) { return StructuredPatternNode(shape, n); };
  } else if (cover == ShapePatternCover::kEffect) {
    accepts = [&](const NodePtr& n) { return EffectPatternNode(shape, n); };
  }
  base::Result<std::vector<NodePtr>> out =
      InterleavePattern(builder, std::move(nodes), *pattern, shape.id, accepts);
  // A cancellation is passed on as it is, without being dressed up as a pattern error.
  if (!out.ok() && !builder.Cancelled()) {
    return base::Errorf("scene: shape %s fill pattern: %w", base::Quote(shape.id), out.error());
  }
  return out;
}

}  // namespace vela::velaodarabuild
