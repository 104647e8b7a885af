/*
 * Supplies the default colours, the placing of a scroll bar's handle and the joining of
 * box-drawing lines. Each line rune is described by the arms it has, and a table built on first
 * use maps two runes to the one that has the arms of both. The scroll bar is drawn one row per
 * call, and each call that draws works out the handle row afresh.
 */
#include "grille/theme.h"

#include <array>
#include <climits>
#include <cmath>

#include "grille/tags.h"

namespace grille {
namespace {

ToolkitTheme DefaultTheme() {
  ToolkitTheme theme;
  theme.TitleColor = screen::NewHexColor(0xffffff);
  theme.BorderColor = screen::NewHexColor(0xffffff);
  theme.GraphicsColor = screen::NewHexColor(0xffffff);
  theme.PrimaryTextColor = screen::NewHexColor(0xffffff);
  theme.SecondaryTextColor = screen::NewHexColor(0xffff00);
  theme.TertiaryTextColor = screen::NewHexColor(0x32cd32);
  theme.InverseTextColor = screen::NewHexColor(0x000000);
  theme.ContrastPrimaryTextColor = screen::NewHexColor(0x000000);
  theme.ContrastSecondaryTextColor = screen::NewHexColor(0x778899);
  theme.PrimitiveBackgroundColor = screen::NewHexColor(0x000000);
  theme.ContrastBackgroundColor = screen::NewHexColor(0x008000);
  theme.MoreContrastBackgroundColor = screen::NewHexColor(0x006400);
  theme.ScrollBarColor = screen::NewHexColor(0xffffff);
  return theme;
}

// One bit per arm, so that the joint of two runes is the bitwise or of their sets.
enum Arm : unsigned { kUp = 1, kDown = 2, kLeft = 4, kRight = 8 };

struct Line {
  char32_t rune;
  unsigned arms;
};

constexpr std::array<Line, 11> kLines{{
    {U'\u2500', kLeft | kRight},
    {U'\u2502', kUp | kDown},
    {U'\u250c', kDown | kRight},
    {U'\u2510', kDown | kLeft},
    {U'\u2514', kUp | kRight},
    {U'\u2518', kUp | kLeft},
    {U'\u251c', kUp | kDown | kRight},
    {U'\u2524', kUp | kDown | kLeft},
    {U'\u252c', kLeft | kRight | kDown},
    {U'\u2534', kLeft | kRight | kUp},
    {U'\u253c', kUp | kDown | kLeft | kRight},
}};

}  // namespace

ToolkitTheme CurrentTheme = DefaultTheme();

const std::map<std::pair<char32_t, char32_t>, char32_t>& SemigraphicJoints() {
  // Built once, even under concurrent first calls, and never freed, so the reference stays valid
  // during static destruction.
  static const auto* joints = [] {
    auto* table = new std::map<std::pair<char32_t, char32_t>, char32_t>();
    for (const Line& a : kLines) {
      for (const Line& b : kLines) {
        // Keeps one entry per pair, smaller rune first. Horizontal (12) with vertical (3) gives
        // 15, the cross.
        if (a.rune >= b.rune) continue;
        for (const Line& joint : kLines) {
          if (joint.arms == (a.arms | b.arms)) (*table)[{a.rune, b.rune}] = joint.rune;
        }
      }
    }
    return table;
  }();
  return *joints;
}

// Height 10, 101 items and cursor 50 give 9 * 0.5 = 4.5, so row 4. A list of two or more items
// that fits has its handle in row 0.
int ScrollBarHandleRow(int height, int items, int cursor) {
  if (items <= height || cursor < 0) cursor = 0;
  double quotient = static_cast<double>(cursor) / static_cast<double>(items - 1);
  double row = static_cast<double>(height - 1) * quotient;
  // One item makes 0/0: no row is the handle. Anything else out of range
  // is clamped before it becomes an integer.
  if (std::isnan(row)) return -1;
  // A NaN would fail both comparisons and reach the cast, which is undefined for it, so the test
  // above must come first.
  if (row >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (row <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(row);
}

void RenderScrollBar(screen::Screen& scr, ScrollBarVisibility visibility, int x, int y, int height,
                     int items, int cursor, int printed, bool focused, screen::Color color) {
  if (visibility == ScrollBarNever || (visibility == ScrollBarAuto && items <= height)) return;
  int handle = ScrollBarHandleRow(height, items, cursor);
  std::string_view glyph;
  if (printed == handle) {
    glyph = focused ? ScrollBarHandleFocused : ScrollBarHandle;
  } else {
    glyph = focused ? ScrollBarTrackFocused : ScrollBarTrack;
  }
  Print(scr, glyph, x, y, 1, AlignLeft, color);
}

void PrintJoinedSemigraphics(screen::Screen& scr, int x, int y, char32_t rune,
                             screen::Color color) {
  screen::CellContent cell = scr.GetContent(x, y);
  // Only the foreground changes, so the cell keeps its background.
  screen::Style style = cell.style.Foreground(color);
  char32_t result = rune;
  if (rune != cell.main) {
    char32_t low = std::min(rune, cell.main), high = std::max(rune, cell.main);
    auto found = SemigraphicJoints().find({low, high});
    // Without a joint the larger code point wins: a blank gives way to a line.
    result = found != SemigraphicJoints().end() ? found->second : high;
  }
  scr.SetContent(x, y, result, {}, style);
}

}  // namespace grille
