#pragma once
// The state of one import and the element tree it reads and compiles.
// Package-private: every operation of the importer that needs the context,
// the limits, the id table or a counter is a method of SvgImporter.
#include <boost/unordered/unordered_flat_map.hpp>
#include <concepts>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "vela/v2azoraduva/velaodara/scene.h"
#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/import_memory.h"
#include "vela/v2azoraduva/velasvgimport/style_value.h"

namespace vela::velasvgimport {

namespace vo = velaodara;

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXLinkNamespace = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kCreativeCommonsNamespace = "http://creativecommons.org/ns#";
inline constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kSodipodiNamespace =
    "http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd";
inline constexpr std::string_view kInkscapeNamespace =
    "http://www.inkscape.org/namespaces/inkscape";
inline constexpr std::string_view kStillImageType = "http://purl.org/dc/dcmitype/StillImage";

// Names longer than this print as "<oversized-name>" in messages, so that a
// document cannot make its own refusal huge.
inline constexpr size_t kMaxDisplayNameBytes = 64;
// Source locators longer than this print as "<oversized source locator>".
inline constexpr size_t kMaxSourceLocatorBytes = 4096;
// The document is handed to the tokenizer in feeds of this size, with a
// cancellation poll before each.
inline constexpr size_t kFeedBytes = 4096;

// The name, or "<oversized-name>" beyond 64 bytes.
std::string DisplayXmlName(std::string_view name);
// base::Quote of the displayed name.
std::string QuotedXmlName(std::string_view name);

enum class SvgGeometryKind : uint8_t {
  kNone = 0,
  kRect = 1,
  kEllipse = 2,
  kPath = 3,
  kImage = 4,
  kText = 5,
  kExternalImage = 6,
};

struct SvgGeometry {
  SvgGeometryKind kind = SvgGeometryKind::kNone;
  vo::Box box;
  vo::Point center;
  double radius_x = 0, radius_y = 0;
  vo::PathCommands commands;
  bool force_no_fill = false;
  vo::AssetID asset;
  vo::AspectRatio aspect;
};

// A coordinate or radius as written; a percentage is held as a fraction.
struct GradientLength {
  double value = 0;
  bool percent = false;
};

// One compiled gradient element; stops are gathered after every stop is
// compiled.
struct SvgGradient {
  vo::PaintUnits units = vo::PaintUnits::kUnitsObjectBoundingBox;
  vo::Matrix transform = vo::Identity();
  vo::SpreadMethod spread = vo::SpreadMethod::kSpreadPad;
  std::vector<vo::GradientStop> stops;
  bool radial = false;
  GradientLength start_x, start_y, end_x, end_y, inner_radius, outer_radius;

  // The scene paint in a viewport under an opacity; none without stops.
  base::Result<vo::Paint> Paint(const base::Context& ctx, const vo::Box& viewport,
                                double opacity) const;
};

// A clipPath compiled once: one path in the clip path's coordinates, the
// accumulated transform, and the use hops taken to reach the shape.
struct CompiledClipPath {
  std::string parent_id;  // the clipPath's own clip-path, empty for none
  vo::Path path;
  vo::Matrix transform = vo::Identity();
  int64_t use_instances = 0;
};

// The region of a mask or filter and its units.
struct SvgEffectRegion {
  vo::PaintUnits units = vo::PaintUnits::kUnitsObjectBoundingBox;
  vo::PaintUnits content_units = vo::PaintUnits::kUnitsUserSpaceOnUse;
  GradientLength x{-0.1, true}, y{-0.1, true}, width{1.2, true}, height{1.2, true};

  // The region against an object bounding box and a viewport.
  vo::Box Box(const vo::Box& object, const vo::Box& viewport) const;
};

struct SvgViewport {
  vo::Box view_box;
  double width = 0, height = 0;
  vo::AspectRatio aspect;
  vo::Matrix transform = vo::Identity();
};

// One element of the document tree; the importer owns every element in a
// flat list, so links between them are plain pointers and nothing is freed
// recursively.
using DeclarationMap = std::map<std::string, std::string>;

// Distinct declaration sets kept for sharing; elements past it keep their
// own, so the table cannot grow with what the document asks for.
inline constexpr size_t kMaxSharedDeclarationSets = 4096;

// An element's computed declarations (presentation attributes, class rules,
// inline style), read only once built. Elements with equal declarations —
// the paths of one class in an editor's file — share one set.
class SharedDeclarations {
 public:
  SharedDeclarations() = default;
  explicit SharedDeclarations(std::shared_ptr<const DeclarationMap> map) : map_(std::move(map)) {}

  const DeclarationMap& Map() const {
    static const DeclarationMap kNone;
    return map_ != nullptr ? *map_ : kNone;
  }
  operator const DeclarationMap&() const { return Map(); }  // NOLINT: read as the map it is
  DeclarationMap::const_iterator begin() const { return Map().begin(); }
  DeclarationMap::const_iterator end() const { return Map().end(); }
  DeclarationMap::const_iterator find(const std::string& key) const { return Map().find(key); }
  bool contains(const std::string& key) const { return Map().contains(key); }
  bool empty() const { return Map().empty(); }

 private:
  std::shared_ptr<const DeclarationMap> map_;
};

// One stored attribute: views into the importer's attribute store, which
// lives as long as the importer.
struct SvgAttribute {
  std::string_view name;
  std::string_view value;
};

// An id as a key of the id map: the text and its hash, made once.
struct IdKey {
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view> IdKey(
      const Text& text)  // NOLINT: every id text converts, as to string_view
      : id(text), hash(std::hash<std::string_view>{}(id)) {}
  bool operator==(const IdKey& other) const { return hash == other.hash && id == other.id; }
  struct Hash {
    size_t operator()(const IdKey& key) const { return key.hash; }
  };
  std::string_view id;
  size_t hash;
};

// An element's character data, made on its first byte: only style, text,
// tspan and dc:format elements keep any.
class ElementText {
 public:
  const std::string& str() const {
    static const std::string kNone;
    return text_ != nullptr ? *text_ : kNone;
  }
  operator const std::string&() const { return str(); }  // NOLINT: read as the string it is
  size_t size() const { return text_ != nullptr ? text_->size() : 0; }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return (*text_)[i]; }
  bool operator==(std::string_view other) const { return std::string_view(str()) == other; }
  void append(std::string_view more) {
    if (text_ == nullptr) text_ = std::make_unique<std::string>();
    text_->append(more);
  }
  void clear() { text_.reset(); }

 private:
  std::unique_ptr<std::string> text_;
};

// An element's transform, held only when it is not the identity: most
// elements have none.
class ElementTransform {
 public:
  const vo::Matrix& get() const {
    static const vo::Matrix kIdentity = vo::Identity();
    return matrix_ != nullptr ? *matrix_ : kIdentity;
  }
  operator const vo::Matrix&() const { return get(); }  // NOLINT: read as the matrix it is
  ElementTransform& operator=(const vo::Matrix& m) {
    static const vo::Matrix kIdentity = vo::Identity();
    if (matrix_ == nullptr && std::memcmp(&m, &kIdentity, sizeof m) == 0) return *this;
    if (matrix_ == nullptr) matrix_ = std::make_unique<vo::Matrix>();
    *matrix_ = m;
    return *this;
  }

 private:
  std::unique_ptr<vo::Matrix> matrix_;
};

// A string map made on its first entry: most elements carry none, and an
// empty std::map is six words in every element.
class MetadataMap {
 public:
  using Map = std::map<std::string, std::string>;
  size_t size() const { return map_ != nullptr ? map_->size() : 0; }
  bool empty() const { return size() == 0; }
  Map::const_iterator begin() const { return Get().begin(); }
  Map::const_iterator end() const { return Get().end(); }
  Map::const_iterator find(const std::string& key) const { return Get().find(key); }
  const std::string& at(const std::string& key) const { return Get().at(key); }
  std::string& operator[](const std::string& key) {
    if (map_ == nullptr) map_ = std::make_unique<Map>();
    return (*map_)[key];
  }
  void clear() { map_.reset(); }

 private:
  const Map& Get() const {
    static const Map kNone;
    return map_ != nullptr ? *map_ : kNone;
  }
  std::unique_ptr<Map> map_;
};

struct SvgElement {
  std::string name;     // local SVG name, or "dc:format", "cc:Work", ...
  std::string_view id;  // in the attribute store; emptied when the id is declared twice
  bool is_root = false;
  SvgElement* parent = nullptr;
  // Stored attributes in document order (the document's attribute order
  // for every check that walks them); elements carry few, so a list
  // searched in place costs less than a hash table per element. The list
  // and its texts are in the importer's attribute store.
  std::span<const SvgAttribute> attrs;
  MetadataMap metadata;
  std::vector<SvgElement*> children;
  ElementText text;  // style, text, tspan and dc:format character data

  // Filled by compilation.
  std::vector<std::string> classes;  // distinct class tokens, first appearance order
  SharedDeclarations declarations;
  ElementTransform transform;
  // Made by compilation: reading a document needs none, and an element
  // without one reads as kNone.
  std::unique_ptr<SvgGeometry> geometry;
  SvgGeometry& Geometry() {
    if (geometry == nullptr) geometry = std::make_unique<SvgGeometry>();
    return *geometry;
  }
  const SvgGeometry& Geometry() const {
    static const SvgGeometry kNone;
    return geometry != nullptr ? *geometry : kNone;
  }

  // What only some kinds of element get, made on first use: a path or a
  // group (most of a document) does not carry it.
  struct Resources {
    std::string href;  // use: the target id
    double use_x = 0, use_y = 0;
    std::shared_ptr<const SvgViewport> viewport;  // nested svg only
    double viewport_x = 0, viewport_y = 0;
    std::shared_ptr<SvgGradient> gradient;                 // gradient elements
    std::optional<vo::GradientStop> gradient_stop;         // stop elements
    std::shared_ptr<const CompiledClipPath> clip_path;     // clipPath elements
    std::shared_ptr<const SvgEffectRegion> mask_region;    // mask elements
    std::shared_ptr<const SvgEffectRegion> filter_region;  // filter elements
    vo::GaussianBlur blur;                                 // filter elements
  };
  Resources& Res() {
    if (resources == nullptr) resources = std::make_unique<Resources>();
    return *resources;
  }
  const Resources& Res() const {
    static const Resources kNone;
    return resources != nullptr ? *resources : kNone;
  }
  std::unique_ptr<Resources> resources;

  const std::string_view* Attr(std::string_view key) const {
    for (const SvgAttribute& attribute : attrs) {
      if (attribute.name == key) return &attribute.value;
    }
    return nullptr;
  }
};

// An unresolved paint of a computed style; never changed once built.
struct SvgPaint {
  vo::Color color;
  bool current_color = false;
  std::shared_ptr<const SvgGradient> gradient;
};
using SvgPaintPtr = std::shared_ptr<const SvgPaint>;

struct SvgStyle {
  SvgPaintPtr fill, stroke;
  vo::Box viewport;
  double font_size = 16;
  std::string font_family;
  vo::Color color;
  double fill_opacity = 1, stroke_opacity = 1;
  double stroke_width = 1;
  vo::LineCap line_cap = vo::LineCap::kCapButt;
  vo::LineJoin line_join = vo::LineJoin::kJoinMiter;
  double miter_limit = 4;
  std::shared_ptr<const std::vector<double>> dashes;  // null or empty: solid
  double dash_offset = 0;
  vo::FillRule fill_rule = vo::FillRule::kFillNonZero;
  vo::FillRule clip_rule = vo::FillRule::kFillNonZero;
  std::string clip_path_id, mask_id, filter_id;
  double opacity = 1;
  bool display = true;
  bool visible = true;
};

// The faces and the shaping scratch of one import's text (text.cpp).
struct SvgTextFonts;

struct StylesheetRule {
  std::vector<std::string> classes;
  std::map<std::string, std::string> declarations;
};

// What a primitive carries: the primitive (monostate for none) and its path
// commands.
struct BuiltPrimitive {
  vo::Primitive primitive;
  int64_t commands = 0;
};

// Distinct solid strokes kept for sharing. A document with more distinct
// strokes than this gets its further strokes unshared: the table must not
// grow with what the document asks for.
inline constexpr size_t kMaxSharedStrokes = 4096;

// Scene strokes of equal solid paint, width, caps, joins and dashes shared
// between primitives: a scene stroke never changes once built, and an
// editor's file draws thousands of paths with the few strokes of its
// classes. Gradient and pattern strokes are never shared.
class SharedStrokes {
 public:
  vo::StrokePtr Share(vo::Stroke stroke);

 private:
  std::unordered_map<std::string, vo::StrokePtr> strokes_;  // by the stroke's exact bits
};

class SvgImporter {
 public:
  SvgImporter(const base::Context& ctx, std::string source, const Limits& limits,
              vo::Color current_color)
      : ctx_(ctx),
        done_(ctx.Done()),
        source_(std::move(source)),
        limits_(limits),
        current_color_(current_color) {}
  ~SvgImporter();
  SvgImporter(const SvgImporter&) = delete;
  SvgImporter& operator=(const SvgImporter&) = delete;

  // "velasvgimport: <source>: <message>".
  template <typename... Args>
  base::Error Errorf(std::string_view format, const Args&... args) const {
    return base::Errorf("velasvgimport: %s: %s", source_, base::Sprintf(format, args...));
  }
  // The done signal is one atomic load; the context's error is read only
  // once it is closed.
  base::Result<void> PollContext() const {
    if (!done_.IsClosed()) return {};
    return Poll(ctx_);
  }
  const base::Context& ctx() const { return ctx_; }
  const Limits& limits() const { return limits_; }
  const std::string& source() const { return source_; }

  // Reading (reader.cpp).
  base::Result<SvgElement*> Parse(std::string_view document);
  SvgElement* NewElement();
  // Copies into the attribute store (the import's memory), kept until the
  // importer ends. Inline, so that the view stays in registers.
  std::string_view StoreText(std::string_view text) {
    if (text.empty()) return {};
    auto* at = static_cast<char*>(memory_.Allocate(text.size(), 1));
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
  }
  std::span<const SvgAttribute> StoreAttributes(std::span<const SvgAttribute> list);
  base::Result<std::string> ElementName(std::string_view space, std::string_view local);
  base::Result<std::string> CheckElementName(std::string_view space, std::string_view local);
  base::Result<void> ValidateNamespaceDeclaration(std::string_view element, std::string_view space,
                                                  std::string_view local, std::string_view value);
  base::Result<void> ValidateXmlDeclaration(std::string_view content);
  base::Result<void> AppendStylesheetText(SvgElement* element, std::string_view text);
  base::Result<void> AppendPaintedText(SvgElement* element, std::string_view text);

  // Editor boilerplate (boilerplate.cpp).
  base::Result<bool> IgnoredNamespacedAttribute(std::string_view element, std::string_view space,
                                                std::string_view local, std::string_view value);
  base::Result<bool> ValidateIgnoredUnnamespacedAttribute(std::string_view element,
                                                          std::string_view local,
                                                          std::string_view value);
  base::Result<void> ValidateNonRenderingTree(SvgElement* root);
  base::Result<void> ValidateMetadataCardinality(const SvgElement* element);
  base::Result<void> AppendMetadataText(SvgElement* element, std::string_view text);
  base::Result<void> ValidateRootBoilerplate(const SvgElement* root);

  // Compilation (compile.cpp).
  base::Result<void> Compile(SvgElement* root);
  template <typename Visitor>
  base::Result<void> WalkElements(SvgElement* start, Visitor&& visit);
  base::Result<void> CompileElement(SvgElement* element);
  base::Result<vo::NodePtr> NewNode(vo::Primitive primitive);

  // Geometry (geometry.cpp).
  base::Result<SvgGeometry> CompileGeometry(SvgElement* element);
  base::Result<double> LengthAttribute(const SvgElement* element, std::string_view name,
                                       bool non_negative, double fallback);
  base::Result<std::pair<bool, double>> RadiusAttribute(const SvgElement* element,
                                                        std::string_view name);
  base::Result<vo::PathCommands> PathCommands(const SvgElement* element, std::string_view data);
  base::Result<vo::PathCommands> PointCommands(const SvgElement* element, std::string_view points,
                                               bool close);
  base::Result<vo::PathCommands> AddCommands(const SvgElement* element, vo::PathCommands commands);

  // Viewports (viewport.cpp).
  base::Result<SvgViewport> Viewport(const SvgElement* root);
  base::Result<SvgViewport> NestedViewport(const SvgElement* element, double* x, double* y);
  base::Result<std::pair<bool, vo::Box>> ParseViewBoxFor(const SvgElement* element,
                                                         std::string_view role);
  base::Result<std::pair<bool, double>> ViewportLength(const SvgElement* element,
                                                       std::string_view name);
  base::Result<vo::AspectRatio> ParseAspectRatioFor(std::string_view value, std::string_view role);

  // Style (style.cpp).
  base::Result<std::map<std::string, std::string>> DeclarationsFor(SvgElement* element);
  // The element's declarations, shared with every element of equal ones.
  base::Result<SharedDeclarations> SharedDeclarationsFor(SvgElement* element);
  base::Result<SvgStyle> ComputeStyle(const SvgElement* element, const SvgStyle& parent);
  base::Result<double> InheritedOpacity(const SvgElement* element,
                                        const std::map<std::string, std::string>& declarations,
                                        std::string_view property, double parent);
  base::Result<SvgPaintPtr> ParseSvgPaint(std::string_view value);
  SvgStyle InitialStyle(vo::Color color) const;
  base::Result<std::string> ResourceReference(std::string_view property, std::string_view value);

  // Class stylesheets (stylesheet.cpp).
  base::Result<void> CompileStylesheets(SvgElement* root);
  base::Result<void> ValidateStyleElement(const SvgElement* element);
  base::Result<std::vector<StylesheetRule>> ParseStylesheet(std::string_view text);
  base::Result<std::string> SimpleClassSelector(std::string_view selector);
  base::Result<std::map<std::string, std::string>> StylesheetDeclarations(std::string_view block);
  base::Result<void> ClassTokens(SvgElement* element);

  // Use graph and style tree (compile.cpp).
  base::Result<void> ValidateUseGraph(SvgElement* root);
  base::Result<void> ValidateStyleTree(SvgElement* root);
  base::Result<void> ValidateDegenerateStrokeCaps(const SvgElement* element, const SvgStyle& style);

  // Instantiation (instantiate.cpp).
  base::Result<void> CompileUse(SvgElement* element);
  base::Result<vo::NodePtr> Instantiate(SvgElement* start, const std::string& prefix,
                                        const SvgStyle& parent);

  // Gradients (gradient.cpp).
  base::Result<void> ValidateGradientTree(SvgElement* root);
  base::Result<void> CompileGradientElement(SvgElement* element);
  base::Result<void> CompileGradient(SvgElement* element);
  base::Result<void> CompileGradientStop(SvgElement* element);
  base::Result<vo::Color> StopFromDeclarations(const SvgElement* element);
  base::Result<void> CompileGradientResources(SvgElement* root);
  base::Result<void> ValidateRegularDeclarations(const SvgElement* element);
  base::Result<void> ValidateStylesheetRules();
  base::Result<std::shared_ptr<const SvgGradient>> LocalGradient(std::string_view value);

  // Clip paths (clip.cpp).
  base::Result<void> ValidateClipTree(SvgElement* root);
  base::Result<void> CompileClipPathResources(SvgElement* root);
  base::Result<CompiledClipPath> CompileClipPathResource(SvgElement* element);
  base::Result<void> ValidateClipDeclarations(const SvgElement* element);
  base::Result<vo::PathCommands> ClipCommands(const SvgElement* element);
  base::Result<vo::NodePtr> ApplyClipPaths(vo::NodePtr node, const std::string& id);
  base::Result<std::shared_ptr<vo::Clip>> InstantiateClipPath(const std::string& id);
  // Masks and blur filters (effects.cpp).
  base::Result<SvgEffectRegion> EffectRegion(const SvgElement* element, std::string_view units,
                                             std::string_view content_units);
  base::Result<void> CompileMask(SvgElement* element);
  base::Result<void> CompileFilterElement(SvgElement* element);
  base::Result<std::shared_ptr<vo::Clip>> RegionClip(const vo::Box& region);
  base::Result<vo::Box> ObjectBounds(const vo::Node& node);
  // Filters, masks and clip paths of a computed style, applied to a node.
  base::Result<vo::NodePtr> ApplySvgEffects(vo::NodePtr node, const SvgStyle& style);

  // Embedded raster images (image.cpp).
  base::Result<SvgGeometry> CompileEmbeddedImage(SvgElement* element);
  base::Result<std::string> ResolveEmbeddedRaster(std::string_view href);

  // Positioned text (text.cpp).
  base::Result<void> ValidatePositionedText(const SvgElement* element);
  // Kind 0 or a path; the commands are charged when they are emitted.
  base::Result<SvgGeometry> TextGeometry(const SvgElement* element, const SvgStyle& style);

  // Frozen MathJax text (mathjax_text.cpp).
  // Whether text and tspan elements take the MathJax route.
  bool OnFrozenMathJaxRoute(const SvgElement* element) const;
  base::Result<vo::PathCommands> FrozenMathJaxTextCommands(const SvgElement* element);
  base::Result<void> ValidateFrozenMathJaxTextElement(const SvgElement* element);
  bool IsFrozenMathJaxRoot(const SvgElement* root);
  base::Result<void> ValidateFrozenMathJaxTextStyle(const SvgElement* element,
                                                    const SvgStyle& style);

  // Results.
  Metrics CollectMetrics(int64_t source_bytes) const;

  // The state below is read and written by the Parts' methods.
  // What the import reads lives here; declared first, so that it outlasts
  // everything below that points into it.
  ImportMemory memory_;
  // Open addressing: a document may declare an id on every element, and a
  // node per id costs a cache miss per probe and per rehash.
  // Keys are the elements' ids, in the attribute store, with their hash:
  // growing the table then reads no id again.
  using IdMapAllocator = ImportAllocator<std::pair<const IdKey, SvgElement*>>;
  boost::unordered_flat_map<IdKey, SvgElement*, IdKey::Hash, std::equal_to<IdKey>, IdMapAllocator>
      elements_by_id_{0, IdKey::Hash(), std::equal_to<IdKey>(),
                      IdMapAllocator(&memory_)};  // null: ambiguous
  std::map<vo::AssetID, vo::Asset> assets_;
  std::vector<StylesheetRule> stylesheet_rules_;
  // Class name to the indexes of the rules that name it, ascending: an
  // element finds its rules by its own classes, never by scanning all rules.
  std::unordered_map<std::string, std::vector<size_t>> rules_by_class_;
  std::string element_space_;
  // The last name ElementName accepted, with its namespace and local name.
  std::string last_element_space_, last_element_local_, last_element_name_;
  bool element_space_set_ = false;
  bool in_mask_ = false;
  // Set once compiled when the document has no use, mask or clipPath: then
  // the main walk is the only reader of a geometry, so a path's commands are
  // freed as soon as its scene copy exists rather than kept until the end.
  // The same condition lets the walk free a leaf element's attributes,
  // declarations and metadata once its node is built, and move its path
  // commands and classes into the node.
  bool release_instantiated_geometry_ = false;
  SharedStrokes shared_strokes_;
  // Declaration sets by their entries' bytes (see SharedDeclarationsFor).
  std::unordered_map<std::string, std::shared_ptr<const DeclarationMap>> declaration_sets_;
  int64_t declared_ids_ = 0;
  int64_t parsed_elements_ = 0, parsed_attributes_ = 0, parsed_attribute_bytes_ = 0;
  int64_t parsed_path_commands_ = 0, parsed_transform_funcs_ = 0;
  int64_t emitted_elements_ = 0, emitted_path_commands_ = 0, expanded_use_instances_ = 0;
  int64_t stylesheet_bytes_ = 0;
  SvgElement* mathjax_root_ = nullptr;
  // Made on the first positioned text that needs a face.
  std::shared_ptr<SvgTextFonts> text_fonts_;
  int64_t text_shaping_work_ = 0;  // code points shaped so far
  int64_t embedded_raster_bytes_ = 0;
  int64_t decoded_raster_bytes_ = 0;

 private:
  base::Context ctx_;  // a handle: copies share one context
  base::Signal done_;
  std::string source_;
  Limits limits_;
  vo::Color current_color_;
  // The tree's elements, in blocks of kElementBlock in the import's memory,
  // made one at a time and destroyed with the importer.
  static constexpr size_t kElementBlock = 64;
  std::vector<SvgElement*> element_blocks_;
  size_t elements_in_last_block_ = kElementBlock;

 public:
  vo::Color current_color() const { return current_color_; }
};

// Every element with its parent, document order, explicit stack.
template <typename Visitor>
base::Result<void> SvgImporter::WalkElements(SvgElement* start, Visitor&& visit) {
  std::vector<std::pair<SvgElement*, SvgElement*>> stack{{start, nullptr}};
  while (!stack.empty()) {
    TRY(PollContext());
    auto [element, parent] = stack.back();
    stack.pop_back();
    TRY(visit(element, parent));
    for (size_t i = element->children.size(); i > 0; --i) {
      stack.emplace_back(element->children[i - 1], element);
    }
  }
  return {};
}

// Whether the text may be an id: non-empty, no "#", no Unicode white space
// and no control character.
base::Result<bool> ValidSvgId(const base::Context& ctx, std::string_view text);
bool IsNonRenderingElement(std::string_view name);
bool IsRecognisedProperty(std::string_view name);
// "png", "jpeg", "gif" or "webp" by the leading bytes; empty for none.
std::string_view EmbeddedRasterSignature(std::span<const uint8_t> data);
// "svg-raster:" and the SHA-256 of the tag, the MIME type and the bytes.
base::Result<std::string> EmbeddedRasterContentId(const base::Context& ctx, std::string_view mime,
                                                  std::span<const uint8_t> data);
base::Result<std::string> DecodeCanonicalEmbeddedBase64(const base::Context& ctx,
                                                        std::string_view text);
bool IsStopOnlyProperty(std::string_view name);
// A local paint id: a letter or "_", then letters, digits, "_-.:".
bool ValidLocalPaintId(std::string_view id);
base::Result<GradientLength> ParseLengthOrPercentage(std::string_view text, vo::PaintUnits units);
// Whether the exact inverse of the matrix has finite entries.
bool AffineInverseIsFinite(const vo::Matrix& m);
// One "name: value" declaration with the name lower-cased; false when
// malformed.
bool SplitDeclaration(const base::Context& ctx, std::string_view segment, std::string* name,
                      std::string_view* value);
base::Result<vo::Paint> ResolvePaint(const base::Context& ctx, const SvgPaintPtr& paint,
                                     double opacity, const SvgStyle& style);
// With `strokes`, equal solid strokes are shared; with `consume`, the
// geometry's path commands move into the primitive instead of being copied.
base::Result<BuiltPrimitive> BuildPrimitive(SvgGeometry& g, const base::Context& ctx,
                                            const SvgStyle& style, SharedStrokes* strokes,
                                            bool consume);
// The enable-background forms editors write; a bare message otherwise.
base::Result<void> ValidateEnableBackground(const base::Context& ctx, std::string_view value);
bool HasUriScheme(std::string_view text);
// Whether a root style attribute is one MathJax vertical-align declaration.
bool IsFrozenMathJaxVerticalAlign(std::string_view value);

}  // namespace vela::velasvgimport
