// Checks of every paint, fill-pattern name and theme override a render puts
// into the document, made before anything is drawn.
#include <re2/re2.h>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {
namespace paints_detail {

// Decides which paints, fill-pattern names and theme colors a render accepts, and words the error
// for the first one it rejects. ValidateRenderPaints walks the root, shapes, connections, legend
// and theme overrides in that order and stops at the first failure. Shapes and connections of the
// board go through a yes-or-no check first, and through its reporting twin only when that fails.
// The twins must therefore cover the same fields: one listed only in the reporting twin would go
// unnoticed. PaintOk and FillPatternOk hold the rules that both sides share.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a paint passes; the message is composed only for one that does
// not (a board has thousands of paints and a handful of distinct ones).
bool PaintOk(std::string_view paint) {
  // An empty paint counts as unset and passes. The word "none" is compared exactly as written, so
  // "None" has to pass one of the two color checks instead.
  return paint.empty() || paint == "none" || color::IsThemeColor(paint) || color::ValidColor(paint);
}

// Names match in either case, so "Dots" is taken like "dots"; an empty name means no pattern and
// passes.
bool FillPatternOk(std::string_view name) {
  std::string lower = Lower(name);
  return lower.empty() || lower == "none" || lower == "dots" || lower == "lines" ||
         lower == "grain" || lower == "paper";
}

base::Error ValidateShapePaints(const v2irizoz::Shape& shape, std::string_view prefix) {
  struct Paint {
    std::string_view label;
    // Points into the shape, so building the list copies no strings.
    const std::string* value;
  };
  // List order decides which fault is reported: with both fill and stroke bad, the error names the
  // fill.
  for (const Paint& paint :
       {Paint{"fill", &shape.fill}, Paint{"stroke", &shape.stroke},
        Paint{"font color", &shape.color}, Paint{"label fill", &shape.label_fill},
        Paint{"primary accent color", &shape.primary_accent_color},
        Paint{"secondary accent color", &shape.secondary_accent_color},
        Paint{"neutral accent color", &shape.neutral_accent_color}}) {
    if (PaintOk(*paint.value)) continue;
    // ValidatePaint repeats the test that just failed, and so returns the error with prefix and
    // label joined in front, such as "root" and "fill" giving "root fill".
    return ValidatePaint(*paint.value, base::Sprintf("%s %s", prefix, paint.label));
  }
  if (FillPatternOk(shape.fill_pattern)) return {};
  return ValidateFillPattern(shape.fill_pattern, base::Sprintf("%s fill pattern", prefix));
}

base::Error ValidateConnectionPaints(const v2irizoz::Connection& c, std::string_view prefix) {
  struct Paint {
    std::string_view label;
    const std::string* value;
  };
  // A connection without an end label has no label color to check; a null value stands for that
  // case.
  for (const Paint& paint :
       {Paint{"stroke", &c.stroke}, Paint{"fill", &c.fill}, Paint{"font color", &c.color},
        Paint{"source label color", c.src_label ? &c.src_label->color : nullptr},
        Paint{"destination label color", c.dst_label ? &c.dst_label->color : nullptr}}) {
    // The null test has to come first, because PaintOk is given the dereferenced value.
    if (paint.value == nullptr || PaintOk(*paint.value)) continue;
    return ValidatePaint(*paint.value, base::Sprintf("%s %s", prefix, paint.label));
  }
  return {};
}

// Whether every paint of the shape passes, without composing a message.
bool ShapePaintsOk(const v2irizoz::Shape& shape) {
  // Keep these seven fields in step with the list in ValidateShapePaints.
  for (const std::string* value :
       {&shape.fill, &shape.stroke, &shape.color, &shape.label_fill, &shape.primary_accent_color,
        &shape.secondary_accent_color, &shape.neutral_accent_color}) {
    if (!PaintOk(*value)) return false;
  }
  return FillPatternOk(shape.fill_pattern);
}

bool ConnectionPaintsOk(const v2irizoz::Connection& c) {
  // Each label is tested for presence before its color is read, and a missing label counts as
  // passing.
  return PaintOk(c.stroke) && PaintOk(c.fill) && PaintOk(c.color) &&
         (!c.src_label || PaintOk(c.src_label->color)) &&
         (!c.dst_label || PaintOk(c.dst_label->color));
}

}  // namespace paints_detail

// An empty Error means success and tests false, which is what lets callers write "if (Error err =
// ...) return err".
base::Error ValidatePaint(std::string_view paint, std::string_view description) {
  if (paints_detail::PaintOk(paint)) return {};
  return base::Errorf("%s uses unsupported paint %s", description, base::Quote(paint));
}

base::Error ValidateFillPattern(std::string_view name, std::string_view description) {
  if (paints_detail::FillPatternOk(name)) return {};
  return base::Errorf("%s uses unsupported value %s", description, base::Quote(name));
}

// The pointers refer into the argument, so it must outlive the returned list. The names are
// literals and stay valid.
std::vector<std::pair<std::string_view, const std::optional<std::string>*>> OverrideFields(
    const v2irizoz::ThemeOverrides& o) {
  return {{"N1", &o.n1},   {"N2", &o.n2},   {"N3", &o.n3},  {"N4", &o.n4},   {"N5", &o.n5},
          {"N6", &o.n6},   {"N7", &o.n7},   {"B1", &o.b1},  {"B2", &o.b2},   {"B3", &o.b3},
          {"B4", &o.b4},   {"B5", &o.b5},   {"B6", &o.b6},  {"AA2", &o.aa2}, {"AA4", &o.aa4},
          {"AA5", &o.aa5}, {"AB4", &o.ab4}, {"AB5", &o.ab5}};
}

base::Error ValidateThemeOverrides(const v2irizoz::ThemeOverrides* overrides,
                                   std::string_view description) {
  if (overrides == nullptr) return {};
  // Compiled once, on the first call with overrides. It takes three or six hex digits after the
  // hash: "#abc" and "#A0b1C2" match, "#abcd" does not.
  static const re2::RE2 kHex("^#(([0-9a-fA-F]{2}){3}|([0-9a-fA-F]){3})$");
  for (const auto& [name, value] : OverrideFields(*overrides)) {
    // An override that was not given leaves the theme's own color in place, so there is nothing to
    // check.
    if (!value->has_value()) continue;
    const std::string& text = **value;
    // Only the name lookup needs lowercasing, since the pattern takes hex digits in both cases.
    // Theme color names, which PaintOk accepts, are not consulted here.
    if (color::IsNamedColor(paints_detail::Lower(text)) || re2::RE2::FullMatch(text, kHex)) {
      continue;
    }
    return base::Errorf("%s %s uses unsupported color %s", description, name, base::Quote(text));
  }
  return {};
}

base::Error ValidateRenderPaints(const v2irizoz::Diagram& diagram, const RenderOpts* opts) {
  using namespace paints_detail;
  if (base::Error err = ValidatePaint(diagram.root.fill, "root fill")) return err;
  if (base::Error err = ValidatePaint(diagram.root.stroke, "root stroke")) return err;
  if (base::Error err = ValidateFillPattern(diagram.root.fill_pattern, "root fill pattern")) {
    return err;
  }
  if (diagram.shapes) {
    for (const v2irizoz::Shape& shape : *diagram.shapes) {
      // The prefix with its quoted id is built only after a failure, which spares valid shapes the
      // formatting.
      if (ShapePaintsOk(shape)) continue;
      if (base::Error err =
              ValidateShapePaints(shape, base::Sprintf("shape %s", base::Quote(shape.id)))) {
        return err;
      }
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (ConnectionPaintsOk(c)) continue;
      if (base::Error err =
              ValidateConnectionPaints(c, base::Sprintf("connection %s", base::Quote(c.id)))) {
        return err;
      }
    }
  }
  if (diagram.legend) {
    for (const v2irizoz::Shape& shape : diagram.legend->shapes) {
      if (ShapePaintsOk(shape)) continue;
      if (base::Error err =
              ValidateShapePaints(shape, base::Sprintf("legend shape %s", base::Quote(shape.id)))) {
        return err;
      }
    }
    for (const v2irizoz::Connection& c : diagram.legend->connections) {
      std::string prefix = base::Sprintf("legend connection %s", base::Quote(c.id));
      if (base::Error err = ValidatePaint(c.stroke, prefix + " stroke")) return err;
      if (base::Error err = ValidatePaint(c.fill, prefix + " fill")) return err;
    }
  }
  if (opts != nullptr) {
    // An absent set of overrides becomes a null pointer, which ValidateThemeOverrides reports as
    // success.
    const v2irizoz::ThemeOverrides* light =
        opts->theme_overrides ? &*opts->theme_overrides : nullptr;
    const v2irizoz::ThemeOverrides* dark =
        opts->dark_theme_overrides ? &*opts->dark_theme_overrides : nullptr;
    if (base::Error err = ValidateThemeOverrides(light, "theme override")) return err;
    if (base::Error err = ValidateThemeOverrides(dark, "dark theme override")) return err;
  }
  return {};
}

}  // namespace vela::velasvg
