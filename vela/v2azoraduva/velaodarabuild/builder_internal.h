#pragma once
// The state of one scene build and the operations every part of the builder
// shares. One Builder per Build call, on the caller's thread; nothing in it
// is guarded and nothing outlives the call except the document it returns.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "base/memory/copy_on_write.h"
#include "base/text/quote.h"
#include "vela/lib/geo/point.h"
#include "vela/lib/svg/path_context.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/velaodara/scene.h"
#include "vela/v2azoraduva/velaodarabuild/build.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::fontface {
class BundledFaceSource;
}
namespace vela::textmeasure {
struct MarkdownLayout;
class Ruler;
}  // namespace vela::textmeasure

namespace vela::velaodarabuild {

using velaodara::NodePtr;
using velaodara::Paint;
using velaodara::StrokePtr;

// Limits the code labels share over one build (see code.cpp).
inline constexpr int64_t kMaxCodeTokens = 100000;
inline constexpr int64_t kMaxCodeSourceBytes = 1048576;
inline constexpr int64_t kMaxCodeSourceRunes = 100000;
// The largest font size whose 26.6 value fits a signed 32-bit integer.
inline constexpr int64_t kMaxRasterFontSize = 33554431;
inline constexpr double kMaxShapingFontSize = 33554431.984375;
// Remembered coverage answers per face; more are answered but not kept.
inline constexpr size_t kMaxCoverageAnswers = 4096;
// Faces and ids compared in fixed buffers by the shaping memo.
inline constexpr size_t kShapingMemoFaces = 8;
// Distinct face lists a text pass tells apart; texts with further lists are
// worked on without its memo and the shared cache.
inline constexpr size_t kShapingMemoFaceLists = 64;
// Texts a build remembers the glyphs (or the full coverage) of, and the
// longest one remembered.
inline constexpr size_t kShapingMemoEntries = 4096;
inline constexpr size_t kShapingMemoTextBytes = 256;
// Colour texts whose paint a build remembers, and font families whose
// asset ids it remembers; more are answered but not kept.
inline constexpr size_t kMaxPaintMemoEntries = 4096;
inline constexpr size_t kMaxFontMemoEntries = 256;
// Markdown sources longer than this are refused.
inline constexpr int64_t kMaxMarkdownSourceBytes = 1048576;
// Markdown layouts with more primitives than this are refused.
inline constexpr int64_t kMaxMarkdownPrimitives = 100000;

inline constexpr std::string_view kPlaceholderFontID = "font:SourceSansPro:regular";
// The ids of the built-in fill-pattern assets start so (patterns.cpp).
inline constexpr std::string_view kBuiltinFillPatternPrefix = "builtin:fill-pattern:";
// Missing-glyph placeholders, in the order they are tried.
inline constexpr char32_t kPlaceholderRunes[] = {0xFFFD, 0x25A1, 0x2610, U'?'};

// "%q" of a text, for object labels.
std::string Quote(std::string_view text);
// "shape %q" and "connection %q".
std::string ShapeLabel(const v2irizoz::Shape& shape);
std::string ConnectionLabel(const v2irizoz::Connection& connection);

// "scene: %s field %q has invalid value %v: %s", or without a value
// "scene: %s field %q %s".
base::Error InvalidField(std::string_view label, std::string_view field, std::string_view reason);
template <typename V>
base::Error InvalidField(std::string_view label, std::string_view field, const V& value,
                         std::string_view reason) {
  return base::Errorf("scene: %s field %s has invalid value %v: %s", label, base::Quote(field),
                      value, reason);
}
// "scene: %s uses unsupported %s".
base::Error Unsupported(std::string_view label, std::string_view feature);

// A fallback font's name made safe for messages: invalid bytes and control
// characters become "?", at most 80 code points, "unnamed font" when empty.
std::string SafeFallbackName(std::string_view name);
inline constexpr size_t kMaxFallbackNameRunes = 80;
std::vector<char32_t> SortedRunes(const std::set<char32_t>& runes);
// The grapheme clusters of a rune list, as [begin, end) index pairs, in
// place of what `clusters` held.
void GraphemeClusters(const std::vector<char32_t>& runes,
                      std::vector<std::pair<size_t, size_t>>& clusters);
// The faces a run is shaped with: its font, then its fallbacks, each id at
// its first place. With `places`, also each face's index as the run's glyphs
// name it (Glyph::face); the caller keeps the run's fallbacks under
// velaodara::kMaxGlyphFaces.
std::vector<velaodara::AssetID> UniqueFaces(const velaodara::TextRun& run,
                                            std::vector<uint16_t>* places = nullptr);
// A text met before in one text pass, by text, size (26.6; 0 where the pass
// does not depend on it) and face list (its place in the pass's list of
// distinct face lists). The text is the run's own, kept by its node for the
// whole pass, so remembering a text copies nothing.
struct TextPassKey {
  std::string_view text;
  int32_t size = 0;
  uint32_t faces = 0;
  friend bool operator==(const TextPassKey&, const TextPassKey&) = default;
};
struct TextPassKeyHash {
  size_t operator()(const TextPassKey& k) const {
    size_t h = std::hash<std::string_view>()(k.text);
    return h ^ ((uint64_t(uint32_t(k.size)) << 32 | k.faces) * 0x9E3779B97F4A7C15ull);
  }
};

// The six text work limits after defaults.
struct TextWorkLimits {
  int64_t runes_per_run = 100000;
  int64_t runes = 10000000;
  int64_t coverage_checks = 50000000;
  int64_t faces_per_text = 64;
  int64_t shaping_runs = 100000;
  int64_t shaped_glyphs = 10000000;
};
base::Result<TextWorkLimits> NormalizedFontFallbackWorkLimits(const FontFallbackOptions* options);

// One text run found in the scene: a reference reads and writes its node's
// run, which the text passes change only through SetFallbacks and SetGlyphs.
// The walk that finds the run keeps its address, so the passes read runs
// without reading their nodes first; the node's holder keeps the run there
// while the node lives.
// The runes no face of a run draws, read as std::optional's: none until the
// fallback pass finds one, then a set of the run's own (copies copy it). Out
// of line, so that a reference is four words: the passes read thousands.
class MissingRunes {
 public:
  MissingRunes() = default;
  MissingRunes(std::nullopt_t) noexcept {}  // NOLINT: implicit, as std::optional's
  MissingRunes(const MissingRunes& other)
      : runes_(other.runes_ ? std::make_unique<std::set<char32_t>>(*other.runes_) : nullptr) {}
  MissingRunes(MissingRunes&&) noexcept = default;
  MissingRunes& operator=(const MissingRunes& other) {
    if (this != &other) *this = MissingRunes(other);
    return *this;
  }
  MissingRunes& operator=(MissingRunes&&) noexcept = default;

  explicit operator bool() const noexcept { return runes_ != nullptr; }
  const std::set<char32_t>& operator*() const noexcept { return *runes_; }
  const std::set<char32_t>* operator->() const noexcept { return runes_.get(); }
  std::set<char32_t>* operator->() noexcept { return runes_.get(); }
  // An empty set in place of what was held.
  std::set<char32_t>& emplace() {
    runes_ = std::make_unique<std::set<char32_t>>();
    return *runes_;
  }

 private:
  std::unique_ptr<std::set<char32_t>> runes_;
};

struct SceneTextReference {
  // Its primitive holds a text run. The walk's references hold no count
  // (the scene keeps their nodes for as long as the passes run); others may.
  NodePtr node;
  MissingRunes missing;
  const velaodara::TextRun* run = nullptr;  // the node's run; null: read through the node

  const velaodara::TextRun& Run() const {
    return run != nullptr ? *run : velaodara::TextRunOf(node->primitive);
  }
  void SetFallbacks(std::vector<velaodara::AssetID> fallbacks);
  void SetGlyphs(velaodara::GlyphList glyphs);
  // The node's run after SetGlyphs.
  const velaodara::TextRun& Shaped() const { return Run(); }
  // The node's ID in double quotes, for messages.
  std::string QuotedID() const { return base::Quote(node->id); }

 private:
  // The node's run, to write.
  velaodara::TextRun& Written();
};
static_assert(sizeof(SceneTextReference) == 32);
// The text passes read runs whose nodes were written long before: a pass at
// `at` asks for the lines of the runs a little ahead.
void PrefetchTextReferences(const std::vector<SceneTextReference>& references, size_t at);

// The coverage answers of one font asset.
struct SceneFontCoverage {
  const fontface::ParsedFace* font = nullptr;           // owned by the builder's face cache
  const fontface::BundledFaceSource* source = nullptr;  // owned by the registry
  std::unordered_map<char32_t, uint8_t> runes;          // 1 not drawable, 2 drawable
  std::array<uint8_t, 128> ascii{};     // the answers for ASCII, as in `runes`; 0 unknown
  std::optional<bool> printable_ascii;  // whether it draws every rune from U+0020 to U+007E

  base::Result<bool> Supports(const base::Context& ctx, char32_t rune);
  // Whether every printable ASCII rune is drawable, answered once.
  base::Result<bool> DrawsPrintableAscii(const base::Context& ctx);
};
using CoverageCache = std::map<velaodara::AssetID, std::unique_ptr<SceneFontCoverage>>;

// One entry of the drawing order.
struct DiagramObject {
  const v2irizoz::Shape* shape = nullptr;
  const v2irizoz::Connection* connection = nullptr;
  int64_t z = 0;
  int64_t level = 0;
  bool shape_object = false;
  int64_t order = 0;
};
// The drawing-order comparator (used with a stable sort).
bool DrawsBefore(const DiagramObject& a, const DiagramObject& b);
std::vector<DiagramObject> DrawingOrder(const v2irizoz::Diagram& diagram);

// The Markdown labels of a build's shapes laid out ahead of their turns, a
// few at a time (markdown.cpp).
struct MarkdownLayoutsAhead {
  struct Laid {
    size_t place;  // in `shapes`
    base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> layout;
  };
  bool listed = false;
  std::vector<const v2irizoz::Shape*> shapes;  // with Markdown labels, in drawing order
  std::unordered_map<const v2irizoz::Text*, size_t> places;  // in `shapes`
  size_t next = 0;                                           // the first of `shapes` not laid out
  std::vector<Laid> laid;                                    // not yet taken from `taken` on
  size_t taken = 0;
};

// One drawn step of a connection route, kept for the animation split.
enum class ConnectionPathProvenance : uint8_t { kLine = 0, kCurve = 1, kCorner = 2 };
struct ConnectionPathSegment {
  ConnectionPathProvenance kind = ConnectionPathProvenance::kLine;
  velaodara::Point start;
  velaodara::PathCommand command;
};
struct ConnectionRoute {
  velaodara::Path path;
  std::vector<ConnectionPathSegment> segments;
  velaodara::Point start, end;
};
base::Result<ConnectionRoute> ConnectionPath(const geo::Point& src_adjustment,
                                             const geo::Point& dst_adjustment,
                                             const v2irizoz::Connection& connection);
base::Result<velaodara::Point> ConnectionSegmentEndpoint(const velaodara::PathCommand& command);

struct AnimationTiming {
  int64_t duration_ns = 0;
  double dash_offset = 0;
};
base::Result<AnimationTiming> AnimatedConnectionTiming(const v2irizoz::Connection& connection);
base::Error ValidateAnimatedConnection(std::string_view label,
                                       const v2irizoz::Connection& connection);
base::Error ApplyConnectionGradient(const NodePtr& node, const velaodara::Matrix& p);

// Rectangular clips.
std::shared_ptr<velaodara::Clip> BoxClip(double x, double y, double width, double height);
std::shared_ptr<velaodara::Clip> RoundedBoxClip(double x, double y, double width, double height,
                                                double radius);
std::shared_ptr<velaodara::Clip> ImageShapeClip(double x, double y, double width, double height,
                                                double radius);

double ClampBorderRadius(double radius, double width, double height);
base::Result<velaodara::Path> ScenePath(const std::vector<svg::PathCommand>& commands, Paint fill,
                                        StrokePtr stroke);
velaodara::Path PolygonPath(const std::vector<velaodara::Point>& points, Paint fill,
                            StrokePtr stroke);
// The outer and inner outlines of a double border ("%s:outer", "%s:inner").
std::vector<NodePtr> DoubleBorderPair(const Paint& outer_fill, const Paint& inner_fill,
                                      const StrokePtr& stroke, std::string_view prefix,
                                      const v2irizoz::Shape& shape);
NodePtr ClipMotionNode(NodePtr node, const std::optional<v2irizoz::MotionClip>& clip);
NodePtr PrimitiveNode(std::string_view id, velaodara::Primitive primitive);

// A node id of a few joined parts, in line up to kInlineBytes (on the heap
// past that). A build joins such ids by the thousand and NewNode copies each
// into the build's batch, so the joined text need not outlive the call.
class JoinedID {
 public:
  // `prefix`, then `part`, then the decimal index: "s:markdown:primitive:3".
  JoinedID(std::string_view prefix, std::string_view part, int64_t index);
  // `prefix`, then `suffix`.
  JoinedID(std::string_view prefix, std::string_view suffix);
  // The three one after another.
  JoinedID(std::string_view first, std::string_view second, std::string_view third);
  JoinedID(const JoinedID&) = delete;
  JoinedID& operator=(const JoinedID&) = delete;

  std::string_view View() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return View(); }

 private:
  static constexpr size_t kInlineBytes = 104;
  // Writes the parts one after another, in line when they fit.
  void Join(std::initializer_list<std::string_view> parts);

  char inline_[kInlineBytes];
  std::unique_ptr<char[]> heap_;
  const char* data_ = inline_;
  size_t size_ = 0;
};

// ShapeLabel's text, written in line when the id is printable ASCII without
// quotes or backslashes (as most ids are), which a quote leaves as it is: the
// build's checks of every shape name it for messages that are only written
// when one fails, and "shape " with a quoted id of three or more digits'
// worth already passes a string's 15 bytes in line.
class ShapeSubject {
 public:
  explicit ShapeSubject(const v2irizoz::Shape& shape);
  ShapeSubject(const ShapeSubject&) = delete;
  ShapeSubject& operator=(const ShapeSubject&) = delete;

  std::string_view View() const noexcept {
    return joined_ ? joined_->View() : std::string_view(quoted_);
  }
  operator std::string_view() const noexcept { return View(); }

 private:
  std::optional<JoinedID> joined_;
  std::string quoted_;  // ShapeLabel's own text, for any other id
};

// Checks shared by the preflight and the other parts.
base::Error ValidateShapeNumbers(std::string_view label, const v2irizoz::Shape& shape);
base::Error ValidateConnectionNumbers(std::string_view label,
                                      const v2irizoz::Connection& connection);
base::Error ValidateOpacity(std::string_view label, double opacity);
base::Error ValidateDash(std::string_view label, double dash, double stroke_width);
base::Error ValidateTextNumbers(std::string_view label, std::string_view prefix,
                                const v2irizoz::Text& text);
base::Error ValidateShapeIntegerBounds(std::string_view label, const v2irizoz::Shape& shape);
base::Error ValidateRouteCoordinate(std::string_view label, std::string_view field,
                                    double coordinate, double stroke_width);
base::Error ValidateShapeEffects(std::string_view label, const v2irizoz::Shape& shape);
base::Error ValidateStructuredShape(const v2irizoz::Shape& shape);
base::Error ValidateCodeShape(const v2irizoz::Shape& shape);
base::Error ValidateCodeText(std::string_view label, const v2irizoz::Text& text);
base::Error ValidateMarkdownLabel(std::string_view label, std::string_view markdown,
                                  int64_t font_size, int64_t label_width, int64_t label_height);
base::Error ValidateFillPattern(std::string_view label, std::string_view pattern);
base::Error ValidateSketchBudget(const SketchBudget& budget);

void ConfigureAnimatedShape(velaodara::Node& shape_node);

// Label placement.
struct LabelPlacement {
  geo::Box box;
  std::optional<geo::Point> top_left;
};
geo::Box ShapeLabelBox(int8_t position, const v2irizoz::Shape& shape);
LabelPlacement ShapeLabelPlacement(const v2irizoz::Shape& shape);
std::vector<NodePtr> CenteredTextRuns(std::string_view id, std::string_view text,
                                      geo::Point top_left, int64_t width, int64_t height,
                                      int64_t font_size, bool underline,
                                      const velaodara::Font& font, const Paint& fill,
                                      std::optional<double> underline_progress);
std::vector<NodePtr> AppendPlainStrikes(std::vector<NodePtr> nodes, geo::Point top_left,
                                        const Paint& fill, const v2irizoz::Text& text);

// One numbered row of the appendix: who offered it, for which field, and
// its text.
struct AppendixItem {
  std::string owner, field, text;
};

// One laid-out appendix row: its icon's centre y (the first line's
// baseline lies 5 below), the measured text width + 48, the measured
// height (at least 32) and the height of one line.
struct AppendixRow {
  int64_t number = 0;
  std::string text;
  int64_t y = 0, width = 0, height = 0;
  double line_height = 0;
};
// The appendix below the diagram box it was measured against.
struct AppendixLayout {
  IntPoint top_left, bottom_right;
  int64_t max_width = 0, height = 0;
  std::vector<AppendixRow> rows;
};

// The legend panel (diagram units) and the measured label sizes, one per
// sample (zero for unlabelled ones).
struct LegendLayout {
  int64_t x = 0, y = 0, width = 0, height = 0;
  int64_t max_label_width = 0, item_count = 0;
  std::vector<v2irizoz::TextDimensions> shape_dimensions, connection_dimensions;
  v2irizoz::TextDimensions title_dimensions;
};

// The link regions and appendix rows of a build, with the string bytes
// each has charged against the link budget.
struct MetadataState {
  std::vector<velaodara::LinkRegion> links;
  int64_t link_bytes = 0;
  std::vector<AppendixItem> appendix_items;
  int64_t appendix_bytes = 0;
  // Set once the appendix preflight has found every shape's tooltip and
  // link row valid metadata strings.
  bool appendix_texts_checked = false;
  std::optional<AppendixLayout> appendix_layout;  // set once the objects are built
  std::optional<LegendLayout> legend_layout;      // set with the view box
  // The paints, border and font every numbered badge shares, made with the
  // first badge.
  struct AppendixIconStyle {
    Paint fill, ink;
    StrokePtr border;
    velaodara::Font font;
    base::CopyOnWrite<velaodara::NodeExtras> extras;  // every badge's class and shadow
  };
  std::optional<AppendixIconStyle> appendix_icon_style;
};

// The image, icon and LaTeX assets of a build: which source and which
// content resolved to which asset, the SVG import budget used so far, and
// the formulas already imported.
inline constexpr size_t kSVGImportBudgets = 8;
struct LatexAssetKey {
  std::string formula;
  velaodara::Color color;
  bool operator<(const LatexAssetKey& o) const {
    return std::tie(formula, color.r, color.g, color.b, color.a) <
           std::tie(o.formula, o.color.r, o.color.g, o.color.b, o.color.a);
  }
};
struct LatexAsset {
  velaodara::AssetID id;
  double width = 0, height = 0;
};
struct AssetState {
  std::map<std::string, velaodara::AssetID, std::less<>> ids_by_source;
  std::map<std::array<uint8_t, 32>, velaodara::AssetID> ids_by_digest;
  std::array<int64_t, kSVGImportBudgets> svg_import_used{};
  std::map<LatexAssetKey, LatexAsset> latex;
};

// What the hand-drawn style has spent of its budget in one build (counters
// only grow), and the streak tiles it has made: one pattern per luminance
// category, drawn from the build's own copy of the streak data.
struct SketchState {
  int64_t sets_used = 0;
  int64_t ops_used = 0;
  int64_t commands_used = 0;
  std::map<std::string, velaodara::PatternPaint, std::less<>> streak_patterns;
  velaodara::PathCommands streak_commands;
};

// The colour roles of Markdown labels, in the order RolePaints keeps their
// paints.
inline constexpr std::array<std::string_view, 10> kMarkdownColorRoles = {
    "foreground", "foreground-stroke", "muted",  "muted-stroke",  "accent",
    "border",     "border-muted",      "canvas", "canvas-subtle", "neutral-muted"};

// One label colour's paints of the Markdown colour roles, by role name: a
// label looks up two roles for each of its pieces, in one small array
// rather than a tree of named nodes.
class RolePaints {
 public:
  // The paint of `role`; null when `role` names no colour role.
  const Paint* Find(std::string_view role) const noexcept {
    for (size_t i = 0; i < kMarkdownColorRoles.size(); ++i) {
      if (kMarkdownColorRoles[i] == role) return &paints_[i];
    }
    return nullptr;
  }
  // The same; a name that is no role throws std::out_of_range.
  const Paint& at(std::string_view role) const;
  size_t size() const noexcept { return paints_.size(); }
  // The paint of the role kMarkdownColorRoles[index], to set.
  Paint& operator[](size_t index) { return paints_.at(index); }

 private:
  std::array<Paint, kMarkdownColorRoles.size()> paints_;
};

// The state of one build.
class Builder {
 public:
  Builder(const base::Context& ctx, const v2irizoz::Diagram& diagram, const Options& options,
          r2ezeziv::Theme theme);
  ~Builder();

  // The context's error, if any.
  base::Error Cancelled() const { return ctx_.Err(); }

  base::Result<void> IndexShapes();
  base::Error Preflight();
  base::Result<velaodara::Document> BuildDocument();

  base::Error PreflightShape(const v2irizoz::Shape& shape);
  base::Error PreflightConnection(const v2irizoz::Connection& connection);

  // Paints, strokes and fonts.
  base::Result<Paint> PaintOf(std::string_view color, std::string_view label) const;
  base::Result<StrokePtr> StrokeOf(std::string_view color, velaodara::LineCap cap,
                                   velaodara::LineJoin join, std::string_view label, double width,
                                   double dash);
  // The same, labelled `subject` followed by `suffix`, which are joined
  // only for a colour not answered before (only its parse can fail).
  base::Result<Paint> PaintOf(std::string_view color, std::string_view subject,
                              std::string_view suffix) const;
  base::Result<StrokePtr> StrokeOf(std::string_view color, velaodara::LineCap cap,
                                   velaodara::LineJoin join, std::string_view subject,
                                   std::string_view suffix, double width, double dash);
  base::Result<velaodara::Font> FontOf(const v2irizoz::Text& text);
  // The body family for a label's family setting ("mono", "default", a
  // registry keyword, or empty), and the monospace family.
  std::string BodyFamily(std::string_view setting) const;
  std::string MonoFamily() const;
  // A registry face as a font of the document, its bytes added once.
  base::Result<velaodara::Font> EmbeddedFont(const std::string& family, const std::string& style,
                                             int64_t weight, double size);

  // Shapes.
  base::Result<NodePtr> BuildShape(const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildShapeText(const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildShapeEffects(const Paint& fill, const StrokePtr& stroke,
                                                       const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildOrdinaryShapeOutline(const Paint& fill,
                                                               const StrokePtr& stroke,
                                                               std::string_view id,
                                                               const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildDoubleBorderShape(const Paint& fill,
                                                            const StrokePtr& stroke,
                                                            const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildThreeDeeRectangle(const Paint& fill,
                                                            const StrokePtr& stroke,
                                                            const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildThreeDeeHexagon(const Paint& fill,
                                                          const StrokePtr& stroke,
                                                          const v2irizoz::Shape& shape);
  base::Result<Paint> ThreeDeeSidePaint(const v2irizoz::Shape& shape) const;
  void AppendShapeGeometry(velaodara::Node& shape_node, std::vector<NodePtr> geometry,
                           const v2irizoz::Shape& shape);
  base::Result<NodePtr> FinishShape(NodePtr shape_node, const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildStructuredShape(const Paint& fill,
                                                          const StrokePtr& stroke,
                                                          const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildClassContents(double x, double y, double w, double h,
                                                        double r, const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildSQLTableContents(double x, double y, double w, double h,
                                                           double r, const v2irizoz::Shape& shape);
  base::Result<std::vector<NodePtr>> BuildCodeShape(const StrokePtr& stroke,
                                                    const v2irizoz::Shape& shape);

  // Connections.
  base::Result<NodePtr> BuildConnection(std::shared_ptr<const velaodara::Mask> crossing_mask,
                                        const v2irizoz::Connection& connection);
  base::Result<std::pair<velaodara::Path, velaodara::Path>> SplitAnimatedConnectionPath(
      const velaodara::Path& path, const std::vector<ConnectionPathSegment>& segments) const;
  base::Result<NodePtr> Arrowhead(std::string_view kind, bool destination,
                                  const std::vector<double>& tangent, const Paint& stroke_paint,
                                  double x, double y, const v2irizoz::Connection& connection);

  // Text.
  base::Result<std::vector<SceneTextReference>> SceneTextReferences(const NodePtr& root);
  // Work on the text at a place of the texts walked so far.
  using TextStep = std::function<base::Error(size_t at)>;
  // The walk, giving `found` (when given) the place of each text as it is
  // added; an error of `found` ends the walk.
  base::Error WalkTextReferences(const NodePtr& root, std::vector<SceneTextReference>& references,
                                 const TextStep* found);
  // The texts of the walk from `root`, each scanned for the clusters its
  // faces do not draw as the walk finds it (its run is in cache then), and
  // their fallbacks resolved once all are: the walk and then
  // ResolveFontFallbacks, with the same charges and errors in the same order.
  // With `ahead`, each text is also shaped ahead once scanned (ShapeAhead).
  class TextShaper;
  base::Result<std::vector<SceneTextReference>> WalkTextsResolvingFallbacks(
      const NodePtr& root, TextShaper* ahead = nullptr);
  base::Result<const fontface::ParsedFace*> FontFace(const velaodara::AssetID& id);
  base::Result<SceneFontCoverage*> FontCoverage(const velaodara::AssetID& id, CoverageCache& cache);
  base::Result<std::pair<int64_t, int64_t>> RetainedFontUsage() const;
  base::Result<std::pair<velaodara::AssetID, int64_t>> EnsureMissingGlyphFont(int64_t count,
                                                                              int64_t bytes);
  base::Error ResolveFontFallbacks(std::vector<SceneTextReference>& references);
  // The fallback pass, its texts scanned by `feed`: it is given the scan
  // of the text at a place and calls it for each in their order.
  base::Error FontFallbacks(std::vector<SceneTextReference>& references,
                            const std::function<base::Error(const TextStep& scan)>& feed,
                            TextShaper* ahead = nullptr);
  base::Error ShapeTextRuns(std::vector<SceneTextReference>& references);
  // The texts of the walk from `root` with their fallbacks resolved and
  // shaped: WalkTextsResolvingFallbacks and then ShapeTextRuns, with the
  // same answers, charges and errors.
  base::Result<std::vector<SceneTextReference>> WalkShapedTexts(const NodePtr& root);
  // Shapes the text at `at`, just scanned, with `ahead` unless a text
  // before it stopped that.
  void ShapeAhead(TextShaper& ahead, std::vector<SceneTextReference>& references, size_t at);
  // Gives `ahead` the answers of the look-ups its texts wait for, before
  // the fallback pass looks a text up in the shared cache itself, so that
  // the cache sees the look-ups in the texts' order.
  void LookUpAhead(TextShaper& ahead, std::vector<SceneTextReference>& references);
  // The faces of a face list as the process-wide shaping cache names them
  // (file digest, face index and glyph place of each), or empty when one of
  // them is not a built-in font.
  std::string SharedShapingFaces(const std::vector<velaodara::AssetID>& ids,
                                 const std::vector<uint16_t>& places);

  // The code-label pieces (code.cpp).
  base::Result<std::vector<NodePtr>> BuildCodeTextRuns(std::string_view label,
                                                       std::string_view prefix, double origin_x,
                                                       double origin_y, const v2irizoz::Text& text);

  // The code token budget of the build (raw tokens and newline pieces).
  struct CodeTokenBudget {
    int64_t raw_token_limit = 0, piece_limit = 0;
    int64_t raw_tokens_used = 0, pieces_used = 0;
  };
  CodeTokenBudget& CodeBudget() { return code_budget_; }

  const base::Context& Context() const { return ctx_; }
  const v2irizoz::Diagram& Diagram() const { return diagram_; }
  const velaodarabuild::Options& Options() const { return options_; }
  const r2ezeziv::Theme& Theme() const { return theme_; }
  std::map<velaodara::AssetID, velaodara::Asset>& Assets() { return assets_; }
  const v2irizoz::ShapeMap& Shapes() const { return shapes_; }
  void SwapShapeIndex(v2irizoz::ShapeMap& other) { shapes_.swap(other); }
  MetadataState& Metadata() { return metadata_; }
  AssetState& AssetIndex() { return asset_state_; }
  SketchState& Sketch() { return sketch_; }
  // The Markdown ruler of the build, made on first use; a making error
  // fails this and every later call.
  base::Result<textmeasure::Ruler*> MarkdownRuler();
  // The Markdown role paints of each label colour met so far (markdown.cpp).
  std::map<std::string, RolePaints, std::less<>>& MarkdownPaints() { return markdown_paints_; }
  // The Markdown fonts made so far (markdown.cpp): a label's primitives name
  // few roles, at few sizes, many times.
  struct MarkdownFontEntry {
    size_t role = 0;
    double size = 0;
    std::string body, mono;
    velaodara::Font font;
  };
  std::vector<MarkdownFontEntry>& MarkdownFonts() { return markdown_fonts_; }
  // The built-in fill patterns made so far, by canonical name (patterns.cpp):
  // every overlay of a pattern in one document shares its tile content, and
  // every overlay with no clip, mask or filter of its own one record of its
  // rare fields (the class "NAME-overlay").
  struct MadeFillPattern {
    velaodara::PatternPaint paint;
    base::CopyOnWrite<velaodara::NodeExtras> overlay_extras;
    Paint fill;
  };
  std::map<std::string, MadeFillPattern, std::less<>>& FillPatterns() { return fill_patterns_; }
  // The rare fields of a Markdown label's group: its clip to the box from
  // 0,0 and nothing else. Labels of one size share one record (and clip),
  // which a write to any of them copies first.
  const base::CopyOnWrite<velaodara::NodeExtras>& MarkdownLabelExtras(double width, double height);
  MarkdownLayoutsAhead& MarkdownAhead() { return markdown_ahead_; }
  // The document-wide label mask (none while a legend sample is drawn).
  const std::shared_ptr<const velaodara::Mask>& LabelMask() const { return connection_mask_; }
  void SetLabelMask(std::shared_ptr<const velaodara::Mask> mask) {
    connection_mask_ = std::move(mask);
  }

 private:
  friend class BuilderTestPeer;
  base::Error PreflightRoot();
  // PaintOf's work for a colour it has not answered before.
  base::Result<Paint> ParsePaint(std::string_view color, std::string_view label) const;
  base::Result<NodePtr> AddRootRect(velaodara::Node& root, std::string_view id, int64_t x,
                                    int64_t y, int64_t width, int64_t height,
                                    const StrokePtr& stroke, const Paint& fill);
  base::Result<bool> CoverageCheck(const velaodara::AssetID& id, char32_t rune,
                                   CoverageCache& cache);

  const base::Context& ctx_;
  const v2irizoz::Diagram& diagram_;
  velaodarabuild::Options options_;
  r2ezeziv::Theme theme_;
  std::map<velaodara::AssetID, velaodara::Asset> assets_;
  v2irizoz::ShapeMap shapes_;
  std::shared_ptr<const velaodara::Mask> connection_mask_;
  // Text work totals of the build.
  int64_t runes_scanned_ = 0;
  int64_t coverage_checks_ = 0;
  int64_t shaping_runs_ = 0;
  int64_t shaped_glyphs_ = 0;
  // Parsed faces by asset id; the pointers handed out stay valid (map nodes
  // never move).
  std::map<velaodara::AssetID, std::unique_ptr<fontface::ParsedFace>> faces_;
  // The faces of faces_ cloned from the built-in font registry.
  std::set<const fontface::ParsedFace*> builtin_faces_;
  // The text work limits, set on entry to each text pass.
  TextWorkLimits text_limits_;
  CodeTokenBudget code_budget_;
  MetadataState metadata_;
  AssetState asset_state_;
  SketchState sketch_;
  std::unique_ptr<textmeasure::Ruler> ruler_;
  std::optional<base::Error> ruler_error_;
  // PaintOf's answers by colour text (failures are never kept): a board
  // names few colours many times.
  mutable std::map<std::string, Paint, std::less<>> paints_;
  std::map<std::string, RolePaints, std::less<>> markdown_paints_;
  std::map<std::string, MadeFillPattern, std::less<>> fill_patterns_;
  std::vector<MarkdownFontEntry> markdown_fonts_;  // at most kMaxFontMemoEntries
  // The last Markdown label record made, and the size it was made for.
  struct LabelExtras {
    double width = 0, height = 0;
    std::optional<base::CopyOnWrite<velaodara::NodeExtras>> extras;
  };
  LabelExtras markdown_label_extras_;
  MarkdownLayoutsAhead markdown_ahead_;
  // The last stroke StrokeOf made and what it was made of: a board's shapes
  // and connections mostly draw one outline, and share it (a stroke is never
  // written once made). Sizes compare by their bits.
  struct LastStroke {
    std::string color;
    velaodara::LineCap cap = velaodara::LineCap::kCapButt;
    velaodara::LineJoin join = velaodara::LineJoin::kJoinMiter;
    uint64_t width = 0, dash = 0;
    StrokePtr stroke;
  };
  std::optional<LastStroke> last_stroke_;
  // EmbeddedFont's names and asset ids by family, then style, once the
  // face's bytes are a document asset.
  struct EmbeddedFace {
    velaodara::FontName family, style;
    velaodara::AssetID asset;
  };
  std::map<std::string, std::map<std::string, EmbeddedFace, std::less<>>, std::less<>> font_ids_;
};

}  // namespace vela::velaodarabuild
