#pragma once
// The validating SVG markup writer: attributes, tags, element ids, content,
// numbers and escaped text, all under one rule set. Names are plain XML names,
// nothing that can carry script is written (no script element, no attribute
// whose local name begins with "on"), ids use a fixed safe alphabet, numbers
// are finite and canonical, and content is escaped text or markup made only
// of XML characters.
//
// A name, id, number or fragment that the program built against these rules
// raises vela::panic::InvariantViolation and writes nothing; failures caused
// by input (ParseAttributes, ParseLocalIRI, ScaledDimensions) come back as
// errors. Every function is pure and may run on any thread.
//
//   std::string svg = svg::OpenElement("g", {svg::Attr("class", "node"),
//                                            svg::FloatAttr("opacity", 0.5)});
//   svg += svg::Text("a < b").Value();  // a &lt; b
//   svg += svg::CloseElement("g");
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"

namespace vela::svg {

class AttributeView;

// One attribute: a validated name and its unescaped value. A
// value-initialised Attribute has no name and is invalid.
class Attribute {
 public:
  Attribute() = default;

  // The name, or the error "invalid zero-value SVG attribute" for an
  // attribute that has no valid name.
  base::Result<std::string> Name() const;
  const std::string& Value() const { return value_; }

 private:
  friend Attribute Attr(std::string_view name, std::string_view value);
  friend Attribute FloatAttr(std::string_view name, double value);
  friend AttributeView View(const Attribute& attribute);
  friend std::string RenderAttributes(std::span<const Attribute> attributes);
  // The same, appended to `out`.
  void AppendAttributes(std::string& out, std::span<const Attribute> attributes);
  friend void AppendAttributes(std::string& out, std::span<const Attribute> attributes);
  friend base::Result<std::vector<Attribute>> ParseAttributes(std::string_view text);
  Attribute(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}

  std::string name_;
  std::string value_;
};

// Raises "invalid SVG attribute name %q" unless `name` is an attribute name.
Attribute Attr(std::string_view name, std::string_view value);
// The value in decimal digits.
Attribute IntAttr(std::string_view name, int64_t value);
// The value by FormatFloat; raises "non-finite SVG attribute %q" for NaN and
// the infinities.
Attribute FloatAttr(std::string_view name, double value);
// "href" and then "xlink:href", both with `target`.
std::vector<Attribute> HrefAttributes(std::string_view target);

// Each attribute as ` name="escaped value"`, in order; empty for none.
// Raises "invalid zero-value SVG attribute" for an attribute without a valid
// name and "duplicate SVG attribute %q" for a repeated name (exact case).
std::string RenderAttributes(std::span<const Attribute> attributes);

// Longest attribute text ParseAttributes reads; themable elements carry a few
// attributes, never whole documents.
inline constexpr size_t kMaxAttributeTextBytes = 64 * 1024;

// Reads attribute text such as `fill="red" xlink:href='#a'` into attributes,
// resolving entity and character references. Errors: "invalid SVG attributes:
// %w" (malformed text), "invalid SVG attributes", "invalid SVG attribute name
// %q", "duplicate SVG attribute %q", "SVG attribute fragment contains
// markup", "SVG attribute fragment contains trailing markup".
base::Result<std::vector<Attribute>> ParseAttributes(std::string_view text);

namespace name_detail {

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsNameByte(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}
constexpr bool IsNamePart(std::string_view part) {
  if (part.empty() || !(IsLetter(part[0]) || part[0] == '_')) return false;
  for (size_t i = 1; i < part.size(); ++i) {
    if (!IsNameByte(part[i])) return false;
  }
  return true;
}
constexpr bool IsXMLName(std::string_view name) {
  if (name.empty()) return false;
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) return IsNamePart(name);
  return IsNamePart(name.substr(0, colon)) && IsNamePart(name.substr(colon + 1));
}
constexpr bool IsAttributeName(std::string_view name) {
  if (!IsXMLName(name)) return false;
  size_t colon = name.rfind(':');
  std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return !(local.size() >= 2 && (local[0] == 'o' || local[0] == 'O') &&
           (local[1] == 'n' || local[1] == 'N'));
}

}  // namespace name_detail

// An attribute name written in the program, checked when it is compiled.
class AttributeName {
 public:
  consteval AttributeName(const char* name) : name_(name) {
    if (!name_detail::IsAttributeName(name_)) throw "invalid SVG attribute name";
  }
  constexpr std::string_view View() const { return name_; }

 private:
  std::string_view name_;
};

// An attribute borrowed for one write: neither text is copied. Writers that
// build many elements collect these instead of Attributes. The name is
// always an attribute name; a default-constructed view has none.
class AttributeView {
 public:
  AttributeView() = default;
  AttributeView(AttributeName name, std::string_view value) : name_(name.View()), value_(value) {}
  std::string_view name() const { return name_; }
  std::string_view value() const { return value_; }

 private:
  friend AttributeView View(const Attribute& attribute);
  AttributeView(std::string_view name, std::string_view value, int) : name_(name), value_(value) {}
  std::string_view name_;
  std::string_view value_;
};
// The attribute's name and value; raises "invalid zero-value SVG attribute"
// for an attribute without a valid name.
AttributeView View(const Attribute& attribute);
// `open`, the element name, each attribute as ` name="escaped value"` and
// `close`, appended to `out`. Raises as OpenElement does, "invalid
// zero-value SVG attribute" for a view without a name and "duplicate SVG
// attribute %q" for a repeated name; `out` then holds part of the tag.
void AppendTag(std::string& out, std::string_view open, std::string_view name,
               std::span<const AttributeView> attributes, std::string_view close);
void AppendTag(std::string& out, std::string_view open, std::string_view name,
               std::initializer_list<AttributeView> attributes, std::string_view close);
// FormatFloat's text of an attribute's number; raises "non-finite SVG
// attribute %q" for NaN and the infinities.
std::string FloatText(AttributeName name, double value);

// Tags. Each raises "invalid SVG element name %q" unless the name is an
// element name (an XML name other than "script" in any letter case).
std::string OpenElement(std::string_view name, std::span<const Attribute> attributes = {});
// "<name attributes />".
std::string EmptyElement(std::string_view name, std::span<const Attribute> attributes = {});
// "<name attributes/>".
std::string CompactEmptyElement(std::string_view name, std::span<const Attribute> attributes = {});
std::string CloseElement(std::string_view name);
std::string OpenElement(std::string_view name, std::initializer_list<Attribute> attributes);
std::string EmptyElement(std::string_view name, std::initializer_list<Attribute> attributes);
std::string CompactEmptyElement(std::string_view name, std::initializer_list<Attribute> attributes);

// An "svg" start tag placed at (x, y) with the given size, showing the
// content from viewBoxY downwards and clipping the rest.
std::string OpenClippedViewport(double x, double y, double width, double height, double view_box_y);

// An element id: letters, digits, "_", "-", "." and ":" only, not empty.
class ID {
 public:
  ID() = default;
  // The id's text; raises "invalid zero-value SVG id" for an ID that holds
  // no valid id (a value-initialised one).
  std::string String() const;

 private:
  friend ID LiteralID(std::string_view text);
  explicit ID(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Raises "invalid SVG id %q" unless `text` is an id.
ID LiteralID(std::string_view text);
// prefix + body + suffix when the body is a non-empty id not beginning with
// "velae-"; otherwise prefix + "velae-" + SVGID(body) + suffix, so encoded
// and literal ids never collide. Raises "invalid SVG id prefix or suffix"
// when an affix holds characters outside the id alphabet.
ID ScopedID(std::string_view prefix, std::string_view body, std::string_view suffix);
// RFC 4648 base32 of the bytes, upper case, without padding.
std::string SVGID(std::string_view text);
// "url(#id)".
std::string LocalIRI(const ID& id);
// The id in "url(#id)"; else the error "invalid SVG local IRI %q".
base::Result<ID> ParseLocalIRI(std::string_view text);

// Element content: escaped plain text or markup made only of XML characters.
class Fragment {
 public:
  Fragment() = default;
  const std::string& Value() const { return value_; }
  bool Empty() const { return value_.empty(); }

 private:
  friend Fragment Text(std::string_view plain);
  friend Fragment TrustedFragment(std::string_view markup);
  friend Fragment Join(std::span<const Fragment> fragments);
  explicit Fragment(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// Plain text, escaped.
Fragment Text(std::string_view plain);
// Markup the program built itself, unchanged; raises "invalid UTF-8 or
// character in XML value" unless it is valid UTF-8 of XML characters.
Fragment TrustedFragment(std::string_view markup);
Fragment Join(std::span<const Fragment> fragments);
Fragment Join(std::initializer_list<Fragment> fragments);

// Escapes &, <, >, ", ', tab, line feed and carriage return as character
// references, and replaces every byte that does not start valid UTF-8 and
// every non-XML character by U+FFFD.
std::string EscapeText(std::string_view text);
// EscapeText, but apostrophes stay literal (values are double-quoted).
std::string EscapeAttribute(std::string_view text);
// EscapeAttribute's text appended to `out`.
void AppendEscapedAttribute(std::string& out, std::string_view text);
// Valid UTF-8 made only of XML characters; the empty text passes.
bool ValidXMLString(std::string_view text);
// Raises "invalid UTF-8 or character in XML value" unless ValidXMLString.
void ValidateXMLString(std::string_view text);

// Whole numbers in [-2^63, 2^63) as integers ("-0" for negative zero),
// everything else with at most six decimals and no trailing zeros (NaN,
// +Inf, -Inf for the non-finite).
std::string FormatFloat(double x);
// FormatFloat's text appended to `out`.
void AppendFloat(std::string& out, double x);
// The value in decimal digits, appended to `out`.
void AppendInt(std::string& out, int64_t value);
// ` width="W" height="H"` with W and H the ceilings of the scaled sizes;
// empty without a scale; the error "SVG scale %g produces invalid
// dimensions" when the scale or a result is not usable.
base::Result<std::string> ScaledDimensions(int64_t width, int64_t height,
                                           std::optional<double> scale);

struct UnderlineClipPair {
  std::string left;   // keeps the fill box left of the fraction
  std::string right;  // keeps the fill box right of the fraction
};
// CSS clip-path values that reveal an underline across its box.
UnderlineClipPair UnderlineClips(double fraction);

// Character classes of the rule set, on ASCII bytes.
bool IsXMLName(std::string_view name);
bool IsElementName(std::string_view name);
bool IsAttributeName(std::string_view name);
bool IsID(std::string_view text);

}  // namespace vela::svg
