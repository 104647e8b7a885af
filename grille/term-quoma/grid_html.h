#pragma once
// The HTML of a terminal cell grid and the style sheet that lays it out as
// a fixed-pitch terminal. The grid HTML goes into the page unescaped, so
// every cell's text is escaped here. Neighbouring cells that look alike
// share one span; a wide character gets a box of its own; the cursor cell
// carries an outline. The probe element gives the browser script the size
// of one cell.
//
//   term_quoma::GridRenderer renderer(term_quoma::ThemeWithDefaults({}));
//   std::string html = renderer.Render(sim.ShownCells(), sim.Cursor());
//   // <div class="term-grid"><span class="term-probe" ...>M</span>
//   //   <div class="term-row">a&lt;b</div>...</div>   (no white space)
//
// A GridRenderer is not safe for concurrent use (its style cache is
// unguarded); the screen renders under its own lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "grille/screen/cells.h"
#include "grille/screen/style.h"
#include "grille/term-quoma/screen.h"
#include "weft/pkg/app/ui.h"

namespace grille::term_quoma {

// Distinct cell styles whose CSS is kept; past it the cache starts over.
// Styles with 24-bit colours are unbounded in number (a gradient alone
// makes thousands), and each entry is cheap to compute again.
inline constexpr size_t kMaxStyleCacheEntries = 4096;

// Appends text with &, ", ', < and > written as character references;
// every other byte is copied unchanged.
void WriteEscaped(std::string& out, std::string_view text);
// Appends one piece of a row: bare escaped text when it has neither
// classes nor declarations, else a span (classes "tc-wide" for width > 1
// and "tc-cursor"; a wide piece's style starts with "width:<width>ch;").
// An empty text appends nothing.
void WriteSpan(std::string& out, std::string_view text, std::string_view css, bool cursor,
               int width);
// The document with `extra` inserted before its first "</head>" (any
// letter case), or `extra` followed by the document when it has none.
std::string InjectHead(std::string_view document, std::string_view extra);

// "#" and six upper-case hexadecimal digits of a colour's RGB value (the
// palette's value for a palette colour); empty for a colour without one.
std::string ColorCss(screen::Color color);
// The theme with each invalid colour replaced by its default.
Theme ThemeWithDefaults(Theme theme);

// The screen's style sheet; `full_page` adds a rule for html and body (the
// built-in page shell).
std::string ScreenCss(const Theme& theme, std::string_view font_family, int64_t font_size,
                      bool full_page);

// The screen element: a focusable div "term-screen" with the grid size and
// the hover setting as data attributes, holding the grid HTML as raw
// markup.
weft::app::UIPtr ScreenElement(int cols, int rows, bool hover, const std::string& grid_html);

struct StyleHash {
  size_t operator()(const screen::Style& style) const {
    uint64_t h = style.fg.Bits() * 0x9E3779B97F4A7C15ULL;
    h ^= (style.bg.Bits() + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
    h ^= uint64_t{style.attrs} << 51;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

class GridRenderer {
 public:
  // `theme` after ThemeWithDefaults.
  explicit GridRenderer(const Theme& theme);

  // The grid HTML of `cells`, with the cursor cell marked when `cursor` is
  // set and inside the grid.
  std::string Render(const screen::CellBuffer& cells, std::optional<std::pair<int, int>> cursor);
  // The CSS declarations of a cell style (empty for the theme's colours
  // without attributes); cached.
  const std::string& StyleCss(const screen::Style& style);
  size_t CachedStyles() const { return styles_.size(); }

 private:
  std::string ComputeCss(const screen::Style& style) const;

  Theme theme_;
  uint32_t fg_hex_ = 0;  // the theme's foreground as RGB
  uint32_t bg_hex_ = 0;  // the theme's background as RGB
  std::unordered_map<screen::Style, std::string, StyleHash> styles_;
  std::string run_;  // a run's raw text, reused between renders
};

}  // namespace grille::term_quoma
