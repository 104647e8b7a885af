// Frozen MathJax text: the one text element that MathJax's SVG output keeps
// (a micro sign in a serif font) is recognised inside a rigidly checked
// rendering and replaced by a fixed outline, so formulas need no serif font.
#include <cmath>
#include <string>

#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

namespace {

using K = vo::PathCommandKind;

// The micro sign's outline in the text element's own user space.
const vo::PathCommands& FrozenMicroSignOutline() {
  // Allocated once and never freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit. The text's own scale(1,-1) cancels the one on the root's group,
  // so y grows downwards here: the letter's top edge is at -360 and its descender ends at 188.
  static const auto* const kOutline = new vo::PathCommands{
      {.kind = K::kPathMove, .p1 = {56, -360}},
      {.kind = K::kPathLine, .p1 = {136, -360}},
      {.kind = K::kPathLine, .p1 = {136, -92}},
      {.kind = K::kPathCubic, .p1 = {136, -35}, .p2 = {172, 0}, .p3 = {224, 0}},
      {.kind = K::kPathCubic, .p1 = {276, 0}, .p2 = {316, -35}, .p3 = {316, -92}},
      {.kind = K::kPathLine, .p1 = {316, -360}},
      {.kind = K::kPathLine, .p1 = {396, -360}},
      {.kind = K::kPathLine, .p1 = {396, -84}},
      {.kind = K::kPathCubic, .p1 = {396, -38}, .p2 = {416, -16}, .p3 = {456, -16}},
      {.kind = K::kPathLine, .p1 = {456, 58}},
      {.kind = K::kPathCubic, .p1 = {407, 58}, .p2 = {371, 39}, .p3 = {346, 9}},
      {.kind = K::kPathCubic, .p1 = {316, 53}, .p2 = {267, 76}, .p3 = {210, 76}},
      {.kind = K::kPathCubic, .p1 = {181, 76}, .p2 = {156, 68}, .p3 = {136, 52}},
      {.kind = K::kPathLine, .p1 = {136, 188}},
      {.kind = K::kPathLine, .p1 = {56, 188}},
      {.kind = K::kPathClose},
  };
  return *kOutline;
}

// Whether the element's stored attributes are exactly these names, each
// with the given value (any value where the wanted value is null).
bool HasExactAttributes(const SvgElement* element,
                        std::initializer_list<std::pair<std::string_view, const char*>> want) {
  // Equal counts plus a hit for each wanted name leave no room for an extra attribute, as long as
  // the names in the list are distinct. Namespace declarations and attributes such as data-variant
  // are not counted, since the reader drops the former and files the latter under metadata.
  if (element->attrs.size() != want.size()) return false;
  for (const auto& [name, value] : want) {
    const std::string_view* got = element->Attr(name);
    if (got == nullptr || (value != nullptr && *got != value)) return false;
  }
  return true;
}

// Whether the element's metadata is exactly one attribute with this value.
bool HasOnlyMetadata(const SvgElement* element, std::string_view name, std::string_view value) {
  if (element->metadata.size() != 1) return false;
  auto it = element->metadata.begin();
  return it->first == name && it->second == value;
}

}  // namespace

// For "vertical-align: -0.5ex;" the property name, the space around the value and one final
// semicolon are cut, and "-0.5ex" goes to ParseMathJaxExLength. A semicolon still left, as in
// "-0.5ex; color:red" or "-0.5ex;;", means a second declaration or an empty one and is refused.
bool IsFrozenMathJaxVerticalAlign(std::string_view value) {
  constexpr std::string_view kProperty = "vertical-align:";
  std::string_view v = TrimUnicodeSpace(value);
  if (!v.starts_with(kProperty)) return false;
  v = TrimUnicodeSpace(v.substr(kProperty.size()));
  if (v.ends_with(';')) v.remove_suffix(1);
  v = TrimUnicodeSpace(v);
  if (v.find(';') != std::string_view::npos) return false;
  return ParseMathJaxExLength(v).ok();
}

// Either sign is enough: a MathJax root recorded in the importer, or a non-empty data-variant on
// the element itself. Neither proves the structure; ValidateFrozenMathJaxTextElement does that.
bool SvgImporter::OnFrozenMathJaxRoute(const SvgElement* element) const {
  if (mathjax_root_ != nullptr) return true;
  auto it = element->metadata.find("data-variant");
  return it != element->metadata.end() && !it->second.empty();
}

// Goes down three levels, svg, g and math, and demands exact attributes and metadata at each, so
// one extra attribute on them refuses the root. The element_space_ test also shuts out a document
// whose elements have no namespace, which the reader itself accepts.
bool SvgImporter::IsFrozenMathJaxRoot(const SvgElement* root) {
  if (root != mathjax_root_ || !root->is_root || root->name != "svg" ||
      element_space_ != kSvgNamespace) {
    return false;
  }
  if (!HasExactAttributes(
          root,
          {{"style", nullptr}, {"width", nullptr}, {"height", nullptr}, {"viewBox", nullptr}})) {
    return false;
  }
  auto role = root->metadata.find("role");
  auto focusable = root->metadata.find("focusable");
  if (root->metadata.size() != 2 || role == root->metadata.end() || role->second != "img" ||
      focusable == root->metadata.end() || focusable->second != "false") {
    return false;
  }
  // The exact attribute list checked above guarantees that style, width and height exist, so what
  // Attr returns can be dereferenced here and in the loop.
  if (!IsFrozenMathJaxVerticalAlign(*root->Attr("style"))) return false;
  for (std::string_view name : {"width", "height"}) {
    base::Result<double> length = ParseMathJaxExLength(*root->Attr(name));
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    if (!length.ok() || !(*length > 0)) return false;
  }
  base::Result<std::pair<bool, vo::Box>> view_box = ParseViewBoxFor(root, "root");
  if (!view_box.ok() || !view_box->first || view_box->second.x != 0) return false;
  if (root->children.size() != 1) return false;
  const SvgElement* group = root->children[0];
  if (group->name != "g" || !HasExactAttributes(group, {{"stroke", "currentColor"},
                                                        {"fill", "currentColor"},
                                                        {"stroke-width", "0"},
                                                        {"transform", "scale(1,-1)"}})) {
    return false;
  }
  if (!group->metadata.empty() || !group->id.empty() || !group->classes.empty() ||
      group->children.size() != 1) {
    return false;
  }
  const SvgElement* math = group->children[0];
  return math->name == "g" && math->attrs.empty() &&
         HasOnlyMetadata(math, "data-mml-node", "math") && math->id.empty() &&
         math->classes.empty();
}

base::Result<void> SvgImporter::ValidateFrozenMathJaxTextElement(const SvgElement* element) {
  if (element->name != "text") {
    return Errorf("internal MathJax text validation on a non-text element");
  }
  if (!element->children.empty()) {
    return Errorf("frozen MathJax <text> fallback cannot contain child elements");
  }
  // The whole string must be these two UTF-8 bytes, so a space beside the sign or the Greek letter
  // mu (U+03BC) is refused too.
  if (element->text != "\xC2\xB5") {
    return Errorf("frozen MathJax <text> fallback supports only one U+00B5 micro sign");
  }
  if (!HasExactAttributes(
          element, {{"transform", nullptr}, {"font-size", nullptr}, {"font-family", nullptr}})) {
    return Errorf(
        "frozen MathJax <text> fallback has unsupported layout or presentation attributes");
  }
  // The names were settled by the test before, so a failure here can only come from a value. The
  // comparison is textual: "scale(1, -1)" with a space does not pass.
  if (!HasExactAttributes(
          element,
          {{"transform", "scale(1,-1)"}, {"font-size", "884px"}, {"font-family", "serif"}})) {
    return Errorf("frozen MathJax <text> fallback must use scale(1,-1), 884px, and serif");
  }
  if (!HasOnlyMetadata(element, "data-variant", "normal")) {
    return Errorf("frozen MathJax <text> fallback must declare data-variant=\"normal\"");
  }
  const SvgElement* root = element;
  while (root->parent != nullptr) root = root->parent;
  if (!IsFrozenMathJaxRoot(root)) {
    // A cancelled context is reported as such, ahead of the message about the root.
    TRY(PollContext());
    return Errorf("painted <text> is supported only inside a verified frozen MathJax root");
  }
  const SvgElement* unit = element->parent;
  bool unit_ok = unit != nullptr && unit->name == "g" && unit->children.size() == 1 &&
                 unit->classes.size() == 1 && unit->classes[0] == "MathML-Unit" &&
                 HasOnlyMetadata(unit, "data-mml-node", "mi") &&
                 (HasExactAttributes(unit, {{"class", nullptr}}) ||
                  HasExactAttributes(unit, {{"class", nullptr}, {"transform", nullptr}}));
  if (!unit_ok) {
    return Errorf(
        "frozen MathJax <text> fallback must be the sole child of an mi.MathML-Unit group");
  }
  // The matrix must be a pure shift to the right or none: translate(500,0) gives e = 500 and f = 0
  // and passes, translate(500,20) fails on f. The prefix test refuses other spellings of the same
  // matrix, such as matrix(1,0,0,1,500,0).
  if (const std::string_view* placement = unit->Attr("transform")) {
    const vo::Matrix& m = unit->transform;
    bool translation = m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && m.f == 0 &&
                       std::isfinite(m.e) && m.e >= 0 && placement->starts_with("translate(");
    if (!translation)
      return Errorf("frozen MathJax unit group has unsupported placement transform");
  }
  // The root check has made sure that the root has one child with one child.
  const SvgElement* math = root->children[0]->children[0];
  bool inside = false;
  for (const SvgElement* e = unit->parent; e != nullptr && e != root; e = e->parent) {
    if (e == math) {
      inside = true;
      break;
    }
  }
  if (!inside) return Errorf("frozen MathJax <text> fallback is outside the root math node");
  return PollContext();
}

base::Result<vo::PathCommands> SvgImporter::FrozenMathJaxTextCommands(const SvgElement* element) {
  TRY(ValidateFrozenMathJaxTextElement(element));
  TRY(PollContext());
  const vo::PathCommands& outline = FrozenMicroSignOutline();
  // The outline has 16 commands, so a limit of 16 lets it through and 15 does not.
  if (limits_.max_path_commands < static_cast<int64_t>(outline.size())) {
    return Errorf("emitted path command count exceeds limit %d", limits_.max_path_commands);
  }
  TRY(PollContext());
  return outline;
}

base::Result<void> SvgImporter::ValidateFrozenMathJaxTextStyle(const SvgElement* element,
                                                               const SvgStyle& style) {
  (void)element;
  // The element checks cover only the root, its two groups, the unit group and the text, so a
  // group between math and unit may still set paint, opacity or a clip. The style passed in
  // catches that: solid opaque nonzero fill, no stroke, nothing hidden or clipped.
  bool ok = style.fill != nullptr && style.fill->gradient == nullptr && style.display &&
            style.visible && style.fill_opacity == 1 && style.stroke_width == 0 &&
            style.fill_rule == vo::FillRule::kFillNonZero && style.clip_path_id.empty() &&
            style.opacity == 1;
  if (!ok) {
    return Errorf(
        "frozen MathJax <text> fallback has unsupported inherited text paint or visibility");
  }
  return {};
}

}  // namespace vela::velasvgimport
