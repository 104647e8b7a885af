// Linear and radial gradients with their stops: placement, compilation,
// stop assembly, the stop-only property partition, paint references and
// the scene paint.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velaodara/exact_matrix.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// The match is exact and case-sensitive. ValidateGradientTree uses it both to recognise a gradient
// and to test the parent of a stop.
bool IsGradient(std::string_view name) {
  return name == "linearGradient" || name == "radialGradient";
}

// The percent sign split off a trimmed value; false when space stands
// between the number and the sign.
bool SplitPercent(std::string_view* text, bool* percent) {
  *text = TrimUnicodeSpace(*text);
  *percent = false;
  // " 50% " comes out as "50" with percent set. A lone "%" comes out as empty text with percent
  // set and still returns true, so the caller must let the number parser judge the empty text.
  if (!text->empty() && text->back() == '%') {
    text->remove_suffix(1);
    *percent = true;
    // The text was trimmed on entry, so a difference here can only be space that stood before the
    // sign, as in "50 %".
    if (TrimUnicodeSpace(*text) != *text) return false;
  }
  return true;
}

constexpr std::string_view kStopColorOnly = "only an explicit solid color is supported";

}  // namespace

// This one test divides the properties for three callers: CompileGradientStop accepts nothing
// else, ValidateRegularDeclarations refuses these, and ValidateStylesheetRules splits each rule by
// it. A property added here changes all three.
bool IsStopOnlyProperty(std::string_view name) {
  return name == "stop-color" || name == "stop-opacity";
}

// An error, an absent inverse and an inverse with non-finite entries all give false, so a caller
// needs no separate handling for them.
bool AffineInverseIsFinite(const vo::Matrix& m) {
  if (!m.IsFinite()) return false;
  base::Result<std::optional<vo::Matrix>> inverse = vo::FiniteAffineInverse(m);
  return inverse.ok() && inverse->has_value() && (*inverse)->IsFinite();
}

// A percentage is stored as a fraction with its flag: "25%" becomes {0.25, true}, while "25"
// becomes {25, false}. SvgGradient::Paint needs the flag to know which values to scale by the
// viewport.
base::Result<GradientLength> ParseLengthOrPercentage(std::string_view text, vo::PaintUnits units) {
  bool percent = false;
  if (!SplitPercent(&text, &percent)) {
    return base::Error::New("percentage sign must follow its number");
  }
  // Unit suffixes are allowed only on plain lengths in user space. The caller must therefore have
  // settled gradientUnits before it parses a coordinate.
  bool allow_units = !percent && units == vo::PaintUnits::kUnitsUserSpaceOnUse;
  double value = TRY(ParseSvgLength(text, allow_units));
  return GradientLength{percent ? value / 100 : value, percent};
}

// Only placement and nesting are checked here, not attributes. A stop or gradient with no parent
// is refused like one under the wrong parent.
base::Result<void> SvgImporter::ValidateGradientTree(SvgElement* root) {
  return WalkElements(root, [&](SvgElement* element, SvgElement* parent) -> base::Result<void> {
    const std::string& name = element->name;
    if (name == "stop") {
      if (parent == nullptr || !IsGradient(parent->name)) {
        return Errorf("element <stop> is only supported inside a gradient");
      }
      if (!element->children.empty()) return Errorf("element <stop> cannot contain child elements");
    } else if (IsGradient(name)) {
      if (parent == nullptr ||
          (parent->name != "defs" && parent->name != "g" && parent->name != "svg")) {
        return Errorf("element <%s> must be inside <svg>, <g> or <defs>", name);
      }
      // Together with the stop rule above, this leaves a gradient with nothing but childless
      // stops. CompileGradientResources depends on that, since it turns every child into a stop
      // without looking at its name.
      for (const SvgElement* child : element->children) {
        if (child->name != "stop") {
          return Errorf("element <%s> has unsupported child <%s>", name,
                        DisplayXmlName(child->name));
        }
      }
    }
    return {};
  });
}

// Builds the gradient from the element's own attributes and leaves its stop list empty;
// CompileGradientResources fills that in later. Nothing is attached to the element until every
// check has passed.
base::Result<void> SvgImporter::CompileGradient(SvgElement* element) {
  const std::string& name = element->name;
  auto g = std::make_shared<SvgGradient>();
  g->radial = name == "radialGradient";
  // Missing and blank attributes both give an empty view, so either one selects the default in the
  // two keyword checks below.
  auto trimmed = [&](std::string_view attribute) -> std::string_view {
    const std::string_view* v = element->Attr(attribute);
    return v ? TrimUnicodeSpace(*v) : std::string_view();
  };
  std::string_view units = trimmed("gradientUnits");
  if (units.empty() || units == "objectBoundingBox") {
    g->units = vo::PaintUnits::kUnitsObjectBoundingBox;
  } else if (units == "userSpaceOnUse") {
    g->units = vo::PaintUnits::kUnitsUserSpaceOnUse;
  } else {
    return Errorf("element <%s> has invalid gradientUnits", name);
  }
  std::string_view spread = trimmed("spreadMethod");
  if (spread.empty() || spread == "pad") {
    g->spread = vo::SpreadMethod::kSpreadPad;
  } else if (spread == "reflect") {
    g->spread = vo::SpreadMethod::kSpreadReflect;
  } else if (spread == "repeat") {
    g->spread = vo::SpreadMethod::kSpreadRepeat;
  } else {
    return Errorf("element <%s> has invalid spreadMethod", name);
  }
  // An absent attribute leaves *out as it was, so each default has to be in place before the call.
  // A blank attribute is not treated as absent; it goes to the parser.
  auto read = [&](std::string_view attribute, GradientLength* out) -> base::Result<void> {
    const std::string_view* v = element->Attr(attribute);
    if (v == nullptr) return {};
    base::Result<GradientLength> length = ParseLengthOrPercentage(*v, g->units);
    if (!length.ok()) {
      return Errorf("element <%s> has invalid %s: %v", name, attribute, length.error());
    }
    *out = *length;
    return {};
  };
  if (g->radial) {
    // The end point is the centre of the outer circle and the start point is the focal point.
    // Centre and radius default to 50%.
    g->end_x = g->end_y = g->outer_radius = {0.5, true};
    TRY(read("cx", &g->end_x));
    TRY(read("cy", &g->end_y));
    TRY(read("r", &g->outer_radius));
    // The focal point follows the centre unless fx or fy says otherwise, so this copy must come
    // after cx and cy are read and before fx and fy are. With cx="20%" and no fx, start_x becomes
    // {0.2, true}.
    g->start_x = g->end_x;
    g->start_y = g->end_y;
    TRY(read("fx", &g->start_x));
    TRY(read("fy", &g->start_y));
    TRY(read("fr", &g->inner_radius));
    // The sign can be tested before percentages are resolved, because -5% is already held as
    // -0.05.
    if (g->inner_radius.value < 0 || g->outer_radius.value < 0) {
      return Errorf("element <radialGradient> has a negative radius");
    }
  } else {
    // Only x2 needs a default of 100% here; x1, y1 and y2 keep whatever a new SvgGradient holds
    // when their attributes are absent.
    g->end_x = {1, true};
    TRY(read("x1", &g->start_x));
    TRY(read("y1", &g->start_y));
    TRY(read("x2", &g->end_x));
    TRY(read("y2", &g->end_y));
  }
  if (const std::string_view* transform = element->Attr("gradientTransform")) {
    std::string_view t = TRY(TrimSvgSpace(ctx_, *transform));
    if (t.empty()) return Errorf("element <%s> has an empty gradientTransform", name);
    // The function count runs across calls rather than per element. With a limit of 100 and 97
    // already counted, this transform is handed an allowance of 3.
    int64_t remaining = limits_.max_transform_functions - parsed_transform_funcs_;
    if (remaining <= 0) {
      return Errorf("transform function count exceeds limit %d", limits_.max_transform_functions);
    }
    ParsedTransform parsed =
        TRY(ParseTransformWithCount(ctx_, source_, t, limits_.max_attribute_bytes, remaining));
    parsed_transform_funcs_ += parsed.count;
    g->transform = parsed.matrix;
  }
  // This also runs when no gradientTransform was given, so every gradient attached below has a
  // matrix with a finite inverse.
  if (!AffineInverseIsFinite(g->transform)) {
    return Errorf("element <%s> has a singular or unrepresentable gradientTransform", name);
  }
  element->Res().gradient = std::move(g);
  return {};
}

// Reads only the element's name and declarations, which lets ValidateStylesheetRules call it on a
// bare element outside the tree. Without declarations the result is opaque black.
base::Result<vo::Color> SvgImporter::StopFromDeclarations(const SvgElement* element) {
  const auto& d = element->declarations;
  vo::Color color{0, 0, 0, 255};
  if (auto it = d.find("stop-color"); it != d.end()) {
    const std::string& v = it->second;
    // These values depend on something other than the stop itself, so they are refused before
    // color parsing and get their own message. "url(" is refused anywhere in the value, in any
    // letter case.
    bool refused = EqualFoldAscii(v, "inherit") || EqualFoldAscii(v, "currentColor") ||
                   TRY(ContainsAsciiEqualFold(ctx_, v, "url("));
    if (refused) {
      return Errorf("element <%s> has invalid %s: %s", element->name, "stop-color", kStopColorOnly);
    }
    base::Result<vo::Color> c = ParseSolidColor(v);
    if (!c.ok())
      return Errorf("element <%s> has invalid %s: %v", element->name, "stop-color", c.error());
    color = *c;
  }
  double opacity = 1;
  if (auto it = d.find("stop-opacity"); it != d.end()) {
    if (EqualFoldAscii(it->second, "inherit")) {
      return Errorf("element <%s> has invalid %s: %s", element->name, "stop-opacity",
                    "inheritance is unsupported");
    }
    base::Result<double> o = ParseUnitInterval(it->second);
    if (!o.ok()) {
      return Errorf("element <%s> has invalid %s: %v", element->name, "stop-opacity", o.error());
    }
    opacity = *o;
  }
  // A stop carries one color and no separate opacity, so stop-opacity is folded into the alpha
  // that stop-color may already have set.
  color.a = ScaleAlpha(color.a, opacity);
  return color;
}

// The declarations must be stored on the element before StopFromDeclarations runs, because it
// reads them from there. The result of ClassTokens is dropped; only its failure matters here.
base::Result<void> SvgImporter::CompileGradientStop(SvgElement* element) {
  TRY(ClassTokens(element));
  element->declarations = TRY(SharedDeclarationsFor(element));
  for (const auto& [property, value] : element->declarations) {
    if (!IsStopOnlyProperty(property)) {
      return Errorf("element <stop> has unsupported style property %s", base::Quote(property));
    }
  }
  double offset = 0;
  if (const std::string_view* raw = element->Attr("offset")) {
    std::string_view text = *raw;
    bool percent = false;
    if (!SplitPercent(&text, &percent)) {
      return Errorf("element <%s> has invalid %s: %s", element->name, "offset",
                    "percentage sign must follow its number");
    }
    // A blank offset keeps the default 0, but a lone "%" still goes to the number parser instead
    // of passing as blank.
    if (!text.empty() || percent) {
      base::Result<double> n = ParseSvgNumber(text);
      if (!n.ok())
        return Errorf("element <%s> has invalid %s: %v", element->name, "offset", n.error());
      offset = percent ? *n / 100 : *n;
    }
    // Out-of-range offsets are clamped, not refused: "150%" becomes 1.5 and then 1, and "-0.2"
    // becomes 0.
    offset = std::min(std::max(offset, 0.0), 1.0);
  }
  vo::Color color = TRY(StopFromDeclarations(element));
  element->Res().gradient_stop = vo::GradientStop{offset, color};
  return {};
}

base::Result<void> SvgImporter::CompileGradientElement(SvgElement* element) {
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> kOwn = {
      {"linearGradient",
       {"id", "x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform", "spreadMethod"}},
      {"radialGradient",
       {"id", "cx", "cy", "r", "fx", "fy", "fr", "gradientUnits", "gradientTransform",
        "spreadMethod"}},
      {"stop", {"offset", "class", "style", "stop-color", "stop-opacity"}},
  };
  // at() throws for a name missing from the table, so this may be called only for the two gradient
  // elements and stop.
  const std::vector<std::string_view>& own = kOwn.at(element->name);
  for (const auto& [attribute, value] : element->attrs) {
    TRY(PollContext());
    // The lists are closed: class and style are accepted on a stop but refused on the gradient
    // element itself.
    if (std::find(own.begin(), own.end(), attribute) == own.end()) {
      return Errorf("element <%s> has unsupported attribute %s", element->name,
                    QuotedXmlName(attribute));
    }
  }
  if (element->name == "stop") return CompileGradientStop(element);
  return CompileGradient(element);
}

// Second pass over the tree, to run once gradients and stops have been compiled and before any
// gradient is painted, since Paint yields an empty paint while the stop list is empty.
base::Result<void> SvgImporter::CompileGradientResources(SvgElement* root) {
  return WalkElements(root, [&](SvgElement* element, SvgElement*) -> base::Result<void> {
    // Read through the const view: the other one would give every element
    // of the document its own resources block.
    if (std::as_const(*element).Res().gradient == nullptr) return {};
    std::vector<vo::GradientStop> stops;
    stops.reserve(element->children.size());
    for (const SvgElement* child : element->children) {
      TRY(PollContext());
      vo::GradientStop stop = child->Res().gradient_stop.value_or(vo::GradientStop{});
      // Offsets may not decrease, so a smaller one is raised to its predecessor: 0.6, 0.3, 0.8
      // becomes 0.6, 0.6, 0.8.
      if (!stops.empty()) stop.offset = std::max(stop.offset, stops.back().offset);
      stops.push_back(stop);
    }
    // The stops go into the shared object, so handles that LocalGradient gave out earlier see them
    // too.
    element->Res().gradient->stops = std::move(stops);
    return {};
  });
}

// Counterpart of the check in CompileGradientStop, for elements that are not stops.
base::Result<void> SvgImporter::ValidateRegularDeclarations(const SvgElement* element) {
  for (const auto& [property, value] : element->declarations) {
    TRY(PollContext());
    if (IsStopOnlyProperty(property)) {
      return Errorf("element <%s> has unsupported style property %s", element->name,
                    base::Quote(property));
    }
    if (element->name == "defs" && property == "clip-path") {
      return Errorf("element <defs> cannot carry clip-path because it is not an emitted element");
    }
  }
  return {};
}

// Tests each rule on throwaway elements, so a bad value is reported even when no element uses the
// rule's classes.
base::Result<void> SvgImporter::ValidateStylesheetRules() {
  for (const StylesheetRule& rule : stylesheet_rules_) {
    TRY(PollContext());
    SvgElement stop, style;
    stop.name = "stop";
    style.name = "style";
    DeclarationMap stop_only, rendering;
    for (const auto& [property, value] : rule.declarations) {
      (IsStopOnlyProperty(property) ? stop_only : rendering)[property] = value;
    }
    stop.declarations =
        SharedDeclarations(std::make_shared<const DeclarationMap>(std::move(stop_only)));
    style.declarations =
        SharedDeclarations(std::make_shared<const DeclarationMap>(std::move(rendering)));
    // No element could accept such a rule: a stop refuses the rendering half and other elements
    // refuse the stop-only half.
    if (!stop.declarations.empty() && !style.declarations.empty()) {
      std::string classes;
      // The format string supplies the first dot, so classes a and b read ".a, .b" in the message.
      for (const std::string& c : rule.classes) classes += (classes.empty() ? "" : ", .") + c;
      return Errorf("stylesheet rule .%s mixes stop-only and rendering properties", classes);
    }
    if (!stop.declarations.empty()) {
      TRY(StopFromDeclarations(&stop));
    } else {
      // The computed style is discarded; the call is made for its error. A rule without
      // declarations also takes this branch.
      TRY(ComputeStyle(&style, InitialStyle(vo::Color{0, 0, 0, 255})));
    }
  }
  return {};
}

// Resolves a reference such as "url(#sky)" to the gradient of that id. The handle shares ownership
// with the element but is read-only.
base::Result<std::shared_ptr<const SvgGradient>> SvgImporter::LocalGradient(
    std::string_view value) {
  constexpr std::string_view kReference =
      "paint servers require one local url(#id) reference; external references and fallbacks are "
      "forbidden";
  if (value.size() < 5 || !value.starts_with("url(#") || !value.ends_with(")")) {
    return base::Error::New(std::string(kReference));
  }
  // Prefix and closing parenthesis take six characters, and the checks above guarantee at least
  // that many, so the subtraction cannot wrap. "url(#a)" has seven and leaves "a"; "url(#)" leaves
  // an empty id for ValidLocalPaintId to judge.
  std::string_view id = value.substr(5, value.size() - 6);
  for (size_t i = 0; i < id.size(); i += kPollBytes) TRY(PollContext());
  if (!ValidLocalPaintId(id)) return base::Error::New(std::string(kReference));
  TRY(PollContext());
  auto it = elements_by_id_.find(std::string(id));
  if (it == elements_by_id_.end())
    return base::Error::New("paint server references an unknown local id");
  // A null entry marks an id that cannot be tied to one element, which is reported differently
  // from an id that is absent.
  if (it->second == nullptr)
    return base::Error::New("paint server references an ambiguous local id");
  if (it->second->Res().gradient == nullptr) {
    return base::Error::New("paint server local id does not name a supported gradient");
  }
  TRY(PollContext());
  return std::shared_ptr<const SvgGradient>(it->second->Res().gradient);
}

// Turns the stored lengths into a concrete paint for one viewport and opacity. The gradient is not
// modified, so several uses can share it.
base::Result<vo::Paint> SvgGradient::Paint(const base::Context& ctx, const vo::Box& viewport,
                                           double opacity) const {
  if (stops.empty()) return vo::Paint();
  bool user = units == vo::PaintUnits::kUnitsUserSpaceOnUse;
  // Bounding-box coordinates are fractions of a unit square, so 25% and 0.25 mean the same there.
  // In user space, 25% across a viewport 400 wide is 100.
  double width = user ? viewport.width : 1, height = user ? viewport.height : 1;
  auto x = [&](const GradientLength& l) { return l.percent ? l.value * width : l.value; };
  auto y = [&](const GradientLength& l) { return l.percent ? l.value * height : l.value; };
  vo::Point start{x(start_x), y(start_y)}, end{x(end_x), y(end_y)};
  std::vector<vo::GradientStop> copied = TRY(StopsWithOpacity(ctx, stops, opacity));
  if (!vo::FinitePoint(start) || !vo::FinitePoint(end)) {
    return base::Error::New("invalid gradient coordinates");
  }
  if (radial) {
    // SVG measures a percentage radius against the normalised diagonal. For 300 by 400 that is
    // sqrt(250000 / 2), about 353.6, so 10% gives about 35.4; for the unit square it is 1.
    double reference = std::sqrt((width * width + height * height) / 2);
    auto radius = [&](const GradientLength& l) {
      return l.percent ? l.value * reference : l.value;
    };
    double inner = radius(inner_radius), outer = radius(outer_radius);
    if (std::isinf(inner) || std::isinf(outer) || std::isnan(inner) || std::isnan(outer)) {
      return base::Error::New("invalid radial gradient radius");
    }
    // The outer circle goes first, as end and outer, followed by the focal circle, as start and
    // inner.
    return vo::Paint(
        vo::RadialGradient{end, outer, start, inner, std::move(copied), units, transform, spread});
  }
  // Finite end points can still overflow here: from -1e308 to 1e308 the difference is infinite.
  // The translation part of the matrix is left out because it cancels between two points.
  double dx = end.x - start.x, dy = end.y - start.y;
  if (!std::isfinite(transform.a * dx + transform.c * dy) ||
      !std::isfinite(transform.b * dx + transform.d * dy)) {
    return base::Error::New("invalid transformed gradient geometry");
  }
  return vo::Paint(vo::LinearGradient{start, end, std::move(copied), units, transform, spread});
}

}  // namespace vela::velasvgimport
