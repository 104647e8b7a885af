#include "vela/velaformat/escape.h"

#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"

namespace vela::velaformat {

using velaast::AppendUtf8;
using velaast::DecodeUtf8;

std::string EscapeSingleQuotedValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\'') {
      out += "''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeDoubledQuotedValue(std::string_view value, bool in_key) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\' || (c == '$' && !in_key)) out += '\\';
    out += c;
  }
  return out;
}

std::string EscapeUnquotedValue(std::string_view value, bool in_key, bool single) {
  if (single && value.empty()) return "\"\"";
  if (single && velaast::EqualFold(value, "null")) return "'null'";
  std::string out;
  out.reserve(value.size() + 4);
  for (size_t i = 0; i < value.size();) {
    size_t at = i;
    char32_t c = DecodeUtf8(value, i);
    if (c == U'\n') {
      out += "\\n";
      continue;
    }
    if (c == U'"' || c == U'\'' || c == U'|') {
      if (at == 0) out += '\\';
    } else if (!in_key) {
      if (velaast::IsUnquotedValueSpecial(c)) out += '\\';
    } else if (c == U'&') {
      if (at == 0) out += '\\';
    } else if (c == U'-') {
      if (i < value.size() && value[i] == '-') out += '\\';
    } else if (velaast::IsUnquotedKeySpecial(c)) {
      out += '\\';
    }
    // Invalid bytes are copied as they are.
    if (c == velaast::kReplacementChar && i == at + 1) {
      out += value[at];
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::string EscapeFoldedToken(std::string_view raw, bool in_key, bool first) {
  if (raw.empty()) return std::string(raw);
  std::string out;
  if (first) {
    char c = raw[0];
    bool opener = in_key ? (c == '\'' || c == '"' || c == '|' || c == '(' || c == '&')
                         : (c == '\'' || c == '"' || c == '|' || c == '[' || c == '@');
    if (opener || raw.starts_with("...") || (in_key && raw.starts_with("!&"))) out += '\\';
  }
  if (!in_key || raw.find_first_of("-<") == std::string_view::npos) {
    out += raw;
    return out;
  }
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
      continue;
    }
    if (c == '<') {
      out += '\\';
    } else if (c == '-' && i + 1 < raw.size() &&
               (raw[i + 1] == '-' || raw[i + 1] == '>' || raw[i + 1] == '*')) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string EscapeRawInContext(std::string_view raw, ValueContext context, bool value_start,
                               bool last) {
  std::string out;
  if (!raw.empty() && raw[0] == '#' &&
      (context == ValueContext::kArrayElement || !value_start || (raw == "#" && last))) {
    out += '\\';
  }
  bool brackets = context == ValueContext::kArrayElement;
  bool final_dollar = context == ValueContext::kPrimary && last;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
      continue;
    }
    if ((brackets && c == ']') || (final_dollar && c == '$' && i + 1 == raw.size())) out += '\\';
    out += c;
  }
  return out;
}

namespace {

char32_t Unescape(char32_t c) {
  switch (c) {
    case U'a':
      return 0x07;
    case U'b':
      return 0x08;
    case U'f':
      return 0x0C;
    case U'n':
      return 0x0A;
    case U'r':
      return 0x0D;
    case U't':
      return 0x09;
    case U'v':
      return 0x0B;
    default:
      return c;
  }
}

}  // namespace

bool MatchesUnquotedFragment(std::string_view raw, std::string_view value, bool last) {
  if (raw.find('\\') == std::string_view::npos) return raw == value;
  size_t v = 0;
  for (size_t i = 0; i < raw.size();) {
    char32_t c = DecodeUtf8(raw, i);
    if (c == U'\\') {
      if (i >= raw.size()) return false;  // ends inside an escape
      c = Unescape(DecodeUtf8(raw, i));
    }
    if (v >= value.size()) {
      if (last && velaast::IsSpace(c)) continue;
      return false;
    }
    if (DecodeUtf8(value, v) != c) return false;
  }
  return v == value.size();
}

}  // namespace vela::velaformat
