#pragma once
// How the canonical printer writes the text of one string part so that the
// parser reads it back as the same value where it is printed. The value
// functions walk code points; the raw-text functions walk bytes.
//
//   velaformat::EscapeUnquotedValue("a.b", /*in_key=*/true, /*single=*/true);  // "a\.b"
#include <string>
#include <string_view>

namespace vela::velaformat {

// Where a value is printed; only the escaping of raw unquoted text reads it.
enum class ValueContext : uint8_t { kPlain, kArrayElement, kPrimary };

std::string EscapeSingleQuotedValue(std::string_view value);
std::string EscapeDoubledQuotedValue(std::string_view value, bool in_key);
// `single`: the string has exactly one part.
std::string EscapeUnquotedValue(std::string_view value, bool in_key, bool single);
// For the raw text of an unquoted string that continued over a line break;
// `first`: the part is the string's first.
std::string EscapeFoldedToken(std::string_view raw, bool in_key, bool first);
// `value_start`: the first part, outside keys; `last`: the string's last part.
std::string EscapeRawInContext(std::string_view raw, ValueContext context, bool value_start,
                               bool last);
// For the raw text that ends a key: a '<' followed by a backslash and blanks
// only would read as a connection's arrowhead once a line break follows it,
// so it gets a backslash: a raw "a<\ " prints as "a\<\ ".
std::string EscapeLeftArrowBeforeLineEnd(std::string_view raw);
// For raw key text: "<-", "->" and "--" are read as text only in the key
// after an edge index; anywhere else (the IR prints such a key as a field of
// the edge's map) they would start a connection, so the first character of
// each gets a backslash, which reads back as the same character: a raw
// "x<- a" prints as "x\<- a".
std::string EscapeArrowsInKey(std::string_view raw);
// Whether the raw text kept by the parser still stands for `value`.
bool MatchesUnquotedFragment(std::string_view raw, std::string_view value, bool last);

}  // namespace vela::velaformat
