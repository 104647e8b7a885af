#pragma once
// Helpers of the toolkit tests: rows of a simulation screen as text.
#include <string>

#include "base/text/utf8.h"
#include "grille/screen/sim_screen.h"

namespace grille::testing_internal {

// Row y from column x, `width` cells; a wide character once, its right
// half skipped.
inline std::string Row(const screen::Screen& s, int y, int x = 0, int width = -1) {
  if (width < 0) width = s.Size().first - x;
  std::string text;
  for (int column = x; column < x + width; ++column) {
    screen::CellContent cell = s.GetContent(column, y);
    base::AppendRune(text, cell.main);
    for (char32_t rune : cell.comb) base::AppendRune(text, rune);
    if (cell.width == 2) ++column;
  }
  return text;
}

}  // namespace grille::testing_internal
