#pragma once
// Tagged text: colour tags ("[yellow]", "[:green]", "[red::b]", "[-:-:-]"),
// region tags ("[\"id\"]", read by the text view) and escapes ("[red[]"
// shows as "[red]"); measuring, stripping, escaping, printing into a
// screen and word wrapping.
//
//   grille::Print(screen, "[yellow]warn[-] [::b]bold", 0, 0, 20, grille::AlignLeft,
//                 screen::ColorDefault);                    // -> {bytes, cells}
//   grille::TaggedStringWidth("[red]abc");                  // 3
//   grille::StripTags("[red]a[\"r\"]b[red[]", true, true);  // "ab[red]"
//   grille::WordWrap("one, two three", 6);                  // {"one,", "two", "three"}
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grille/screen/screen.h"

namespace re2 {
class RE2;
}

namespace grille {

// Alignment of printed text; any other value prints as left.
inline constexpr int AlignLeft = 0;
inline constexpr int AlignCenter = 1;
inline constexpr int AlignRight = 2;

// A byte range [first, second) of a text.
using Span = std::pair<int, int>;

struct PrintResult {
  int bytes = 0;  // bytes of the tagged text consumed
  int cells = 0;  // screen cells used
  bool operator==(const PrintResult&) const = default;
};

PrintResult Print(screen::Screen& screen, std::string_view text, int x, int y, int max_width,
                  int align, screen::Color color);
PrintResult PrintStyle(screen::Screen& screen, std::string_view text, int x, int y, int max_width,
                       int align, const screen::Style& style);
std::string StripTags(std::string_view text, bool colors, bool regions);
std::string Escape(std::string_view text);
inline std::string EscapeBytes(std::string_view text) { return Escape(text); }
int TaggedStringWidth(std::string_view text);
inline int TaggedTextWidth(std::string_view text) { return TaggedStringWidth(text); }
std::vector<std::string> WordWrap(std::string_view text, int width);
// The style with exactly the mask's attributes; the underline attribute
// brings the plain underline style (and its absence none). Colours and the
// link stay.
screen::Style SetAttributes(const screen::Style& style, screen::AttrMask mask);

// ---- used by the widgets ----

struct Decomposed {
  std::vector<Span> color_spans;
  std::vector<std::vector<std::string>> color_submatches;  // match and groups 1..5
  std::vector<Span> region_spans;
  std::vector<std::vector<std::string>> region_submatches;  // match and group 1
  std::vector<Span> escape_spans;
  std::string stripped;
  int width = 0;
};
Decomposed DecomposeText(std::string_view text, bool find_colors, bool find_regions);

// The three strings of the tag state (empty, a name, "#rrggbb" or "-").
struct TagState {
  std::string fg, bg, attrs;
  bool operator==(const TagState&) const = default;
};
TagState StyleFromTag(TagState state, const std::vector<std::string>& submatches);
screen::Style OverlayStyle(screen::Color background, const screen::Style& base,
                           const TagState& state);

// One grapheme cluster as the walks below report it.
struct Cluster {
  char32_t main = 0;
  std::u32string comb;
  int text_pos = 0;
  int text_width = 0;
  int screen_pos = 0;
  int screen_width = 0;
};
// Calls fn(cluster) for each cluster; true when fn returned true (stopped).
bool IterateString(std::string_view text, const std::function<bool(const Cluster&)>& fn);
bool IterateStringReverse(std::string_view text, const std::function<bool(const Cluster&)>& fn);

// The compiled patterns, shared by the widgets (immutable).
namespace patterns {
const re2::RE2& ColorTag();
const re2::RE2& RegionTag();
const re2::RE2& EscapedTag();
const re2::RE2& UnescapedTag();
const re2::RE2& Break();
const re2::RE2& Space();
// A tag still open at the end of a text: a '[' and then neither '[' nor
// ']' (the text view looks for them only after the last '[').
const re2::RE2& OpenColorTag();
const re2::RE2& OpenRegionTag();
const re2::RE2& PlainTag();
const re2::RE2& WordBefore();
const re2::RE2& WordAfter();
}  // namespace patterns

// All non-overlapping matches of a pattern, left to right: each with its
// span and, when asked, its submatches (match and every group).
struct Match {
  Span span;
  std::vector<std::string> groups;
};
std::vector<Match> FindAll(const re2::RE2& pattern, std::string_view text, bool with_groups);

}  // namespace grille
