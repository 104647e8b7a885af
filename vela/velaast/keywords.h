#pragma once
// Reserved key names, placement names and minimal quoting of Vela texts.
//
//   velaast::Keyword(*node);              // "shape" for an unquoted "Shape"
//   velaast::RawString("a b", /*key=*/true);  // unquoted: inner blanks are fine
//   velaast::RawString("x.y", /*key=*/true);  // double-quoted: '.' splits keys
//
// The tables are filled during static initialisation and only read after,
// so any thread may consult them.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vela/velaast/node.h"

namespace vela::velaast {

using KeywordSet = std::set<std::string_view, std::less<>>;

extern const KeywordSet kSimpleReservedKeywords;     // 20
extern const KeywordSet kStyleKeywords;              // 20
extern const KeywordSet kReservedKeywordHolders;     // "style"
extern const KeywordSet kBoardKeywords;              // layers, scenarios, steps
extern const KeywordSet kCompositeReservedKeywords;  // 11
extern const KeywordSet kReservedKeywords;           // 47, the union

// kReservedKeywords in its order, as a list whose positions number the
// keywords (ReservedKeywordIndex): a reader may keep the number in place of
// the text. Checked against the set by the tests.
inline constexpr std::array<std::string_view, 47> kReservedKeywordList = {"3d",
                                                                          "animated",
                                                                          "bold",
                                                                          "border-radius",
                                                                          "class",
                                                                          "classes",
                                                                          "constraint",
                                                                          "direction",
                                                                          "double-border",
                                                                          "elk-layer-constraint",
                                                                          "fill",
                                                                          "fill-pattern",
                                                                          "filled",
                                                                          "font",
                                                                          "font-color",
                                                                          "font-size",
                                                                          "grid-columns",
                                                                          "grid-gap",
                                                                          "grid-rows",
                                                                          "height",
                                                                          "horizontal-gap",
                                                                          "icon",
                                                                          "italic",
                                                                          "label",
                                                                          "layers",
                                                                          "left",
                                                                          "link",
                                                                          "multiple",
                                                                          "near",
                                                                          "opacity",
                                                                          "scenarios",
                                                                          "shadow",
                                                                          "shape",
                                                                          "source-arrowhead",
                                                                          "steps",
                                                                          "stroke",
                                                                          "stroke-dash",
                                                                          "stroke-width",
                                                                          "style",
                                                                          "target-arrowhead",
                                                                          "text-transform",
                                                                          "tooltip",
                                                                          "top",
                                                                          "underline",
                                                                          "vars",
                                                                          "vertical-gap",
                                                                          "width"};
// Which of the sets above hold each entry of kReservedKeywordList, as bits
// of KeywordKind: a reader that keeps a keyword's position asks with it
// instead of searching a set.
enum KeywordKind : uint8_t {
  kSimpleKeyword = 1 << 0,     // kSimpleReservedKeywords
  kStyleKeyword = 1 << 1,      // kStyleKeywords
  kHolderKeyword = 1 << 2,     // kReservedKeywordHolders
  kBoardKeyword = 1 << 3,      // kBoardKeywords
  kCompositeKeyword = 1 << 4,  // kCompositeReservedKeywords
};
extern const std::array<uint8_t, kReservedKeywordList.size()> kReservedKeywordKinds;
// Whether the keyword at `index` of kReservedKeywordList is of `kind`;
// false for -1 (no keyword).
inline bool KeywordIs(int index, KeywordKind kind) {
  return index >= 0 && (kReservedKeywordKinds[static_cast<size_t>(index)] & kind) != 0;
}

// The position in kReservedKeywordList of the reserved keyword `text`
// lower-cases to (as Keyword reads an unquoted element's text); -1 for
// other texts.
int ReservedKeywordIndex(std::string_view text);
// The same for a text known to be ASCII.
int AsciiKeywordIndex(std::string_view ascii_text);

extern const std::vector<std::string_view> kNearConstantsArray;  // 8, in order
extern const KeywordSet kNearConstants;
extern const std::vector<std::string_view> kLabelPositionsArray;  // 33, in order
extern const KeywordSet kLabelPositions;
extern const std::vector<std::string_view> kTooltipPositionsArray;  // 8, in order
extern const KeywordSet kTooltipPositions;

// The label position enumeration of the target diagram model; 0 is unset.
enum class LabelPosition : int8_t {
  kUnset = 0,
  OUTSIDE_TOP_LEFT,
  OUTSIDE_TOP_CENTER,
  OUTSIDE_TOP_RIGHT,
  OUTSIDE_LEFT_TOP,
  OUTSIDE_LEFT_MIDDLE,
  OUTSIDE_LEFT_BOTTOM,
  OUTSIDE_RIGHT_TOP,
  OUTSIDE_RIGHT_MIDDLE,
  OUTSIDE_RIGHT_BOTTOM,
  OUTSIDE_BOTTOM_LEFT,
  OUTSIDE_BOTTOM_CENTER,
  OUTSIDE_BOTTOM_RIGHT,
  INSIDE_TOP_LEFT,
  INSIDE_TOP_CENTER,
  INSIDE_TOP_RIGHT,
  INSIDE_MIDDLE_LEFT,
  INSIDE_MIDDLE_CENTER,
  INSIDE_MIDDLE_RIGHT,
  INSIDE_BOTTOM_LEFT,
  INSIDE_BOTTOM_CENTER,
  INSIDE_BOTTOM_RIGHT,
  BORDER_TOP_LEFT,
  BORDER_TOP_CENTER,
  BORDER_TOP_RIGHT,
  BORDER_LEFT_TOP,
  BORDER_LEFT_MIDDLE,
  BORDER_LEFT_BOTTOM,
  BORDER_RIGHT_TOP,
  BORDER_RIGHT_MIDDLE,
  BORDER_RIGHT_BOTTOM,
  BORDER_BOTTOM_LEFT,
  BORDER_BOTTOM_CENTER,
  BORDER_BOTTOM_RIGHT,
  UNLOCKED_TOP,
  UNLOCKED_MIDDLE,
  UNLOCKED_BOTTOM,
};
// The upper-case name; empty for kUnset and values outside the enumeration.
std::string_view LabelPositionString(LabelPosition position);
// Each text of kLabelPositionsArray to its position.
extern const std::map<std::string_view, LabelPosition, std::less<>> kLabelPositionValues;

// Characters that cannot stand unquoted in a key element / a value.
bool IsUnquotedKeySpecial(char32_t c);
bool IsUnquotedValueSpecial(char32_t c);
// The character that a backslash before `c` stands for in unquoted and
// double-quoted strings: \a \b \f \n \r \t \v are control characters, and
// any other character stands for itself.
char32_t Unescape(char32_t c);

// The position in kReservedKeywordList of the keyword an unquoted element
// names, else -1.
int KeywordIndex(const Node& string_node);
// The reserved keyword an unquoted element names (lower-cased), else "".
std::string Keyword(const Node& string_node);
// The same as a view of the keyword table, which lives as long as the
// program.
std::string_view KeywordView(const Node& string_node);
// The reserved keyword that ASCII `text` lower-cases to, else empty; the
// view is of the keyword table, which lives as long as the program.
std::string_view AsciiKeyword(std::string_view text);
// A statement whose key path is one unquoted element naming a board kind.
bool IsBoardNode(const MapNodeBox& box);

// A new string node (empty range) holding `text` with no more quoting than
// its characters need where it will stand (key element or value).
NodePtr RawString(std::string_view text, bool key);
StringBox RawStringBox(std::string_view text, bool key);
// A key path (empty range) re-quoting each node's ScalarString as a key.
Ptr<KeyPath> MakeKeyPathString(const std::vector<NodePtr>& strings);

}  // namespace vela::velaast
