// The style cascade: presentation attributes, class rules and the inline
// style merge into declarations; declarations and the parent's style
// compute into the element's style.
#include <algorithm>
#include <string>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Declaration names longer than this are malformed.
constexpr size_t kMaxPropertyNameBytes = 64;

// Names are matched exactly as written here. DeclarationsFor skips a presentation attribute that
// is not listed but fails on an unlisted inline property. Being listed does not mean ComputeStyle
// applies the value: it only checks some of them, such as isolation, and it never reads transform,
// stop-color or stop-opacity, which just stay in the declaration map.
constexpr std::string_view kProperties[] = {"fill",
                                            "stroke",
                                            "opacity",
                                            "fill-opacity",
                                            "stroke-opacity",
                                            "stroke-width",
                                            "stroke-linecap",
                                            "stroke-linejoin",
                                            "stroke-miterlimit",
                                            "stroke-dasharray",
                                            "stroke-dashoffset",
                                            "fill-rule",
                                            "clip-rule",
                                            "clip-path",
                                            "color",
                                            "font-size",
                                            "font-family",
                                            "mask",
                                            "filter",
                                            "overflow",
                                            "vector-effect",
                                            "enable-background",
                                            "isolation",
                                            "mix-blend-mode",
                                            "display",
                                            "visibility",
                                            "transform",
                                            "stop-color",
                                            "stop-opacity"};

// Whether a lower-cased name consists of a-z and "-" only.
bool PropertyNameShape(std::string_view name) {
  // all_of is true for an empty range, so the empty name needs its own test.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

}  // namespace

// The comparison is case-sensitive. Inline names arrive lower-cased by SplitDeclaration, while
// attribute names are compared as they stand, so an attribute spelled "Fill" is not recognised.
bool IsRecognisedProperty(std::string_view name) {
  return std::find(std::begin(kProperties), std::end(kProperties), name) != std::end(kProperties);
}

// One "name: value" segment of an inline style or a rule block, with the
// name lower-cased; false when it is malformed.
bool SplitDeclaration(const base::Context& ctx, std::string_view segment, std::string* name,
                      std::string_view* value) {
  // Only the first colon separates, so later ones stay in the value: "fill: a:b" gives the name
  // "fill" and the value "a:b". A segment that starts with a colon has no name and is refused.
  size_t colon = segment.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  base::Result<std::string_view> raw_name = TrimSvgSpace(ctx, segment.substr(0, colon));
  base::Result<std::string_view> raw_value = TrimSvgSpace(ctx, segment.substr(colon + 1));
  if (!raw_name.ok() || !raw_value.ok()) return false;
  // The length is checked before StyleKeyword runs, so an oversized name is never lower-cased.
  if (raw_name->size() > kMaxPropertyNameBytes) return false;
  base::Result<std::string> lower = StyleKeyword(*raw_name);
  if (!lower.ok() || !PropertyNameShape(*lower) || raw_value->empty()) return false;
  *name = std::move(*lower);
  *value = *raw_value;
  // The outputs are written only on success. The value remains a view, so the text behind the
  // segment must outlive it; DeclarationsFor copies it into its map.
  return true;
}

// The style to use as the parent where there is no parent element: an opaque black fill and the
// caller's colour, with SvgStyle's own defaults for the rest. The colour matters to each
// descendant that paints with currentColor and has no closer "color".
SvgStyle SvgImporter::InitialStyle(vo::Color color) const {
  SvgStyle style;
  style.fill = std::make_shared<SvgPaint>(SvgPaint{vo::Color{0, 0, 0, 255}, false, nullptr});
  style.color = color;
  return style;
}

// Builds one map by writing three layers into it, each overwriting the one before: attributes,
// then class rules, then the inline style. With fill="red", a matching rule "fill:blue" and
// style="fill:green", the entry ends as "green". An inline vertical-align on the root also sets
// mathjax_root_, so the call does more than return a map.
base::Result<std::map<std::string, std::string>> SvgImporter::DeclarationsFor(SvgElement* element) {
  std::map<std::string, std::string> out;
  const std::string& shown = element->name;
  for (const auto& [name, raw] : element->attrs) {
    if (!IsRecognisedProperty(name)) continue;
    std::string_view value = TRY(TrimSvgSpace(ctx_, raw));
    out[std::string(name)] = std::string(value);
  }
  // The rules that select the element, found through the class index and
  // applied in stylesheet order, so that later rules win.
  std::vector<size_t> selected;
  for (const std::string& c : element->classes) {
    auto it = rules_by_class_.find(c);
    if (it != rules_by_class_.end())
      selected.insert(selected.end(), it->second.begin(), it->second.end());
  }
  // Indices are positions in stylesheet_rules_, so sorting them restores stylesheet order whatever
  // the order of the class names. If one class selects rules 0 and 2 and another 1 and 2, the list
  // becomes 0, 1, 2, 2 and then 0, 1, 2. The sort must come first, because unique removes only
  // adjacent duplicates.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (size_t i = 0; i < selected.size(); ++i) {
    if (i % kPollEntries == 0) TRY(PollContext());
    for (const auto& [name, value] : stylesheet_rules_[selected[i]].declarations) out[name] = value;
  }
  const std::string_view* inline_style = element->Attr("style");
  if (inline_style == nullptr) return out;
  std::string_view style = *inline_style;
  // The whole text is scanned before any declaration is split off, so a brace or comment mark
  // anywhere fails the element, even after valid declarations. The i + 1 test keeps the look-ahead
  // inside the text on the last byte.
  for (size_t i = 0; i < style.size(); ++i) {
    if (i % kPollBytes == 0) TRY(PollContext());
    char c = style[i];
    if (c == '{' || c == '}' ||
        (i + 1 < style.size() &&
         ((c == '/' && style[i + 1] == '*') || (c == '*' && style[i + 1] == '/')))) {
      return Errorf("element <%s> has unsupported inline CSS syntax", shown);
    }
  }
  size_t start = 0;
  // The bound is <= because start may equal the size after a trailing semicolon. For "fill:red;"
  // the first pass sets start to 9, the text's size; the second finds an empty segment, skips it
  // and sets start to 10, which ends the loop.
  while (start <= style.size()) {
    size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    std::string_view segment = TRY(TrimSvgSpace(ctx_, style.substr(start, end - start)));
    start = end + 1;
    if (segment.empty()) continue;
    std::string name;
    std::string_view value;
    if (!SplitDeclaration(ctx_, segment, &name, &value)) {
      // SplitDeclaration returns false for a failed trim as well as for bad syntax. Polling first
      // lets a stopped context report its own error instead of a misleading "malformed" one.
      TRY(PollContext());
      return Errorf("element <%s> has malformed inline style", shown);
    }
    // This must come before the IsRecognisedProperty test, since vertical-align is not in the list
    // and would be refused there. The length is only validated here: neither it nor the property
    // enters the map, and mathjax_root_ records which element carried it.
    if (name == "vertical-align") {
      if (!element->is_root) {
        return Errorf("element <%s> has unsupported vertical-align outside the root <svg>", shown);
      }
      base::Result<double> ex = ParseMathJaxExLength(value);
      if (!ex.ok()) return Errorf("root <svg> has invalid MathJax vertical-align: %v", ex.error());
      mathjax_root_ = element;
      continue;
    }
    // transform is in kProperties for the sake of the attribute, so without this earlier test the
    // inline form would be accepted and would overwrite the attribute's value.
    if (name == "transform") {
      return Errorf(
          "element <%s> has unsupported CSS transform; use the transform presentation "
          "attribute",
          shown);
    }
    if (!IsRecognisedProperty(name)) {
      return Errorf("element <%s> has unsupported style property %s", shown, base::Quote(name));
    }
    if (TRY(ContainsAsciiEqualFold(ctx_, value, "!important"))) {
      return Errorf("element <%s> uses unsupported !important", shown);
    }
    // A repeated property keeps its last value: "fill:red;fill:blue" stores "blue".
    out[name] = std::string(value);
  }
  return out;
}

// Elements with equal declarations share one immutable map, found through a key built from its
// contents. An element without declarations gets a default handle and takes no cache slot.
base::Result<SharedDeclarations> SvgImporter::SharedDeclarationsFor(SvgElement* element) {
  DeclarationMap map = TRY(DeclarationsFor(element));
  if (map.empty()) return SharedDeclarations();
  // Each entry as its lengths and bytes, so that no two sets share a key.
  std::string key;
  // The length prefix marks where each text ends. Without it the pairs "ab", "c" and "a", "bc"
  // would both give "abc". The length is written in the machine's own byte layout, so a key has
  // meaning only within the running process.
  auto put = [&key](const std::string& text) {
    size_t n = text.size();
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(text);
  };
  for (const auto& [name, value] : map) {
    put(name);
    put(value);
  }
  if (auto it = declaration_sets_.find(key); it != declaration_sets_.end()) {
    return SharedDeclarations(it->second);
  }
  auto shared = std::make_shared<const DeclarationMap>(std::move(map));
  // At the limit the cache stops growing but nothing fails: sets already stored are still shared,
  // and a new one is returned for this element alone.
  if (declaration_sets_.size() < kMaxSharedDeclarationSets) {
    declaration_sets_.emplace(std::move(key), shared);
  }
  return SharedDeclarations(std::move(shared));
}

// A declared value replaces the parent's and is not multiplied with it: "0.5" under a parent of
// 0.5 yields 0.5, not 0.25. A missing declaration and "inherit" both return the parent's number
// unchanged.
base::Result<double> SvgImporter::InheritedOpacity(
    const SvgElement* element, const std::map<std::string, std::string>& declarations,
    std::string_view property, double parent) {
  auto it = declarations.find(std::string(property));
  if (it == declarations.end() || EqualFoldAscii(it->second, "inherit")) return parent;
  base::Result<double> v = ParseUnitInterval(it->second);
  if (!v.ok()) return Errorf("element <%s> has invalid %s: %v", element->name, property, v.error());
  return *v;
}

// The result has four forms: a null pointer for "none", a flag for currentColor, a gradient, or a
// solid colour. ResolvePaint tells them apart later, so "none" must stay distinct from a failed
// parse, which is an error. The size limit applies to the untrimmed text.
base::Result<SvgPaintPtr> SvgImporter::ParseSvgPaint(std::string_view value) {
  if (value.size() > kMaxColorBytes) return base::Error::New("paint value is too long");
  std::string_view v = TrimUnicodeSpace(value);
  if (EqualFoldAscii(v, "none")) return SvgPaintPtr();
  if (EqualFoldAscii(v, "currentColor")) {
    // The colour is left open rather than looked up now. A child that inherits this paint but sets
    // its own "color" is therefore painted in the child's colour.
    return SvgPaintPtr(std::make_shared<SvgPaint>(SvgPaint{{}, true, nullptr}));
  }
  if (TRY(ContainsAsciiEqualFold(ctx_, v, "url("))) {
    std::shared_ptr<const SvgGradient> gradient = TRY(LocalGradient(v));
    return SvgPaintPtr(std::make_shared<SvgPaint>(SvgPaint{{}, false, std::move(gradient)}));
  }
  vo::Color color = TRY(ParseSolidColor(v));
  return SvgPaintPtr(std::make_shared<SvgPaint>(SvgPaint{color, false, nullptr}));
}

base::Result<std::string> SvgImporter::ResourceReference(std::string_view expected,
                                                         std::string_view value) {
  TRY(PollContext());
  constexpr std::string_view kMalformed =
      "requires one local url(#id) reference; external, quoted, and fallback URLs are forbidden";
  // "url(#" and ")" take six bytes, so anything of that size or less has no id. For "url(#a)",
  // seven bytes long, the substr below takes one byte from position 5 and gives "a".
  if (value.size() <= 6 || !value.starts_with("url(#") || !value.ends_with(")")) {
    return base::Error::New(std::string(kMalformed));
  }
  std::string_view id = value.substr(5, value.size() - 6);
  if (!TRY(ValidSvgId(ctx_, id))) return base::Error::New(std::string(kMalformed));
  auto it = elements_by_id_.find(std::string(id));
  if (it == elements_by_id_.end()) return base::Error::New("references an unknown local id");
  // A null entry marks an id that cannot be resolved to one element. It has to be caught before
  // the next test reads the element's name.
  if (it->second == nullptr) return base::Error::New("references an ambiguous local id");
  if (it->second->name != expected) {
    return base::Errorf("local id does not name a <%s> resource", expected);
  }
  return std::string(id);
}

// Starts from a copy of the parent's style, so an undeclared property is inherited simply by being
// left alone. The parent must already be computed. Properties that do not inherit are reset first,
// and each declaration then overwrites its own field; the first invalid one fails the whole
// element.
base::Result<SvgStyle> SvgImporter::ComputeStyle(const SvgElement* element,
                                                 const SvgStyle& parent) {
  SvgStyle s = parent;
  if (element->Res().viewport != nullptr) s.viewport = element->Res().viewport->view_box;
  // These fields belong to the element itself. Without the reset, a child of a group with opacity
  // 0.5 would start at 0.5 too, and would carry the group's clip, mask and filter.
  s.opacity = 1;
  s.display = true;
  s.clip_path_id.clear();
  s.mask_id.clear();
  s.filter_id.clear();
  const auto& d = element->declarations;
  const std::string& name = element->name;
  auto fail = [&](std::string_view property, const base::Error& inner) {
    return Errorf("element <%s> has invalid %s: %v", name, property, inner);
  };
  auto fail_text = [&](std::string_view property, std::string_view inner) {
    return Errorf("element <%s> has invalid %s: %s", name, property, inner);
  };
  auto get = [&](std::string_view property) -> const std::string* {
    auto it = d.find(std::string(property));
    return it == d.end() ? nullptr : &it->second;
  };
  auto inherit = [](const std::string& v) { return EqualFoldAscii(v, "inherit"); };
  // A keyword property: the lower-cased value, or the inner message.
  auto keyword = [&](std::string_view property,
                     std::initializer_list<std::string_view> allowed) -> base::Result<std::string> {
    // The pointer is used without a null test, so callers must first check that the property is
    // declared.
    const std::string* v = get(property);
    base::Result<std::string> k = StyleKeyword(*v);
    if (!k.ok()) return fail(property, k.error());
    // "inherit" is passed back as a value. For the stroke and fill-rule properties it matches none
    // of the callers' tests, which leaves the parent's copied value in place; display and
    // visibility handle it explicitly.
    if (*k == "inherit") return *k;
    for (std::string_view a : allowed) {
      if (*k == a) return *k;
    }
    return fail_text(property, "unsupported value");
  };

  if (const std::string* v = get("overflow")) {
    if (*v != "visible" || (name != "use" && name != "image" && name != "style")) {
      return fail_text("overflow", "only overflow=\"visible\" on <use> or <image> is supported");
    }
  }
  if (const std::string* v = get("font-family"); v && !inherit(*v)) s.font_family = *v;
  if (const std::string* v = get("font-size"); v && !inherit(*v)) {
    base::Result<double> size = ParseSvgLength(*v, true);
    if (!size.ok() || *size < 0 || *size > 32767) {
      return fail_text("font-size", "expected a finite absolute length between 0 and 32767px");
    }
    s.font_size = *size;
  }
  if (const std::string* v = get("vector-effect"); v && !EqualFoldAscii(*v, "none")) {
    return fail_text("vector-effect", "only none is supported");
  }
  // This property, like vector-effect, mix-blend-mode and enable-background, is checked but leaves
  // no trace in the style.
  if (const std::string* v = get("isolation");
      v && !EqualFoldAscii(*v, "auto") && !EqualFoldAscii(*v, "isolate") && !inherit(*v)) {
    return fail_text("isolation", "expected auto or isolate");
  }
  if (const std::string* v = get("mix-blend-mode");
      v && !EqualFoldAscii(*v, "normal") && !inherit(*v)) {
    return fail_text("mix-blend-mode", "only normal blending is supported");
  }
  if (const std::string* v = get("enable-background")) {
    base::Result<void> r = ValidateEnableBackground(ctx_, *v);
    if (!r.ok()) return fail("enable-background", r.error());
  }
  // For "color" itself, currentColor means the inherited colour, which the copy from the parent
  // already holds.
  if (const std::string* v = get("color");
      v && !inherit(*v) && !EqualFoldAscii(*v, "currentColor")) {
    base::Result<vo::Color> c = ParseSolidColor(*v);
    if (!c.ok()) return fail("color", c.error());
    s.color = *c;
  }
  for (std::string_view property : {"fill", "stroke"}) {
    const std::string* v = get(property);
    if (v == nullptr || inherit(*v)) continue;
    base::Result<SvgPaintPtr> paint = ParseSvgPaint(*v);
    if (!paint.ok()) return fail(property, paint.error());
    (property == "fill" ? s.fill : s.stroke) = *paint;
  }
  s.fill_opacity = TRY(InheritedOpacity(element, d, "fill-opacity", parent.fill_opacity));
  s.stroke_opacity = TRY(InheritedOpacity(element, d, "stroke-opacity", parent.stroke_opacity));
  if (const std::string* v = get("stroke-width"); v && !inherit(*v)) {
    base::Result<double> w = ParseSvgLength(*v, true);
    if (!w.ok()) return fail("stroke-width", w.error());
    if (*w < 0) return fail_text("stroke-width", "must not be negative");
    s.stroke_width = *w;
  }
  if (get("stroke-linecap") != nullptr) {
    std::string k = TRY(keyword("stroke-linecap", {"butt", "round", "square"}));
    if (k == "butt") s.line_cap = vo::LineCap::kCapButt;
    if (k == "round") s.line_cap = vo::LineCap::kCapRound;
    if (k == "square") s.line_cap = vo::LineCap::kCapSquare;
  }
  if (get("stroke-linejoin") != nullptr) {
    std::string k = TRY(keyword("stroke-linejoin", {"miter", "round", "bevel"}));
    if (k == "miter") s.line_join = vo::LineJoin::kJoinMiter;
    if (k == "round") s.line_join = vo::LineJoin::kJoinRound;
    if (k == "bevel") s.line_join = vo::LineJoin::kJoinBevel;
  }
  if (const std::string* v = get("stroke-miterlimit"); v && !inherit(*v)) {
    base::Result<double> m = ParseSvgNumber(*v);
    if (!m.ok()) return fail("stroke-miterlimit", m.error());
    if (*m < 1) return fail_text("stroke-miterlimit", "must be at least 1");
    s.miter_limit = *m;
  }
  // An empty list and a null pointer are different states here: "none" stores an empty list, while
  // "inherit" under a parent without dashes stores null.
  if (const std::string* v = get("stroke-dasharray")) {
    if (inherit(*v)) {
      s.dashes =
          parent.dashes ? std::make_shared<const std::vector<double>>(*parent.dashes) : nullptr;
    } else if (EqualFoldAscii(*v, "none")) {
      s.dashes = std::make_shared<const std::vector<double>>();
    } else {
      base::Result<std::vector<double>> dashes = ParseDashArray(ctx_, *v);
      if (!dashes.ok()) {
        // Polling first gives a stopped context's error precedence over the parse error.
        TRY(PollContext());
        return fail("stroke-dasharray", dashes.error());
      }
      s.dashes = std::make_shared<const std::vector<double>>(std::move(*dashes));
    }
  }
  if (const std::string* v = get("stroke-dashoffset"); v && !inherit(*v)) {
    base::Result<double> o = ParseSvgLength(*v, true);
    if (!o.ok()) return fail("stroke-dashoffset", o.error());
    s.dash_offset = *o;
  }
  for (std::string_view property : {"fill-rule", "clip-rule"}) {
    if (get(property) == nullptr) continue;
    std::string k = TRY(keyword(property, {"nonzero", "evenodd"}));
    vo::FillRule& rule = property == "fill-rule" ? s.fill_rule : s.clip_rule;
    if (k == "nonzero") rule = vo::FillRule::kFillNonZero;
    if (k == "evenodd") rule = vo::FillRule::kFillEvenOdd;
  }
  struct Reference {
    std::string_view property, element;
    std::string* id;
  };
  for (const Reference& r :
       {Reference{"clip-path", "clipPath", &s.clip_path_id}, Reference{"mask", "mask", &s.mask_id},
        Reference{"filter", "filter", &s.filter_id}}) {
    const std::string* v = get(r.property);
    // "none" leaves the id empty, as the reset made it. Other values must be a local reference to
    // the element type named in the table, so a mask property cannot point at a clipPath.
    if (v == nullptr || EqualFoldAscii(*v, "none")) continue;
    base::Result<std::string> id = ResourceReference(r.element, *v);
    if (!id.ok()) return fail(r.property, id.error());
    *r.id = *id;
  }
  if (const std::string* v = get("opacity")) {
    // The parent's value has to be read explicitly, because s.opacity was reset to 1 above.
    if (inherit(*v)) {
      s.opacity = parent.opacity;
    } else {
      base::Result<double> o = ParseUnitInterval(*v);
      if (!o.ok()) return fail("opacity", o.error());
      s.opacity = *o;
    }
  }
  if (get("display") != nullptr) {
    std::string k = TRY(keyword("display", {"none", "block", "inline"}));
    // "block" and "inline" both count as displayed. Since the field starts as true, a parent's
    // "none" reaches a child's style only through an explicit "inherit".
    s.display = k == "inherit" ? parent.display : k != "none";
  }
  if (get("visibility") != nullptr) {
    std::string k = TRY(keyword("visibility", {"visible", "hidden", "collapse"}));
    // "hidden" and "collapse" both give false. Unlike display, this field is not reset, so an
    // undeclared child stays hidden under a hidden parent, and a child declaring "visible" shows
    // again.
    s.visible = k == "inherit" ? parent.visible : k == "visible";
  }
  return s;
}

// The scene paint of an unresolved paint under an opacity.
base::Result<vo::Paint> ResolvePaint(const base::Context& ctx, const SvgPaintPtr& paint,
                                     double opacity, const SvgStyle& style) {
  if (paint == nullptr) return vo::Paint();
  // A gradient receives the viewport and the opacity and builds its own paint, whereas a solid
  // colour has its alpha scaled below.
  if (paint->gradient != nullptr) return paint->gradient->Paint(ctx, style.viewport, opacity);
  // This is a copy, so scaling its alpha does not alter the SvgPaint that other styles may share.
  // currentColor is settled here, against the style passed in.
  vo::Color c = paint->current_color ? style.color : paint->color;
  c.a = ScaleAlpha(c.a, opacity);
  return vo::Paint(vo::SolidPaint{c});
}

}  // namespace vela::velasvgimport
