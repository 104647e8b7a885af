// Image, icon and SVG assets: every picture source of a board is resolved
// before drawing into a document asset named by its content (so equal
// pictures are stored once), SVG pictures are imported under per-import
// limits and the document's import budgets, and a source the resolver
// cannot have becomes the built-in placeholder picture.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "vela/lib/imageasset/imageasset.h"
#include "vela/lib/label/position.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasvg/drawing.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::velaodarabuild {
namespace assets_detail {

// Content digests read the bytes in pieces, polling the build between them.
inline constexpr size_t kDigestChunk = 32768;

// Content-named images use 64 hex digits after the same prefix, so this fixed name cannot coincide
// with one of them. Every source that cannot be had shares this single asset.
inline constexpr std::string_view kUnavailableID = "image:unavailable";

// These limits are set for the built-in picture alone and do not come from the caller's options,
// so the placeholder can be imported even when the document's import budgets are spent. A longer
// path or more elements in that picture may need higher numbers here.
velasvgimport::Limits UnavailableLimits() {
  const auto size = static_cast<int64_t>(UnavailableImageSVG().size());
  return {.max_bytes = size,
          .max_decoded_raster_bytes = 0,
          .max_depth = 4,
          .max_elements = 32,
          .max_attributes = 64,
          .max_attribute_bytes = size,
          .max_path_commands = 128,
          .max_transform_functions = 1,
          .max_use_depth = 1,
          .max_resources = 8};
}

// Ties one cumulative budget to the per-import limit that it lowers, with the wording used when
// the budget runs out.
struct BudgetRow {
  const char* name;
  int64_t SVGImportBudget::*budget;
  int64_t velasvgimport::Limits::*clamps;
};
// The row order must match the array returned by Charges and the counters in svg_import_used,
// since all three are read with the same index. Two rows lower max_resources, so the smaller
// remainder holds: with 10 resources and 4 use instances left, an import may have at most 4.
const BudgetRow kBudgetRows[kSVGImportBudgets] = {
    {"source bytes", &SVGImportBudget::source_bytes, &velasvgimport::Limits::max_bytes},
    {"element count", &SVGImportBudget::elements, &velasvgimport::Limits::max_elements},
    {"attribute count", &SVGImportBudget::attributes, &velasvgimport::Limits::max_attributes},
    {"attribute bytes", &SVGImportBudget::attribute_bytes,
     &velasvgimport::Limits::max_attribute_bytes},
    {"path command count", &SVGImportBudget::path_commands,
     &velasvgimport::Limits::max_path_commands},
    {"transform function count", &SVGImportBudget::transform_functions,
     &velasvgimport::Limits::max_transform_functions},
    {"declared resource count", &SVGImportBudget::resources, &velasvgimport::Limits::max_resources},
    {"expanded use instance count", &SVGImportBudget::use_instances,
     &velasvgimport::Limits::max_resources},
};

// Where an import has both a parsed and an emitted count, the larger is charged. A picture with 10
// parsed elements that emits 25 costs 25, so expansion is paid for as well as source size.
std::array<int64_t, kSVGImportBudgets> Charges(const velasvgimport::Metrics& m) {
  return {m.source_bytes,
          std::max(m.parsed_elements, m.emitted_elements),
          m.parsed_attributes,
          m.parsed_attribute_bytes,
          std::max(m.parsed_path_commands, m.emitted_path_commands),
          m.parsed_transform_funcs,
          m.declared_resources,
          m.expanded_use_instances};
}

// The numbers are positions in the Asset variant, so reordering its alternatives would make the
// error text name the wrong type. Index 0, the empty state, falls to the default.
std::string AssetKindName(const velaodara::Asset& asset) {
  switch (asset.index()) {
    case 1:
      return "RasterAsset";
    case 2:
      return "FontAsset";
    case 3:
      return "VectorAsset";
    default:
      return "<nil>";
  }
}

}  // namespace assets_detail

using namespace assets_detail;

// The picture drawn for a source that cannot be had: the built-in one.
std::string_view UnavailableImageSVG() { return patternassets::UnavailableImageSVG(); }

// Two digits per byte, with a leading zero where needed (10 becomes 0a), keep the result at
// exactly 64 characters. The third byte of the buffer holds the terminator that snprintf writes.
std::string HexDigest(const std::array<uint8_t, 32>& digest) {
  std::string out;
  out.reserve(64);
  char buffer[3];
  for (uint8_t byte : digest) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    out += buffer;
  }
  return out;
}

// Hashes the three parts as one continuous stream with nothing put between them, so a caller that
// needs the boundaries to count must mark them itself, as HashImageAsset does. Cancellation comes
// back as the context's own error and the other failures as a SHA-256 error.
base::Result<std::array<uint8_t, 32>> Sha256Chunked(const base::Context& ctx,
                                                    std::string_view prefix, std::string_view data,
                                                    std::string_view suffix) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), prefix.data(), prefix.size()) != 1) {
    return base::Error::New("SHA-256 setup failed");
  }
  // For 70000 bytes the pieces are 32768, 32768 and 4464. Empty data skips the loop, and the check
  // after it still polls the context once.
  for (size_t at = 0; at < data.size(); at += kDigestChunk) {
    if (base::Error err = ctx.Err()) return err;
    const size_t n = std::min(kDigestChunk, data.size() - at);
    if (EVP_DigestUpdate(md.get(), data.data() + at, n) != 1) {
      return base::Error::New("SHA-256 update failed");
    }
  }
  if (base::Error err = ctx.Err()) return err;
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestUpdate(md.get(), suffix.data(), suffix.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), digest.data(), &len) != 1 || len != digest.size()) {
    return base::Error::New("SHA-256 final failed");
  }
  return digest;
}

// The kind and MIME type are part of the digest, each ended by a zero byte, so identical bytes
// served under two types become two assets. Without those marks, the end of the type could be read
// as the start of the data.
base::Result<std::array<uint8_t, 32>> HashImageAsset(const base::Context& ctx,
                                                     imageasset::Kind kind,
                                                     std::string_view mime_type,
                                                     std::string_view data) {
  std::string prefix;
  prefix.reserve(mime_type.size() + 3);
  prefix += static_cast<char>(kind);
  prefix += '\0';
  prefix += mime_type;
  prefix += '\0';
  return Sha256Chunked(ctx, prefix, data, {});
}

// Gives the limits for the next import: the caller's per-import limits, lowered to what earlier
// imports have left of each document budget. The asset options must be present, which
// ResolveImageAsset has checked before it calls this.
base::Result<velasvgimport::Limits> RemainingSVGImportLimits(Builder& builder,
                                                             std::string_view owner) {
  const AssetOptions& options = *builder.Options().assets;
  const SVGImportBudget& budget = options.svg_import_budget;
  // A budget of zero is an error here and does not mean unlimited. All rows are checked before any
  // remainder is computed, so an unset budget is reported as such and not as used up.
  for (const BudgetRow& row : kBudgetRows) {
    if (budget.*row.budget < 1) {
      return base::Errorf("scene: %s SVG asset requires positive document-wide import budgets",
                          owner);
    }
  }
  const SVGImportLimits& given = options.svg_import_limits;
  velasvgimport::Limits limits{.max_bytes = given.max_bytes,
                               .max_decoded_raster_bytes = given.max_decoded_raster_bytes,
                               .max_depth = given.max_depth,
                               .max_elements = given.max_elements,
                               .max_attributes = given.max_attributes,
                               .max_attribute_bytes = given.max_attribute_bytes,
                               .max_path_commands = given.max_path_commands,
                               .max_transform_functions = given.max_transform_functions,
                               .max_use_depth = given.max_use_depth,
                               .max_resources = given.max_resources};
  const auto& used = builder.AssetIndex().svg_import_used;
  for (size_t i = 0; i < kSVGImportBudgets; ++i) {
    const BudgetRow& row = kBudgetRows[i];
    const int64_t remaining = budget.*row.budget - used[i];
    if (remaining < 1) {
      return base::Errorf("scene: %s SVG asset has no remaining cumulative %s budget", owner,
                          row.name);
    }
    // With a per-import limit of 1000 elements, a budget of 5000 and 4600 used, the import may
    // have 400. Nesting depth, use depth and decoded raster bytes have no budget row and keep the
    // caller's value.
    limits.*row.clamps = std::min(limits.*row.clamps, remaining);
  }
  return limits;
}

// Charges a finished import to the document in two passes. The first checks every row and the
// second adds them all, so a refused import leaves the counters as they were.
base::Error ReserveSVGImport(Builder& builder, std::string_view owner,
                             const velasvgimport::Metrics& metrics) {
  const SVGImportBudget& budget = builder.Options().assets->svg_import_budget;
  auto& used = builder.AssetIndex().svg_import_used;
  const std::array<int64_t, kSVGImportBudgets> charges = Charges(metrics);
  for (size_t i = 0; i < kSVGImportBudgets; ++i) {
    const int64_t limit = budget.*kBudgetRows[i].budget;
    // Comparing against limit - used avoids the overflow that used + charge could cause. The check
    // also keeps used at or below the limit, so the difference does not go negative, and a
    // negative charge cannot hand budget back.
    if (charges[i] < 0 || charges[i] > limit - used[i]) {
      return base::Errorf("scene: %s SVG asset causes cumulative %s to exceed limit %d", owner,
                          kBudgetRows[i].name, limit);
    }
  }
  for (size_t i = 0; i < kSVGImportBudgets; ++i) used[i] += charges[i];
  return {};
}

// Adds the rasters embedded in an SVG to the document's assets. New entries wait in a list until
// all have been checked, so a collision or a cancelled build inserts none of them. The list points
// into the imported map, which must stay unchanged until the end.
base::Error MergeSVGImportAssets(Builder& builder, std::string_view owner,
                                 const std::map<velaodara::AssetID, velaodara::Asset>& imported) {
  // The map is already in ascending byte order of its keys.
  std::vector<std::pair<const velaodara::AssetID*, const velaodara::RasterAsset*>> pending;
  auto& assets = builder.Assets();
  for (const auto& [id, asset] : imported) {
    if (base::Error err = builder.Cancelled()) return err;
    const auto* raster = std::get_if<velaodara::RasterAsset>(&asset);
    if (raster == nullptr) {
      return base::Errorf("scene: %s SVG asset %s has unsupported imported resource type %s", owner,
                          base::Quote(id), AssetKindName(asset));
    }
    if (auto it = assets.find(id); it != assets.end()) {
      const auto* existing = std::get_if<velaodara::RasterAsset>(&it->second);
      // An ID that is already present is accepted if every field matches, and is then skipped. The
      // byte comparison comes last, so it runs only when the cheaper fields agree.
      if (existing == nullptr || existing->mime_type != raster->mime_type ||
          existing->pixel_width != raster->pixel_width ||
          existing->pixel_height != raster->pixel_height ||
          existing->decoded_bytes != raster->decoded_bytes || existing->data != raster->data) {
        return base::Errorf("scene: %s SVG asset %s collides with a different document resource",
                            owner, base::Quote(id));
      }
      continue;
    }
    pending.emplace_back(&id, raster);
  }
  for (const auto& [id, raster] : pending) assets.emplace(*id, *raster);
  return {};
}

// Two nodes are needed because the clip and the transform use different coordinates. The outer
// node clips to the box from 0, 0 to the picture's width and height, and the inner one carries the
// transform that maps the picture into that box.
velaodara::VectorAsset ViewportAsset(const velaodara::AssetID& id, velasvgimport::Result imported) {
  NodePtr content = velaodara::NewNode(id + ":content", {});
  content->SetTransform(imported.viewport_transform);
  content->children.push_back(std::move(imported.root));
  NodePtr viewport = velaodara::NewNode(id + ":viewport", {});
  viewport->SetClip(BoxClip(0, 0, imported.width, imported.height));
  viewport->children.push_back(std::move(content));
  velaodara::VectorAsset asset;
  asset.view_box = {0, 0, imported.width, imported.height};
  asset.root = std::move(viewport);
  return asset;
}

base::Result<velaodara::AssetID> ResolveUnavailableImageAsset(Builder& builder,
                                                              std::string_view source,
                                                              const base::Error& cause) {
  auto& assets = builder.Assets();
  const velaodara::AssetID id(kUnavailableID);
  // The picture is imported for the first failed source and reused for the rest. Its import is not
  // charged to the document's budgets.
  if (!assets.contains(id)) {
    velasvgimport::Result imported = TRY(velasvgimport::ImportNodeWithOptions(
        builder.Context(), kUnavailableID, UnavailableImageSVG(), std::nullopt,
        UnavailableLimits()));
    velaodara::VectorAsset asset;
    asset.view_box = imported.view_box;
    asset.root = std::move(imported.root);
    assets.emplace(id, std::move(asset));
  }
  const AssetOptions& options = *builder.Options().assets;
  if (options.failed_sources) options.failed_sources->insert(std::string(source));
  if (options.on_asset_error) options.on_asset_error(cause);
  // Remembering the source means that a second object with the same address gets the placeholder
  // straight away, without another resolver call or another report to on_asset_error.
  builder.AssetIndex().ids_by_source.emplace(std::string(source), id);
  return id;
}

// Looks a source up at two levels: first by its text, which avoids the resolver, then by the
// digest of its bytes, which avoids a second import. Each successful path records the source, so
// later calls for it end at the first lookup.
base::Result<velaodara::AssetID> ResolveImageAsset(Builder& builder, std::string_view owner,
                                                   std::string_view source) {
  AssetState& state = builder.AssetIndex();
  if (auto it = state.ids_by_source.find(source); it != state.ids_by_source.end()) {
    return it->second;
  }
  const std::optional<AssetOptions>& options = builder.Options().assets;
  if (!options || !options->resolver) {
    return Unsupported(owner, "image/icon asset without a configured resolver");
  }
  base::Result<imageasset::ResourcePtr> resolved =
      options->resolver->Resolve(builder.Context(), source);
  if (!resolved.ok()) {
    // Cancellation is looked at first, so a resolver that failed because the build was stopped
    // does not leave a placeholder or an asset error behind. After that, only an unavailable
    // source is replaced by the placeholder; other resolver errors end the build.
    if (base::Error err = builder.Cancelled()) return err;
    if (base::Is(resolved.error(), imageasset::ErrSourceUnavailable)) {
      return ResolveUnavailableImageAsset(builder, source, resolved.error());
    }
    return base::Errorf("scene: %s image asset: %w", owner, resolved.error());
  }
  const imageasset::ResourcePtr& resource = *resolved;
  if (!resource) return base::Errorf("scene: %s image asset resolver returned nil", owner);
  base::Result<std::string> bytes = resource->BytesContext(builder.Context());
  if (!bytes.ok()) return base::Errorf("scene: %s image asset copy: %w", owner, bytes.error());
  base::Result<std::array<uint8_t, 32>> digest =
      HashImageAsset(builder.Context(), resource->ResourceKind(), resource->MIMEType(), *bytes);
  if (!digest.ok()) {
    if (base::Error err = builder.Cancelled()) return err;
    return base::Errorf("scene: %s image asset hash: %w", owner, digest.error());
  }
  // Two addresses with the same content meet here. The second takes the first one's ID and costs
  // no SVG budget, since the import below is not reached.
  if (auto it = state.ids_by_digest.find(*digest); it != state.ids_by_digest.end()) {
    velaodara::AssetID id = it->second;
    state.ids_by_source.emplace(std::string(source), id);
    return id;
  }

  const velaodara::AssetID id = "image:" + HexDigest(*digest);
  velaodara::Asset asset;
  switch (resource->ResourceKind()) {
    case imageasset::Kind::kRaster: {
      velaodara::RasterAsset raster;
      raster.mime_type = resource->MIMEType();
      raster.data.assign(bytes->begin(), bytes->end());
      raster.pixel_width = resource->PixelWidth();
      raster.pixel_height = resource->PixelHeight();
      raster.decoded_bytes = resource->DecodedBytes();
      asset = std::move(raster);
      break;
    }
    case imageasset::Kind::kSVG: {
      // The steps depend on each other: the remaining budget bounds the import, the import's
      // metrics are then charged, and its rasters are merged. The merge must come before
      // ViewportAsset, because the result is moved away there.
      velasvgimport::Limits limits = TRY(RemainingSVGImportLimits(builder, owner));
      base::Result<velasvgimport::Result> imported = velasvgimport::ImportNodeWithOptions(
          builder.Context(), source, *bytes, std::nullopt, limits);
      if (!imported.ok()) {
        if (base::Error err = builder.Cancelled()) return err;
        return base::Errorf("scene: %s SVG asset: %w", owner, imported.error());
      }
      if (base::Error err = ReserveSVGImport(builder, owner, imported->metrics)) return err;
      if (base::Error err = MergeSVGImportAssets(builder, owner, imported->assets)) return err;
      asset = ViewportAsset(id, std::move(*imported));
      break;
    }
    default:
      return base::Errorf("scene: %s image asset has unsupported resolved kind %s", owner,
                          imageasset::KindName(resource->ResourceKind()));
  }
  // The asset and both lookups are recorded only after every step above has succeeded, so a failed
  // import leaves no ID that points to nothing.
  builder.Assets()[id] = std::move(asset);
  state.ids_by_digest.emplace(*digest, id);
  state.ids_by_source.emplace(std::string(source), id);
  return id;
}

// Resolves every picture and formula before the first node is built, so a bad source stops the
// build early. Later calls from the drawing code find image sources in the lookup by text. The
// first error ends the walk.
base::Error PreflightAssets(Builder& builder) {
  const v2irizoz::Diagram& diagram = builder.Diagram();
  // An icon on a fully transparent shape is skipped, except for the image, class and sql_table
  // types, whose icon is resolved whatever the opacity.
  auto drawn = [](const v2irizoz::Shape& s) {
    return s.opacity != 0 || s.type == "image" || s.type == "class" || s.type == "sql_table";
  };
  if (diagram.shapes) {
    for (const v2irizoz::Shape& s : *diagram.shapes) {
      if (base::Error err = builder.Cancelled()) return err;
      if (!s.icon || !drawn(s)) continue;
      if (base::Result<velaodara::AssetID> id =
              ResolveImageAsset(builder, ShapeLabel(s), velasvg::URLText(*s.icon));
          !id.ok()) {
        return id.error();
      }
    }
    for (const v2irizoz::Shape& s : *diagram.shapes) {
      if (base::Error err = builder.Cancelled()) return err;
      if (s.opacity == 0 || s.label.empty() || s.language != "latex") continue;
      if (base::Result<LatexAsset> asset =
              ResolveLatexAsset(builder, ShapeLabel(s), s.label, v2irizoz::GetFontColor(s));
          !asset.ok()) {
        return asset.error();
      }
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = builder.Cancelled()) return err;
      // Unlike shapes, a connection's icon is resolved even at zero opacity; the LaTeX labels in
      // the next loop are skipped in that case.
      if (!c.icon) continue;
      if (base::Result<velaodara::AssetID> id =
              ResolveImageAsset(builder, ConnectionLabel(c), velasvg::URLText(*c.icon));
          !id.ok()) {
        return id.error();
      }
    }
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = builder.Cancelled()) return err;
      if (c.opacity == 0 || c.label.empty() || c.language != "latex") continue;
      if (base::Result<LatexAsset> asset =
              ResolveLatexAsset(builder, ConnectionLabel(c), c.label, c.color);
          !asset.ok()) {
        return asset.error();
      }
    }
  }
  return PreflightLegendAssets(builder);
}

// The picture keeps its proportions and is centred in the box: one of 200 by 100 in a box of 50 by
// 50 is drawn 50 by 25, with 12.5 free above and below. The clip follows the box and not the
// picture, and is left out when the clamped radius is 0.
base::Result<NodePtr> BuildImageNode(Builder& builder, std::string_view owner, std::string_view id,
                                     std::string_view source, bool shape_clip, double x, double y,
                                     double width, double height, double radius) {
  velaodara::AssetID asset = TRY(ResolveImageAsset(builder, owner, source));
  velaodara::Image image;
  image.asset = std::move(asset);
  image.box = {x, y, width, height};
  image.aspect = {velaodara::AspectAlign::kAlignXMidYMid, velaodara::AspectFit::kFitMeet};
  NodePtr node = PrimitiveNode(id, std::move(image));
  const double r = ClampBorderRadius(radius, width, height);
  if (r > 0) {
    node->SetClip(shape_clip ? ImageShapeClip(x, y, width, height, r)
                             : RoundedBoxClip(x, y, width, height, r));
  }
  return node;
}

base::Result<NodePtr> BuildShapeImage(Builder& builder, const v2irizoz::Shape& shape) {
  const std::string owner = ShapeLabel(shape);
  if (!shape.icon) {
    return InvalidField(owner, "icon", "must identify an image source for an image shape");
  }
  return BuildImageNode(builder, owner, shape.id + ":image", velasvg::URLText(*shape.icon), true,
                        static_cast<double>(shape.pos.x), static_cast<double>(shape.pos.y),
                        static_cast<double>(shape.width), static_cast<double>(shape.height),
                        static_cast<double>(shape.icon_border_radius));
}

// Returns a null node when there is nothing to draw, which includes image shapes, since
// BuildShapeImage draws their icon as the shape itself. A structured shape places the icon against
// its full box and ignores the border radius.
base::Result<NodePtr> BuildShapeIcon(Builder& builder, bool structured,
                                     const v2irizoz::Shape& shape) {
  if (!shape.icon || shape.type == "image") return NodePtr{};
  const std::string owner = ShapeLabel(shape);
  const label::Position position = label::FromString(shape.icon_position);
  if (!label::IsShapePosition(position)) {
    return InvalidField(owner, "iconPosition", shape.icon_position,
                        "must identify a supported icon position");
  }
  geo::Box box;
  if (structured) {
    box =
        geo::Box{geo::NewPoint(static_cast<double>(shape.pos.x), static_cast<double>(shape.pos.y)),
                 static_cast<double>(shape.width), static_cast<double>(shape.height)};
  } else {
    shape::Shape outline = v2irizoz::Geometry(shape);
    // Outside positions are measured from the shape's outer box, the others from the inner box,
    // which keeps the icon within the outline. The corner is held by pointer, so the line below
    // gives this box a point of its own.
    box = label::IsOutside(position) ? *outline.GetBox()->Copy() : *outline.GetInnerBox();
    box.top_left = box.top_left->Copy();
  }
  const int64_t side = v2irizoz::GetIconSize(box, shape.icon_position);
  const double s = static_cast<double>(side);
  geo::PointRef at = label::GetPointOnBox(position, box, 5, s, s);
  return BuildImageNode(builder, owner, shape.id + ":icon", velasvg::URLText(*shape.icon), false,
                        at->x, at->y, s, s,
                        structured ? 0 : static_cast<double>(shape.icon_border_radius));
}

// No icon gives a null node, but an icon whose position cannot be found on the route is an error.
// The size is fixed at 32 by 32, whatever the connection's width.
base::Result<NodePtr> BuildConnectionIcon(Builder& builder, const v2irizoz::Connection& c) {
  if (!c.icon) return NodePtr{};
  const std::string owner = ConnectionLabel(c);
  geo::PointRef at = v2irizoz::GetIconPosition(c);
  if (!at) {
    return InvalidField(owner, "iconPosition", c.icon_position, "does not resolve on the route");
  }
  return BuildImageNode(builder, owner, c.id + ":icon", velasvg::URLText(*c.icon), false, at->x,
                        at->y, 32, 32, c.icon_border_radius);
}

}  // namespace vela::velaodarabuild
