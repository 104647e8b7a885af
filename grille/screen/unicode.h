#pragma once
// Display widths and grapheme clusters (utf8proc's tables).
//
//   screen::RuneWidth(U'中');   // 2
//   screen::ForEachGrapheme("e\u0301x", [](const screen::Grapheme& g) {
//     return false;  // g.main 'e', g.comb {U+0301}, g.width 1; true stops
//   });
#include <cstddef>
#include <string>
#include <string_view>

namespace grille::screen {

// Cells a rune takes: 0 for controls and combining marks, 2 for wide East
// Asian characters, else 1.
int RuneWidth(char32_t rune);

struct Grapheme {
  char32_t main = 0;    // the first rune
  std::u32string comb;  // the other runes
  size_t pos = 0;       // byte offset in the walked text
  size_t size = 0;      // byte length
  int width = 0;        // cells of the whole cluster
};

// Calls fn(grapheme) for every extended grapheme cluster of `text` in order;
// returns true when fn returned true (and stopped the walk). Invalid bytes
// count as U+FFFD, one cluster per byte.
template <typename Fn>
bool ForEachGrapheme(std::string_view text, Fn&& fn);

// Cells of a whole text (sum over its grapheme clusters).
int StringWidth(std::string_view text);

// ---- implementation ----
namespace internal {
// The cluster at the start of `text` (text must not be empty).
void NextGrapheme(std::string_view text, Grapheme* out);
}  // namespace internal

template <typename Fn>
bool ForEachGrapheme(std::string_view text, Fn&& fn) {
  Grapheme g;
  size_t pos = 0;
  while (pos < text.size()) {
    internal::NextGrapheme(text.substr(pos), &g);
    g.pos = pos;
    pos += g.size;
    if (fn(static_cast<const Grapheme&>(g))) return true;
  }
  return false;
}

}  // namespace grille::screen
