#pragma once
// The toolkit's theme (`CurrentTheme`, read by widget constructors), the
// scroll bar renderer and the joining of light box-drawing runes.
//
//   grille::CurrentTheme.BorderColor = screen::GetColor("gray");  // before building widgets
//   for (int row = 0; row < h; ++row)
//     grille::RenderScrollBar(s, grille::ScrollBarAuto, x, y + row, h, items, cursor, row,
//                             focused, grille::CurrentTheme.ScrollBarColor);
//   grille::PrintJoinedSemigraphics(s, x, y, U'│', color);  // joins with what is there
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "grille/screen/screen.h"

namespace grille {

struct ToolkitTheme {
  screen::Color TitleColor;
  screen::Color BorderColor;
  screen::Color GraphicsColor;
  screen::Color PrimaryTextColor;
  screen::Color SecondaryTextColor;
  screen::Color TertiaryTextColor;
  screen::Color InverseTextColor;
  screen::Color ContrastPrimaryTextColor;
  screen::Color ContrastSecondaryTextColor;
  screen::Color PrimitiveBackgroundColor;
  screen::Color ContrastBackgroundColor;
  screen::Color MoreContrastBackgroundColor;
  char32_t ButtonCursorRune = U'\u25c0';
  char32_t CheckBoxCheckedRune = U'X';
  char32_t CheckBoxCursorRune = U'\u25c0';
  int ContextMenuPaddingTop = 0;
  int ContextMenuPaddingBottom = 0;
  int ContextMenuPaddingLeft = 1;
  int ContextMenuPaddingRight = 1;
  std::string DropDownAbbreviationChars = "...";
  char32_t DropDownSymbol = U'\u25c0';
  char32_t DropDownOpenSymbol = U'\u25bc';
  char32_t DropDownSelectedSymbol = U'\u25b6';
  screen::Color ScrollBarColor;
};

// Read without a lock; overwrite colours only before building widgets.
extern ToolkitTheme CurrentTheme;

using ScrollBarVisibility = int;
inline constexpr ScrollBarVisibility ScrollBarNever = 0;
inline constexpr ScrollBarVisibility ScrollBarAuto = 1;
inline constexpr ScrollBarVisibility ScrollBarAlways = 2;

inline constexpr std::string_view ScrollBarTrack = "[-:-:-]\u2591";
inline constexpr std::string_view ScrollBarTrackFocused = "[-:-:-]\u2592";
inline constexpr std::string_view ScrollBarHandle = "[-:-:-]\u2593";
inline constexpr std::string_view ScrollBarHandleFocused = "[::r] [-:-:-]";

// The joint of two different light box-drawing runes, keyed smaller first.
const std::map<std::pair<char32_t, char32_t>, char32_t>& SemigraphicJoints();

// Draws one row of a scroll bar (row `printed` of `height`).
void RenderScrollBar(screen::Screen& screen, ScrollBarVisibility visibility, int x, int y,
                     int height, int items, int cursor, int printed, bool focused,
                     screen::Color color);
// The row of the handle, or -1 when no row is the handle (one item).
int ScrollBarHandleRow(int height, int items, int cursor);

// Draws `rune` at (x, y) joined with the light line already there.
void PrintJoinedSemigraphics(screen::Screen& screen, int x, int y, char32_t rune,
                             screen::Color color);

}  // namespace grille
