/*
 * Holds the reserved words and position names of the language, recognises keywords in text or
 * string nodes, and chooses the quoting for new string nodes. Keyword lookup works on positions in
 * one sorted list: ASCII text goes through small compile-time tables keyed by first byte and
 * length, other text is lower-cased and searched for. Node-level lookups accept only unquoted
 * strings and then use the same search. The quoting side scans text for characters that are
 * special in keys or in values and builds an unquoted, single-quoted or double-quoted node. The
 * sets are built at start-up in the order they are defined, so a table must follow the sets it
 * reads.
 */
#include "vela/velaast/keywords.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "vela/lib/label/position_names.h"
#include "vela/velaast/text.h"

namespace vela::velaast {

const KeywordSet kSimpleReservedKeywords = {"label",
                                            "shape",
                                            "icon",
                                            "constraint",
                                            "tooltip",
                                            "link",
                                            "near",
                                            "width",
                                            "height",
                                            "direction",
                                            "elk-layer-constraint",
                                            "top",
                                            "left",
                                            "grid-rows",
                                            "grid-columns",
                                            "grid-gap",
                                            "vertical-gap",
                                            "horizontal-gap",
                                            "class",
                                            "vars"};
const KeywordSet kStyleKeywords = {
    "opacity",     "stroke",        "fill",      "fill-pattern",   "stroke-width",
    "stroke-dash", "border-radius", "font",      "font-size",      "font-color",
    "bold",        "italic",        "underline", "text-transform", "shadow",
    "multiple",    "double-border", "3d",        "animated",       "filled"};
const KeywordSet kReservedKeywordHolders = {"style"};
const KeywordSet kBoardKeywords = {"layers", "scenarios", "steps"};
// Overlaps the other sets on purpose of lookup: "label", "icon", "tooltip" and "constraint" are
// also simple keywords, "style" is also a holder, and the three board words are also in
// kBoardKeywords. A word can therefore carry several kinds at once.
const KeywordSet kCompositeReservedKeywords = {"source-arrowhead",
                                               "target-arrowhead",
                                               "classes",
                                               "constraint",
                                               "label",
                                               "icon",
                                               "tooltip",
                                               "style",
                                               "layers",
                                               "scenarios",
                                               "steps"};

namespace {
// The holder and board sets are not merged in, because their words are all in the composite set. A
// new holder or board word must be added there as well, or it will be absent from
// kReservedKeywords.
KeywordSet Union() {
  KeywordSet all;
  for (const KeywordSet* set :
       {&kSimpleReservedKeywords, &kStyleKeywords, &kCompositeReservedKeywords}) {
    all.insert(set->begin(), set->end());
  }
  return all;
}
KeywordSet SetOf(const std::vector<std::string_view>& list) {
  return KeywordSet(list.begin(), list.end());
}
}  // namespace

const KeywordSet kReservedKeywords = Union();

// After the sets: one unit initialises its constants in order.
const std::array<uint8_t, kReservedKeywordList.size()> kReservedKeywordKinds = [] {
  // Entry i describes kReservedKeywordList[i], so an index from the lookup functions can be used
  // here directly. Kinds are combined as bits: "label" gets kSimpleKeyword | kCompositeKeyword,
  // and "layers" gets kBoardKeyword | kCompositeKeyword.
  std::array<uint8_t, kReservedKeywordList.size()> kinds{};
  const std::pair<const KeywordSet*, KeywordKind> sets[] = {
      {&kSimpleReservedKeywords, kSimpleKeyword},
      {&kStyleKeywords, kStyleKeyword},
      {&kReservedKeywordHolders, kHolderKeyword},
      {&kBoardKeywords, kBoardKeyword},
      {&kCompositeReservedKeywords, kCompositeKeyword}};
  for (size_t i = 0; i < kinds.size(); ++i) {
    for (const auto& [set, kind] : sets) {
      if (set->count(kReservedKeywordList[i]) != 0) kinds[i] |= kind;
    }
  }
  return kinds;
}();

// Eight places around the edge; unlike the label positions, there is no "center-center" here.
const std::vector<std::string_view> kNearConstantsArray = {
    "top-left",     "top-center",  "top-right",     "center-left",
    "center-right", "bottom-left", "bottom-center", "bottom-right"};
const KeywordSet kNearConstants = SetOf(kNearConstantsArray);
const std::vector<std::string_view> kLabelPositionsArray = {"top-left",
                                                            "top-center",
                                                            "top-right",
                                                            "center-left",
                                                            "center-center",
                                                            "center-right",
                                                            "bottom-left",
                                                            "bottom-center",
                                                            "bottom-right",
                                                            "outside-top-left",
                                                            "outside-top-center",
                                                            "outside-top-right",
                                                            "outside-left-top",
                                                            "outside-left-center",
                                                            "outside-left-bottom",
                                                            "outside-right-top",
                                                            "outside-right-center",
                                                            "outside-right-bottom",
                                                            "outside-bottom-left",
                                                            "outside-bottom-center",
                                                            "outside-bottom-right",
                                                            "border-top-left",
                                                            "border-top-center",
                                                            "border-top-right",
                                                            "border-left-top",
                                                            "border-left-center",
                                                            "border-left-bottom",
                                                            "border-right-top",
                                                            "border-right-center",
                                                            "border-right-bottom",
                                                            "border-bottom-left",
                                                            "border-bottom-center",
                                                            "border-bottom-right"};
const KeywordSet kLabelPositions = SetOf(kLabelPositionsArray);
// Copies the near constants, so a name added there becomes a tooltip position too. The copy needs
// its source initialised first, which the order of definition in this unit ensures.
const std::vector<std::string_view> kTooltipPositionsArray = kNearConstantsArray;
const KeywordSet kTooltipPositions = SetOf(kTooltipPositionsArray);

// The enumeration has the target diagram's position values, so the names
// are the placement package's.
static_assert(static_cast<int>(LabelPosition::OUTSIDE_TOP_LEFT) == 1);
// Together with its neighbours this pins sample values of the enumeration, so that inserting or
// reordering an enumerator stops the build instead of shifting the names.
static_assert(static_cast<int>(LabelPosition::INSIDE_MIDDLE_CENTER) == 17);
static_assert(static_cast<int>(LabelPosition::BORDER_TOP_LEFT) == 22);
// Ties the length of the name table to the last enumerator, so the table has an entry for each
// value from 0 to UNLOCKED_BOTTOM.
static_assert(static_cast<size_t>(LabelPosition::UNLOCKED_BOTTOM) + 1 ==
              label::kPositionNames.size());

std::string_view LabelPositionString(LabelPosition position) {
  int index = static_cast<int>(position);
  // Value 0 and anything outside 1 to 36 give an empty name, which also keeps a value cast from a
  // stray integer from indexing past the table.
  if (index < 1 || index > 36) return "";
  return label::kPositionNames[static_cast<size_t>(index)];
}

using LP = LabelPosition;
// Has the same names as kLabelPositionsArray, and a new position must go into both. The word
// "center" maps to MIDDLE when it gives the vertical place and to CENTER when it gives the
// horizontal one: "center-left" is INSIDE_MIDDLE_LEFT and "outside-left-center" is
// OUTSIDE_LEFT_MIDDLE, but "outside-top-center" is OUTSIDE_TOP_CENTER.
const std::map<std::string_view, LabelPosition, std::less<>> kLabelPositionValues = {
    {"top-left", LP::INSIDE_TOP_LEFT},
    {"top-center", LP::INSIDE_TOP_CENTER},
    {"top-right", LP::INSIDE_TOP_RIGHT},
    {"center-left", LP::INSIDE_MIDDLE_LEFT},
    {"center-center", LP::INSIDE_MIDDLE_CENTER},
    {"center-right", LP::INSIDE_MIDDLE_RIGHT},
    {"bottom-left", LP::INSIDE_BOTTOM_LEFT},
    {"bottom-center", LP::INSIDE_BOTTOM_CENTER},
    {"bottom-right", LP::INSIDE_BOTTOM_RIGHT},
    {"outside-top-left", LP::OUTSIDE_TOP_LEFT},
    {"outside-top-center", LP::OUTSIDE_TOP_CENTER},
    {"outside-top-right", LP::OUTSIDE_TOP_RIGHT},
    {"outside-left-top", LP::OUTSIDE_LEFT_TOP},
    {"outside-left-center", LP::OUTSIDE_LEFT_MIDDLE},
    {"outside-left-bottom", LP::OUTSIDE_LEFT_BOTTOM},
    {"outside-right-top", LP::OUTSIDE_RIGHT_TOP},
    {"outside-right-center", LP::OUTSIDE_RIGHT_MIDDLE},
    {"outside-right-bottom", LP::OUTSIDE_RIGHT_BOTTOM},
    {"outside-bottom-left", LP::OUTSIDE_BOTTOM_LEFT},
    {"outside-bottom-center", LP::OUTSIDE_BOTTOM_CENTER},
    {"outside-bottom-right", LP::OUTSIDE_BOTTOM_RIGHT},
    {"border-top-left", LP::BORDER_TOP_LEFT},
    {"border-top-center", LP::BORDER_TOP_CENTER},
    {"border-top-right", LP::BORDER_TOP_RIGHT},
    {"border-left-top", LP::BORDER_LEFT_TOP},
    {"border-left-center", LP::BORDER_LEFT_MIDDLE},
    {"border-left-bottom", LP::BORDER_LEFT_BOTTOM},
    {"border-right-top", LP::BORDER_RIGHT_TOP},
    {"border-right-center", LP::BORDER_RIGHT_MIDDLE},
    {"border-right-bottom", LP::BORDER_RIGHT_BOTTOM},
    {"border-bottom-left", LP::BORDER_BOTTOM_LEFT},
    {"border-bottom-center", LP::BORDER_BOTTOM_CENTER},
    {"border-bottom-right", LP::BORDER_BOTTOM_RIGHT},
};

// Compared with the value test below, this adds the characters of paths, edges, globs and filters,
// such as '.', '-', '>', '*' and '&', and lacks '$'. KeyNeedsQuotes relaxes the rule for a lone
// '-'.
bool IsUnquotedKeySpecial(char32_t c) {
  switch (c) {
    case '#':
    case ';':
    case '\n':
    case '\\':
    case '{':
    case '}':
    case '[':
    case ']':
    case '\'':
    case '"':
    case '|':
    case ':':
    case '.':
    case '-':
    case '<':
    case '>':
    case '*':
    case '&':
    case '(':
    case ')':
    case '@':
      return true;
    default:
      return false;
  }
}

// A colon, dot or hyphen is plain text in a value, so "a: b.c" needs no quotes as a value but does
// as a key. '$' is special only here.
bool IsUnquotedValueSpecial(char32_t c) {
  switch (c) {
    case '#':
    case ';':
    case '\n':
    case '\\':
    case '{':
    case '}':
    case '[':
    case ']':
    case '\'':
    case '"':
    case '|':
    case '$':
    case '@':
      return true;
    default:
      return false;
  }
}

// The letters give the control codes of the C escapes. Any other character comes back unchanged,
// so an escaped quote or backslash stands for itself.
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

namespace keywords_detail {

constexpr size_t kLongestKeyword = 32;  // the longest is 20 bytes
// Lengths are used as shift counts on a 64-bit mask, and a shift by 64 or more is undefined.
static_assert(kLongestKeyword < 64);

// Checks at compile time what the lookups take for granted: k[0] exists and is below 128, so it
// can index the tables; each length fits the mask; and the order suits both the binary search and
// the ranges by first byte.
constexpr bool SortedAndShort() {
  for (size_t i = 0; i < kReservedKeywordList.size(); ++i) {
    std::string_view k = kReservedKeywordList[i];
    if (k.empty() || k.size() > kLongestKeyword || static_cast<unsigned char>(k[0]) >= 0x80) {
      return false;
    }
    // Strictly less, so a duplicate fails as well as a misplaced word.
    if (i > 0 && !(kReservedKeywordList[i - 1] < k)) return false;
  }
  return true;
}
static_assert(SortedAndShort(), "kReservedKeywordList is sorted, unique and ASCII");

// Bit n of kLengthsByFirst[c]: some keyword of n bytes starts with c. Small
// enough to stay in the cache, it turns away most names at once.
constexpr std::array<uint64_t, 128> LengthsByFirst() {
  std::array<uint64_t, 128> bits{};
  for (std::string_view k : kReservedKeywordList) {
    // A five-byte keyword starting with 'w' sets bit 5 of entry 'w'. Entries whose byte starts no
    // keyword stay 0 and reject every length.
    bits[static_cast<unsigned char>(k[0])] |= uint64_t{1} << k.size();
  }
  return bits;
}
constexpr std::array<uint64_t, 128> kLengthsByFirst = LengthsByFirst();

// The keywords starting with each byte lie together in the sorted list:
// positions [begin, end).
struct KeywordRange {
  // Both bounds are bytes, so the list can have at most 255 entries before `end` would wrap.
  uint8_t begin = 0;
  uint8_t end = 0;
};
constexpr std::array<KeywordRange, 128> RangesByFirst() {
  std::array<KeywordRange, 128> ranges{};
  // Going backwards, the first keyword met for a byte is the last of its group and fixes `end`;
  // each later one lowers `begin`. A group at positions 4 to 6 sets end to 7, then begin to 6, 5
  // and 4, giving [4, 7).
  for (size_t i = kReservedKeywordList.size(); i-- > 0;) {
    KeywordRange& r = ranges[static_cast<unsigned char>(kReservedKeywordList[i][0])];
    // Zero can mean "not set yet" because a real end is at least 1. Bytes without keywords keep
    // the empty range [0, 0).
    if (r.end == 0) r.end = static_cast<uint8_t>(i + 1);
    r.begin = static_cast<uint8_t>(i);
  }
  return ranges;
}
constexpr std::array<KeywordRange, 128> kRangesByFirst = RangesByFirst();

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace keywords_detail

// Returns the position in kReservedKeywordList, or -1, ignoring the case of ASCII letters and
// allocating nothing. It may be given non-ASCII text, but does not find words that only Unicode
// lower-casing would turn into a keyword; ReservedKeywordIndex covers those.
int AsciiKeywordIndex(std::string_view text) {
  using base::LowerAscii;
  size_t n = text.size();
  // Must come first: text[0] needs a non-empty text, and the shift by n below needs n under 64.
  if (n == 0 || n > keywords_detail::kLongestKeyword) return -1;
  auto first = static_cast<unsigned char>(LowerAscii(text[0]));
  // The bound on `first` protects the index into the 128-entry table. The shift binds tighter than
  // &, so this reads bit n of the mask.
  if (first >= 0x80 || (keywords_detail::kLengthsByFirst[first] >> n & 1) == 0) return -1;
  const keywords_detail::KeywordRange range = keywords_detail::kRangesByFirst[first];
  for (size_t at = range.begin; at < range.end; ++at) {
    std::string_view k = kReservedKeywordList[at];
    if (k.size() != n) continue;
    // Starts at 1 because all keywords in the range share the first byte already matched. The
    // keyword side is compared as it is, so list entries must be in lower case to be found.
    size_t i = 1;
    while (i < n && LowerAscii(text[i]) == k[i]) ++i;
    if (i == n) return static_cast<int>(at);
  }
  return -1;
}

int ReservedKeywordIndex(std::string_view text) {
  if (keywords_detail::IsAscii(text)) return AsciiKeywordIndex(text);
  // Some runes lower-case to ASCII letters (KELVIN SIGN to "k"), so such a
  // text takes the whole rule.
  std::string lower = ToLower(text);
  // lower_bound gives the first keyword not less than the text, which may be a different word or
  // the end, hence both tests. For example, "lin" followed by KELVIN SIGN lower-cases to "link"
  // before the search.
  auto it = std::lower_bound(kReservedKeywordList.begin(), kReservedKeywordList.end(), lower);
  if (it == kReservedKeywordList.end() || *it != lower) return -1;
  return static_cast<int>(it - kReservedKeywordList.begin());
}

std::string Keyword(const Node& string_node) { return std::string(KeywordView(string_node)); }

int KeywordIndex(const Node& string_node) {
  // Quoting takes away a word's special meaning: an unquoted label is a keyword, a quoted "label"
  // is an ordinary name.
  if (!IsUnquoted(string_node)) return -1;
  return ReservedKeywordIndex(ScalarStringView(string_node));
}

// The view refers to the static list and not to the node, so it stays valid after the node is
// gone. It has the list's spelling, whatever case the node used, and is empty when the node is no
// keyword.
std::string_view KeywordView(const Node& string_node) {
  int at = KeywordIndex(string_node);
  return at < 0 ? std::string_view() : kReservedKeywordList[static_cast<size_t>(at)];
}

std::string_view AsciiKeyword(std::string_view text) {
  int at = AsciiKeywordIndex(text);
  return at < 0 ? std::string_view() : kReservedKeywordList[static_cast<size_t>(at)];
}

bool IsBoardNode(const MapNodeBox& box) {
  Ptr<Key> key = box.As<Key>();
  // Only a path of one element counts, so a.layers is not a board node.
  if (key == nullptr || key->key == nullptr || key->key->path.size() != 1) return false;
  const StringBox& element = key->key->path[0];
  if (!element) return false;
  // Keyword returns an empty string for quoted or ordinary names, and that is not in the set. Case
  // does not matter, so Layers is accepted.
  return kBoardKeywords.count(Keyword(*element.Unbox())) != 0;
}

namespace {

bool KeyNeedsQuotes(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    // The rune is removed before the test below, which needs text[0] to be the character after it.
    text.remove_prefix(decoded.width);
    // A hyphen is harmless when another character follows that is not a hyphen. So "a-b" stays
    // unquoted, while "a--b" and "a-" need quotes; in "a->b" the hyphen passes but the '>' is
    // caught on the next round.
    if (decoded.rune == '-' && !text.empty() && text[0] != '-') continue;
    if (IsUnquotedKeySpecial(decoded.rune)) return true;
  }
  return false;
}

bool ValueNeedsQuotes(std::string_view text) {
  // These words have a meaning of their own as whole values, in any case, so text that merely
  // spells them must be quoted. Only the full text counts: "nullable" is not affected.
  if (EqualFold(text, "null") || EqualFold(text, "suspend") || EqualFold(text, "unsuspend")) {
    return true;
  }
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    if (IsUnquotedValueSpecial(decoded.rune)) return true;
    text.remove_prefix(decoded.width);
  }
  return false;
}

bool HasSurroundingWhitespace(std::string_view text) {
  if (text.empty()) return false;
  // Tests the leading side by the first rune and the trailing side by whether trimming shortens
  // the text. The empty text has returned already, so there is a rune to decode.
  if (IsSpace(base::DecodeRune(text).rune)) return true;
  return TrimRightSpace(text).size() != text.size();
}

NodePtr DoubleQuoted(std::string_view text) {
  auto node = MakeNode<DoubleQuotedString>();
  node->value.resize(1);
  node->value[0].string = std::string(text);
  return node;
}

NodePtr SingleQuoted(std::string_view text) {
  auto node = MakeNode<SingleQuotedString>();
  node->value = std::string(text);
  return node;
}

}  // namespace

// Builds the string node for plain text, preferring no quotes and adding them only where the text
// would otherwise be read differently. `key` selects the rules: "a.b" is quoted as a key but not
// as a value, and "$x" the other way round.
NodePtr RawString(std::string_view text, bool key) {
  // Handled first because neither scan below finds anything in an empty text, and it would end up
  // as an unquoted node with no content.
  if (text.empty()) return DoubleQuoted(text);
  bool has_quote = text.find('"') != std::string_view::npos;
  bool has_newline = text.find('\n') != std::string_view::npos;
  if (key ? KeyNeedsQuotes(text) : ValueNeedsQuotes(text)) {
    // Single quotes are chosen for text with a double quote, and for values also with '$', but not
    // when there is a newline. So the value "$x" becomes single-quoted, "a#b" double-quoted, and
    // "$x" with a newline after it double-quoted.
    bool single = key ? has_quote && !has_newline
                      : (has_quote || text.find('$') != std::string_view::npos) && !has_newline;
    return single ? SingleQuoted(text) : DoubleQuoted(text);
  }
  // Reached only when no character is special, so spaces at either end are the sole reason for
  // quotes here; inner spaces, as in "a b", need none.
  if (HasSurroundingWhitespace(text)) return DoubleQuoted(text);
  auto node = MakeNode<UnquotedString>();
  node->value.resize(1);
  node->value[0].string = std::string(text);
  return node;
}

StringBox RawStringBox(std::string_view text, bool key) { return StringBox(RawString(text, key)); }

Ptr<KeyPath> MakeKeyPathString(const std::vector<NodePtr>& strings) {
  auto path = MakeNode<KeyPath>();
  // Quoting is decided afresh from the text under the key rules, not taken over from the source
  // node. An element whose text is "a.b" is quoted and so remains one element. The nodes must not
  // be null.
  for (const NodePtr& node : strings) path->path.push_back(RawStringBox(ScalarString(*node), true));
  return path;
}

}  // namespace vela::velaast
