// The import entry: limits, the byte-order mark, the passes in order, the
// bounds check of the finished tree, and the redaction of source names.
#include <algorithm>
#include <boost/url/url.hpp>
#include <string>

#include "base/http/url.h"
#include "vela/v2azoraduva/velaodara/primitive.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Paths are measured in batches of this many commands, so that the work
// between two cancellation checks stays bounded.
constexpr size_t kBoundsBatchCommands = 256;

// Runs before any limit is used, so a Limits left at its zero defaults is refused rather than
// taken as a bound of nothing.
base::Result<void> ValidateImportLimits(const Limits& l) {
  if (l.max_bytes <= 0 || l.max_decoded_raster_bytes < 0 || l.max_depth <= 0 ||
      l.max_elements <= 0 || l.max_attributes <= 0 || l.max_attribute_bytes <= 0 ||
      l.max_path_commands <= 0 || l.max_transform_functions <= 0 || l.max_use_depth <= 0 ||
      l.max_resources <= 0) {
    return base::Error::New("velasvgimport: all import limits must be positive");
  }
  return {};
}

// A failed measurement counts as not finite: its own error is dropped, and the import ends with
// the general message about bounds.
bool FiniteBounds(const base::Result<vo::Bounds>& bounds) {
  return bounds.ok() && bounds->IsFinite();
}

// The bounds of a path, measured batch by batch; each batch starts at the
// current point so that no segment is lost between batches.
base::Result<bool> FinitePathBounds(const base::Context& ctx, const vo::Path& path,
                                    const vo::Matrix& m) {
  vo::Path batch;
  batch.fill_rule = path.fill_rule;
  batch.fill = path.fill;
  batch.stroke = path.stroke;
  vo::Point current, start;
  bool moved = false;
  auto measure = [&]() -> base::Result<bool> {
    // An empty batch is finite. This covers an empty path and one whose length is an exact
    // multiple of the batch size, where the last call finds nothing left.
    if (batch.commands.empty()) return true;
    bool finite = FiniteBounds(vo::PrimitiveBounds(batch, m));
    batch.commands.clear();
    TRY(Poll(ctx));
    return finite;
  };
  for (size_t i = 0; i < path.commands.size(); ++i) {
    if (i % kBoundsBatchCommands == 0) TRY(Poll(ctx));
    const vo::PathCommand& c = path.commands[i];
    // A batch that would open in mid-subpath gets a move to the current point first. In a path of
    // one move and 256 lines, the last line falls into a second batch and is measured from the end
    // of the line before it.
    if (batch.commands.empty() && moved && c.kind != vo::PathCommandKind::kPathMove) {
      batch.commands.push_back({.kind = vo::PathCommandKind::kPathMove, .p1 = current});
    }
    switch (c.kind) {
      case vo::PathCommandKind::kPathMove:
        batch.commands.push_back(c);
        current = start = c.p1;
        moved = true;
        break;
      case vo::PathCommandKind::kPathLine:
      case vo::PathCommandKind::kPathArc:
        batch.commands.push_back(c);
        current = c.p1;
        break;
      case vo::PathCommandKind::kPathQuadratic:
        batch.commands.push_back(c);
        current = c.p2;
        break;
      case vo::PathCommandKind::kPathCubic:
        batch.commands.push_back(c);
        current = c.p3;
        break;
      // A close becomes a line back to the subpath's start, because the batch may have begun later
      // with an inserted move, and a close would then return to that point instead.
      case vo::PathCommandKind::kPathClose:
        batch.commands.push_back({.kind = vo::PathCommandKind::kPathLine, .p1 = start});
        current = start;
        break;
      default:
        batch.commands.push_back(c);
        break;
    }
    if ((i + 1) % kBoundsBatchCommands == 0 && !TRY(measure())) return false;
  }
  return measure();
}

base::Result<bool> ValidatePrimitiveBounds(const base::Context& ctx, const vo::Primitive& primitive,
                                           const vo::Matrix& m) {
  if (const vo::Path* path = std::get_if<vo::Path>(&primitive)) {
    return FinitePathBounds(ctx, *path, m);
  }
  return FiniteBounds(vo::PrimitiveBounds(primitive, m));
}

// Whether every node, primitive, clip and mask of the tree has finite bounds
// under the given transform.
base::Result<bool> ValidateImportedBounds(const base::Context& ctx, const vo::NodePtr& root,
                                          const vo::Matrix& transform) {
  // Each entry carries its parent's world transform, so nodes can be visited in any order, and
  // nesting depth costs heap memory rather than call stack.
  std::vector<std::pair<const vo::Node*, vo::Matrix>> stack{{root.get(), transform}};
  while (!stack.empty()) {
    TRY(Poll(ctx));
    // Copied, not referenced: pop_back destroys the entry.
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (node == nullptr) continue;
    vo::Matrix world = parent.Mul(node->Transform());
    // Tested before the primitive, so an overflowing product of transforms is caught even on a
    // node that draws nothing.
    if (!world.IsFinite()) return false;
    if (!TRY(ValidatePrimitiveBounds(ctx, node->primitive, world))) return false;
    if (node->Clip() != nullptr) {
      const vo::Clip& clip = *node->Clip();
      if (!clip.transform.IsFinite()) return false;
      if (clip.path.fill_rule != vo::FillRule::kFillNonZero &&
          clip.path.fill_rule != vo::FillRule::kFillEvenOdd) {
        return false;
      }
      if (!TRY(FinitePathBounds(ctx, clip.path, world.Mul(clip.transform)))) return false;
    }
    TRY(Poll(ctx));
    if (node->Mask() != nullptr) {
      // A mask's content is checked like a child, with the mask's own transform placed between it
      // and the node. A null root is skipped when popped.
      stack.emplace_back(node->Mask()->root.get(), world.Mul(node->Mask()->transform));
    }
    for (size_t i = node->children.size(); i > 0; --i) {
      stack.emplace_back(node->children[i - 1].get(), world);
    }
  }
  return true;
}

}  // namespace

void ReleaseTree(vo::NodePtr root) {
  std::vector<vo::NodePtr> stack;
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    vo::NodePtr node = std::move(stack.back());
    stack.pop_back();
    // A count above 1 means another owner still needs the node, so its children stay attached and
    // just this reference is dropped.
    if (node == nullptr || node.use_count() != 1) continue;
    // Children move to the stack before the node dies, so its destructor finds none to descend
    // into.
    for (vo::NodePtr& child : node->children) stack.push_back(std::move(child));
    node->children.clear();
    // A mask's tree can be deep too. Its root is taken out only when this node is the mask's sole
    // owner, since anyone else sharing the mask still reads it.
    if (node->Mask() != nullptr && node->Mask().use_count() == 1) {
      stack.push_back(std::move(std::const_pointer_cast<vo::Mask>(node->Mask())->root));
    }
  }  // each node goes here, holding no children
}

Result::~Result() { ReleaseTree(std::move(root)); }

// True when a colon ends a leading run of scheme characters that starts with a letter: "data:x"
// qualifies, while "a/b:c" stops at the slash and ":x" has no letter.
bool HasUriScheme(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    return false;
  }
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

std::string RedactImportSource(std::string_view source) {
  if (source.empty()) return "SVG asset";
  // Tested ahead of trimming and parsing, so neither has to work through an oversized locator.
  if (source.size() > kMaxSourceLocatorBytes) return "<oversized source locator>";
  std::string_view trimmed = TrimUnicodeSpace(source);
  if (trimmed.empty()) return "SVG asset";
  if (trimmed.size() >= 5 && EqualFoldAscii(trimmed.substr(0, 5), "data:")) return "data URI";
  boost::system::result<boost::urls::url> parsed = base::http::ParseUriReference(trimmed);
  if (parsed.has_value() && (parsed->has_scheme() || !parsed->encoded_host().empty())) {
    // Without an authority or a rooted path, all that follows the scheme may be private, so
    // "mailto:someone" prints as "mailto:<redacted>".
    if (parsed->has_scheme() && !parsed->has_authority() &&
        !parsed->encoded_path().starts_with("/")) {
      return LowerAscii(parsed->scheme()) + ":<redacted>";
    }
    boost::urls::url url = std::move(*parsed);
    url.remove_userinfo();
    url.remove_query();
    url.remove_fragment();
    url.normalize_scheme();
    return std::string(url.buffer());
  }
  if (trimmed.starts_with("//")) return "<malformed network-path reference>";
  // Text that failed to parse but looks like a URI is not echoed, because the cut below would
  // leave any user information in place.
  if (!parsed.has_value() && HasUriScheme(trimmed)) return "<malformed URI>";
  // What remains is treated as a relative path and cut at its query or fragment: "icons/a.svg?v=2"
  // prints as "icons/a.svg". With neither present, the whole text is kept.
  size_t cut = trimmed.find_first_of("?#");
  return std::string(trimmed.substr(0, cut));
}

Metrics SvgImporter::CollectMetrics(int64_t source_bytes) const {
  Metrics m;
  m.source_bytes = source_bytes;
  m.parsed_elements = parsed_elements_;
  m.parsed_attributes = parsed_attributes_;
  m.parsed_attribute_bytes = parsed_attribute_bytes_;
  m.parsed_path_commands = parsed_path_commands_;
  m.parsed_transform_funcs = parsed_transform_funcs_;
  // Rasters count as declared resources beside the ids, and once more on their own below.
  m.declared_resources = declared_ids_ + static_cast<int64_t>(assets_.size());
  m.expanded_use_instances = expanded_use_instances_;
  m.emitted_elements = emitted_elements_;
  m.emitted_path_commands = emitted_path_commands_;
  m.embedded_raster_assets = static_cast<int64_t>(assets_.size());
  m.embedded_raster_bytes = embedded_raster_bytes_;
  m.decoded_raster_bytes = decoded_raster_bytes_;
  return m;
}

base::Result<Metrics> ReadDocument(const base::Context& ctx, std::string_view source,
                                   std::string_view document, const Limits& limits) {
  TRY(Poll(ctx));
  TRY(ValidateImportLimits(limits));
  std::string redacted = RedactImportSource(source);
  // Measured with the byte-order mark still in place, so the mark counts toward the limit although
  // source_bytes leaves it out.
  if (static_cast<int64_t>(document.size()) > limits.max_bytes) {
    return base::Errorf("velasvgimport: %s is %d bytes, exceeding limit %d", redacted,
                        document.size(), limits.max_bytes);
  }
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  SvgImporter importer(ctx, redacted, limits, vo::Color{0, 0, 0, 255});
  TRY(importer.Parse(document));
  return importer.CollectMetrics(static_cast<int64_t>(document.size()));
}

base::Result<Result> ImportNodeWithOptions(const base::Context& ctx, std::string_view source,
                                           std::string_view document,
                                           std::optional<vo::Color> current_color,
                                           const Limits& limits) {
  TRY(Poll(ctx));
  TRY(ValidateImportLimits(limits));
  std::string redacted = RedactImportSource(source);
  if (static_cast<int64_t>(document.size()) > limits.max_bytes) {
    return base::Errorf("velasvgimport: %s is %d bytes, exceeding limit %d", redacted,
                        document.size(), limits.max_bytes);
  }
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);

  SvgImporter importer(ctx, redacted, limits, current_color.value_or(vo::Color{0, 0, 0, 255}));
  // The element belongs to the importer and is valid only as long as the importer lives; the scene
  // nodes must outlast both.
  SvgElement* root = TRY(importer.Parse(document));
  TRY(importer.Compile(root));
  SvgViewport viewport = TRY(importer.Viewport(root));

  bool reinstantiable = false;
  // These three elements can cause geometry to be read more than once. Without them the main walk
  // may free or move each element's data after use, so the flag has to be set before Instantiate.
  TRY(importer.WalkElements(root, [&](SvgElement* element, SvgElement*) -> base::Result<void> {
    const std::string& name = element->name;
    if (name == "use" || name == "mask" || name == "clipPath") reinstantiable = true;
    return {};
  }));
  importer.release_instantiated_geometry_ = !reinstantiable;

  SvgStyle initial = importer.InitialStyle(importer.current_color());
  initial.viewport = viewport.view_box;
  vo::NodePtr node = TRY(importer.Instantiate(root, "", initial));
  // Result promises a root that is not null, so a document that yields no node gets an empty one
  // under the root's id.
  if (node == nullptr) {
    node = std::make_shared<vo::Node>();
    node->id = root->id;
  }
  if (base::Error err = ctx.Err()) {
    // Until the tree is inside a Result, each early return has to release it explicitly; letting
    // the pointer go would destroy a deep tree recursively.
    ReleaseTree(std::move(node));
    return err;
  }
  // The viewport transform takes part in the check but is not applied to the nodes; the caller
  // receives it separately in the result.
  base::Result<bool> finite = ValidateImportedBounds(ctx, node, viewport.transform);
  if (!finite.ok() || !*finite) {
    ReleaseTree(std::move(node));
    // The check also fails when the context is cancelled in the middle of it. Polling first lets
    // that error win over the message about bounds.
    TRY(Poll(ctx));
    return importer.Errorf("imported scene has invalid or non-finite visual bounds");
  }
  if (base::Error err = ctx.Err()) {
    ReleaseTree(std::move(node));
    return err;
  }

  Result result;
  // From here on the Result's destructor releases the tree.
  result.root = std::move(node);
  result.view_box = viewport.view_box;
  result.width = viewport.width;
  result.height = viewport.height;
  result.aspect = viewport.aspect;
  result.viewport_transform = viewport.transform;
  // Collected before the assets are moved out below, since the raster counts are read from the
  // size of that map.
  result.metrics = importer.CollectMetrics(static_cast<int64_t>(document.size()));
  result.assets = std::move(importer.assets_);
  return result;
}

}  // namespace vela::velasvgimport
