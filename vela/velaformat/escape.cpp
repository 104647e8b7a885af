/*
 * Adds the backslashes and quotes that let printed string text read back as the same value. One
 * group of functions starts from the decoded value; the other starts from the raw source text and
 * keeps the escapes already in it. For raw unquoted text the printer chains EscapeFoldedToken,
 * EscapeRawInContext, EscapeArrowsInKey and EscapeLeftArrowBeforeLineEnd, skipping those that do
 * not apply. The chain works because the later passes step over existing backslash pairs. For
 * strings of several parts, MatchesUnquotedFragment decides which group is used.
 */
#include "vela/velaformat/escape.h"

#include "base/text/utf8.h"
#include "vela/velaast/keywords.h"
#include "vela/velaast/text.h"

namespace vela::velaformat {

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
    // A '$' gets its backslash only outside keys: a$b prints as a\$b in a value and unchanged in a
    // key.
    if (c == '"' || c == '\\' || (c == '$' && !in_key)) out += '\\';
    out += c;
  }
  return out;
}

std::string EscapeUnquotedValue(std::string_view value, bool in_key, bool single) {
  // An empty lone string would print as nothing, so it brings its own quotes. An empty part among
  // several needs none.
  if (single && value.empty()) return "\"\"";
  // Bare, this word would read back as the null value instead of a string.
  if (single && velaast::EqualFold(value, "null")) return "'null'";
  std::string out;
  out.reserve(value.size() + 4);
  for (size_t at = 0, next = 0; at < value.size(); at = next) {
    base::DecodedRune decoded = base::DecodeRune(value.substr(at));
    char32_t c = decoded.rune;
    next = at + decoded.width;
    if (c == U'\n') {
      out += "\\n";
      continue;
    }
    // These open a quoted or block string only at the start, so later ones stay bare. The test
    // precedes the key check and holds for keys and values alike.
    if (c == U'"' || c == U'\'' || c == U'|') {
      if (at == 0) out += '\\';
    } else if (!in_key) {
      if (velaast::IsUnquotedValueSpecial(c)) out += '\\';
    } else if (c == U'&') {
      if (at == 0) out += '\\';
    } else if (c == U'-') {
      // Only a dash followed by another is escaped: "a--b" becomes "a\--b", and "a-b" stays.
      if (next < value.size() && value[next] == '-') out += '\\';
    } else if (velaast::IsUnquotedKeySpecial(c)) {
      out += '\\';
    }
    out += value.substr(at, decoded.width);  // as written, invalid bytes too
  }
  return out;
}

namespace {

// Appends `raw`, keeping each backslash pair as written and putting a
// backslash before every other byte whose index `needs_backslash` accepts.
template <typename NeedsBackslash>
void AppendRawEscaping(std::string& out, std::string_view raw, NeedsBackslash needs_backslash) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      // Copying the pair whole keeps a backslash added by one pass from being doubled by the next.
      out += raw[i];
      out += raw[++i];
      continue;
    }
    if (needs_backslash(i)) out += '\\';
    out += raw[i];
  }
}

// Decodes the first character of `text` and drops it from `text`.
char32_t TakeRune(std::string_view& text) {
  // The text must not be empty; callers check before each call.
  base::DecodedRune decoded = base::DecodeRune(text);
  text.remove_prefix(decoded.width);
  return decoded.rune;
}

}  // namespace

std::string EscapeFoldedToken(std::string_view raw, bool in_key, bool first) {
  if (raw.empty()) return std::string(raw);
  std::string out;
  if (first) {
    char c = raw[0];
    // The openers differ by place: '(' and '&' matter at the start of a key, '[' and '@' at the
    // start of a value.
    bool opener = in_key ? (c == '\'' || c == '"' || c == '|' || c == '(' || c == '&')
                         : (c == '\'' || c == '"' || c == '|' || c == '[' || c == '@');
    if (opener || raw.starts_with("...") || (in_key && raw.starts_with("!&"))) out += '\\';
  }
  if (!in_key || raw.find_first_of("-<") == std::string_view::npos) {
    out += raw;
    return out;
  }
  AppendRawEscaping(out, raw, [raw](size_t i) {
    if (raw[i] == '<') return true;
    return raw[i] == '-' && i + 1 < raw.size() &&
           (raw[i + 1] == '-' || raw[i + 1] == '>' || raw[i + 1] == '*');
  });
  return out;
}

std::string EscapeRawInContext(std::string_view raw, ValueContext context, bool value_start,
                               bool last) {
  std::string out;
  // A first part such as "#fff" stays bare outside arrays. A later part, key text or an array
  // element starting with '#' is escaped, and so is a value that is "#" alone.
  if (!raw.empty() && raw[0] == '#' &&
      (context == ValueContext::kArrayElement || !value_start || (raw == "#" && last))) {
    out += '\\';
  }
  bool brackets = context == ValueContext::kArrayElement;
  bool final_dollar = context == ValueContext::kPrimary && last;
  AppendRawEscaping(out, raw, [raw, brackets, final_dollar](size_t i) {
    return (brackets && raw[i] == ']') || (final_dollar && raw[i] == '$' && i + 1 == raw.size());
  });
  return out;
}

std::string EscapeArrowsInKey(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      out += raw[i];
      out += raw[++i];  // an escaped byte stays as written
      continue;
    }
    // Each overlapping arrow is escaped on its own, so "x<->y" becomes "x\<\->y".
    if (i + 1 < raw.size() && ((raw[i] == '<' && raw[i + 1] == '-') ||
                               (raw[i] == '-' && (raw[i + 1] == '>' || raw[i + 1] == '-')))) {
      out += '\\';
    }
    out += raw[i];
  }
  return out;
}

std::string EscapeLeftArrowBeforeLineEnd(std::string_view raw) {
  auto blanks_only = [](std::string_view tail) {
    // With nothing after the backslash there is no blank for it to escape, so this does not count
    // as a match.
    if (tail.empty()) return false;
    while (!tail.empty()) {
      char32_t c = TakeRune(tail);
      if (c == U'\n' || !velaast::IsSpace(c)) return false;
    }
    return true;
  };
  for (size_t i = 0; i + 1 < raw.size(); ++i) {
    if (raw[i] == '\\') {
      ++i;  // an escaped byte stays as written
      continue;
    }
    // One insertion is enough: only blanks follow the match, so no second '<' can come after it.
    if (raw[i] == '<' && raw[i + 1] == '\\' && blanks_only(raw.substr(i + 2))) {
      std::string out(raw.substr(0, i));
      out += '\\';
      out += raw.substr(i);
      return out;
    }
  }
  return std::string(raw);
}

// Unescapes `raw` and compares it with `value` one code point at a time. On false the printer
// drops the raw text of that part and escapes the value afresh.
bool MatchesUnquotedFragment(std::string_view raw, std::string_view value, bool last) {
  if (raw.find('\\') == std::string_view::npos) return raw == value;
  while (!raw.empty()) {
    char32_t c = TakeRune(raw);
    if (c == U'\\') {
      if (raw.empty()) return false;  // ends inside an escape
      c = velaast::Unescape(TakeRune(raw));
    }
    if (value.empty()) {
      // Blanks after the end of the last part are tolerated: raw "a\.b " still matches "a.b". In
      // an earlier part they are a mismatch.
      if (last && velaast::IsSpace(c)) continue;
      return false;
    }
    if (TakeRune(value) != c) return false;
  }
  return value.empty();
}

}  // namespace vela::velaformat
