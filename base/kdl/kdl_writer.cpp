// The KDL 1.0 writer and the value helpers.
#include <charconv>
#include <cmath>

#include "base/format/format.h"
#include "base/kdl/kdl.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace base {

KdlValue KdlValue::Bool(bool value) {
  KdlValue v;
  v.kind_ = Kind::kBool;
  v.bool_ = value;
  return v;
}

KdlValue KdlValue::Int(int64_t value) {
  KdlValue v;
  v.kind_ = Kind::kInt;
  v.int_ = value;
  return v;
}

KdlValue KdlValue::Float(double value) {
  KdlValue v;
  v.kind_ = Kind::kFloat;
  v.float_ = value;
  return v;
}

// Shares text_ with NumberText, so kind_ alone decides how AppendValue writes it: a string is
// quoted and escaped, number text goes out as it stands.
KdlValue KdlValue::String(std::string value) {
  KdlValue v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(value);
  return v;
}

// The text is stored unchecked and later written without quotes, so the caller must pass a
// spelling that is a valid KDL number.
KdlValue KdlValue::NumberText(std::string text) {
  KdlValue v;
  v.kind_ = Kind::kNumberText;
  v.text_ = std::move(text);
  return v;
}

// A null result means the key is absent, which differs from a present property holding the null
// value. The pointer leads into props, so it lasts only while that entry stays in place.
const KdlValue* KdlNode::Property(std::string_view key) const {
  for (const auto& [name, value] : props) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Overwriting in place keeps a key at its first position with its last value: setting a=1, b=2,
// a=3 leaves a=3, b=2. Keys stay unique only as long as props is filled through here.
void KdlNode::SetProperty(std::string key, KdlValue value) {
  for (auto& [name, old] : props) {
    if (name == key) {
      old = std::move(value);
      return;
    }
  }
  props.emplace_back(std::move(key), std::move(value));
}

namespace {
// "\u{hex}" in lower case, without leading zeros.
void AppendHexEscape(std::string& out, char32_t rune) {
  // Eight hex digits hold any 32-bit value, so to_chars cannot run out of room and ec needs no
  // check.
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(rune), 16);
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}
}  // namespace

// Appends to what out already holds. Invalid UTF-8 is not kept byte for byte: it becomes an
// escaped U+FFFD, so the result is always well-formed text.
void AppendKdlQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t at = 0;
  while (at < text.size()) {
    DecodedRune r = DecodeRune(text.substr(at));
    // Advances before the validity test, so that the continue for bad input still moves on. The
    // loop relies on a nonzero width for invalid bytes as well.
    at += r.width;
    if (!r.valid) {
      out += "\\u{fffd}";
      continue;
    }
    switch (r.rune) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        // Leaves only the switch and goes on to the print test below; the continue in the other
        // cases skips that test, as their escape is already written.
        break;
    }
    if (r.rune == ' ' || IsPrint(r.rune)) {
      AppendRune(out, r.rune);
    } else {
      AppendHexEscape(out, r.rune);
    }
  }
  out += '"';
}

std::string KdlQuote(std::string_view text) {
  std::string out;
  AppendKdlQuoted(out, text);
  return out;
}

std::string KdlIdentifier(std::string_view name) {
  // Bare only when the reader takes it back as this identifier: no
  // forbidden characters, not number-like, not a keyword or raw-string
  // start, and only printable characters.
  bool bare = !name.empty() && name != "true" && name != "false" && name != "null";
  if (bare) {
    char first = name[0];
    char second = name.size() > 1 ? name[1] : '\0';
    // "1st" and "-1" are number-like and get quoted; a lone "-" or "-a" stays bare, since no digit
    // follows the sign.
    if ((first >= '0' && first <= '9') ||
        ((first == '+' || first == '-') && second >= '0' && second <= '9')) {
      bare = false;
    }
    if (first == 'r' && (second == '"' || second == '#')) bare = false;
  }
  for (size_t at = 0; bare && at < name.size();) {
    DecodedRune r = DecodeRune(name.substr(at));
    at += r.width;
    if (!r.valid || !IsPrint(r.rune) || r.rune <= 0x20) {
      bare = false;
      break;
    }
    switch (r.rune) {
      case '\\':
      case '/':
      case '(':
      case ')':
      case '{':
      case '}':
      case '<':
      case '>':
      case ';':
      case '[':
      case ']':
      case '=':
      case ',':
      case '"':
        // Leaves only the switch; the loop then stops on its own test of bare.
        bare = false;
        break;
      default:
        break;
    }
  }
  return bare ? std::string(name) : KdlQuote(name);
}

namespace {

void AppendFloat(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // KDL 1.0 has no spelling for these; a string keeps the text readable.
    AppendKdlQuoted(out, std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
    return;
  }
  char buffer[64];
  // Without a format or precision, to_chars gives the shortest text that reads back to the same
  // double, which fits easily in 64 bytes.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view digits(buffer, end - buffer);
  out += digits;
  // A whole value such as 1000 would otherwise read back as an integer, so it becomes "1000.0";
  // "1e+21" already shows that it is a float.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void AppendValue(std::string& out, const KdlValue& value) {
  if (value.Type()) {
    out += '(';
    out += KdlIdentifier(*value.Type());
    out += ')';
  }
  switch (value.kind()) {
    case KdlValue::Kind::kNull:
      out += "null";
      break;
    case KdlValue::Kind::kBool:
      out += value.Bool() ? "true" : "false";
      break;
    case KdlValue::Kind::kInt:
      out += Sprintf("%d", value.Int());
      break;
    case KdlValue::Kind::kFloat:
      AppendFloat(out, value.Float());
      break;
    case KdlValue::Kind::kString:
      AppendKdlQuoted(out, value.Text());
      break;
    case KdlValue::Kind::kNumberText:
      out += value.Text();
      break;
  }
}

// Arguments always come before properties, so a node read as "n k=1 2" is written "n 2 k=1".
// Recursion goes one call deeper for each level of children.
void AppendNode(std::string& out, const KdlNode& node, int depth) {
  out.append(size_t(depth) * 4, ' ');
  if (node.type) {
    out += '(';
    out += KdlIdentifier(*node.type);
    out += ')';
  }
  out += KdlIdentifier(node.name);
  for (const KdlValue& arg : node.args) {
    out += ' ';
    AppendValue(out, arg);
  }
  for (const auto& [key, value] : node.props) {
    out += ' ';
    out += KdlIdentifier(key);
    out += '=';
    AppendValue(out, value);
  }
  // The flag keeps an empty block, so "parent {}" does not turn into plain "parent".
  if (node.has_children_block || !node.children.empty()) {
    out += " {\n";
    for (const KdlNode& child : node.children) AppendNode(out, child, depth + 1);
    out.append(size_t(depth) * 4, ' ');
    out += '}';
  }
  out += '\n';
}

}  // namespace

std::string KdlValueText(const KdlValue& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string WriteKdl(const KdlDocument& doc) {
  std::string out;
  for (const KdlNode& node : doc.nodes) AppendNode(out, node, 0);
  return out;
}

}  // namespace base
