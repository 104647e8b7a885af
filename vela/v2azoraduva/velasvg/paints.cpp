// Checks of every paint, fill-pattern name and theme override a render puts
// into the document, made before anything is drawn.
#include <re2/re2.h>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/lib/color/color.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {
namespace paints_detail {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

base::Error ValidateShapePaints(const v2irizoz::Shape& shape, std::string_view prefix) {
  struct Paint {
    std::string_view label;
    const std::string* value;
  };
  for (const Paint& paint :
       {Paint{"fill", &shape.fill}, Paint{"stroke", &shape.stroke},
        Paint{"font color", &shape.color}, Paint{"label fill", &shape.label_fill},
        Paint{"primary accent color", &shape.primary_accent_color},
        Paint{"secondary accent color", &shape.secondary_accent_color},
        Paint{"neutral accent color", &shape.neutral_accent_color}}) {
    if (base::Error err =
            ValidatePaint(*paint.value, base::Sprintf("%s %s", prefix, paint.label))) {
      return err;
    }
  }
  return ValidateFillPattern(shape.fill_pattern, base::Sprintf("%s fill pattern", prefix));
}

base::Error ValidateConnectionPaints(const v2irizoz::Connection& c, std::string_view prefix) {
  if (base::Error err = ValidatePaint(c.stroke, base::Sprintf("%s stroke", prefix))) return err;
  if (base::Error err = ValidatePaint(c.fill, base::Sprintf("%s fill", prefix))) return err;
  if (base::Error err = ValidatePaint(c.color, base::Sprintf("%s font color", prefix))) return err;
  if (c.src_label) {
    if (base::Error err =
            ValidatePaint(c.src_label->color, base::Sprintf("%s source label color", prefix))) {
      return err;
    }
  }
  if (c.dst_label) {
    return ValidatePaint(c.dst_label->color, base::Sprintf("%s destination label color", prefix));
  }
  return {};
}

}  // namespace paints_detail

base::Error ValidatePaint(std::string_view paint, std::string_view description) {
  if (paint.empty() || paint == "none") return {};
  if (color::IsThemeColor(paint) || color::ValidColor(paint)) return {};
  return base::Errorf("%s uses unsupported paint %s", description, base::Quote(paint));
}

base::Error ValidateFillPattern(std::string_view name, std::string_view description) {
  std::string lower = paints_detail::Lower(name);
  if (lower.empty() || lower == "none" || lower == "dots" || lower == "lines" || lower == "grain" ||
      lower == "paper") {
    return {};
  }
  return base::Errorf("%s uses unsupported value %s", description, base::Quote(name));
}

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
  static const re2::RE2 kHex("^#(([0-9a-fA-F]{2}){3}|([0-9a-fA-F]){3})$");
  for (const auto& [name, value] : OverrideFields(*overrides)) {
    if (!value->has_value()) continue;
    const std::string& text = **value;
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
      if (base::Error err =
              ValidateShapePaints(shape, base::Sprintf("shape %s", base::Quote(shape.id)))) {
        return err;
      }
    }
  }
  if (diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err =
              ValidateConnectionPaints(c, base::Sprintf("connection %s", base::Quote(c.id)))) {
        return err;
      }
    }
  }
  if (diagram.legend) {
    for (const v2irizoz::Shape& shape : diagram.legend->shapes) {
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
