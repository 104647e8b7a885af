#pragma once
// The retained vector scene of one diagram board: a Document of Nodes, each
// with a transform, opacity, blend mode, optional clip, mask and filters, an
// optional primitive (Rect, Ellipse, Path, TextRun, Image), children and
// animation tracks. Paints (solid, linear, radial, pattern) fill and stroke
// primitives. The model is plain data, built once and then only read:
// several renders may read one document at the same time.
//
//   NodePtr root = NewNode(Rect{.box = {0, 0, 100, 50}, .fill = SolidPaint{{255, 0, 0, 255}}});
//   std::shared_ptr<Document> doc = NewDocument({0, 0, 300, 200}, root);
//
// Coordinates are float64 user units with y pointing down; angles are
// radians; colours are 8-bit non-premultiplied RGBA; time spans are signed
// nanoseconds. Every enumeration is an 8-bit number that may hold values
// outside its list; consumers refuse them.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/memory/copy_on_write.h"
#include "vela/v2azoraduva/velaodara/asset_id.h"
#include "vela/v2azoraduva/velaodara/batch_memory.h"
#include "vela/v2azoraduva/velaodara/font_name.h"
#include "vela/v2azoraduva/velaodara/geometry.h"
#include "vela/v2azoraduva/velaodara/node_id.h"
#include "vela/v2azoraduva/velaodara/node_list.h"
#include "vela/v2azoraduva/velaodara/path_commands.h"

namespace vela::velaodara {

enum class FillRule : uint8_t { kFillNonZero = 0, kFillEvenOdd = 1 };
enum class LineCap : uint8_t { kCapButt = 0, kCapRound = 1, kCapSquare = 2 };
enum class LineJoin : uint8_t { kJoinMiter = 0, kJoinRound = 1, kJoinBevel = 2 };
enum class BlendMode : uint8_t {
  kBlendNormal = 0,
  kBlendMultiply = 1,
  kBlendDarken = 2,
  kBlendColorBurn = 3,
  kBlendOverlay = 4,
  kBlendLighten = 5,
};
enum class MaskType : uint8_t { kMaskAlpha = 0, kMaskLuminance = 1 };
enum class PaintUnits : uint8_t { kUnitsObjectBoundingBox = 0, kUnitsUserSpaceOnUse = 1 };
enum class SpreadMethod : uint8_t { kSpreadPad = 0, kSpreadReflect = 1, kSpreadRepeat = 2 };
enum class AspectAlign : uint8_t {
  kAlignNone = 0,
  kAlignXMinYMin = 1,
  kAlignXMidYMin = 2,
  kAlignXMaxYMin = 3,
  kAlignXMinYMid = 4,
  kAlignXMidYMid = 5,
  kAlignXMaxYMid = 6,
  kAlignXMinYMax = 7,
  kAlignXMidYMax = 8,
  kAlignXMaxYMax = 9,
};
enum class AspectFit : uint8_t { kFitMeet = 0, kFitSlice = 1 };
enum class ViewportFit : uint8_t { kViewportStretch = 0, kViewportMeet = 1 };
enum class ViewportAlign : uint8_t { kViewportAlignStart = 0, kViewportAlignCenter = 1 };
enum class TextAnchor : uint8_t { kAnchorStart = 0, kAnchorMiddle = 1, kAnchorEnd = 2 };
enum class AnimationProperty : uint8_t {
  kAnimateOpacity = 0,
  kAnimateTransform = 1,
  kAnimateDashOffset = 2,
  kAnimateFillColor = 3,
  kAnimateStrokeColor = 4,
  kAnimateDropShadow = 5,
};
enum class AnimationValueKind : uint8_t {
  kValueNumber = 0,
  kValueTransform = 1,
  kValueColor = 2,
  kValueShadow = 3,
};
enum class EasingKind : uint8_t {
  kEaseLinear = 0,
  kEaseCubicBezier = 1,
  kEaseStepStart = 2,
  kEaseStepEnd = 3,
};

// 8-bit non-premultiplied RGBA.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

using TimeSpan = std::chrono::nanoseconds;

struct AspectRatio {
  AspectAlign align = AspectAlign::kAlignNone;
  AspectFit fit = AspectFit::kFitMeet;
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

// ---- Paints ----

struct GradientStop {
  double offset = 0;
  Color color;
};

struct SolidPaint {
  Color color;
};

struct LinearGradient {
  Point start, end;
  std::vector<GradientStop> stops;
  PaintUnits units = PaintUnits::kUnitsObjectBoundingBox;
  Matrix transform = Identity();
  SpreadMethod spread = SpreadMethod::kSpreadPad;
};

struct RadialGradient {
  Point center;
  double radius = 0;
  Point focal;
  double focal_radius = 0;
  std::vector<GradientStop> stops;
  PaintUnits units = PaintUnits::kUnitsObjectBoundingBox;
  Matrix transform = Identity();
  SpreadMethod spread = SpreadMethod::kSpreadPad;
};

struct PatternPaint {
  Box tile;
  NodePtr root;
  PaintUnits units = PaintUnits::kUnitsObjectBoundingBox;
  Matrix transform = Identity();
};

// A gradient or pattern of a paint, shared by every copy of the paint:
// a paint is two words whatever its kind, and a copy costs a count. Made
// implicitly from the record, so a paint is still written
// `Paint fill = LinearGradient{...}`.
template <typename T>
struct SharedPaint : base::CopyOnWrite<T> {
  SharedPaint(T value) : base::CopyOnWrite<T>(std::move(value)) {}  // NOLINT: implicit
};

// No paint (monostate) or one of the four kinds.
using Paint = std::variant<std::monostate, SolidPaint, SharedPaint<LinearGradient>,
                           SharedPaint<RadialGradient>, SharedPaint<PatternPaint>>;
static_assert(sizeof(Paint) == 16);

// The paint's record when it is of kind T (SolidPaint or one of the three
// shared kinds), else null.
template <typename T>
const T* PaintIf(const Paint& paint) noexcept {
  if constexpr (std::is_same_v<T, SolidPaint>) {
    return std::get_if<SolidPaint>(&paint);
  } else {
    const SharedPaint<T>* shared = std::get_if<SharedPaint<T>>(&paint);
    return shared != nullptr ? &**shared : nullptr;
  }
}

// The paint's record of kind T; a paint of any other kind throws
// std::bad_variant_access.
template <typename T>
const T& PaintAs(const Paint& paint) {
  if constexpr (std::is_same_v<T, SolidPaint>) {
    return std::get<SolidPaint>(paint);
  } else {
    return *std::get<SharedPaint<T>>(paint);
  }
}

struct Stroke {
  Paint paint;  // none makes the stroke invisible
  double width = 0;
  LineCap cap = LineCap::kCapButt;
  LineJoin join = LineJoin::kJoinMiter;
  double miter_limit = 0;  // 0 stands for 4
  std::vector<double> dashes;
  double dash_offset = 0;
};
using StrokePtr = std::shared_ptr<const Stroke>;

// The exact bits of a solid stroke's colour and of every other field of
// `stroke` (a Stroke, or a prepared stroke with the same field names), so that
// no two strokes that could draw differently (0 and -0 included) get one key.
template <typename StrokeLike>
std::string SolidStrokeKey(const Color& color, const StrokeLike& stroke) {
  std::string key;
  auto put = [&key](const auto& v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(color.r);
  put(color.g);
  put(color.b);
  put(color.a);
  put(stroke.width);
  put(stroke.cap);
  put(stroke.join);
  put(stroke.miter_limit);
  put(stroke.dash_offset);
  for (double d : stroke.dashes) put(d);
  return key;
}

// ---- Primitives ----

struct Rect {
  Box box;
  double radius_x = 0, radius_y = 0;
  Paint fill;
  StrokePtr stroke;
};

struct Ellipse {
  Point center;
  double radius_x = 0, radius_y = 0;
  Paint fill;
  StrokePtr stroke;
};

struct Path {
  PathCommands commands;
  FillRule fill_rule = FillRule::kFillNonZero;
  Paint fill;
  StrokePtr stroke;
};

// Names are one word each, so a run copies and compares its font cheaply.
struct Font {
  FontName family, style;
  int64_t weight = 0;
  double size = 0;
  AssetID asset;
};

// A glyph names its face by place in its run's faces: 0 is the run's font,
// k its fallback k - 1 (TextRun::FaceOf reads the id). Ink comes first so
// that `empty`, `face` and `id` sit in its padding: a glyph is 64 bytes,
// plain data, and a board writes one per drawn character.
struct Glyph {
  [[no_unique_address]] Bounds ink;
  bool empty = false;
  uint16_t face = 0;
  uint32_t id = 0;
  Point position;
  double advance = 0;
};
static_assert(sizeof(Glyph) == 64);
static_assert(std::is_trivially_copyable_v<Glyph> && std::is_trivially_destructible_v<Glyph>);
// Faces a glyph can name: the font and this many fallbacks less one.
inline constexpr size_t kMaxGlyphFaces = UINT16_MAX + size_t{1};

// The glyphs of a run: read only, and shared by every copy of the run and
// by whatever else holds the same list (the builder's shaping cache hands
// one list to every run of a text it has shaped before), so a copy costs a
// count, not the glyphs. Writing (Mutable) copies the glyphs first while
// another holder shares them. A list never given glyphs holds no block.
// Shared lists may be read and dropped from several threads at once.
class GlyphList {
 public:
  GlyphList() = default;
  // Implicit: runs are written with plain lists of glyphs.
  GlyphList(std::vector<Glyph> glyphs)  // NOLINT: implicit
      : glyphs_(glyphs.empty() ? base::CopyOnWrite<std::vector<Glyph>>()
                               : base::CopyOnWrite<std::vector<Glyph>>(std::move(glyphs))) {}
  GlyphList(std::initializer_list<Glyph> glyphs)  // NOLINT: implicit
      : GlyphList(std::vector<Glyph>(glyphs)) {}

  size_t size() const noexcept { return glyphs_->size(); }
  bool empty() const noexcept { return glyphs_->empty(); }
  const Glyph* data() const noexcept { return glyphs_->data(); }
  const Glyph* begin() const noexcept { return data(); }
  const Glyph* end() const noexcept { return data() + size(); }
  const Glyph& operator[](size_t i) const noexcept { return (*glyphs_)[i]; }
  const Glyph& front() const noexcept { return glyphs_->front(); }
  const Glyph& back() const noexcept { return glyphs_->back(); }

  // The glyphs to write: this list's own, copied first while shared.
  std::vector<Glyph>& Mutable() { return glyphs_.Mutable(); }
  // Both read the one block of glyphs.
  bool SharesWith(const GlyphList& other) const noexcept {
    return glyphs_.SharesWith(other.glyphs_);
  }
  // Asks for the counted block, for a copy to be taken soon.
  void Prefetch() const noexcept { glyphs_.Prefetch(); }

 private:
  base::CopyOnWrite<std::vector<Glyph>> glyphs_;
};

// The fields that own memory come first, together, so that freeing a run
// reads few of its lines; the one-byte fields come last, where they fill the
// ink bounds' padding.
struct TextRun {
  std::string text;
  Point origin;
  velaodara::Font font;
  std::vector<AssetID> fallbacks;
  Paint fill;
  StrokePtr stroke;
  GlyphList glyphs;
  std::optional<double> underline_progress;
  [[no_unique_address]] Bounds ink;
  TextAnchor anchor = TextAnchor::kAnchorStart;
  bool underline = false;
  bool strike = false;

  // The id of the face `glyph` is drawn in: the font for face 0, else
  // fallback face - 1; the empty id when the run has no such face.
  const AssetID& FaceOf(const Glyph& glyph) const noexcept {
    static const AssetID none;
    if (glyph.face == 0) return font.asset;
    return glyph.face <= fallbacks.size() ? fallbacks[glyph.face - 1] : none;
  }
};

struct Image {
  AssetID asset;
  Box box;
  AspectRatio aspect;
};

static_assert(sizeof(TextRun) == 208);

// A text run kept out of line, so that a node of any other kind does not
// pay for a run's size: a primitive is a third of what it would be with the
// run inside (88 bytes, not 216). A holder never given a run reads as an
// empty run.
namespace scene_detail {
const TextRun& EmptyTextRun() noexcept;
}  // namespace scene_detail
using TextRunHolder = OutOfLine<TextRun, &scene_detail::EmptyTextRun>;
extern template class OutOfLine<TextRun, &scene_detail::EmptyTextRun>;

// No primitive (monostate: a pure group) or one of the five kinds.
using Primitive = std::variant<std::monostate, Rect, Ellipse, Path, TextRunHolder, Image>;
static_assert(sizeof(Primitive) == 88);

// The primitive's text run when it is one, else null.
inline const TextRun* TextRunIf(const Primitive& primitive) noexcept {
  const TextRunHolder* held = std::get_if<TextRunHolder>(&primitive);
  return held != nullptr ? &**held : nullptr;
}
// The same, to write.
inline TextRun* MutableTextRunIf(Primitive& primitive) {
  TextRunHolder* held = std::get_if<TextRunHolder>(&primitive);
  return held != nullptr ? &held->Mutable() : nullptr;
}
// The primitive's text run; one of any other kind throws
// std::bad_variant_access.
inline const TextRun& TextRunOf(const Primitive& primitive) {
  return *std::get<TextRunHolder>(primitive);
}
inline TextRun& MutableTextRunOf(Primitive& primitive) {
  return std::get<TextRunHolder>(primitive).Mutable();
}

// ---- Effects ----

struct GaussianBlur {
  bool linear_rgb = false;
  double sigma_x = 0, sigma_y = 0;
};

struct DropShadow {
  double offset_x = 0, offset_y = 0;
  double sigma_x = 0, sigma_y = 0;
  Color color;
};

using Filter = std::variant<GaussianBlur, DropShadow>;

struct Clip {
  velaodara::Path path;  // only commands and fill rule are used
  Matrix transform = Identity();
};

struct Mask {
  MaskType type = MaskType::kMaskAlpha;
  NodePtr root;
  Matrix transform = Identity();
};

// ---- Animation ----

struct Easing {
  EasingKind kind = EasingKind::kEaseLinear;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct AnimationValue {
  AnimationValueKind kind = AnimationValueKind::kValueNumber;
  double number = 0;
  Matrix transform;
  Color color;
  DropShadow shadow;
};

struct Keyframe {
  double offset = 0;
  AnimationValue value;
  velaodara::Easing easing;
};

struct Track {
  AnimationProperty property = AnimationProperty::kAnimateOpacity;
  int64_t target_index = 0;
  TimeSpan delay{0};
  TimeSpan duration{0};
  bool repeat = false;
  std::vector<Keyframe> keyframes;
};

// ---- Nodes, assets and the document ----

// The fields that few nodes set, kept out of line so that a node stays small.
struct NodeExtras {
  std::vector<std::string> classes;
  std::shared_ptr<const velaodara::Clip> clip;
  std::shared_ptr<const velaodara::Mask> mask;
  std::vector<Filter> filters;
  std::vector<Track> animations;
};

namespace scene_detail {
inline constexpr Matrix kIdentityMatrix = Identity();
inline const Matrix& IdentityMatrix() noexcept { return kIdentityMatrix; }
}  // namespace scene_detail
extern template class OutOfLine<Matrix, &scene_detail::IdentityMatrix>;

// The blend mode sits in the primitive's padding, after the variant's
// index, and the transform, the identity in almost every node, out of line:
// a node is 128 bytes, and 152 with the counts NewNode carves before it.
struct Node {
  NodeId id;  // in the node's batch when NewNode made it under one
  double opacity = 1;
  [[no_unique_address]] velaodara::Primitive primitive;
  BlendMode blend = BlendMode::kBlendNormal;
  // A node made under a NodeBatch keeps them in the batch's blocks
  // (NodeList() anywhere else, and every copy, uses the heap). A null entry
  // is refused by the renderer.
  NodeList children = BatchNodes();

  // Only NewNode makes one, so only memory it carved beside the node holds a
  // placed id, and only ids that outlive the node are borrowed.
  class PlaceKey {
    friend NodePtr NewNode(std::string_view id, Primitive primitive);
    friend NodePtr NewNodeBorrowingId(const NodeId& lasting_id, Primitive primitive);
    PlaceKey() = default;
  };

  Node() = default;
  // The id is placed at `id_memory` when given (NodeId::PlacedBytes of it),
  // else on the heap.
  Node(PlaceKey, std::string_view node_id, void* id_memory, velaodara::Primitive&& node_primitive)
      : id(id_memory != nullptr ? NodeId::Place(node_id, id_memory) : NodeId(node_id)),
        primitive(std::move(node_primitive)) {}
  // The id borrows `lasting_id`'s text, which outlives the node.
  Node(PlaceKey, const NodeId& lasting_id, velaodara::Primitive&& node_primitive)
      : id(NodeId::Borrow(lasting_id)), primitive(std::move(node_primitive)) {}

  // The identity until another matrix is set; setting the identity (bit
  // for bit) keeps no memory.
  const Matrix& Transform() const noexcept { return *transform_; }
  void SetTransform(const Matrix& transform);

  // The rare fields read as empty until one is set.
  const std::vector<std::string>& Classes() const noexcept { return Extras().classes; }
  const std::shared_ptr<const velaodara::Clip>& Clip() const noexcept { return Extras().clip; }
  const std::shared_ptr<const velaodara::Mask>& Mask() const noexcept { return Extras().mask; }
  const std::vector<Filter>& Filters() const noexcept { return Extras().filters; }
  const std::vector<Track>& Animations() const noexcept { return Extras().animations; }
  // Setting an empty value where nothing was set allocates nothing; the
  // Mutable forms make the block.
  void SetClasses(std::vector<std::string> classes);
  void SetClip(std::shared_ptr<const velaodara::Clip> clip);
  void SetMask(std::shared_ptr<const velaodara::Mask> mask);
  void SetFilters(std::vector<Filter> filters);
  void SetAnimations(std::vector<Track> animations);
  std::vector<std::string>& MutableClasses() { return extras_.Mutable().classes; }
  std::vector<Filter>& MutableFilters() { return extras_.Mutable().filters; }
  std::vector<Track>& MutableAnimations() { return extras_.Mutable().animations; }
  // All the rare fields at once, shared: nodes that look alike (a build's
  // badges) hold one record, and a node written later copies it first.
  const base::CopyOnWrite<NodeExtras>& SharedExtras() const noexcept { return extras_; }
  void ShareExtras(base::CopyOnWrite<NodeExtras> extras) noexcept { extras_ = std::move(extras); }

 private:
  const NodeExtras& Extras() const noexcept { return *extras_; }

  OutOfLine<Matrix, &scene_detail::IdentityMatrix> transform_;
  // Shared by copies of the node until one is written; no block while
  // every rare field is empty.
  base::CopyOnWrite<NodeExtras> extras_;
};
static_assert(sizeof(Node) == 128);

struct RasterAsset {
  std::string mime_type;
  std::vector<uint8_t> data;
  int64_t pixel_width = 0, pixel_height = 0;
  int64_t decoded_bytes = 0;
};

// Immutable bytes shared by every copy that holds them, so a built-in face
// embedded in any number of documents is one array in the process. Reads as
// empty when no bytes were given.
class SharedBytes {
 public:
  using Array = std::shared_ptr<const std::vector<uint8_t>>;

  SharedBytes() = default;
  // Implicit: documents are written with plain byte vectors.
  SharedBytes(std::vector<uint8_t> bytes)
      : array_(std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}
  SharedBytes(Array array) : array_(std::move(array)) {}

  const uint8_t* data() const noexcept { return array_ ? array_->data() : nullptr; }
  size_t size() const noexcept { return array_ ? array_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const uint8_t* begin() const noexcept { return data(); }
  const uint8_t* end() const noexcept { return data() + size(); }
  // The array itself (null when made by the default constructor): hand it
  // on to keep sharing it.
  const Array& Shared() const noexcept { return array_; }

 private:
  Array array_;
};

struct FontAsset {
  std::string mime_type;
  SharedBytes data;
  uint16_t face_index = 0;
};

struct VectorAsset {
  Box view_box;
  NodePtr root;
};

// No value (monostate) or one of the three kinds.
using Asset = std::variant<std::monostate, RasterAsset, FontAsset, VectorAsset>;

struct LinkRegion {
  Box box;
  std::string url, tooltip, target;
};

struct Document {
  Box view_box;
  double logical_width = 0, logical_height = 0;
  velaodara::ViewportFit viewport_fit = ViewportFit::kViewportStretch;
  velaodara::ViewportAlign viewport_align = ViewportAlign::kViewportAlignStart;
  NodePtr root;
  std::map<AssetID, Asset> assets;
  std::vector<LinkRegion> links;

  Document() = default;
  Document(const Document&) = default;
  Document(Document&&) = default;
  Document& operator=(const Document&) = default;
  Document& operator=(Document&&) = default;
  // The trees (the root's and the vector assets') held by this document
  // alone go with this thread counting their references to the blocks of
  // their roots apart (CountedBlocks): a build's document frees its nodes
  // without a locked instruction each.
  ~Document();
};

// A document showing `view_box` at its own size, with an empty asset map.
std::shared_ptr<Document> NewDocument(Box view_box, NodePtr root);
// A node with the identity transform, opacity 1, normal blend and
// `primitive`; everything else empty.
NodePtr NewNode(Primitive primitive = {});
// The same node with `id`. Under a NodeBatch the node and its id's text
// lie in the batch's blocks.
NodePtr NewNode(std::string_view id, Primitive primitive);
// The same node, its id reading `lasting_id`'s text where it lies instead of
// a copy: for ids the process keeps for good (the built-in textures'), as
// `lasting_id` must outlive the node. A copy of the id copies its text.
NodePtr NewNodeBorrowingId(const NodeId& lasting_id, Primitive primitive);

AnimationValue NumberValue(double v);
AnimationValue TransformValue(Matrix m);
AnimationValue ColorValue(Color c);
AnimationValue ShadowValue(DropShadow s);

// The fraction of a run's advance that its underline covers: a present
// progress clamped to [0, 1] (NaN stays NaN), else 1 with the flag, else 0.
double UnderlineFraction(bool underline, std::optional<double> progress);

}  // namespace vela::velaodara
