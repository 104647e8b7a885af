#pragma once
// The canonical printer: any syntax tree, or any single node of one, back
// to Vela text in one fixed layout (two spaces per nesting level, one
// statement per line, ": " between a key and its value, blank lines kept
// but collapsed, reserved keywords in keys lower-cased, strings re-escaped
// only where they would otherwise read differently). Layout follows the
// ranges the parser stored, so a parsed tree keeps its line structure.
//
//   std::string text = velaformat::Format(map);        // never fails
//   velaformat::FormatKeyPath({a, shape, x_y});         // "a.shape.x y"
//
// Printing changes a tree in one place only: a block string with an
// all-zero range gets a range and a trimmed value (a single-quoted string's
// raw text is left as it is). Do not print one tree from two threads.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velaast/node.h"

namespace vela::velaformat {

namespace format_detail {
// The bytes a plain key part is made of: ASCII letters, digits and '_'.
inline constexpr std::array<bool, 256> kPlainKeyByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) {
    plain[static_cast<size_t>(c)] =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return plain;
}();
}  // namespace format_detail

// Whether a key part's text prints as it is, without quotes or escapes
// (a reserved word still prints in lower case and "null" quoted).
inline bool IsPlainKeyPart(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return format_detail::kPlainKeyByte[static_cast<unsigned char>(c)];
  });
}

// Appends a plain key part (IsPlainKeyPart) as a key path prints it: a
// reserved word in lower case, "null" quoted, any other name as it is.
// `keyword_index` is the position in velaast::kReservedKeywordList of the
// keyword the text lower-cases to, -1 for none (velaast::AsciiKeywordIndex).
void AppendPlainKeyPart(std::string& out, std::string_view text, int keyword_index);

std::string Format(const velaast::NodePtr& node);
// The string nodes joined with "." under the quoting of keys.
std::string FormatKeyPath(const std::vector<velaast::NodePtr>& parts);
// One of them alone, as FormatKeyPath({part}) writes it.
std::string FormatKeyPart(const velaast::Node* part);

}  // namespace vela::velaformat
