#include "vela/r2ezeziv/themable_element.h"

#include <algorithm>

#include "base/format/format.h"
#include "vela/lib/color/color.h"
#include "vela/lib/panic/panic.h"

namespace vela::r2ezeziv {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

ThemableElement::ThemableElement(std::string_view tag, const Theme* inline_theme)
    : tag_(tag), inline_theme_(inline_theme) {}

void ThemableElement::SetTranslate(double tx, double ty) {
  transform = "translate(" + svg::FormatFloat(tx) + " " + svg::FormatFloat(ty) + ")";
}

void ThemableElement::SetMaskID(std::string_view id) {
  // An invalid id is kept as the zero id, which raises when rendered.
  mask_id_ = svg::IsID(id) ? svg::LiteralID(id) : svg::ID();
}

void ThemableElement::SetClipPathID(std::string_view id) {
  clip_path_id_ = svg::IsID(id) ? svg::LiteralID(id) : svg::ID();
}

void ThemableElement::SetText(std::string_view text) {
  inner_ = std::make_shared<const svg::Fragment>(svg::Text(text));
}

void ThemableElement::SetInnerSVG(std::string_view markup) {
  inner_ = std::make_shared<const svg::Fragment>(svg::TrustedFragment(markup));
}

void ThemableElement::AddAttributes(const std::vector<svg::Attribute>& extra) {
  extra_attributes_.insert(extra_attributes_.end(), extra.begin(), extra.end());
}

std::string ThemableElement::Render() { return RenderWithClasses(nullptr); }

std::string ThemableElement::RenderWithClasses(
    const std::function<void(std::string_view)>& on_classes) {
  std::vector<svg::Attribute> attrs;
  attrs.reserve(16);
  if (!href.empty()) attrs.push_back(svg::Attr("href", href));

  // Geometry, in this order; radii are clamped to the box.
  struct Number {
    std::string_view name;
    double value;
  };
  double clamped_rx = rx, clamped_ry = ry;
  if (width != kUnset && height != kUnset) {
    if (rx != kUnset) clamped_rx = ClampBorderRadius(rx, width, height);
    if (ry != kUnset) clamped_ry = ClampBorderRadius(ry, width, height);
  }
  for (const Number& n : {Number{"x", x},
                          {"x1", x1},
                          {"x2", x2},
                          {"y", y},
                          {"y1", y1},
                          {"y2", y2},
                          {"width", width},
                          {"height", height},
                          {"r", r},
                          {"rx", clamped_rx},
                          {"ry", clamped_ry},
                          {"cx", cx},
                          {"cy", cy}}) {
    if (n.value != kUnset) attrs.push_back(svg::FloatAttr(n.name, n.value));
  }
  if (!stroke_dash_array.empty()) attrs.push_back(svg::Attr("stroke-dasharray", stroke_dash_array));
  if (!d.empty()) attrs.push_back(svg::Attr("d", d));

  if (mask_id_) {
    attrs.push_back(svg::Attr("mask", svg::LocalIRI(*mask_id_)));
  } else if (!mask.empty()) {
    base::Result<svg::ID> id = svg::ParseLocalIRI(mask);
    if (!id.ok()) panic::Raise(id.error().Message());
    attrs.push_back(svg::Attr("mask", svg::LocalIRI(*id)));
  }
  if (!points.empty()) attrs.push_back(svg::Attr("points", points));
  if (!transform.empty()) attrs.push_back(svg::Attr("transform", transform));
  if (!xmlns.empty()) attrs.push_back(svg::Attr("xmlns", xmlns));

  // Paints: codes become classes (and inline colours), gradients references.
  std::string classes = class_name;
  auto paint = [&](std::string_view name, std::string& value, bool gradient_reference) {
    if (color::IsThemeColor(value)) {
      classes += " ";
      classes += name;
      classes += "-";
      classes += value;
      if (inline_theme_ != nullptr) {
        attrs.push_back(svg::Attr(name, ResolveThemeColor(value, *inline_theme_)));
      }
      return;
    }
    if (value.empty()) return;
    if (color::IsGradient(value)) {
      if (gradient_reference) {
        value = "url('#" + color::UniqueGradientID(value) + "')";
      } else {
        base::Result<color::Gradient> gradient = color::ParseGradient(value);
        if (gradient.ok() && !gradient->color_stops.empty()) {
          attrs.push_back(svg::Attr(name, gradient->color_stops[0].color));
        }
        return;
      }
    }
    attrs.push_back(svg::Attr(name, value));
  };
  paint("stroke", stroke, true);
  paint("fill", fill, true);
  {
    // A background colour is never a gradient reference.
    std::string& value = background_color;
    if (color::IsThemeColor(value)) {
      classes += " background-color-" + value;
      if (inline_theme_ != nullptr) {
        attrs.push_back(svg::Attr("background-color", ResolveThemeColor(value, *inline_theme_)));
      }
    } else if (!value.empty()) {
      attrs.push_back(svg::Attr("background-color", value));
    }
  }
  paint("color", color, false);

  if (!classes.empty()) {
    if (on_classes) on_classes(classes);
    attrs.push_back(svg::Attr("class", classes));
  }
  if (!style.empty()) attrs.push_back(svg::Attr("style", style));
  attrs.insert(attrs.end(), extra_attributes_.begin(), extra_attributes_.end());
  if (!attributes.empty()) {
    base::Result<std::vector<svg::Attribute>> parsed = svg::ParseAttributes(attributes);
    if (!parsed.ok()) panic::Raise(parsed.error().Message());
    attrs.insert(attrs.end(), parsed->begin(), parsed->end());
  }
  if (clip_path_id_) {
    attrs.push_back(svg::Attr("clip-path", svg::LocalIRI(*clip_path_id_)));
  } else if (!clip_path.empty()) {
    attrs.push_back(svg::Attr("clip-path", svg::LocalIRI(svg::LiteralID(clip_path))));
  }

  std::string open = svg::OpenElement(tag_, attrs);
  std::string inner;
  if (inner_) {
    inner = inner_->Value();
  } else if (!content.empty()) {
    svg::ValidateXMLString(content);
    inner = content;
  }
  if (!inner.empty()) return open + inner + svg::CloseElement(tag_);
  std::string out = open.substr(0, open.size() - 1) + " />";
  std::string pattern = Lower(fill_pattern);
  if (!pattern.empty() && pattern != "none") {
    ThemableElement overlay = Copy();
    overlay.fill.clear();
    overlay.stroke.clear();
    overlay.background_color.clear();
    overlay.color.clear();
    overlay.fill_pattern.clear();
    overlay.class_name = pattern + "-overlay";
    out += overlay.RenderWithClasses(on_classes);
  }
  return out;
}

double ClampBorderRadius(double radius, double width, double height) {
  return std::min(radius, std::min(width, height) / 2);
}

base::Result<std::string> ThemableSketchOverlay::Render() {
  if (color::IsThemeColor(fill_)) {
    element_->class_name += " sketch-overlay-" + fill_;
  } else if (color::IsGradient(fill_)) {
    // A gradient text is written as its reference, which streaks as normal.
    element_->class_name += " sketch-overlay-normal";
  } else {
    std::string category = TRY(color::LuminanceCategory(fill_));
    element_->class_name += " sketch-overlay-" + category;
  }
  return element_->RenderWithClasses(nullptr);
}

}  // namespace vela::r2ezeziv
