/*
 * Builds SVG text by appending checked names and escaped values to strings, and raises when the
 * program supplies a piece that breaks the rules. Tags have two routes: owned attributes go
 * through Tag and AppendAttributes, while borrowed views go through AppendTag, which measures
 * first and copies directly when no value needs an escape. Both routes, and text content, share
 * AppendEscaped and its table of plain bytes. Ids built from parts pass through LiteralID at the
 * end, so they meet the same test as literal ones. No state is kept between calls.
 */
#include "vela/lib/svg/markup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "vela/lib/panic/panic.h"

namespace vela::svg {
namespace {

using base::Quote;

// Tab, line feed and carriage return are the only characters allowed below 0x20; surrogates,
// U+FFFE and U+FFFF fall in the gaps between the ranges.
bool IsXMLCharacter(char32_t rune) {
  return rune == 0x09 || rune == 0x0A || rune == 0x0D || (rune >= 0x20 && rune <= 0xD7FF) ||
         (rune >= 0xE000 && rune <= 0xFFFD) || (rune >= 0x10000 && rune <= 0x10FFFF);
}

// The marker that introduces an encoded body in a scoped id.
constexpr std::string_view kEncodedMarker = "velae-";

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIDCharacter(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

// An empty affix passes, because all_of holds for no characters; IsID adds the non-empty test.
bool IsIDAffix(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsIDCharacter);
}

std::string Tag(std::string_view open, std::string_view name, std::span<const Attribute> attributes,
                std::string_view close) {
  if (!IsElementName(name)) panic::Raise("invalid SVG element name " + Quote(name));
  size_t size = open.size() + name.size() + close.size();
  // The 16 is a rough allowance for the name and punctuation. It only guides the reservation, so a
  // longer name costs at most a reallocation.
  for (const Attribute& attribute : attributes) size += attribute.Value().size() + 16;
  std::string out;
  out.reserve(size);
  out += open;
  out += name;
  AppendAttributes(out, attributes);
  out += close;
  return out;
}

}  // namespace

bool IsXMLName(std::string_view name) { return name_detail::IsXMLName(name); }

bool IsElementName(std::string_view name) {
  return IsXMLName(name) && !base::EqualFoldAscii(name, "script");
}

bool IsAttributeName(std::string_view name) { return name_detail::IsAttributeName(name); }

bool IsID(std::string_view text) { return !text.empty() && IsIDAffix(text); }

base::Result<std::string> Attribute::Name() const {
  if (!IsAttributeName(name_)) return base::Error::New("invalid zero-value SVG attribute");
  return name_;
}

// The value is stored raw and escaped when written. A value escaped beforehand would be escaped
// twice: "&amp;" would come out as "&amp;amp;".
Attribute Attr(std::string_view name, std::string_view value) {
  if (!IsAttributeName(name)) panic::Raise("invalid SVG attribute name " + Quote(name));
  return Attribute(std::string(name), std::string(value));
}

Attribute IntAttr(std::string_view name, int64_t value) {
  std::string text;
  AppendInt(text, value);
  return Attr(name, text);
}

Attribute FloatAttr(std::string_view name, double value) {
  // FormatFloat has texts for NaN and the infinities, so they have to be stopped here to stay out
  // of the markup. This test precedes the name test and decides which error is raised when both
  // fail.
  if (!std::isfinite(value)) panic::Raise("non-finite SVG attribute " + Quote(name));
  if (!IsAttributeName(name)) panic::Raise("invalid SVG attribute name " + Quote(name));
  return Attribute(std::string(name), FormatFloat(value));
}

std::vector<Attribute> HrefAttributes(std::string_view target) {
  return {Attr("href", target), Attr("xlink:href", target)};
}

namespace escape_detail {
// Appends the escaped text; `keep_apostrophe` leaves apostrophes literal.
void AppendEscaped(std::string& out, std::string_view text, bool keep_apostrophe);
// Bytes that plain ASCII text can hold unchanged.
constexpr bool PlainByte(unsigned char c) {
  // Bytes from 0x80 up are not plain because they must be decoded and checked as UTF-8. The
  // apostrophe is not plain either, although attribute values keep it, since text content escapes
  // it through the same table.
  return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[static_cast<size_t>(c)] = PlainByte(static_cast<unsigned char>(c));
  return table;
}();
}  // namespace escape_detail

// Names are checked where attributes are made (`Attr`, `ParseAttributes`):
// only a default-constructed one has no valid name.
void AppendAttributes(std::string& out, std::span<const Attribute> attributes) {
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& attribute = attributes[i];
    if (attribute.name_.empty()) panic::Raise("invalid zero-value SVG attribute");
    // Elements carry a few attributes: comparing with the earlier ones is
    // cheaper than any set.
    for (size_t j = 0; j < i; ++j) {
      if (attributes[j].name_ == attribute.name_) {
        panic::Raise("duplicate SVG attribute " + Quote(attribute.name_));
      }
    }
    out += ' ';
    out += attribute.name_;
    out += "=\"";
    escape_detail::AppendEscaped(out, attribute.value_, true);
    out += '"';
  }
}

// The view points into the attribute, which must outlive it. The 0 selects the private constructor
// that takes a name already checked at run time.
AttributeView View(const Attribute& attribute) {
  if (attribute.name_.empty()) panic::Raise("invalid zero-value SVG attribute");
  return AttributeView(attribute.name_, attribute.value_, 0);
}

void AppendTag(std::string& out, std::string_view open, std::string_view name,
               std::span<const AttributeView> attributes, std::string_view close) {
  if (!IsElementName(name)) panic::Raise("invalid SVG element name " + Quote(name));
  size_t size = open.size() + name.size() + close.size();
  bool plain = true;  // no value needs an escape
  // This pass makes every check before anything is appended, while adding up the tag's length and
  // finding out whether a value needs an escape.
  for (size_t i = 0; i < attributes.size(); ++i) {
    std::string_view name_i = attributes[i].name();
    if (name_i.empty()) panic::Raise("invalid zero-value SVG attribute");
    for (size_t j = 0; j < i; ++j) {
      // Names are short and seldom alike: size and first byte first.
      std::string_view name_j = attributes[j].name();
      // Reading the first bytes relies on both names being non-empty: the earlier ones passed the
      // test above in their own round.
      if (name_j.size() == name_i.size() && name_j[0] == name_i[0] && name_j == name_i) {
        panic::Raise("duplicate SVG attribute " + Quote(name_i));
      }
    }
    std::string_view value = attributes[i].value();
    // The 4 stands for the space, the equals sign and two quotes. The direct copy needs this sum
    // to be exact: class="a" takes 5 + 1 + 4 = 10 bytes with its leading space.
    size += name_i.size() + value.size() + 4;
    if (plain) {
      plain = std::all_of(value.begin(), value.end(), [](char c) {
        return escape_detail::kPlainByte[static_cast<unsigned char>(c)];
      });
    }
  }
  // Escapes change the length, so here the sum is only a first reservation and the string may grow
  // further.
  if (!plain) {
    out.reserve(out.size() + size);
    out += open;
    out += name;
    for (const AttributeView& attribute : attributes) {
      out += ' ';
      out += attribute.name();
      out += "=\"";
      escape_detail::AppendEscaped(out, attribute.value(), true);
      out += '"';
    }
    out += close;
    return;
  }
  // Plain values are copied as they are, into room made once.
  size_t at = out.size();
  // The writes below go through a raw pointer without bounds checks, so whatever they put must
  // have been counted above. For "<", "g", class="a" and ">" that is 3 + 10 = 13 bytes. The resize
  // may move the buffer, so none of the views may point into `out`.
  out.resize(at + size);
  char* next = out.data() + at;
  auto put = [&](std::string_view text) {
    memcpy(next, text.data(), text.size());
    next += text.size();
  };
  put(open);
  put(name);
  for (const AttributeView& attribute : attributes) {
    *next++ = ' ';
    put(attribute.name());
    *next++ = '=';
    *next++ = '"';
    put(attribute.value());
    *next++ = '"';
  }
  put(close);
}

void AppendTag(std::string& out, std::string_view open, std::string_view name,
               std::initializer_list<AttributeView> attributes, std::string_view close) {
  AppendTag(out, open, name, std::span<const AttributeView>(attributes.begin(), attributes.size()),
            close);
}

// The name serves only the error message. An AttributeView made from the result borrows it, so the
// string must stay alive until the tag is written.
std::string FloatText(AttributeName name, double value) {
  if (!std::isfinite(value)) panic::Raise("non-finite SVG attribute " + Quote(name.View()));
  return FormatFloat(value);
}

std::string RenderAttributes(std::span<const Attribute> attributes) {
  std::string out;
  AppendAttributes(out, attributes);
  return out;
}

std::string OpenElement(std::string_view name, std::span<const Attribute> attributes) {
  return Tag("<", name, attributes, ">");
}

std::string EmptyElement(std::string_view name, std::span<const Attribute> attributes) {
  return Tag("<", name, attributes, " />");
}

std::string CompactEmptyElement(std::string_view name, std::span<const Attribute> attributes) {
  return Tag("<", name, attributes, "/>");
}

std::string CloseElement(std::string_view name) { return Tag("</", name, {}, ">"); }

std::string OpenElement(std::string_view name, std::initializer_list<Attribute> attributes) {
  return OpenElement(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
}

std::string EmptyElement(std::string_view name, std::initializer_list<Attribute> attributes) {
  return EmptyElement(name, std::span<const Attribute>(attributes.begin(), attributes.size()));
}

std::string CompactEmptyElement(std::string_view name,
                                std::initializer_list<Attribute> attributes) {
  return CompactEmptyElement(name,
                             std::span<const Attribute>(attributes.begin(), attributes.size()));
}

// The view box repeats x, width and height, so content keeps its scale and horizontal place and
// only shifts vertically: with y 100 and view_box_y 20, content drawn at 20 appears at 100.
std::string OpenClippedViewport(double x, double y, double width, double height,
                                double view_box_y) {
  std::string view_box = FormatFloat(x) + " " + FormatFloat(view_box_y) + " " + FormatFloat(width) +
                         " " + FormatFloat(height);
  return OpenElement(
      "svg", {FloatAttr("x", x), FloatAttr("y", y), FloatAttr("width", width),
              FloatAttr("height", height), Attr("viewBox", view_box), Attr("overflow", "hidden")});
}

std::string ID::String() const {
  if (!IsID(text_)) panic::Raise("invalid zero-value SVG id");
  return text_;
}

ID LiteralID(std::string_view text) {
  if (!IsID(text)) panic::Raise("invalid SVG id " + Quote(text));
  return ID(std::string(text));
}

ID ScopedID(std::string_view prefix, std::string_view body, std::string_view suffix) {
  if (!IsIDAffix(prefix) || !IsIDAffix(suffix)) panic::Raise("invalid SVG id prefix or suffix");
  std::string text(prefix);
  // A body that already starts with the marker is encoded too. Otherwise the literal body
  // "velae-ME" would give the same id as the body "a", whose encoding is "ME". An empty body
  // leaves just the marker between the affixes.
  if (IsID(body) && !body.starts_with(kEncodedMarker)) {
    text += body;
  } else {
    text += kEncodedMarker;
    text += SVGID(body);
  }
  text += suffix;
  return LiteralID(text);
}

std::string SVGID(std::string_view text) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  // This is the number of bits divided by 5, rounded up: one byte gives (8 + 4) / 5 = 2
  // characters.
  out.reserve((text.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // At most 4 bits are left over from the previous byte, so no more than 12 are pending. Older
    // bits move up and drop out of the unsigned buffer, and the mask below ignores them.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 0x1F];
    }
  }
  // The leftover bits are padded with zeros on the right. For "a" (01100001) the loop writes 01100
  // as "M", and the remaining 001 becomes 00100, "E".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
  return out;
}

std::string LocalIRI(const ID& id) { return "url(#" + id.String() + ")"; }

base::Result<ID> ParseLocalIRI(std::string_view text) {
  constexpr std::string_view kOpen = "url(#";
  // The size test keeps the length below from wrapping. "url(#)" passes it with an empty inner
  // text, which IsID then refuses.
  if (text.starts_with(kOpen) && text.ends_with(")") && text.size() > kOpen.size()) {
    std::string_view inner = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
    if (IsID(inner)) return LiteralID(inner);
  }
  return base::Errorf("invalid SVG local IRI %s", Quote(text));
}

Fragment Text(std::string_view plain) { return Fragment(EscapeText(plain)); }

// Only the characters are checked; balanced tags and escaped text within the markup are up to the
// caller.
Fragment TrustedFragment(std::string_view markup) {
  ValidateXMLString(markup);
  return Fragment(std::string(markup));
}

Fragment Join(std::span<const Fragment> fragments) {
  std::string value;
  // Each fragment was escaped or checked when it was made, so the joined text needs no further
  // check.
  for (const Fragment& fragment : fragments) value += fragment.value_;
  return Fragment(std::move(value));
}

Fragment Join(std::initializer_list<Fragment> fragments) {
  return Join(std::span<const Fragment>(fragments.begin(), fragments.size()));
}

namespace escape_detail {

void AppendEscaped(std::string& out, std::string_view text, bool keep_apostrophe) {
  // Long runs of plain bytes are copied whole; the rest goes rune by rune.
  while (!text.empty()) {
    size_t plain = 0;
    while (plain < text.size() && kPlainByte[static_cast<unsigned char>(text[plain])]) ++plain;
    // After this run the next byte is markup, a quote, a control character or part of a non-ASCII
    // sequence, so one rune is decoded and handled by itself.
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    base::DecodedRune decoded = base::DecodeRune(text);
    switch (decoded.rune) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += keep_apostrophe ? "'" : "&#39;";
        break;
      // White space controls are written as references because an XML parser turns literal ones in
      // attribute values into spaces.
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        // U+FFFD is itself an XML character, so validity is tested separately from the character
        // range. A valid rune is copied with its original bytes.
        if (!decoded.valid || !IsXMLCharacter(decoded.rune)) {
          base::AppendRune(out, base::kRuneError);
        } else {
          out.append(text.substr(0, decoded.width));
        }
    }
    text.remove_prefix(decoded.width);
  }
}

}  // namespace escape_detail

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_detail::AppendEscaped(out, text, false);
  return out;
}

void AppendEscapedAttribute(std::string& out, std::string_view text) {
  escape_detail::AppendEscaped(out, text, true);
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_detail::AppendEscaped(out, text, true);
  return out;
}

// Unlike the escaping functions, this refuses bad input instead of replacing it, and it lets
// markup characters such as "<" and "&" through.
bool ValidXMLString(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    if (!decoded.valid || !IsXMLCharacter(decoded.rune)) return false;
    text.remove_prefix(decoded.width);
  }
  return true;
}

void ValidateXMLString(std::string_view text) {
  if (!ValidXMLString(text)) panic::Raise("invalid UTF-8 or character in XML value");
}

}  // namespace vela::svg
