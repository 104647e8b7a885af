// What vector editors save besides drawing (Inkscape and Sodipodi
// attributes, the named view, the RDF metadata block, data and
// accessibility attributes, version, enable-background): accepted only in
// the exact forms below, validated, and ignored for drawing.
#include <algorithm>
#include <string>

#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// One element and the local attribute names accepted on it. The element is written with its
// prefix, as in "sodipodi:namedview", while the names have none because the namespace was matched
// beforehand.
struct AttributeRow {
  std::string_view element;
  std::initializer_list<std::string_view> names;
};

const AttributeRow kInkscapeAttributes[] = {
    {"svg", {"export-filename", "export-xdpi", "export-ydpi", "version"}},
    {"g", {"groupmode", "label"}},
    {"path", {"connector-curvature", "export-filename", "export-xdpi", "export-ydpi"}},
    {"sodipodi:namedview",
     {"current-layer", "cx", "cy", "document-units", "pageopacity", "pageshadow", "snap-global",
      "window-height", "window-maximized", "window-width", "window-x", "window-y", "zoom"}},
};

const AttributeRow kSodipodiAttributes[] = {
    {"svg", {"docname"}},
    {"path", {"nodetypes"}},
};

// Accepted on shapes whatever their value is, because they are ignored for drawing.
constexpr std::string_view kEditorPresentationAttributes[] = {
    "text-align",           "solid-color",          "text-indent",
    "white-space",          "solid-opacity",        "text-transform",
    "block-progression",    "text-decoration-line", "text-decoration-color",
    "text-decoration-style"};

// The first row for the element decides, so an element must have a single row per table: names in
// a second row for it would not be found. An element without a row accepts nothing.
bool InTable(std::span<const AttributeRow> table, std::string_view element, std::string_view name) {
  for (const AttributeRow& row : table) {
    if (row.element != element) continue;
    return std::find(row.names.begin(), row.names.end(), name) != row.names.end();
  }
  return false;
}

bool IsShape(std::string_view name) {
  return name == "line" || name == "path" || name == "rect" || name == "circle" ||
         name == "ellipse" || name == "polygon" || name == "polyline";
}

}  // namespace

// The first character must be an ASCII letter or an underscore; later ones may also be digits,
// '-', '.' or ':'. So "a1.b" passes, while "1a" and the empty string fail.
bool ValidLocalPaintId(std::string_view id) {
  if (id.empty() || !(IsAsciiLetter(id[0]) || id[0] == '_')) return false;
  for (char c : id.substr(1)) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '-' && c != '.' && c != ':') {
      return false;
    }
  }
  return true;
}

namespace {

// Trimmed of tab, line feed, form feed, carriage return and space.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSvgSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSvgSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Names are compared with their prefix. The compile pass relies on this list too: these elements
// may stand inside shapes, and they take none of the common attributes.
bool IsNonRenderingElement(std::string_view name) {
  return name == "title" || name == "desc" || name == "metadata" || name == "rdf:RDF" ||
         name == "cc:Work" || name == "dc:title" || name == "dc:format" || name == "dc:type" ||
         name == "sodipodi:namedview";
}

// Has three outcomes: true means the attribute is accepted and can be ignored, an error means its
// namespace is handled here but this use of it is not allowed, and false means the namespace is
// none of the four below, so the decision is left to the caller.
base::Result<bool> SvgImporter::IgnoredNamespacedAttribute(std::string_view element,
                                                           std::string_view space,
                                                           std::string_view local,
                                                           std::string_view value) {
  // Only an error shows the name: none is built for an accepted attribute.
  auto shown = [&] { return DisplayXmlName(element); };
  if (space == kXmlNamespace) {
    if (local == "space") {
      std::string_view v = TrimSpace(value);
      if (v == "default" || v == "preserve") return true;
      return Errorf("element <%s> has invalid xml:space", shown());
    }
    return Errorf("element <%s> has unsupported xml attribute %s", shown(), QuotedXmlName(local));
  }
  if (space == kInkscapeNamespace) {
    if (InTable(kInkscapeAttributes, element, local)) return true;
    return Errorf("element <%s> has unsupported Inkscape metadata attribute %s", shown(),
                  QuotedXmlName(local));
  }
  if (space == kRdfNamespace) {
    // These two pairs are matched by value as well as by name: "about" must be empty, and
    // "resource" must equal the one accepted type exactly, with no trimming.
    if ((element == "cc:Work" && local == "about" && value.empty()) ||
        (element == "dc:type" && local == "resource" && value == kStillImageType)) {
      return true;
    }
    return Errorf("element <%s> has unsupported RDF metadata attribute %s", shown(),
                  QuotedXmlName(local));
  }
  if (space == kSodipodiNamespace) {
    if (InTable(kSodipodiAttributes, element, local)) return true;
    return Errorf("element <%s> has unsupported Sodipodi metadata attribute %s", shown(),
                  QuotedXmlName(local));
  }
  return false;
}

// Gives the same three outcomes as its namespaced counterpart, with false for a name it does not
// know. A new accepted name without a hyphen must also be added to the early test below, or it
// would return false before reaching its own check.
base::Result<bool> SvgImporter::ValidateIgnoredUnnamespacedAttribute(std::string_view element,
                                                                     std::string_view local,
                                                                     std::string_view value) {
  // Every name below but href, role and focusable has a hyphen: most
  // attributes are none of them.
  if (local.find('-') == std::string_view::npos && local != "href" && local != "role" &&
      local != "focusable") {
    return false;
  }
  auto shown = [&] { return DisplayXmlName(element); };
  if (IsShape(element)) {
    for (std::string_view name : kEditorPresentationAttributes) {
      if (local == name) return true;
    }
    // A path may carry a plain href, but just as a local reference: "#a1" is accepted and ignored,
    // while "a1" or "#" falls through to the later checks and ends as false.
    if (element == "path" && local == "href" && value.starts_with("#") &&
        ValidLocalPaintId(value.substr(1))) {
      return true;
    }
  }
  if (local.starts_with("data-")) {
    std::string_view rest = local.substr(5);
    // The bare name "data-" leaves an empty rest and is refused. The loop stops at the first
    // character outside letters, digits, '-' and '_', so "data-a.b" fails at the dot.
    bool valid = !rest.empty();
    for (size_t i = 0; i < rest.size() && valid; ++i) {
      // Polled at intervals so that a very long name cannot hold up cancellation.
      if (i % kPollBytes == 0) TRY(PollContext());
      char c = rest[i];
      valid = IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '_';
    }
    if (!valid) return Errorf("element <%s> has invalid data-* metadata attribute", shown());
    return true;
  }
  if (local == "role") {
    std::string_view v = TrimSpace(value);
    if (v == "img" || v == "none" || v == "presentation") return true;
    return Errorf("element <%s> has unsupported non-rendering role", shown());
  }
  if (local == "focusable") {
    if (TrimSpace(value) == "false") return true;
    return Errorf("element <%s> focusable metadata must be false", shown());
  }
  return false;
}

// Works in two walks. The first checks placement, meaning which child may stand in which parent,
// and the text of dc:format; the second checks how many children the metadata elements have. The
// counting comes second so that it can assume the permitted child names.
base::Result<void> SvgImporter::ValidateNonRenderingTree(SvgElement* root) {
  TRY(WalkElements(root, [&](SvgElement* child, SvgElement* parent) -> base::Result<void> {
    const std::string& name = child->name;
    std::string shown = DisplayXmlName(name);
    // The walk hands a null parent for an element that has none, so the rules that read the parent
    // are skipped there.
    if (parent != nullptr) {
      const std::string& p = parent->name;
      if (p == "desc" || p == "title" || p == "dc:title" || p == "dc:format" || p == "dc:type" ||
          p == "sodipodi:namedview") {
        return Errorf("non-rendering element <%s> cannot contain child elements", p);
      }
      if (p == "cc:Work" && name != "dc:format" && name != "dc:type" && name != "dc:title") {
        return Errorf("element <cc:Work> has unsupported child <%s>", shown);
      }
      if (p == "rdf:RDF" && name != "cc:Work") {
        return Errorf("element <rdf:RDF> has unsupported child <%s>", shown);
      }
      if (p == "metadata" && name != "rdf:RDF") {
        return Errorf("element <metadata> has unsupported child <%s>", shown);
      }
    }
    std::string_view parent_name = parent != nullptr ? std::string_view(parent->name) : "";
    // The rules above start from the parent and say nothing about a cc:Work under, for instance, a
    // g element. These start from the child and close that side, so the chain metadata, rdf:RDF,
    // cc:Work, dc:* holds in both directions.
    if (name == "cc:Work" && parent_name != "rdf:RDF") {
      return Errorf("element <cc:Work> is only supported inside <rdf:RDF>");
    }
    if ((name == "dc:type" || name == "dc:title" || name == "dc:format") &&
        parent_name != "cc:Work") {
      return Errorf("element <%s> is only supported inside <cc:Work>", shown);
    }
    if (name == "rdf:RDF" && parent_name != "metadata") {
      return Errorf("element <rdf:RDF> is only supported inside <metadata>");
    }
    // A nested svg is not enough: the parent must be the element marked as root.
    if ((name == "metadata" || name == "sodipodi:namedview") &&
        (parent == nullptr || !parent->is_root)) {
      return Errorf("non-rendering element <%s> must be a direct child of the root <svg>", shown);
    }
    // Surrounding whitespace is ignored, so text broken over several lines still passes; an empty
    // element does not.
    if (name == "dc:format" && TrimSpace(child->text.str()) != "image/svg+xml") {
      return Errorf("element <dc:format> has unsupported metadata text");
    }
    return {};
  }));
  // Second walk: later siblings first, as a plain stack pops them.
  std::vector<SvgElement*> stack{root};
  while (!stack.empty()) {
    TRY(PollContext());
    SvgElement* element = stack.back();
    stack.pop_back();
    // Checked when the element is popped, before its children are pushed, so a parent's error is
    // reported ahead of its descendants'.
    TRY(ValidateMetadataCardinality(element));
    for (SvgElement* child : element->children) stack.push_back(child);
  }
  return {};
}

// Looks at direct children alone. An rdf:RDF or metadata element needs exactly one child of the
// right name, so an empty one is refused as well; elements with other names pass unchecked.
base::Result<void> SvgImporter::ValidateMetadataCardinality(const SvgElement* element) {
  const std::string& name = element->name;
  if (name == "cc:Work") {
    // A linear search is enough: the first walk let just three child names through, and a repeated
    // one ends the check, so the list holds at most three entries. The views point into the
    // children's names, which outlive it.
    std::vector<std::string_view> seen;
    for (const SvgElement* child : element->children) {
      if (std::find(seen.begin(), seen.end(), child->name) != seen.end()) {
        return Errorf("element <cc:Work> contains duplicate <%s>", DisplayXmlName(child->name));
      }
      seen.push_back(child->name);
    }
  } else if (name == "rdf:RDF") {
    if (element->children.size() != 1 || element->children[0]->name != "cc:Work") {
      return Errorf("element <rdf:RDF> must contain exactly one <cc:Work>");
    }
  } else if (name == "metadata") {
    if (element->children.size() != 1 || element->children[0]->name != "rdf:RDF") {
      return Errorf("element <metadata> must contain exactly one <rdf:RDF>");
    }
  }
  return {};
}

// Adds one run of text to what the element already holds. The limit applies to the accumulated
// size, not to a single call: with a limit of 10 and 8 bytes held, a chunk of 3 makes 11 and is
// refused. Chunks appended before the refused one stay in place.
base::Result<void> SvgImporter::AppendMetadataText(SvgElement* element, std::string_view text) {
  for (size_t i = 0; i < text.size(); i += kPollBytes) {
    TRY(PollContext());
    std::string_view chunk = text.substr(i, kPollBytes);
    if (static_cast<int64_t>(element->text.size() + chunk.size()) > limits_.max_bytes) {
      return Errorf("metadata text exceeds byte limit %d", limits_.max_bytes);
    }
    element->text.append(chunk);
  }
  // A last poll, which is also the sole one when the text is empty.
  return PollContext();
}

// Version, x and y may be absent; when present they must have values that do not affect the
// drawing.
base::Result<void> SvgImporter::ValidateRootBoilerplate(const SvgElement* root) {
  if (const std::string_view* version = root->Attr("version")) {
    std::string_view v = TrimSpace(*version);
    if (v != "1.0" && v != "1.1" && v != "1.2") return Errorf("root <svg> has unsupported version");
  }
  for (std::string_view axis : {"x", "y"}) {
    const std::string_view* value = root->Attr(axis);
    if (value == nullptr) continue;
    base::Result<double> length = ParseSvgLength(*value, true);
    // A value that fails to parse and a value other than zero give the same message. NaN compares
    // unequal to zero and is refused too.
    if (!length.ok() || *length != 0) {
      return Errorf("root <svg> %s must be a zero absolute length", axis);
    }
  }
  return {};
}

// Checks the value without returning its contents, since nothing is drawn from it. Accepted are
// the three keywords alone, in any ASCII case, or "new" followed by four numbers, as in "new 0 0
// 10 20".
base::Result<void> ValidateEnableBackground(const base::Context& ctx, std::string_view value) {
  std::string_view v = TrimSpace(value);
  if (EqualFoldAscii(v, "new") || EqualFoldAscii(v, "accumulate") || EqualFoldAscii(v, "inherit")) {
    return {};
  }
  constexpr std::string_view kRegion = "only a finite new x y width height region is supported";
  // The value is already trimmed, so this finds the end of the first word; reaching the end of the
  // value means there is just one word.
  size_t first_space = 0;
  while (first_space < v.size() && !IsSvgSpace(v[first_space])) ++first_space;
  // A lone "new" was accepted above, so a single word that gets here is unknown. The empty value
  // also lands here, with first_space and the size both 0.
  if (!EqualFoldAscii(v.substr(0, first_space), "new") || first_space == v.size()) {
    return base::Error::New(std::string(kRegion));
  }
  std::string_view rest = v.substr(first_space);
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < rest.size()) {
    if (i % kPollBytes == 0) TRY(Poll(ctx));
    // Commas get their own message, so "new 0,0 10 10" is reported as a separator problem rather
    // than a bad region. The same test is repeated inside a field, where the comma follows other
    // characters.
    if (rest[i] == ',') {
      return base::Error::New(
          "only whitespace-separated enable-background coordinates are supported");
    }
    if (IsSvgSpace(rest[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < rest.size() && !IsSvgSpace(rest[i])) {
      if (rest[i] == ',') {
        return base::Error::New(
            "only whitespace-separated enable-background coordinates are supported");
      }
      ++i;
    }
    // Tested before the push, so a fifth field is refused as soon as it is found and the list does
    // not grow past four however long the value is.
    if (fields.size() == 4) return base::Error::New(std::string(kRegion));
    fields.push_back(rest.substr(start, i - start));
  }
  if (fields.size() != 4) return base::Error::New(std::string(kRegion));
  double numbers[4];
  for (size_t k = 0; k < 4; ++k) {
    TRY(Poll(ctx));
    base::Result<double> n = ParseSvgNumber(fields[k]);
    if (!n.ok()) return base::Error::New(std::string(kRegion));
    numbers[k] = *n;
  }
  // Entries 2 and 3 are the width and the height. The position in entries 0 and 1 may be zero or
  // negative.
  if (numbers[2] <= 0 || numbers[3] <= 0) {
    return base::Error::New("enable-background width and height must be positive");
  }
  return {};
}

}  // namespace vela::velasvgimport
