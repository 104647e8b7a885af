#include "grille/term-quoma/grid_html.h"

#include <algorithm>
#include <array>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/utf8.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace grille::term_quoma {
namespace {

constexpr std::string_view kGridStart = "<div class=\"term-grid\">";
constexpr std::string_view kProbe = "<span class=\"term-probe\" aria-hidden=\"true\">M</span>";
constexpr std::string_view kRowStart = "<div class=\"term-row\">";
constexpr std::string_view kDivEnd = "</div>";

// The reference of a byte that must be escaped, or empty.
constexpr std::array<std::string_view, 256> kEscapes = [] {
  std::array<std::string_view, 256> table{};
  table['&'] = "&amp;";
  table['"'] = "&quot;";
  table['\''] = "&#39;";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  return table;
}();

// The cell's text: its main rune and its combining runes, as UTF-8.
void AppendCellText(std::string& out, const screen::Cell& cell) {
  if (cell.main < 0x80) {
    out.push_back(static_cast<char>(cell.main));
  } else {
    base::AppendRune(out, cell.main);
  }
  for (char32_t rune : cell.comb) base::AppendRune(out, rune);
}

}  // namespace

void WriteEscaped(std::string& out, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view ref = kEscapes[static_cast<unsigned char>(text[i])];
    if (ref.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(ref);
    start = i + 1;
  }
  out.append(text.substr(start));
}

void WriteSpan(std::string& out, std::string_view text, std::string_view css, bool cursor,
               int width) {
  if (text.empty()) return;
  bool wide = width > 1;
  if (!wide && !cursor && css.empty()) {
    WriteEscaped(out, text);
    return;
  }
  out.append("<span");
  if (wide || cursor) {
    out.append(" class=\"");
    if (wide) out.append("tc-wide");
    if (wide && cursor) out.push_back(' ');
    if (cursor) out.append("tc-cursor");
    out.push_back('"');
  }
  if (wide || !css.empty()) {
    out.append(" style=\"");
    if (wide) {
      out.append("width:");
      out.append(std::to_string(width));
      out.append("ch;");
    }
    out.append(css);
    out.push_back('"');
  }
  out.push_back('>');
  WriteEscaped(out, text);
  out.append("</span>");
}

std::string InjectHead(std::string_view document, std::string_view extra) {
  static constexpr std::string_view kHeadEnd = "</head>";
  for (size_t i = 0; i + kHeadEnd.size() <= document.size(); ++i) {
    bool match = true;
    for (size_t j = 0; j < kHeadEnd.size() && match; ++j) {
      match = base::LowerAscii(document[i + j]) == kHeadEnd[j];
    }
    if (match) {
      std::string out;
      out.reserve(document.size() + extra.size());
      out.append(document.substr(0, i));
      out.append(extra);
      out.append(document.substr(i));
      return out;
    }
  }
  std::string out(extra);
  out.append(document);
  return out;
}

namespace {

// Appends "#" and six upper-case hexadecimal digits of a 24-bit value.
void AppendHexColor(std::string& out, uint32_t hex) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[7] = {'#'};
  for (int i = 6; i >= 1; --i, hex >>= 4) text[i] = kDigits[hex & 0xF];
  out.append(text, sizeof text);
}

}  // namespace

std::string ColorCss(screen::Color color) {
  if (!color.Valid()) return "";
  std::string css;
  AppendHexColor(css, color.Hex());
  return css;
}

Theme ThemeWithDefaults(Theme theme) {
  if (!theme.Fg.Valid()) theme.Fg = kDefaultThemeFg;
  if (!theme.Bg.Valid()) theme.Bg = kDefaultThemeBg;
  if (!theme.Cursor.Valid()) theme.Cursor = kDefaultThemeCursor;
  return theme;
}

std::string ScreenCss(const Theme& theme, std::string_view font_family, int64_t font_size,
                      bool full_page) {
  std::string fg = ColorCss(theme.Fg);
  std::string bg = ColorCss(theme.Bg);
  std::string cursor = ColorCss(theme.Cursor);
  std::string css;
  if (full_page) {
    css += "html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:" + bg +
           ";}\n";
  }
  css +=
      ".term-screen{position:relative;box-sizing:border-box;width:100%;height:100%;margin:0;"
      "padding:0;outline:none;overflow:hidden;background:" +
      bg + ";color:" + fg + ";font-family:" + std::string(font_family) +
      ";font-size:" + std::to_string(font_size) +
      "px;line-height:1.2;white-space:pre;user-select:none;-webkit-user-select:none;"
      "tab-size:1;cursor:text;}\n";
  css += ".term-screen:focus,.term-screen:focus-visible{outline:none;}\n";
  css += ".term-grid{position:absolute;top:0;right:0;bottom:0;left:0;white-space:pre;}\n";
  css += ".term-row{display:block;height:1.2em;line-height:1.2em;white-space:pre;}\n";
  css +=
      ".term-probe{position:absolute;top:0;left:0;display:block;width:1ch;height:1.2em;"
      "visibility:hidden;pointer-events:none;}\n";
  css +=
      ".tc-wide{display:inline-block;width:2ch;overflow:hidden;white-space:pre;"
      "vertical-align:baseline;}\n";
  css += ".tc-cursor{outline:1px solid " + cursor + ";outline-offset:-1px;}\n";
  css += "@keyframes tc-blink{0%,49%{opacity:1;}50%,100%{opacity:0;}}";
  return css;
}

weft::app::UIPtr ScreenElement(int cols, int rows, bool hover, const std::string& grid_html) {
  using namespace weft::app;
  return Div()
      .ID("term-screen")
      .Class("term-screen")
      .TabIndex(0)
      .Aria("label", "terminal")
      .DataSet("cols", cols)
      .DataSet("rows", rows)
      .DataSet("mouse-hover", hover ? "1" : "0")
      .Body(Raw(grid_html));
}

GridRenderer::GridRenderer(const Theme& theme)
    : theme_(theme), fg_hex_(theme.Fg.Hex()), bg_hex_(theme.Bg.Hex()) {}

std::string GridRenderer::ComputeCss(const screen::Style& style) const {
  screen::Color fg = style.fg;
  screen::Color bg = style.bg;
  if (style.attrs & screen::kAttrReverse) std::swap(fg, bg);
  // Colours are compared by their CSS text, that is by their RGB value.
  uint32_t fg_hex = fg.Valid() ? fg.Hex() : fg_hex_;
  uint32_t bg_hex = bg.Valid() ? bg.Hex() : bg_hex_;
  std::string css;
  css.reserve(64);
  if (fg_hex != fg_hex_) {
    css += "color:";
    AppendHexColor(css, fg_hex);
    css += ';';
  }
  if (bg_hex != bg_hex_) {
    css += "background-color:";
    AppendHexColor(css, bg_hex);
    css += ';';
  }
  bool underline = style.attrs & screen::kAttrUnderline;
  bool strike = style.attrs & screen::kAttrStrikeThrough;
  if (underline || strike) {
    css += "text-decoration:";
    if (underline) css += "underline";
    if (underline && strike) css += ' ';
    if (strike) css += "line-through";
    css += ';';
  }
  if (style.attrs & screen::kAttrBold) css += "font-weight:700;";
  if (style.attrs & screen::kAttrDim) css += "opacity:.7;";
  if (style.attrs & screen::kAttrItalic) css += "font-style:italic;";
  if (style.attrs & screen::kAttrBlink) css += "animation:tc-blink 1s step-end infinite;";
  return css;
}

const std::string& GridRenderer::StyleCss(const screen::Style& style) {
  auto found = styles_.find(style);
  if (found != styles_.end()) return found->second;
  if (styles_.size() >= kMaxStyleCacheEntries) styles_.clear();
  return styles_.emplace(style, ComputeCss(style)).first->second;
}

std::string GridRenderer::Render(const screen::CellBuffer& cells,
                                 std::optional<std::pair<int, int>> cursor) {
  int width = cells.Width();
  int height = cells.Height();
  std::string out;
  if (width <= 0 || height <= 0) {
    out.append(kGridStart);
    out.append(kDivEnd);
    return out;
  }
  out.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) + 64) + 128);
  out.append(kGridStart);
  out.append(kProbe);
  int cursor_x = -1;
  int cursor_y = -1;
  if (cursor && cells.Contains(cursor->first, cursor->second)) {
    std::tie(cursor_x, cursor_y) = *cursor;
  }
  std::string& run = run_;
  for (int y = 0; y < height; ++y) {
    out.append(kRowStart);
    bool open = false;
    screen::Style run_style;
    bool run_cursor = false;
    auto close_run = [&] {
      if (open) WriteSpan(out, run, StyleCss(run_style), run_cursor, 0);
      open = false;
      run.clear();
    };
    for (int x = 0; x < width;) {
      const screen::Cell& cell = cells.At(x, y);
      int cell_width = std::max<int>(1, cell.width);
      bool on_cursor = x == cursor_x && y == cursor_y;
      if (cell_width > 1) {
        close_run();
        std::string text;
        AppendCellText(text, cell);
        WriteSpan(out, text, StyleCss(cell.style), on_cursor, cell_width);
      } else {
        if (open && (on_cursor != run_cursor || !(cell.style == run_style))) close_run();
        if (!open) {
          open = true;
          run_style = cell.style;
          run_cursor = on_cursor;
        }
        AppendCellText(run, cell);
      }
      x += cell_width;
    }
    close_run();
    out.append(kDivEnd);
  }
  out.append(kDivEnd);
  return out;
}

}  // namespace grille::term_quoma
