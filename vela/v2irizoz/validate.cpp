/*
 * Checks a tree of boards and returns the first problem found, with the path of the offending
 * value, or an empty error when everything passes. ValidateRenderTarget walks the tree with its
 * own stack and hands each board to ValidateBoard, which goes through timings, fonts, the root
 * shape, shapes, connections and legend in that order. Checks that compute with a number mostly
 * come after the check of that number's range, so reordering them can change results as well as
 * messages. The boards are not modified; legend items are checked through adjusted copies.
 */
#include "vela/v2irizoz/validate.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/label/position.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"

namespace vela::v2irizoz {
namespace {

// Compared with stroke widths: at this width any positive offset would leave the 64-bit range.
constexpr int64_t kMaxInt = std::numeric_limits<int64_t>::max();
// Stroke width assumed around a motion label's box.
constexpr int64_t kMotionLabelStroke = 8;

using base::Error;

// Where a check looks, as in "root.connections[3].route[1]". The text is
// made only for an error message, so a valid target costs no formatting.
// A Where refers to its parent: keep it no longer than the parent.
class Where {
 public:
  // Keeps a view of `root`, so the text has to outlive this object and everything derived from it.
  explicit Where(std::string_view root) : name_(root) {}
  // `name` is kept as a view too; the callers here pass string literals.
  Where Field(std::string_view name) const { return Where(this, name, kNoIndex); }
  // A chain such as `path.Field("legend").Index(i)` works within one expression, but storing its
  // result would leave it pointing at a destroyed middle part. Callers therefore keep each middle
  // part in a local, as ValidateBoard does with `shapes`.
  Where Index(size_t index) const { return Where(this, {}, index); }

  // Recurses to the root first and appends on the way back, so root, then field "shapes", then
  // index 0 gives "root.shapes[0]".
  std::string Text() const {
    if (parent_ == nullptr) return std::string(name_);
    std::string text = parent_->Text();
    if (index_ == kNoIndex) {
      text += '.';
      text += name_;
    } else {
      text += '[';
      text += std::to_string(index_);
      text += ']';
    }
    return text;
  }

 private:
  // Marks a part as a field rather than an index; no list can be long enough to have this index.
  static constexpr size_t kNoIndex = std::numeric_limits<size_t>::max();
  Where(const Where* parent, std::string_view name, size_t index)
      : parent_(parent), name_(name), index_(index) {}

  // Null marks the root, where Text stops climbing.
  const Where* parent_ = nullptr;
  std::string_view name_;  // the root's text, or a field's name
  size_t index_ = kNoIndex;
};

// The path becomes text here, once a check has already failed. Callers pass small structs by
// pointer (`&*clip`), which %v prints in the form &{{3 4} 0 5}.
template <typename Value>
Error InvalidRenderField(const Where& path, std::string_view field, const Value& value,
                         std::string_view reason) {
  return base::Errorf("render target %s.%s has invalid value %v: %s", path.Text(), field, value,
                      reason);
}

bool Within01(double v) { return v >= 0 && v <= 1; }  // NaN fails

Error ValidateOpacity(const Where& path, double opacity) {
  if (!Within01(opacity)) {
    return InvalidRenderField(path, "opacity", opacity, "must be finite and within [0,1]");
  }
  return {};
}

// `width` is the rendered width, with the fractional offset already added.
Error ValidateDash(const Where& path, double dash, double width) {
  if (!std::isfinite(dash) || dash < 0) {
    return InvalidRenderField(path, "strokeDash", dash, "must be finite and non-negative");
  }
  // A zero dash or a zero width needs no derived lengths, so the pair is not examined.
  if (dash > 0 && width > 0) {
    // Two valid inputs can still combine badly, as dash 2 with width 18 does, so the results are
    // tested as well.
    auto [length, gap] = svg::GetStrokeDashAttributes(width, dash);
    if (!std::isfinite(length) || !std::isfinite(gap) || length < 0 || gap < 0) {
      return InvalidRenderField(path, "strokeDash", dash,
                                "must produce finite non-negative dash lengths with strokeWidth");
    }
  }
  return {};
}

// Expects a non-negative `width`; both callers check that first. The offset must lie strictly
// between -1 and 1, which also refuses NaN. At width 0 it may not be negative, and at the largest
// width it may not be positive, so the sum stays in range.
Error ValidateStrokeOffset(const Where& path, int64_t width, double offset) {
  bool ok =
      offset > -1 && offset < 1 && (width != 0 || offset >= 0) && (width != kMaxInt || offset <= 0);
  if (!ok) {
    return InvalidRenderField(path, "strokeWidthOffset", offset,
                              "must be subpixel and keep stroke width in range");
  }
  return {};
}

// An absent clip passes. Its position is not restricted, only its size.
Error ValidateMotionClip(const Where& path, const std::optional<MotionClip>& clip) {
  if (clip && (clip->width <= 0 || clip->height <= 0)) {
    return InvalidRenderField(path, "motionClip", &*clip, "must have positive dimensions");
  }
  return {};
}

// Serves shapes, connections and the labels at a connection's ends. `prefix` is either empty or
// ends in a dot, as in "srcLabel.", and is put straight in front of the field name.
Error ValidateTextNumbers(const Where& path, std::string_view prefix, const Text& text) {
  std::string p(prefix);
  if (text.underline_progress && !Within01(*text.underline_progress)) {
    return InvalidRenderField(path, p + "underlineProgress", *text.underline_progress,
                              "must be finite and within [0,1]");
  }
  if (const auto& strike = text.markdown_strike) {
    if (!Within01(strike->progress)) {
      return InvalidRenderField(path, p + "markdownStrike.progress", strike->progress,
                                "must be finite and within [0,1]");
    }
    // Ties the number of ranges to the label's size in bytes, which also bounds the loop below. An
    // empty label allows no ranges.
    if (strike->plain_ranges.size() > text.label.size()) {
      return base::Errorf("render target %s.%smarkdownStrike has more ranges than label bytes",
                          path.Text(), p);
    }
    // Starting at zero makes the first range obey the same rule as the later ones: it may not
    // begin below 0.
    double previous_end = 0;
    for (const PlainRange& range : strike->plain_ranges) {
      // The size test comes first because the rest reads both elements. The comparison is written
      // positively and then negated, so a NaN at either end fails. Ranges may touch: {0, 0.3}
      // followed by {0.3, 0.6} passes, while an empty or backward range does not.
      if (range.size() != 2 ||
          !(previous_end <= range[0] && range[0] < range[1] && range[1] <= 1)) {
        return base::Errorf(
            "render target %s.%smarkdownStrike.plainRanges must be ordered, nonoverlapping "
            "fractions within [0,1]",
            path.Text(), p);
      }
      previous_end = range[1];
    }
  }
  for (auto [field, value] : {std::pair<std::string_view, int64_t>{"fontSize", text.font_size},
                              {"labelWidth", text.label_width},
                              {"labelHeight", text.label_height}}) {
    if (value < 0)
      return InvalidRenderField(path, p + std::string(field), value, "must be non-negative");
  }
  return {};
}

// The box's bounds with its stroke must be computable in 64-bit integers.
Error ValidateIntegerBounds(const Where& path, int64_t x, int64_t y, int64_t width, int64_t height,
                            int64_t stroke, double offset) {
  // Half the rendered stroke, rounded up. Width 3 gives 1 + 1 = 2. Width 2 gives 1, but with an
  // offset of 0.5 the stroke is 2.5 wide and needs 2. Splitting the division this way avoids
  // `stroke + 1`, which would overflow at the largest width.
  int64_t half = offset > 0 ? stroke / 2 + 1 : stroke / 2 + stroke % 2;
  struct Axis {
    std::string_view field;
    int64_t position, dimension;
  };
  // x is tested before y, so a box that is out of range on both axes reports pos.x.
  for (const Axis& axis : {Axis{"pos.x", x, width}, Axis{"pos.y", y, height}}) {
    int64_t low, high, outer;
    // The built-in reports overflow instead of performing it, which would be undefined for signed
    // integers. The results in `low` and `outer` are not used; the flag is what counts. A position
    // at the minimum fails here with any stroke.
    if (__builtin_sub_overflow(axis.position, half, &low)) {
      return InvalidRenderField(path, axis.field, axis.position,
                                "must fit bounds arithmetic with strokeWidth");
    }
    // With a width of 100, a position 50 below the maximum passes the test above and fails here,
    // so the message can blame the dimension.
    if (__builtin_add_overflow(axis.position, axis.dimension, &high)) {
      return InvalidRenderField(path, axis.field, axis.position,
                                "must fit bounds arithmetic with its dimension");
    }
    // The far edge may fit while its stroke does not: the maximum minus 100, plus a width of 100,
    // is exactly the maximum and leaves no room for a stroke.
    if (__builtin_add_overflow(high, half, &outer)) {
      return InvalidRenderField(path, axis.field, axis.position,
                                "must fit bounds arithmetic with strokeWidth");
    }
  }
  return {};
}

// `half`: half the rendered stroke width, rounded up.
Error ValidateRouteCoordinate(const Where& point_path, std::string_view axis, double v,
                              double half) {
  // 2^63 is exact as a double, whereas the largest 64-bit integer is not. That is why the
  // comparisons below are strict against this value.
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo61 = 2305843009213693952.0;
  // Far inside the range (the usual case) the rounded bounds below cannot
  // reach +-2^63, so they need not be worked out.
  if (std::fabs(v) < kTwo61 && std::fabs(half) < kTwo61) return {};
  // Rounds outward to whole units before adding the stroke, as an integer bounding box would. For
  // v = 1e19 the upper side is already above 2^63, about 9.22e18. The strict test also refuses
  // exactly -2^63.
  if (!(std::floor(v) - half > -kTwo63) || !(std::ceil(v) + half < kTwo63)) {
    return InvalidRenderField(point_path, axis, v, "must fit integer bounds arithmetic");
  }
  return {};
}

// Applied to listed shapes and also to a board's root shape. The order of the checks decides which
// message a shape with several faults gets.
Error ValidateShapeNumbers(const Where& path, const Shape& s) {
  if (const auto& reveal = s.row_reveal) {
    // A missing column list counts as zero columns, which the test below refuses.
    size_t columns = s.columns ? s.columns->size() : 0;
    // Splits the full height into columns + 1 equal rows and asks for at least one whole row. With
    // 3 columns and a full height of 120 a row is 30, so heights from 30 to 120 pass. The division
    // is done in doubles: 100 over 3 rows is 33.3, and a height of 33 is too small.
    bool ok = s.type == "sql_table" && reveal->full_height > 0 && s.width > 0 && s.height > 0 &&
              s.height <= reveal->full_height && columns >= 1 &&
              static_cast<double>(reveal->full_height) / static_cast<double>(columns + 1) <=
                  static_cast<double>(s.height);
    if (!ok) {
      return InvalidRenderField(path, "rowReveal", &*reveal,
                                "must describe rows within a growing SQL table");
    }
  }
  if (s.motion_label_box && (s.motion_label_box->width <= 0 || s.motion_label_box->height <= 0)) {
    return InvalidRenderField(path, "motionLabelBox", &*s.motion_label_box,
                              "must have positive dimensions");
  }
  if (s.outline_progress && !Within01(*s.outline_progress)) {
    return InvalidRenderField(path, "outlineProgress", *s.outline_progress,
                              "must be finite and within [0,1]");
  }
  if (const auto& transition = s.sketch_fill_transition) {
    // Both ends must be solid before the progress between them is considered.
    if (!ValidSketchFillPaint(transition->from) || !ValidSketchFillPaint(transition->to)) {
      return base::Errorf("render target %s sketchFillTransition requires solid fills",
                          path.Text());
    }
    if (!Within01(transition->progress)) {
      return InvalidRenderField(path, "sketchFillTransition.progress", transition->progress,
                                "must be finite and within [0,1]");
    }
  }
  // Unlike the progress values above, this is a plain number that every shape carries, so it is
  // checked each time. Zero is allowed.
  if (!Within01(s.motion_scale)) {
    return InvalidRenderField(path, "motionScale", s.motion_scale, "must be between zero and one");
  }
  if (Error err = ValidateMotionClip(path, s.motion_clip)) return err;
  // Must run before the offset, dash and bounds checks below, which count on a stroke width and
  // dimensions that are not negative.
  for (auto [field, value] : {std::pair<std::string_view, int64_t>{"width", s.width},
                              {"height", s.height},
                              {"strokeWidth", s.stroke_width},
                              {"borderRadius", s.border_radius},
                              {"iconBorderRadius", s.icon_border_radius}}) {
    if (value < 0) return InvalidRenderField(path, field, value, "must be non-negative");
  }
  if (Error err = ValidateOpacity(path, s.opacity)) return err;
  if (Error err = ValidateStrokeOffset(path, s.stroke_width, s.stroke_width_offset)) return err;
  // The sum is the width as drawn: width 1 with offset -0.5 is tested as 0.5.
  if (Error err = ValidateDash(path, s.stroke_dash,
                               static_cast<double>(s.stroke_width) + s.stroke_width_offset)) {
    return err;
  }
  // An unset ratio passes. A set one has to be above zero, so zero itself is refused.
  if (s.content_aspect_ratio &&
      (!std::isfinite(*s.content_aspect_ratio) || !(*s.content_aspect_ratio > 0))) {
    return InvalidRenderField(path, "contentAspectRatio", *s.content_aspect_ratio,
                              "must be finite and greater than zero");
  }
  if (Error err = ValidateTextNumbers(path, "", s)) return err;
  // Comes last because its arithmetic relies on the sign and offset checks above.
  return ValidateIntegerBounds(path, s.pos.x, s.pos.y, s.width, s.height, s.stroke_width,
                               s.stroke_width_offset);
}

// Adds the icon rule, which a board's root shape is not held to because ValidateBoard calls
// ValidateShapeNumbers for it directly.
Error ValidateShape(const Where& path, const Shape& s) {
  if (Error err = ValidateShapeNumbers(path, s)) return err;
  if (s.type == "image" && !s.icon) {
    return base::Errorf("render target %s image is missing an icon", path.Text());
  }
  return {};
}

// The match is exact. An end without an arrowhead must say "none"; an empty string is refused.
// `path` already includes the field name.
Error ValidateArrowhead(const Where& path, const Arrowhead& arrow) {
  static constexpr std::string_view kAccepted[] = {
      "none",    "arrow",          "triangle",        "unfilled-triangle",
      "diamond", "filled-diamond", "circle",          "filled-circle",
      "box",     "filled-box",     "cross",           "line",
      "cf-one",  "cf-many",        "cf-one-required", "cf-many-required"};
  for (std::string_view accepted : kAccepted) {
    if (arrow == accepted) return {};
  }
  return base::Errorf("render target %s uses unsupported arrowhead %s", path.Text(),
                      base::Quote(arrow));
}

// Leaves the route and the arrowheads alone, which lets legend connections use it without having a
// route.
Error ValidateConnectionNumbers(const Where& path, const Connection& c) {
  // An empty tip means there is none. A set one has to name an end of the line, and the line may
  // not be a curve.
  if (!c.motion_tip.empty() &&
      ((c.motion_tip != "source" && c.motion_tip != "destination") || c.is_curve)) {
    return InvalidRenderField(path, "motionTip", c.motion_tip,
                              "requires the source or destination of a polyline trace");
  }
  // An offset of zero passes whatever the stroke is. NaN differs from zero, so it gets as far as
  // the finiteness test and fails there.
  if (c.motion_dash_offset != 0 &&
      (!std::isfinite(c.motion_dash_offset) || !(c.stroke_dash > 0) || c.animated)) {
    return InvalidRenderField(path, "motionDashOffset", c.motion_dash_offset,
                              "requires a finite offset on a dashed, non-animated stroke");
  }
  if (const auto& motion = c.motion_label) {
    if (c.label.empty()) {
      return InvalidRenderField(path, "motionLabel", &*motion, "requires a connection caption");
    }
    // A local, because the checks below refer to it and it must outlive them.
    Where label_path = path.Field("motionLabel");
    // The moving label borrows the caption's width and height. The stroke of 8 adds 4 on each
    // side.
    if (Error err = ValidateIntegerBounds(label_path, motion->x, motion->y, c.label_width,
                                          c.label_height, kMotionLabelStroke, 0)) {
      return err;
    }
    if (Error err = ValidateOpacity(label_path, motion->opacity)) return err;
  }
  if (Error err = ValidateMotionClip(path, c.motion_clip)) return err;
  // Needed before the offset check, which assumes a width that is not negative.
  if (c.stroke_width < 0) {
    return InvalidRenderField(path, "strokeWidth", c.stroke_width, "must be non-negative");
  }
  if (Error err = ValidateOpacity(path, c.opacity)) return err;
  if (Error err = ValidateStrokeOffset(path, c.stroke_width, c.stroke_width_offset)) return err;
  if (Error err = ValidateDash(path, c.stroke_dash, RenderedStrokeWidth(c))) return err;
  // These radii are floating point, unlike those of a shape, so infinity and NaN have to be
  // refused as well as negative values.
  for (auto [field, value] : {std::pair<std::string_view, double>{"borderRadius", c.border_radius},
                              {"iconBorderRadius", c.icon_border_radius}}) {
    if (!std::isfinite(value) || value < 0) {
      return InvalidRenderField(path, field, value, "must be finite and non-negative");
    }
  }
  if (!Within01(c.label_percentage)) {
    return InvalidRenderField(path, "labelPercentage", c.label_percentage,
                              "must be finite and within [0,1]");
  }
  if (Error err = ValidateTextNumbers(path, "", c)) return err;
  // End labels are optional, but once present their numbers are checked even when their text is
  // empty.
  if (c.src_label) {
    if (Error err = ValidateTextNumbers(path, "srcLabel.", *c.src_label)) return err;
  }
  if (c.dst_label) {
    if (Error err = ValidateTextNumbers(path, "dstLabel.", *c.dst_label)) return err;
  }
  return {};
}

// A null pointer counts as not finite, so this can be asked before the point is read.
bool Finite(const geo::PointRef& p) { return p && std::isfinite(p->x) && std::isfinite(p->y); }
// An empty optional counts as not finite too, so a label position that could not be found fails
// the same test as a bad one.
bool Finite(const std::optional<geo::Point>& p) {
  return p && std::isfinite(p->x) && std::isfinite(p->y);
}

// Runs from cheap facts to derived ones: numbers, arrowheads, route, then label positions that
// depend on the route.
Error ValidateConnection(const Where& path, const Connection& c) {
  if (Error err = ValidateConnectionNumbers(path, c)) return err;
  if (Error err = ValidateArrowhead(path.Field("srcArrow"), c.src_arrow)) return err;
  if (Error err = ValidateArrowhead(path.Field("dstArrow"), c.dst_arrow)) return err;
  const geo::Route& route = c.route;
  // Also protects the subtraction below, which is unsigned and would wrap on an empty route.
  if (route.size() < 2) {
    return base::Errorf("render target %s.route must contain at least two points", path.Text());
  }
  // A curve has its start plus three points for each cubic piece, so 4, 7 or 10 points pass and 5
  // do not.
  if (c.is_curve && (route.size() - 1) % 3 != 0) {
    return base::Errorf("render target %s.route must contain 1+3n points for a cubic connection",
                        path.Text());
  }
  // Rounded up to whole units, so a stroke of 3 reserves 2 on each side.
  double half_stroke = std::ceil(RenderedStrokeWidth(c) / 2);
  Where route_path = path.Field("route");
  for (size_t i = 0; i < route.size(); ++i) {
    const geo::PointRef& p = route[i];
    // Must come before any use of the point. The previous point read further down went through
    // this test in the last round.
    if (!p) return base::Errorf("render target %s.route[%d] is nil", path.Text(), i);
    if (!Finite(p)) {
      return base::Errorf("render target %s.route[%d] must contain finite coordinates", path.Text(),
                          i);
    }
    Where point_path = route_path.Index(i);
    if (Error err = ValidateRouteCoordinate(point_path, "x", p->x, half_stroke)) return err;
    if (Error err = ValidateRouteCoordinate(point_path, "y", p->y, half_stroke)) return err;
    if (i > 0) {
      double dx = p->x - route[i - 1]->x, dy = p->y - route[i - 1]->y;
      double squared = dx * dx + dy * dy;
      // Comparing the squared length avoids a square root. Points so close that the squares
      // underflow to zero, such as 1e-200 apart, are refused like equal ones. On a curve the rule
      // also holds between neighbouring control points.
      if (!std::isfinite(squared) || squared == 0) {
        return base::Errorf(
            "render target %s.route[%d:%d] must have a finite, non-zero segment length",
            path.Text(), i - 1, i);
      }
    }
  }
  // Without a caption the label position is ignored, so an unknown or empty one does no harm.
  if (!c.label.empty()) {
    if (!label::IsEdgePosition(label::FromString(c.label_position))) {
      return base::Errorf("render target %s.labelPosition %s is not a connection label position",
                          path.Text(), base::Quote(c.label_position));
    }
    // Safe to ask only now, after the loop has shown that each route point exists and is finite.
    if (!Finite(LabelTopLeftPoint(c))) {
      return base::Errorf(
          "render target %s.labelPosition does not resolve to a finite point on the route",
          path.Text());
    }
  }
  // The source end is examined first, so it is the one reported when both labels fail.
  for (bool is_dst : {false, true}) {
    const std::optional<Text>& text = is_dst ? c.dst_label : c.src_label;
    if (text && !text->label.empty() && !Finite(GetArrowheadLabelPosition(c, is_dst))) {
      return base::Errorf("render target %s.%s does not resolve to a finite point on the route",
                          path.Text(), is_dst ? "dstLabel" : "srcLabel");
    }
  }
  return {};
}

// An unset family and an empty one both pass without a lookup.
Error ValidateFontFamily(const Where& path, const std::optional<v2udura::FontFamily>& f) {
  if (!f || f->empty()) return {};
  // The first style without data rejects the whole family, so text in any style can find its font.
  for (const v2udura::FontStyle& style : v2udura::AllFontStyles()) {
    // Size 0 is part of the lookup key, so fonts have to be registered under that size to be
    // found.
    auto [bytes, found] = v2udura::FontBytes().Lookup(v2udura::MakeFont(*f, 0, style));
    if (!found || !bytes || bytes->empty()) {
      return base::Errorf("render target %s %s is not a registered font family", path.Text(),
                          base::Quote(*f));
    }
  }
  return {};
}

// Looks at this board alone; its layers, scenarios, steps and frames are left to the caller's
// walk.
Error ValidateBoard(const Where& path, const Diagram& board) {
  size_t frames = board.tween_frames.size();
  if (frames > kMaxTweenFrames) {
    return base::Errorf("render target %s has more than %d tween frames", path.Text(),
                        kMaxTweenFrames);
  }
  int64_t duration = board.tween_duration_ms;
  int64_t count = static_cast<int64_t>(frames);
  // Each frame gets at least 1 ms, so 3 frames need 3 ms or more. The comparison with `count` also
  // refuses negative durations, and a board without frames must have a duration of exactly zero.
  if (duration > kMaxTweenDurationMS || duration < count || (count == 0 && duration != 0)) {
    return base::Errorf("render target %s has inconsistent tween duration %dms for %d frames",
                        path.Text(), duration, count);
  }
  // End times are optional, but when given there must be one for each frame, or the loop below
  // would read past the list.
  if (!board.tween_frame_ends_ms.empty()) {
    if (board.tween_frame_ends_ms.size() != frames) {
      return base::Errorf("render target %s requires one end time per tween frame", path.Text());
    }
    // Starting from zero forces the first end above zero. Each later end has to exceed the one
    // before and stay within the duration: {1, 2, 3} passes for 3 ms, {1, 1, 3} does not.
    int64_t previous = 0;
    for (size_t i = 0; i < frames; ++i) {
      int64_t end = board.tween_frame_ends_ms[i];
      if (end <= 0 || end > duration || end <= previous) {
        return base::Errorf("render target %s has invalid tween frame time %dms at index %d",
                            path.Text(), end, i);
      }
      previous = end;
    }
  }
  if (Error err = ValidateFontFamily(path.Field("fontFamily"), board.font_family)) return err;
  if (Error err = ValidateFontFamily(path.Field("monoFontFamily"), board.mono_font_family)) {
    return err;
  }
  if (Error err = ValidateShapeNumbers(path.Field("root"), board.root)) return err;
  if (board.shapes) {
    // Held in a local because each `Index` result points back to it.
    Where shapes = path.Field("shapes");
    for (size_t i = 0; i < board.shapes->size(); ++i) {
      if (Error err = ValidateShape(shapes.Index(i), (*board.shapes)[i])) {
        return err;
      }
    }
  }
  if (board.connections) {
    Where connections = path.Field("connections");
    for (size_t i = 0; i < board.connections->size(); ++i) {
      if (Error err = ValidateConnection(connections.Index(i), (*board.connections)[i])) {
        return err;
      }
    }
  }
  if (board.legend) {
    Where legend = path.Field("legend");
    Where legend_shapes = legend.Field("shapes");
    Where legend_connections = legend.Field("connections");
    for (size_t i = 0; i < board.legend->shapes.size(); ++i) {
      // Legend positions and labels are laid out by the legend itself.
      Shape copy = board.legend->shapes[i];
      // A fixed place and a 1 by 1 size get the copy through the bounds check whatever position
      // the legend shape holds. Its stroke, opacity and other untouched fields are still checked
      // as they are.
      copy.pos = {0, 0};
      copy.width = 1;
      copy.height = 1;
      copy.label.clear();
      copy.font_size = 0;
      copy.label_width = 0;
      copy.label_height = 0;
      if (Error err = ValidateShape(legend_shapes.Index(i), copy)) {
        return err;
      }
    }
    for (size_t i = 0; i < board.legend->connections.size(); ++i) {
      const Connection& source = board.legend->connections[i];
      // Starts from a default connection and takes over just the fields listed here. Any other
      // field of a legend connection goes unchecked, so one that should be validated has to be
      // added to this list.
      Connection neutral;
      neutral.src_arrow = source.src_arrow;
      neutral.dst_arrow = source.dst_arrow;
      neutral.stroke_width = source.stroke_width;
      neutral.stroke_width_offset = source.stroke_width_offset;
      neutral.stroke_dash = source.stroke_dash;
      neutral.opacity = source.opacity;
      neutral.border_radius = source.border_radius;
      Where legend_path = legend_connections.Index(i);
      // ValidateConnection would refuse this copy for its empty route, so the number and arrowhead
      // checks are called separately.
      if (Error err = ValidateConnectionNumbers(legend_path, neutral)) return err;
      if (Error err = ValidateArrowhead(legend_path.Field("srcArrow"), neutral.src_arrow))
        return err;
      if (Error err = ValidateArrowhead(legend_path.Field("dstArrow"), neutral.dst_arrow))
        return err;
    }
  }
  return {};
}

// Tween frames count too, so a frame cannot itself be animated.
bool HasSubBoards(const Diagram& board) {
  return !board.layers.empty() || !board.scenarios.empty() || !board.steps.empty() ||
         !board.tween_frames.empty();
}

// A board waiting for its turn in the walk. The pointer does not own the board; the tree under the
// root keeps it alive.
struct BoardEntry {
  const Diagram* diagram;
  // A string of its own, since the entry stays on the stack after the loop that formed the path
  // has ended.
  std::string path;
  int depth;
};

}  // namespace

// Each board is validated before its children are examined, so a fault in a parent is reported
// ahead of any fault below it.
base::Error ValidateRenderTarget(const Diagram* root) {
  if (root == nullptr) return Error::New("render target is nil");
  // An explicit stack keeps deep trees off the call stack. The root has depth 0.
  std::vector<BoardEntry> pending{{root, "root", 0}};
  // Maps each board's address to the path where it was first met. The root is in it from the
  // start, so a board that lists an ancestor is refused as a reuse and the walk is sure to end.
  std::unordered_map<const Diagram*, std::string> seen{{root, "root"}};
  // Counts the root as the first board.
  int boards = 1;
  while (!pending.empty()) {
    // Moved out before the pop destroys the stack slot. `board` refers to the diagram itself and
    // stays valid when entries are pushed later.
    BoardEntry entry = std::move(pending.back());
    pending.pop_back();
    const Diagram& board = *entry.diagram;
    if (Error err = ValidateBoard(Where(entry.path), board)) return err;
    // Children are examined in document order and pushed in reverse, so the
    // walk validates layers, scenarios, steps, then tween frames, each in
    // index order, depth first.
    std::vector<BoardEntry> children;
    struct List {
      std::string_view name;
      const std::vector<DiagramRef>* boards;
    };
    for (const List& list : {List{"layers", &board.layers},
                             {"scenarios", &board.scenarios},
                             {"steps", &board.steps},
                             {"tweenFrames", &board.tween_frames}}) {
      // Looks at all direct children before any of them is validated. A null entry in `steps` is
      // therefore reported ahead of a bad shape inside the first layer.
      for (size_t i = 0; i < list.boards->size(); ++i) {
        const DiagramRef& child = (*list.boards)[i];
        std::string path = base::Sprintf("%s.%s[%d]", entry.path, list.name, i);
        if (!child) return base::Errorf("render target board %s is nil", path);
        if (list.name == "tweenFrames" && HasSubBoards(*child)) {
          return base::Errorf("render target tween frame %s must not contain other boards", path);
        }
        // With the root at 0, a child at depth 1024 still passes and one below it does not.
        int depth = entry.depth + 1;
        if (depth > kMaxRenderBoardDepth) {
          return base::Errorf("render target board tree exceeds depth %d at %s",
                              kMaxRenderBoardDepth, path);
        }
        if (auto found = seen.find(child.get()); found != seen.end()) {
          return base::Errorf("render target board %s reuses board %s", path, found->second);
        }
        // Incremented before the comparison, so the count includes the child at hand.
        if (++boards > kMaxRenderBoards) {
          return base::Errorf("render target board tree exceeds %d total boards", kMaxRenderBoards);
        }
        // Copies the path into the map first, because the next line moves it away.
        seen.emplace(child.get(), path);
        children.push_back({child.get(), std::move(path), depth});
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back(std::move(*it));
    }
  }
  return {};
}

}  // namespace vela::v2irizoz
