// The preflight checks of shapes and connections: everything the node
// builders rely on (finite, in-range numbers, usable routes, known label
// positions and arrowheads, labels the text builders can handle) is tested
// here, before a single node is made.
#include <cmath>
#include <limits>

#include "base/text/utf8.h"
#include "vela/lib/label/position.h"
#include "vela/lib/svg/path_tools.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"

namespace vela::velaodarabuild {
namespace validate_detail {

// Two to the 63rd, one more than the largest int64_t. That largest value has no exact double, so
// range tests compare against this one and refuse equality.
constexpr double kTwo63 = 9223372036854775808.0;

bool ValidUTF8(std::string_view text) { return base::ValidUtf8(text); }

// Code points of valid UTF-8.
int64_t RuneCount(std::string_view text) {
  // Counts the bytes that do not continue a code point (those not of the form 10xxxxxx): the two
  // bytes C3 A9 count as one. On malformed input the count means little, so validity is tested
  // first.
  int64_t count = 0;
  for (unsigned char ch : text) count += (ch & 0xC0) != 0x80;
  return count;
}

// The stroke-width-offset rule shared by shapes and connections.
base::Error StrokeWidthOffset(std::string_view label, int64_t width, double offset) {
  // A zero width takes no negative offset, which would make the stroke negative, and the largest
  // width takes no positive one, because later checks add 1 to the width for such an offset. NaN
  // fails the first comparisons and is refused.
  bool ok = offset > -1 && offset < 1 && (width > 0 || (width == 0 && offset >= 0)) &&
            (width < std::numeric_limits<int64_t>::max() || offset <= 0);
  if (ok) return {};
  return InvalidField(label, "strokeWidthOffset", offset,
                      "must be subpixel and keep stroke width in range");
}

// The match is exact and case-sensitive, and an empty kind is not in the list: an end without an
// arrowhead has to say "none".
bool IsArrowheadKind(std::string_view kind) {
  for (std::string_view k :
       {"none", "arrow", "triangle", "unfilled-triangle", "diamond", "filled-diamond", "circle",
        "filled-circle", "box", "filled-box", "cross", "line", "cf-one", "cf-many",
        "cf-one-required", "cf-many-required"}) {
    if (kind == k) return true;
  }
  return false;
}

bool Structured(const v2irizoz::Shape& shape) {
  return shape.type == "class" || shape.type == "sql_table";
}

}  // namespace validate_detail

using namespace validate_detail;

base::Error ValidateOpacity(std::string_view label, double opacity) {
  if (std::isfinite(opacity) && opacity >= 0 && opacity <= 1) return {};
  return InvalidField(label, "opacity", opacity, "must be finite and within [0,1]");
}

// Expects a stroke width already checked. With a dash and a stroke both above zero, the derived
// dash and gap lengths are tested too, because a finite dash can still give lengths that are not.
// A zero dash or zero width skips that step.
base::Error ValidateDash(std::string_view label, double dash, double stroke_width) {
  if (!std::isfinite(dash) || dash < 0) {
    return InvalidField(label, "strokeDash", dash, "must be finite and non-negative");
  }
  if (dash > 0 && stroke_width > 0) {
    auto [length, gap] = svg::GetStrokeDashAttributes(stroke_width, dash);
    if (!std::isfinite(length) || length < 0 || !std::isfinite(gap) || gap < 0) {
      return InvalidField(label, "strokeDash", dash,
                          "must produce finite non-negative dash lengths with strokeWidth");
    }
  }
  return {};
}

// Zero passes here; whether a label needs a positive size depends on its language and is decided
// by later checks. The prefix tells nested labels apart in errors, as in "srcLabel.fontSize".
base::Error ValidateTextNumbers(std::string_view label, std::string_view prefix,
                                const v2irizoz::Text& text) {
  std::string p(prefix);
  if (text.font_size < 0)
    return InvalidField(label, p + "fontSize", text.font_size, "must be non-negative");
  if (text.label_width < 0) {
    return InvalidField(label, p + "labelWidth", text.label_width, "must be non-negative");
  }
  if (text.label_height < 0) {
    return InvalidField(label, p + "labelHeight", text.label_height, "must be non-negative");
  }
  return {};
}

// Tests that the shape's box, grown by half its stroke, stays within int64_t on both axes. It
// relies on the width and offset having passed StrokeWidthOffset, without which the 1 added below
// could overflow.
base::Error ValidateShapeIntegerBounds(std::string_view label, const v2irizoz::Shape& shape) {
  int64_t n = shape.stroke_width + (shape.stroke_width_offset > 0 ? 1 : 0);
  // Half the stroke, rounded up without first adding 1, which could overflow. A width of 3 with an
  // offset of 0.5 counts as 4 and gives 2; a width of 3 alone also gives 2.
  int64_t half = n / 2 + n % 2;
  struct Axis {
    const char* field;
    int64_t position, dimension;
  };
  for (const Axis& axis :
       {Axis{"pos.x", shape.pos.x, shape.width}, Axis{"pos.y", shape.pos.y, shape.height}}) {
    // The near edge is only tested and then overwritten; the far edge is built in two steps, so
    // the last addition must follow the one before it. Position 10, dimension 100 and half 2 give
    // 8, then 110, then 112.
    int64_t sum = 0;
    if (__builtin_sub_overflow(axis.position, half, &sum)) {
      return InvalidField(label, axis.field, axis.position,
                          "must fit raster bounds arithmetic with strokeWidth");
    }
    if (__builtin_add_overflow(axis.position, axis.dimension, &sum)) {
      return InvalidField(label, axis.field, axis.position,
                          "must fit raster bounds arithmetic with its dimension");
    }
    if (__builtin_add_overflow(sum, half, &sum)) {
      return InvalidField(label, axis.field, axis.position,
                          "must fit raster bounds arithmetic with strokeWidth");
    }
  }
  return {};
}

// The coordinate must be finite: NaN would make both comparisons false and pass.
// PreflightConnection therefore tests finiteness first.
base::Error ValidateRouteCoordinate(std::string_view label, std::string_view field,
                                    double coordinate, double stroke_width) {
  // Everything is rounded outward, so the test covers the widest integer bounds. A coordinate of
  // 10.2 with a stroke of 3 has a half of 2 and spans 8 to 13.
  double half = std::ceil(stroke_width / 2);
  if (std::floor(coordinate) - half <= -kTwo63 || std::ceil(coordinate) + half >= kTwo63) {
    return InvalidField(label, field, coordinate, "must fit raster integer bounds arithmetic");
  }
  return {};
}

// The order matters: signs and the stroke offset are settled before the dash check uses the
// effective width, and the integer bounds come last because their arithmetic relies on both.
base::Error ValidateShapeNumbers(std::string_view label, const v2irizoz::Shape& shape) {
  // Written as a negated range so that NaN, for which each comparison is false, is refused as
  // well.
  if (shape.outline_progress && !(*shape.outline_progress >= 0 && *shape.outline_progress <= 1)) {
    return base::Errorf("scene: %s outlineProgress must be finite and within [0,1]", label);
  }
  struct Field {
    const char* name;
    int64_t value;
  };
  for (const Field& f :
       {Field{"width", shape.width}, Field{"height", shape.height},
        Field{"strokeWidth", shape.stroke_width}, Field{"borderRadius", shape.border_radius},
        Field{"iconBorderRadius", shape.icon_border_radius}}) {
    if (f.value < 0) return InvalidField(label, f.name, f.value, "must be non-negative");
  }
  if (base::Error err = StrokeWidthOffset(label, shape.stroke_width, shape.stroke_width_offset)) {
    return err;
  }
  if (base::Error err = ValidateOpacity(label, shape.opacity)) return err;
  // The dash is judged against the effective width: a stroke of 2 with an offset of -0.5 is tested
  // as 1.5.
  double width = static_cast<double>(shape.stroke_width) + shape.stroke_width_offset;
  if (base::Error err = ValidateDash(label, shape.stroke_dash, width)) return err;
  if (shape.content_aspect_ratio &&
      !(std::isfinite(*shape.content_aspect_ratio) && *shape.content_aspect_ratio > 0)) {
    return InvalidField(label, "contentAspectRatio", *shape.content_aspect_ratio,
                        "must be finite and greater than zero");
  }
  if (base::Error err = ValidateTextNumbers(label, "", shape)) return err;
  return ValidateShapeIntegerBounds(label, shape);
}

// The connection's counterpart of ValidateShapeNumbers. Route points are not looked at here;
// PreflightConnection tests them afterwards, using the stroke width accepted here.
base::Error ValidateConnectionNumbers(std::string_view label, const v2irizoz::Connection& c) {
  if (c.stroke_width < 0)
    return InvalidField(label, "strokeWidth", c.stroke_width, "must be non-negative");
  if (base::Error err = StrokeWidthOffset(label, c.stroke_width, c.stroke_width_offset)) return err;
  if (base::Error err = ValidateOpacity(label, c.opacity)) return err;
  if (base::Error err = ValidateDash(label, c.stroke_dash, v2irizoz::RenderedStrokeWidth(c))) {
    return err;
  }
  if (!(std::isfinite(c.border_radius) && c.border_radius >= 0)) {
    return InvalidField(label, "borderRadius", c.border_radius, "must be finite and non-negative");
  }
  if (!(std::isfinite(c.icon_border_radius) && c.icon_border_radius >= 0)) {
    return InvalidField(label, "iconBorderRadius", c.icon_border_radius,
                        "must be finite and non-negative");
  }
  if (!(std::isfinite(c.label_percentage) && c.label_percentage >= 0 && c.label_percentage <= 1)) {
    return InvalidField(label, "labelPercentage", c.label_percentage,
                        "must be finite and within [0,1]");
  }
  if (base::Error err = ValidateTextNumbers(label, "", c)) return err;
  // Arrowhead labels are optional, and one that is present has its numbers checked even when its
  // text is empty.
  if (c.src_label) {
    if (base::Error err = ValidateTextNumbers(label, "srcLabel.", *c.src_label)) return err;
  }
  if (c.dst_label) {
    if (base::Error err = ValidateTextNumbers(label, "dstLabel.", *c.dst_label)) return err;
  }
  return {};
}

// A text without a label or without a language has nothing to highlight and passes. Validity comes
// before the rune count, which relies on it, and the byte limit comes before the rune limit, so an
// oversized source is refused without being counted.
base::Error ValidateCodeText(std::string_view label, const v2irizoz::Text& text) {
  if (text.label.empty() || text.language.empty()) return {};
  if (!ValidUTF8(text.label)) return InvalidField(label, "label", "must be valid UTF-8");
  int64_t bytes = static_cast<int64_t>(text.label.size());
  if (bytes > kMaxCodeSourceBytes) {
    return InvalidField(label, "label", bytes,
                        base::Sprintf("code source bytes must not exceed %d", kMaxCodeSourceBytes));
  }
  int64_t runes = RuneCount(text.label);
  if (runes > kMaxCodeSourceRunes) {
    return InvalidField(label, "label", runes,
                        base::Sprintf("code source runes must not exceed %d", kMaxCodeSourceRunes));
  }
  // The numeric checks allow a size of zero, but highlighted text needs a positive one that also
  // stays within the raster limit.
  if (text.font_size <= 0) {
    return InvalidField(label, "fontSize", text.font_size,
                        "must be positive for a syntax-highlighted label");
  }
  if (text.font_size > kMaxRasterFontSize) {
    return InvalidField(label, "fontSize", text.font_size, "must fit raster font scaling");
  }
  return {};
}

base::Error ValidateCodeShape(const v2irizoz::Shape& shape) {
  return ValidateCodeText(ShapeLabel(shape), shape);
}

// Tests encoding and length whatever the box, and the font size only when both label dimensions
// are positive; a label with a zero dimension passes with a font size of zero.
base::Error ValidateMarkdownLabel(std::string_view label, std::string_view markdown,
                                  int64_t font_size, int64_t label_width, int64_t label_height) {
  if (!ValidUTF8(markdown)) return InvalidField(label, "label", "must be valid UTF-8");
  int64_t bytes = static_cast<int64_t>(markdown.size());
  if (bytes > kMaxMarkdownSourceBytes) {
    return InvalidField(
        label, "label", bytes,
        base::Sprintf("Markdown source bytes must not exceed %d", kMaxMarkdownSourceBytes));
  }
  if (label_width > 0 && label_height > 0 && font_size <= 0) {
    return InvalidField(label, "fontSize", font_size, "must be positive for a Markdown label");
  }
  return {};
}

base::Error ValidateFillPattern(std::string_view label, std::string_view pattern) {
  std::string lower(pattern);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F can be where char is signed. Only the copy is lowered, so the error
  // shows the pattern as it was given.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::string_view known : {"", "none", "dots", "lines", "grain", "paper"}) {
    if (lower == known) return {};
  }
  return InvalidField(label, "fillPattern", pattern,
                      "must be one of none, dots, lines, grain, or paper");
}

// All three limits must be above zero; zero is refused here and does not stand for "unlimited".
base::Error ValidateSketchBudget(const SketchBudget& budget) {
  if (budget.max_operation_sets > 0 && budget.max_operations > 0 && budget.max_path_commands > 0) {
    return {};
  }
  return InvalidField("options", "sketchBudget",
                      base::Sprintf("{%d %d %d}", budget.max_operation_sets, budget.max_operations,
                                    budget.max_path_commands),
                      "must provide positive MaxOperationSets, MaxOperations, and MaxPathCommands");
}

// First decides whether the shape's type can carry its effects, then whether their extents fit the
// integer range. It runs after ValidateShapeNumbers, so sizes are known to be non-negative and the
// stroke can take the extra 1.
base::Error ValidateShapeEffects(std::string_view label, const v2irizoz::Shape& shape) {
  const std::string& type = shape.type;
  // The 3d effect takes precedence: when it is set, double border and multiple are not examined,
  // either here or in the extents below. An empty type is accepted along with the named ones.
  if (shape.three_dee) {
    if (!(type.empty() || type == "square" || type == "hexagon" || type == "rectangle")) {
      return Unsupported(label, "3d for shape type " + type);
    }
  } else {
    if (shape.double_border) {
      if (!(type.empty() || type == "oval" || type == "circle" || type == "square" ||
            type == "rectangle")) {
        return Unsupported(label, "double border for shape type " + type);
      }
      if (shape.width < 10) {
        return InvalidField(label, "width", shape.width, "must be at least 10 for double border");
      }
      if (shape.height < 10) {
        return InvalidField(label, "height", shape.height, "must be at least 10 for double border");
      }
    }
    if (shape.multiple &&
        (type == "code" || type == "text" || type == "class" || type == "sql_table")) {
      return Unsupported(label, "multiple for shape type " + type);
    }
  }

  // The effects' extents added to the integer position must stay in range.
  int64_t s = shape.stroke_width + (shape.stroke_width_offset > 0 ? 1 : 0);
  // Folds the terms from the left and stops at the first overflow, so each partial sum must fit
  // and not just the total. With subtract_rest the first term is the start and the others are
  // taken from it.
  auto sum = [](std::initializer_list<int64_t> terms, bool subtract_rest) {
    auto it = terms.begin();
    int64_t total = *it++;
    for (; it != terms.end(); ++it) {
      bool overflow = subtract_rest ? __builtin_sub_overflow(total, *it, &total)
                                    : __builtin_add_overflow(total, *it, &total);
      if (overflow) return false;
    }
    return true;
  };
  auto bad_x = [&] {
    return InvalidField(label, "pos.x", shape.pos.x, "must fit raster effect bounds arithmetic");
  };
  auto bad_y = [&] {
    return InvalidField(label, "pos.y", shape.pos.y, "must fit raster effect bounds arithmetic");
  };
  if (shape.three_dee) {
    // The depth upward depends on the type while the one to the right is 15 for both. A rectangle
    // at (100, 80), 50 wide with a stroke of 2, reaches x = 100 + 50 + 15 + 2 = 167 and y = 80 -
    // 15 - 2 = 63.
    int64_t d = type == "hexagon" ? 7 : 15;
    if (!sum({shape.pos.x, shape.width, 15, s}, false)) return bad_x();
    if (!sum({shape.pos.y, d, s}, true)) return bad_y();
  } else if (shape.multiple) {
    if (!sum({shape.pos.x, shape.width, 10, s}, false)) return bad_x();
    if (!sum({shape.pos.y, 10, s}, true)) return bad_y();
  }
  // A shadow is tested in addition to either effect above, and toward the right and bottom only.
  // With a stroke of 3, t is 2, so a shape at x = 100 and 50 wide reaches 155.
  if (shape.shadow) {
    int64_t t = s / 2 + s % 2;
    if (!sum({shape.pos.x, shape.width, t, 3}, false)) return bad_x();
    if (!sum({shape.pos.y, shape.height, t, 5}, false)) return bad_y();
  }
  return {};
}

// Rows are only counted here, with a missing list counting as none. The font size matters only if
// there is some text, but the box must be positive either way.
base::Error ValidateStructuredShape(const v2irizoz::Shape& shape) {
  std::string label = ShapeLabel(shape);
  size_t fields = shape.fields ? shape.fields->size() : 0;
  size_t methods = shape.methods ? shape.methods->size() : 0;
  size_t columns = shape.columns ? shape.columns->size() : 0;
  bool has_text = !shape.label.empty() || fields > 0 || methods > 0 || columns > 0;
  if (shape.font_size <= 0 && has_text) {
    return InvalidField(label, "fontSize", shape.font_size,
                        "must be positive for a structured shape with text");
  }
  if (shape.width <= 0 || shape.height <= 0) {
    return InvalidField(label, "dimensions", base::Sprintf("%dx%d", shape.width, shape.height),
                        "must be positive for a structured shape");
  }
  if (shape.type == "class") {
    double h = static_cast<double>(shape.height);
    // The header takes the larger of two rows' height and the label with 10 added. A height of 200
    // with 3 fields and 5 methods gives 2 * 200 / 10 = 40; a label 36 high gives 46, which wins.
    // The 2 in the divisor keeps it above zero and the row part within the height, so only the
    // label can make the header too tall.
    double header = std::max(2 * h / static_cast<double>(fields + methods + 2),
                             10 + static_cast<double>(shape.label_height));
    if (header > h) {
      return InvalidField(label, "labelHeight", shape.label_height,
                          "does not fit the class height");
    }
    return {};
  }
  if (shape.type == "sql_table") return {};
  return Unsupported(label, "structured shape " + shape.type);
}

// Runs from general checks to particular ones and returns the first error. The numeric checks lead
// because the effects and structured checks compute with those values; the label language comes
// last because a shape without one returns early.
base::Error Builder::PreflightShape(const v2irizoz::Shape& shape) {
  if (base::Error err = Cancelled()) return err;
  const ShapeSubject label(shape);
  if (base::Error err = ValidateShapeNumbers(label, shape)) return err;
  if (base::Error err = ValidateFillPattern(label, shape.fill_pattern)) return err;
  if (base::Error err = ValidateShapeEffects(label, shape)) return err;
  // Asked even of a fully transparent image, unlike the content checks that follow.
  if (shape.type == "image" && !shape.icon) {
    return InvalidField(label, "icon", "must identify an image source for an image shape");
  }
  // With an opacity of zero the structured layout, the code label and the icon position are not
  // tested. The tooltip and language checks further down apply regardless of opacity.
  if (shape.opacity != 0) {
    if (Structured(shape)) {
      if (base::Error err = ValidateStructuredShape(shape)) return err;
    } else if (shape.type == "code") {
      if (base::Error err = ValidateCodeShape(shape)) return err;
    }
    // An image shape is exempt from the position check.
    if (shape.icon && shape.type != "image" &&
        !label::IsShapePosition(label::FromString(shape.icon_position))) {
      return InvalidField(label, "iconPosition", shape.icon_position,
                          "must identify a supported icon position");
    }
  }
  bool has_resolver = options_.assets && options_.assets->resolver;
  // A transparent shape of an ordinary type may keep its icon without a resolver; an image or a
  // structured shape needs the resolver at any opacity.
  if (shape.icon && (shape.opacity != 0 || shape.type == "image" || Structured(shape)) &&
      !has_resolver) {
    return Unsupported(label, "image/icon asset without a configured resolver");
  }
  if (!shape.tooltip_position.empty()) {
    if (shape.tooltip.empty()) {
      return InvalidField(label, "tooltipPosition", shape.tooltip_position,
                          "requires a non-empty tooltip");
    }
    // The 16 is the size at which BuildPositionedTooltip lays the text out. With it and a 1 by 1
    // box the font size test passes, which leaves encoding and byte length as what is really
    // tested.
    if (base::Error err = ValidateMarkdownLabel(std::string(label.View()) + " positioned tooltip",
                                                shape.tooltip, 16, 1, 1)) {
      return err;
    }
  }
  const std::string& language = shape.language;
  if (language.empty()) return {};
  if (language == "latex") {
    // LaTeX and Markdown labels are refused on class, sql_table and code shapes; elsewhere each
    // goes to its own validator.
    if (Structured(shape) || shape.type == "code") {
      return Unsupported(label, "label language latex on a structured or code shape");
    }
    if (base::Error err = ValidateLatexInput(label, shape.label)) return err;
    return ValidateLatexImportOptions(*this, label);
  }
  if (language == "markdown") {
    if (Structured(shape) || shape.type == "code") {
      return Unsupported(label, "label language markdown on a structured or code shape");
    }
    return ValidateMarkdownLabel(label, shape.label, shape.font_size, shape.label_width,
                                 shape.label_height);
  }
  if (Structured(shape)) {
    return Unsupported(label, "label language " + language + " on a structured shape");
  }
  // Any language other than latex and markdown is taken as that of code, whatever the shape's
  // type.
  return ValidateCodeText(label, shape);
}

// Checks the numbers first, then the route, then what depends on the route (arrowhead tangents,
// animation, the icon's point), and last the label's language and the arrowhead kinds. The first
// error ends the checks.
base::Error Builder::PreflightConnection(const v2irizoz::Connection& c) {
  if (base::Error err = Cancelled()) return err;
  std::string label = ConnectionLabel(c);
  if (base::Error err = ValidateConnectionNumbers(label, c)) return err;

  // Route shape.
  const int64_t n = static_cast<int64_t>(c.route.size());
  // Everything after this may read the first two and last two points without testing the length
  // again.
  if (n < 2) return InvalidField(label, "route", n, "must contain at least two points");
  // A cubic route is a start point and three more for each segment: 4 or 7 points pass, while 5
  // leave a remainder of 1 and are refused.
  if (c.is_curve && (n - 1) % 3 != 0) {
    return InvalidField(label, "route", n, "must contain 1+3n points for a cubic connection");
  }

  // Route points.
  double width = v2irizoz::RenderedStrokeWidth(c);
  for (int64_t i = 0; i < n; ++i) {
    if (base::Error err = Cancelled()) return err;
    std::string field = base::Sprintf("route[%d]", i);
    const geo::PointRef& p = c.route[i];
    // Each point is tested before it is read, and the previous one passed on the turn before, so
    // the segment test below can read both.
    if (!p) return base::Errorf("scene: %s field %s must not be nil", label, base::Quote(field));
    if (!std::isfinite(p->x)) return InvalidField(label, field + ".x", p->x, "must be finite");
    if (!std::isfinite(p->y)) return InvalidField(label, field + ".y", p->y, "must be finite");
    if (base::Error err = ValidateRouteCoordinate(label, field + ".x", p->x, width)) return err;
    if (base::Error err = ValidateRouteCoordinate(label, field + ".y", p->y, width)) return err;
    if (i > 0) {
      // Two finite ends do not by themselves promise a finite distance, since the difference or
      // its square can overflow. A segment of zero length passes here.
      double dx = p->x - c.route[i - 1]->x, dy = p->y - c.route[i - 1]->y;
      if (!std::isfinite(dx) || !std::isfinite(dy) ||
          !std::isfinite(std::sqrt(dx * dx + dy * dy))) {
        return InvalidField(label, base::Sprintf("route[%d:%d]", i - 1, i),
                            "must have a finite segment length");
      }
    }
  }

  // Arrowhead tangents.
  if (c.src_arrow != "none" && c.route[0]->x == c.route[1]->x && c.route[0]->y == c.route[1]->y) {
    return InvalidField(label, "route", "must have a non-zero source arrowhead tangent");
  }
  // An arrowhead takes its direction from the last two points, so they must differ; on a curve the
  // first of them is the final control point. Coincident points are accepted at an end whose
  // arrowhead is "none".
  if (c.dst_arrow != "none" && c.route[n - 2]->x == c.route[n - 1]->x &&
      c.route[n - 2]->y == c.route[n - 1]->y) {
    return InvalidField(label, "route", "must have a non-zero destination arrowhead tangent");
  }
  if (c.animated) {
    if (base::Error err = ValidateAnimatedConnection(label, c)) return err;
  }
  if ((!c.tooltip.empty() || !c.link.empty()) && c.label.empty()) {
    return Unsupported(label,
                       "link/tooltip metadata without a label (the box-only link representation "
                       "cannot encode route hit geometry)");
  }

  // Label.
  if (!c.label.empty()) {
    if (!label::IsEdgePosition(label::FromString(c.label_position))) {
      return InvalidField(label, "labelPosition", c.label_position,
                          "must identify a connection label position");
    }
    // A Markdown label with a zero dimension may go without a positive font size, matching
    // ValidateMarkdownLabel.
    bool markdown_without_box =
        c.language == "markdown" && (c.label_width == 0 || c.label_height == 0);
    if (c.language != "latex" && c.font_size < 1 && !markdown_without_box) {
      return InvalidField(label, "fontSize", c.font_size,
                          "must be positive for a connection with a label");
    }
    // LaTeX is excused from the font size test but not from this one; Markdown is excused from
    // this one, and its negative dimensions were refused with the other numbers.
    if (c.language != "markdown" && (c.label_width <= 0 || c.label_height <= 0)) {
      return InvalidField(label, "labelDimensions",
                          base::Sprintf("%dx%d", c.label_width, c.label_height),
                          "must be positive for a connection with a label");
    }
  }

  // Icon.
  if (c.icon) {
    // The position's name is tested only when there is no label. In both cases the point it
    // resolves to must exist and be finite, which is computed only now that the route has passed.
    if (c.label.empty() && !label::IsEdgePosition(label::FromString(c.icon_position))) {
      return InvalidField(label, "iconPosition", c.icon_position,
                          "must identify a connection icon position");
    }
    geo::PointRef at = v2irizoz::GetIconPosition(c);
    if (!at || !std::isfinite(at->x) || !std::isfinite(at->y)) {
      return InvalidField(label, "iconPosition", c.icon_position,
                          "must resolve to a finite point on the route");
    }
    if (!options_.assets || !options_.assets->resolver) {
      return Unsupported(label, "icon asset without a configured resolver");
    }
  }

  // Arrowhead labels.
  struct End {
    const char* name;
    const std::optional<v2irizoz::Text>* text;
  };
  // An absent label and an empty one are both skipped, so neither needs dimensions.
  for (const End& end : {End{"srcLabel", &c.src_label}, End{"dstLabel", &c.dst_label}}) {
    if (!*end.text || (*end.text)->label.empty()) continue;
    // The size tested is the connection's own, not the one stored in the arrowhead label, whose
    // value was only required to be non-negative.
    if (c.font_size < 1) {
      return InvalidField(label, "fontSize", c.font_size,
                          "must be positive for an arrowhead label");
    }
    const v2irizoz::Text& t = **end.text;
    if (t.label_width < 1 || t.label_height < 1) {
      return InvalidField(label, std::string(end.name) + "Dimensions",
                          base::Sprintf("%dx%d", t.label_width, t.label_height),
                          "must be positive for an arrowhead label");
    }
  }

  // Label language.
  if (c.language == "latex") {
    if (base::Error err = ValidateLatexInput(label, c.label)) return err;
    if (base::Error err = ValidateLatexImportOptions(*this, label)) return err;
  } else if (c.language == "markdown") {
    if (base::Error err =
            ValidateMarkdownLabel(label, c.label, c.font_size, c.label_width, c.label_height)) {
      return err;
    }
  } else if (!c.language.empty()) {
    // Reached for any other non-empty language. A connection without a label passes inside, as
    // there is no source to check.
    if (base::Error err = ValidateCodeText(label, c)) return err;
  }

  // Arrowhead kinds.
  for (const std::string* kind : {&c.src_arrow, &c.dst_arrow}) {
    // Both ends are tested, and an unknown kind is reported as unsupported, not as an invalid
    // field.
    if (!IsArrowheadKind(*kind)) return Unsupported(label, "arrowhead " + *kind);
  }
  return {};
}

}  // namespace vela::velaodarabuild
