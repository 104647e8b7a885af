#pragma once
// One SVG element whose paints may be theme colour codes. A code is written
// as a class ("fill-B6", "stroke-N1") so the stylesheet colours the element
// per theme; the resolved colour is written as an attribute only with an
// inline theme. Gradient fills and strokes become url('#grad-...')
// references.
//
//   r2ezeziv::ThemableElement rect("rect", nullptr);
//   rect.x = 10;
//   rect.width = 100;
//   rect.fill = "B6";
//   rect.class_name = "shape";
//   std::string svg = rect.Render();  // <rect x="10" width="100" class="shape fill-B6" />
//
// Invalid names and ids, repeated attributes, non-finite numbers, malformed
// mask references or attribute texts and non-XML content are programming
// errors: rendering raises vela::panic::InvariantViolation. Validate diagram
// input before rendering. One element belongs to one thread; rendering
// changes it (gradient paints become references).
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/svg/markup.h"
#include "vela/r2ezeziv/theme.h"

namespace vela::r2ezeziv {

// Marks a geometry number as not set.
inline constexpr double kUnset = std::numeric_limits<double>::max();

class ThemableElement {
 public:
  ThemableElement(std::string_view tag, const Theme* inline_theme);

  double x = kUnset, x1 = kUnset, x2 = kUnset, y = kUnset, y1 = kUnset, y2 = kUnset;
  double width = kUnset, height = kUnset, r = kUnset, rx = kUnset, ry = kUnset;
  double cx = kUnset, cy = kUnset;
  std::string d, points, transform, href, xmlns;
  std::string fill, stroke, stroke_dash_array, background_color, color;
  std::string class_name;
  std::string style;
  std::string mask;       // "url(#id)"
  std::string clip_path;  // a bare id
  std::string attributes;
  std::string content;
  std::string fill_pattern;

  // The same fields with its own list of extra attributes; the inner
  // fragment and the inline theme are shared.
  ThemableElement Copy() const { return *this; }

  // transform = "translate(x y)".
  void SetTranslate(double tx, double ty);
  void SetMaskID(std::string_view id);
  void SetClipPathID(std::string_view id);
  // Inner content: the text escaped for XML.
  void SetText(std::string_view text);
  // Inner content: the markup unchanged; it must be valid XML characters.
  void SetInnerSVG(std::string_view markup);
  void AddAttributes(const std::vector<svg::Attribute>& extra);
  void AddAttributes(std::vector<svg::Attribute>&& extra);
  // Attributes written after the extra ones, borrowed: what they view must
  // outlive every rendering of the element (and of its copies). At most
  // kMaxBorrowedAttributes in all; more raise.
  static constexpr size_t kMaxBorrowedAttributes = 4;
  void AddBorrowedAttributes(std::span<const svg::AttributeView> views);

  std::string Render();
  // The class callback receives the class text before it is written.
  std::string RenderWithClasses(const std::function<void(std::string_view)>& on_classes);
  // The same, appended to `out`; after a raise `out` holds part of it.
  void AppendWithClasses(std::string& out, const std::function<void(std::string_view)>& on_classes);

 private:
  std::string tag_;
  const Theme* inline_theme_;  // not owned; outlives the element
  std::vector<svg::Attribute> extra_attributes_;
  std::array<svg::AttributeView, kMaxBorrowedAttributes> borrowed_;
  size_t borrowed_count_ = 0;
  std::shared_ptr<const svg::Fragment> inner_;
  std::optional<svg::ID> mask_id_;
  std::optional<svg::ID> clip_path_id_;
};

// The smaller of the radius and half the smaller of width and height.
double ClampBorderRadius(double radius, double width, double height);

// An element drawn over a filled sketch shape, classed by its fill.
class ThemableSketchOverlay {
 public:
  ThemableSketchOverlay(ThemableElement* element, std::string fill)
      : element_(element), fill_(std::move(fill)) {}
  // The luminance error of a fill that is neither a code nor a colour.
  base::Result<std::string> Render();

 private:
  ThemableElement* element_;  // not owned
  std::string fill_;
};

}  // namespace vela::r2ezeziv
