#pragma once
// Unicode helpers of the ruler and the Markdown layout: grapheme clusters
// (UAX #29) with monospace display widths, line-break opportunities
// (UAX #14), and the character classes of the label width corrections.
// Package-private. All functions are pure and thread-safe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vela::textmeasure {

// One grapheme cluster of a text.
struct Grapheme {
  std::string_view str;  // points into the segmented text
  size_t start = 0;      // byte offsets in the text
  size_t end = 0;
  int width = 0;  // 1 ordinary, 2 wide East Asian or emoji, 0 invisible
};

// The grapheme clusters of the text, in order. Invalid UTF-8 bytes are
// clusters of their own (one U+FFFD each).
std::vector<Grapheme> Graphemes(std::string_view text);
// Number of clusters (cheaper than Graphemes().size()).
size_t GraphemeCount(std::string_view text);
// Display width of one rune: 0, 1 or 2.
int RuneWidth(char32_t rune);
// The runes of a text (invalid bytes as U+FFFD).
std::u32string Runes(std::string_view text);

// End offsets of the UAX #14 line segments of the text, the last being the
// text's length (empty for an empty text).
std::vector<size_t> LineBreakSegmentEnds(std::string_view text);

bool IsSymbolRune(char32_t rune);       // general category S
bool IsOtherSymbolRune(char32_t rune);  // So
bool IsMarkRune(char32_t rune);         // Mn or Me
bool IsDefaultIgnorableRune(char32_t rune);
bool IsDefaultIgnorableGrapheme(std::string_view cluster);
bool IsZeroWidthGrapheme(std::string_view cluster);
bool IsColorEmojiGrapheme(std::string_view cluster);
bool HasUnicodeSymbol(std::string_view text);
std::string StripDefaultIgnorableRunes(std::string_view text);
// The text without default-ignorable clusters and runes, and whether it
// changed.
std::pair<std::string, bool> LegacyMeasurementText(std::string_view text);

}  // namespace vela::textmeasure
