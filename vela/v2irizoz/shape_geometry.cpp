/*
 * Works out where a board shape's outline, label, icon and tooltip lie, and joins them into one
 * integer rectangle. BoundingBox passes a single Extent through ExtendByShape and
 * ExtendByConnection, which can grow it but not shrink it, so the order of shapes does not affect
 * the result. Positions stay in doubles until they are rounded to pixels at the point where they
 * join the Extent. The state shared between calls is the installed Markdown measurer, kept behind
 * a reader-writer lock. Smaller helpers choose the stroke style, font colour and stored type name
 * of a shape.
 */
#include "vela/v2irizoz/shape_geometry.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "vela/lib/color/color.h"
#include "vela/lib/geo/number.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2irizoz/connection.h"

namespace vela::v2irizoz {
namespace {

// Label and icon padding inside or around a box.
constexpr double kPadding = 5;
constexpr int64_t kIconMin = 32;
constexpr int64_t kIconMax = 64;
constexpr int64_t kConnectionIconSize = 32;
constexpr double kTooltipGap = 10;
constexpr int64_t kTooltipFontSize = 16;
constexpr int64_t kTooltipPadding = 20;
constexpr int64_t kFallbackTooltipMaxWidth = 200;
constexpr int64_t kFallbackTooltipHeight = 30;
constexpr int64_t kThreeDeeDepth = 15;
constexpr int64_t kHexagonThreeDeeDepth = 7;
constexpr int64_t kMultipleOffset = 10;
constexpr int64_t kShadowBelow = 5;
constexpr int64_t kShadowRight = 3;
constexpr int64_t kLinkMarker = 16;

// Held shared to copy the measurer out and exclusively to replace it.
std::shared_mutex measurer_mu;
// Returns a reference to the shared object, so a caller must hold measurer_mu for as long as it
// uses the result.
MarkdownMeasurer& Measurer() {
  static MarkdownMeasurer measurer;  // guarded by measurer_mu
  return measurer;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Wrapping integer arithmetic: validated diagrams never wrap, others must
// not reach undefined behaviour.
int64_t Add(int64_t a, int64_t b) {
  // Unsigned addition wraps by definition, whereas signed overflow would be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Rounds down before truncating, so -0.5 becomes -1; Trunc alone would give 0 and cut into the
// left or top edge.
int64_t Floor(double v) { return geo::TruncateToInt64(std::floor(v)); }
int64_t Ceil(double v) { return geo::TruncateToInt64(std::ceil(v)); }
int64_t Trunc(double v) { return geo::TruncateToInt64(v); }

// Starts inside out, with the minimums at the top of the 32-bit range and the maximums at the
// bottom, so the first box added replaces all four sides.
struct Extent {
  IntBounds b{2147483647, 2147483647, -2147483648LL, -2147483648LL};
  void By(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    b.x1 = std::min(b.x1, x1);
    b.y1 = std::min(b.y1, y1);
    b.x2 = std::max(b.x2, x2);
    b.y2 = std::max(b.y2, y2);
  }
  void By(const IntBounds& o) { By(o.x1, o.y1, o.x2, o.y2); }
  // The one-sided forms serve decorations that stick out to the right, above or below. Nothing
  // here extends the left side alone, hence no X1.
  void X2(int64_t x) { b.x2 = std::max(b.x2, x); }
  void Y1(int64_t y) { b.y1 = std::min(b.y1, y); }
  void Y2(int64_t y) { b.y2 = std::max(b.y2, y); }
};

// Whole stroke width (the offset adds one pixel) and its rounded-up half.
std::pair<int64_t, int64_t> StrokeHalf(int64_t width, double offset) {
  // A positive offset, however small, costs a whole pixel: width 3 with offset 0.5 gives {4, 2}.
  // Without an offset, width 3 gives {3, 2}, as the odd pixel is rounded up.
  int64_t sw = offset > 0 ? Add(width, 1) : width;
  return {sw, sw / 2 + sw % 2};
}

// The outline's content box; its outer box when the content box is not
// finite (an oval of zero height has none).
geo::BoxRef FiniteInnerBox(const shape::Shape& outline) {
  geo::BoxRef inner = outline.GetInnerBox();
  bool finite = inner && inner->top_left && std::isfinite(inner->top_left->x) &&
                std::isfinite(inner->top_left->y) && std::isfinite(inner->width) &&
                std::isfinite(inner->height);
  return finite ? inner : outline.GetBox();
}

// Grows the extent by the stroked box first and then by whatever sticks out of it. The steps are
// independent and each can just widen the result, so a shape with a shadow, an icon and an outside
// label gets the union of them.
void ExtendByShape(Extent& e, const Diagram& board, const Shape& s, LinkMarkers markers) {
  const int64_t l = s.pos.x, t = s.pos.y, w = s.width, h = s.height;
  auto [sw, hs] = StrokeHalf(s.stroke_width, s.stroke_width_offset);
  // The stroke is centred on the outline, so half of it lies outside the box on each side.
  e.By(Sub(l, hs), Sub(t, hs), Add(Add(l, w), hs), Add(Add(t, h), hs));
  if (s.type == "c4-person") {
    // The figure can rise above its box when it is wide for its height. With top 0, width and
    // height 100 and stroke 2, the top becomes 0 + 18 - 22 - 2 = -6.
    e.Y1(
        Sub(Sub(Add(t, Trunc(static_cast<double>(h) * 0.18)), Trunc(static_cast<double>(w) * 0.22)),
            sw));
  }
  if (markers == LinkMarkers::kLeftOut) {
    // Only a tooltip drawn at a position of its own is on the board.
    if (!s.tooltip.empty() && !s.tooltip_position.empty()) {
      e.By(CalculateTooltipBounds(board.font_family, board.mono_font_family, s));
    }
  } else if (!s.tooltip.empty() || !s.link.empty()) {
    if (!s.tooltip_position.empty()) {
      e.By(CalculateTooltipBounds(board.font_family, board.mono_font_family, s));
    } else {
      // Without a position of its own, the tooltip or link is shown as a marker at the top right
      // corner, so just the right and top sides move. This adds the full stroke width, not half.
      e.X2(Add(Add(Add(l, w), sw), kLinkMarker));
      e.Y1(Sub(Sub(t, sw), kLinkMarker));
    }
  }
  if (s.shadow) {
    e.Y2(Add(Add(Add(t, h), hs), kShadowBelow));
    e.X2(Add(Add(Add(l, w), hs), kShadowRight));
  }
  if (s.three_dee) {
    // A hexagon rises by 7 instead of 15, yet the right side grows by 15 for both kinds.
    // OuterLabelBox makes the same distinction, so change the two together.
    int64_t d = s.type == "hexagon" ? kHexagonThreeDeeDepth : kThreeDeeDepth;
    e.Y1(Sub(Sub(t, d), sw));
    e.X2(Add(Add(Add(l, w), sw), kThreeDeeDepth));
  }
  if (s.multiple) {
    e.Y1(Sub(Sub(t, sw), kMultipleOffset));
    e.X2(Add(Add(Add(l, w), sw), kMultipleOffset));
  }
  label::Position icon_position = label::FromString(s.icon_position);
  // Icons inside the shape do not widen the bounds, so just outside and border positions are
  // measured.
  if (s.icon && s.type != "image" &&
      (label::IsOutside(icon_position) || label::IsBorder(icon_position))) {
    geo::Box b = IconBounds(s, Geometry(s));
    e.By(Floor(b.top_left->x), Floor(b.top_left->y), Ceil(b.top_left->x + b.width),
         Ceil(b.top_left->y + b.height));
  }
  if (!s.label.empty()) {
    label::Position p = label::FromString(s.label_position);
    geo::Box box{geo::NewPoint(static_cast<double>(l), static_cast<double>(t)),
                 static_cast<double>(w), static_cast<double>(h)};
    // Outside and border labels are placed against the box grown by 3D depth or stacked copies;
    // inside labels keep the plain box.
    if (label::IsOutside(p) || label::IsBorder(p)) box = OuterLabelBox(s, box);
    geo::Point tl = LabelTopLeftPoint(s, p, box);
    // Border labels are rounded outward, while others are truncated first and then given their
    // size. A label at x 10.6 and 20 wide covers 10 to 31 on the border but 10 to 30 elsewhere.
    if (label::IsBorder(p)) {
      e.By(Floor(tl.x), Floor(tl.y), Ceil(tl.x + static_cast<double>(s.label_width)),
           Ceil(tl.y + static_cast<double>(s.label_height)));
    } else {
      int64_t x = Trunc(tl.x), y = Trunc(tl.y);
      e.By(x, y, Add(x, s.label_width), Add(y, s.label_height));
    }
  }
}

void ExtendByLabel(Extent& e, const std::optional<geo::Point>& tl, int64_t width, int64_t height) {
  // A label without a position adds nothing, so callers may pass on an empty result unchecked.
  if (!tl) return;
  int64_t x = Trunc(tl->x), y = Trunc(tl->y);
  e.By(x, y, Add(x, width), Add(y, height));
}
void ExtendByLabel(Extent& e, const geo::PointRef& tl, int64_t width, int64_t height) {
  if (!tl) return;
  ExtendByLabel(e, std::optional<geo::Point>(*tl), width, height);
}

void ExtendByConnection(Extent& e, const Connection& c) {
  auto [sw, hs] = StrokeHalf(c.stroke_width, c.stroke_width_offset);
  for (const geo::PointRef& p : c.route) {
    if (!p) continue;
    // Rounds each point outward before adding half the stroke. On a curved route the inner points
    // are Bézier control points, and the curve stays within their hull, so taking the points
    // covers the curve as well.
    e.By(Sub(Floor(p->x), hs), Sub(Floor(p->y), hs), Add(Ceil(p->x), hs), Add(Ceil(p->y), hs));
  }
  if (!c.label.empty()) ExtendByLabel(e, LabelTopLeftPoint(c), c.label_width, c.label_height);
  if (geo::PointRef icon = GetIconPosition(c)) {
    e.By(Floor(icon->x), Floor(icon->y), Add(Ceil(icon->x), kConnectionIconSize),
         Add(Ceil(icon->y), kConnectionIconSize));
  }
  if (c.src_label && !c.src_label->label.empty()) {
    // The flag picks the end of the route: false for the source, true for the destination below.
    ExtendByLabel(e, GetArrowheadLabelPosition(c, false), c.src_label->label_width,
                  c.src_label->label_height);
  }
  if (c.dst_label && !c.dst_label->label.empty()) {
    ExtendByLabel(e, GetArrowheadLabelPosition(c, true), c.dst_label->label_width,
                  c.dst_label->label_height);
  }
}

}  // namespace

void SetMarkdownMeasurer(MarkdownMeasurer measurer) {
  std::unique_lock lock(measurer_mu);
  // Replaced under the exclusive lock, so CalculateTooltipBounds copies either the old measurer or
  // the new one.
  Measurer() = std::move(measurer);
}

shape::Shape GeometryAt(const Shape& s, int64_t x, int64_t y, int64_t width, int64_t height) {
  auto found = KeywordToOutlineType().find(s.type);
  std::string_view type;
  // For a type that is not in the table the view stays empty, and NewShape receives that empty
  // type.
  if (found != KeywordToOutlineType().end()) type = found->second;
  shape::Shape outline = shape::NewShape(
      type, geo::NewBox(geo::NewPoint(static_cast<double>(x), static_cast<double>(y)),
                        static_cast<double>(width), static_cast<double>(height)));
  // The aspect ratio changes the content box, which is where FiniteInnerBox and IconBounds look.
  if (s.type == "cloud" && s.content_aspect_ratio) {
    outline.SetInnerBoxAspectRatio(*s.content_aspect_ratio);
  }
  return outline;
}

shape::Shape Geometry(const Shape& s) { return GeometryAt(s, s.pos.x, s.pos.y, s.width, s.height); }

geo::PointRef LabelTopLeft(const Shape& s, label::Position position, const geo::Box& box) {
  return std::make_shared<geo::Point>(LabelTopLeftPoint(s, position, box));
}

// Three sources in order of precedence: a fixed top-left from motion, the content box of the
// outline over a motion box, then the box passed in. The first two ignore the box argument, so
// growth from OuterLabelBox has no effect on a shape whose label is in motion.
geo::Point LabelTopLeftPoint(const Shape& s, label::Position position, const geo::Box& box) {
  if (s.motion_label_top_left) {
    return geo::Point{static_cast<double>(s.motion_label_top_left->x),
                      static_cast<double>(s.motion_label_top_left->y)};
  }
  if (s.motion_label_box) {
    const MotionClip& m = *s.motion_label_box;
    geo::BoxRef inner = FiniteInnerBox(GeometryAt(s, m.x, m.y, m.width, m.height));
    return label::PointOnBox(position, *inner, kPadding, static_cast<double>(s.label_width),
                             static_cast<double>(s.label_height));
  }
  return label::PointOnBox(position, box, kPadding, static_cast<double>(s.label_width),
                           static_cast<double>(s.label_height));
}

// Growth is up and to the right, so the left and bottom edges stay where they were. A 3D hexagon
// of 40 by 40 at (0, 0) becomes 55 by 47 at (0, -7). The 3D depth wins when a shape also has
// stacked copies.
geo::Box OuterLabelBox(const Shape& s, const geo::Box& box) {
  if (s.three_dee) {
    double d = s.type == "hexagon" ? kHexagonThreeDeeDepth : kThreeDeeDepth;
    return geo::Box{geo::NewPoint(box.top_left->x, box.top_left->y - d), box.width + kThreeDeeDepth,
                    box.height + d};
  }
  if (s.multiple) {
    return geo::Box{geo::NewPoint(box.top_left->x, box.top_left->y - kMultipleOffset),
                    box.width + kMultipleOffset, box.height + kMultipleOffset};
  }
  return box;
}

int64_t GetIconSize(const geo::Box& box, std::string_view icon_position) {
  return GetIconSize(box, label::FromString(icon_position));
}

// Half the shorter side, capped at 64, and at least 32 away from the centre if the box has room.
// In a 40 by 40 box the centre gives 20, an outside position 32, and an inside corner 30 because
// of the limit below.
int64_t GetIconSize(const geo::Box& box, label::Position p) {
  int64_t m = Trunc(std::min(box.width, box.height));
  // Boxes under one pixel get no icon; this also covers zero and negative sizes.
  if (m < 1) return 0;
  int64_t half = static_cast<int64_t>(std::ceil(static_cast<double>(m) / 2));
  int64_t size = p == label::kInsideMiddleCenter ? half : std::min(std::max(half, kIconMin), m);
  size = std::min(size, kIconMax);
  if (label::IsOutside(p)) return size;
  // Leaves 5 pixels of padding on both sides, and stops at 0 so that a box narrower than 10 does
  // not give a negative size.
  int64_t inner = std::min(std::max<int64_t>(Trunc(box.width) - 10, 0),
                           std::max<int64_t>(Trunc(box.height) - 10, 0));
  return std::min(size, inner);
}

geo::Box IconBounds(const Shape& s, const shape::Shape& outline) {
  label::Position p = label::FromString(s.icon_position);
  // The size and the position must come from the same reference box. Outside icons use the full
  // box; inside and border ones use the content box.
  geo::BoxRef reference = label::IsOutside(p) ? outline.GetBox() : FiniteInnerBox(outline);
  double size = static_cast<double>(GetIconSize(*reference, p));
  return geo::Box{label::GetPointOnBox(p, *reference, kPadding, size, size), size, size};
}

double RenderedStrokeWidth(const Shape& s) {
  return static_cast<double>(s.stroke_width) + s.stroke_width_offset;
}

// Writes the true fractional width, unlike the bounds, which round the offset up to a pixel. The
// dash lengths are derived from that same width, and a dash of 0 leaves the property out.
std::string CSSStyle(const Shape& s) {
  double w = RenderedStrokeWidth(s);
  std::string out = "stroke-width:";
  svg::AppendFloat(out, w);
  out += ';';
  if (s.stroke_dash != 0 || !std::isfinite(s.stroke_dash)) {
    auto [dash, gap] = svg::GetStrokeDashAttributes(w, s.stroke_dash);
    out += "stroke-dasharray:" + svg::FormatFloat(dash) + "," + svg::FormatFloat(gap) + ";";
  }
  return out;
}

std::string GetFontColor(const Shape& s) {
  if (s.type == "class" || s.type == "sql_table") {
    // In class and table shapes a theme code in color gives way to the stroke colour, while an
    // explicit colour is kept. Other shapes use their colour as it is, with N1 for an empty one.
    return color::IsThemeColor(s.color) ? s.stroke : s.color;
  }
  return s.color.empty() ? "N1" : s.color;
}

bool ValidSketchFillPaint(std::string_view paint) {
  if (color::IsThemeColor(paint)) return true;
  if (color::IsGradient(paint)) return false;
  return color::ValidColor(paint);
}

bool CanShadeSketchFill(const Shape& s) {
  if (s.three_dee || s.multiple) return false;
  // The pattern name "none" counts the same as no pattern.
  if (!s.fill_pattern.empty() && s.fill_pattern != "none") return false;
  for (std::string_view type : {"code", "text", "class", "image", "sql_table"}) {
    if (s.type == type) return false;
  }
  return ValidSketchFillPaint(s.fill);
}

// Compares after lower-casing, so "Circle" is stored as "oval". The type alone no longer tells a
// circle from an oval afterwards.
void SetType(Shape& s, std::string_view keyword) {
  std::string lower = Lower(keyword);
  if (lower == "circle") {
    s.type = "oval";
  } else if (lower == "square") {
    s.type = "rectangle";
  } else {
    s.type = std::move(lower);
  }
}

std::string AppendixLinkText(const Shape& s) {
  // The link decides: a pretty_link without a link still gives an empty text.
  if (s.link.empty()) return "";
  return s.pretty_link.empty() ? s.link : s.pretty_link;
}

std::pair<double, double> CalculateTooltipPosition(int64_t tooltip_width, int64_t tooltip_height,
                                                   std::string_view position, double x, double y,
                                                   double width, double height) {
  double tw = static_cast<double>(tooltip_width);
  double th = static_cast<double>(tooltip_height);
  if (position == "top-left") return {x, y - th - kTooltipGap};
  if (position == "top-right") return {x + width - tw, y - th - kTooltipGap};
  if (position == "center-left") return {x - tw - kTooltipGap, y + height / 2 - th / 2};
  if (position == "center-right") return {x + width + kTooltipGap, y + height / 2 - th / 2};
  if (position == "bottom-left") return {x, y + height + kTooltipGap};
  if (position == "bottom-center") return {x + width / 2 - tw / 2, y + height + kTooltipGap};
  if (position == "bottom-right") return {x + width - tw, y + height + kTooltipGap};
  // Serves "top-center" and also names not matched above, including the empty one. For a 60 by 30
  // tooltip over an 80 by 40 box at (100, 100) this gives (110, 60), where "top-right" gives (120,
  // 60).
  return {x + width / 2 - tw / 2, y - th - kTooltipGap};
}

IntBounds CalculateTooltipBounds(const std::optional<v2udura::FontFamily>& family,
                                 const std::optional<v2udura::FontFamily>& mono_family,
                                 const Shape& s) {
  // This zero rectangle means "no tooltip" and must not be merged into an extent, since it would
  // pull the bounds to the origin. ExtendByShape therefore checks both fields before it calls.
  if (s.tooltip.empty() || s.tooltip_position.empty()) return {};
  // The estimate counts bytes, not characters: 10 bytes give 100, and from 23 bytes on the 200 cap
  // applies.
  int64_t width =
      std::min<int64_t>(8 * static_cast<int64_t>(s.tooltip.size()) + 20, kFallbackTooltipMaxWidth);
  int64_t height = kFallbackTooltipHeight;
  MarkdownMeasurer measure;
  {
    std::shared_lock lock(measurer_mu);
    // Copies the function and lets the lock go before calling it, so a slow measurement does not
    // hold up SetMarkdownMeasurer, and a measurer that installs another one does not deadlock.
    measure = Measurer();
  }
  if (measure) {
    v2udura::FontFamily text_family = family.value_or(std::string(v2udura::kSourceSansPro));
    v2udura::FontFamily mono = mono_family.value_or(std::string(v2udura::kSourceCodePro));
    std::string keyword = Lower(s.font_family);
    if (keyword == "mono") {
      text_family = mono;
    } else if (!keyword.empty() && keyword != "default") {
      // An unknown font keyword leaves the board's family in place.
      auto found = v2udura::FontKeywords().find(keyword);
      if (found != v2udura::FontKeywords().end()) text_family = found->second;
    }
    // When measuring yields nothing, the estimate from above stands.
    if (auto size = measure(s.tooltip, kTooltipFontSize, text_family, mono)) {
      width = size->first + kTooltipPadding;
      height = size->second + kTooltipPadding;
    }
  }
  auto [x, y] = CalculateTooltipPosition(
      width, height, s.tooltip_position, static_cast<double>(s.pos.x), static_cast<double>(s.pos.y),
      static_cast<double>(s.width), static_cast<double>(s.height));
  // The corner is rounded outward on both sides before the size is added, so x 10.5 with width 61
  // spans 10 to 72.
  return {Floor(x), Floor(y), Add(Ceil(x), width), Add(Ceil(y), height)};
}

IntBounds BoundingBox(const Diagram& board, LinkMarkers markers) {
  // A board without shapes has empty bounds even if it holds connections.
  if (!board.shapes || board.shapes->empty()) return {};
  Extent e;
  for (const Shape& s : *board.shapes) ExtendByShape(e, board, s, markers);
  if (board.connections) {
    for (const Connection& c : *board.connections) ExtendByConnection(e, c);
  }
  return e.b;
}

}  // namespace vela::v2irizoz
