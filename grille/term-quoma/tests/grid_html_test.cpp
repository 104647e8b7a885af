#include "grille/term-quoma/grid_html.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text/utf8.h"
#include "weft/pkg/app/engine.h"

namespace grille::term_quoma {
namespace {

constexpr std::string_view kStart =
    "<div class=\"term-grid\"><span class=\"term-probe\" aria-hidden=\"true\">M</span>";
constexpr std::string_view kEnd = "</div>";

std::string Grid(std::initializer_list<std::string_view> rows) {
  std::string out(kStart);
  for (std::string_view row : rows) {
    out += "<div class=\"term-row\">";
    out += row;
    out += "</div>";
  }
  out += kEnd;
  return out;
}

// A one-row buffer holding `text` (one cell per character) in `style`.
screen::CellBuffer Row(std::u32string_view text, screen::Style style = {}, int width = 0) {
  screen::CellBuffer cells(width > 0 ? width : static_cast<int>(text.size()), 1);
  int x = 0;
  for (char32_t rune : text) {
    cells.Set(x, 0, rune, {}, style);
    x += cells.At(x, 0).width;
  }
  return cells;
}

const screen::Color kRed = screen::PaletteColor(1);
const screen::Color kBlue = screen::PaletteColor(4);

TEST(GridHtml, EdgeCasesRenderAsExactStrings) {
  GridRenderer renderer(ThemeWithDefaults({}));
  struct Case {
    std::string name;
    screen::CellBuffer cells;
    std::optional<std::pair<int, int>> cursor;
    std::string want;
  };
  screen::CellBuffer wide(4, 1);
  wide.Set(0, 0, U'\u4e2d', {}, screen::Style{}.Foreground(kRed));
  wide.Set(2, 0, U'x', {}, {});
  wide.Set(3, 0, U'y', {}, {});
  screen::CellBuffer combining(2, 1);
  combining.Set(0, 0, U'e', U"\u0301", {});
  combining.Set(1, 0, U'!', {}, {});
  std::vector<Case> cases;
  cases.push_back({"empty grid", screen::CellBuffer(0, 0), {}, "<div class=\"term-grid\"></div>"});
  cases.push_back({"zero rows", screen::CellBuffer(5, 0), {}, "<div class=\"term-grid\"></div>"});
  cases.push_back({"escaped bare text", Row(U"a<b"), {}, Grid({"a&lt;b"})});
  cases.push_back(
      {"cursor span", Row(U"a<b"), {{1, 0}}, Grid({"a<span class=\"tc-cursor\">&lt;</span>b"})});
  cases.push_back({"cursor outside the grid", Row(U"ab"), {{7, 3}}, Grid({"ab"})});
  cases.push_back(
      {"wide red cell",
       wide,
       {},
       Grid({"<span class=\"tc-wide\" style=\"width:2ch;color:#800000;\">\u4e2d</span>xy"})});
  cases.push_back({"wide cursor cell",
                   wide,
                   {{0, 0}},
                   Grid({"<span class=\"tc-wide tc-cursor\" "
                         "style=\"width:2ch;color:#800000;\">\u4e2d</span>xy"})});
  cases.push_back({"bold red on blue",
                   Row(U"hi", screen::Style{}.Foreground(kRed).Background(kBlue).Bold(true)),
                   {},
                   Grid({"<span style=\"color:#800000;background-color:#000080;font-weight:700;\">"
                         "hi</span>"})});
  cases.push_back({"underline with strike-through",
                   Row(U"u", screen::Style{}.Underline(true).StrikeThrough(true)),
                   {},
                   Grid({"<span style=\"text-decoration:underline line-through;\">u</span>"})});
  cases.push_back({"reverse red on unset",
                   Row(U"r", screen::Style{}.Foreground(kRed).Reverse(true)),
                   {},
                   Grid({"<span style=\"background-color:#800000;\">r</span>"})});
  cases.push_back(
      {"reverse without colours", Row(U"r", screen::Style{}.Reverse(true)), {}, Grid({"r"})});
  cases.push_back({"quotes escaped", Row(U"\"'&>"), {}, Grid({"&quot;&#39;&amp;&gt;"})});
  cases.push_back({"combining characters stay with their cell", combining, {}, Grid({"e\u0301!"})});
  cases.push_back({"dim italic blink",
                   Row(U"d", screen::Style{}.Dim(true).Italic(true).Blink(true)),
                   {},
                   Grid({"<span style=\"opacity:.7;font-style:italic;animation:tc-blink 1s "
                         "step-end infinite;\">d</span>"})});
  cases.push_back({"24-bit colour",
                   Row(U"c", screen::Style{}.Foreground(screen::NewRGBColor(0x12, 0xab, 0xef))),
                   {},
                   Grid({"<span style=\"color:#12ABEF;\">c</span>"})});
  cases.push_back({"theme colours given explicitly write nothing",
                   Row(U"t", screen::Style{}
                                 .Foreground(screen::NewHexColor(0xd4d4d4))
                                 .Background(screen::NewHexColor(0x101014))),
                   {},
                   Grid({"t"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderer.Render(c.cells, c.cursor), c.want);
  }
}

TEST(GridHtml, RunsSplitWhereTheStyleChangesAndRowsStaySeparate) {
  GridRenderer renderer(ThemeWithDefaults({}));
  screen::CellBuffer cells(4, 2);
  screen::Style red = screen::Style{}.Foreground(kRed);
  cells.Set(0, 0, U'a', {}, {});
  cells.Set(1, 0, U'b', {}, red);
  cells.Set(2, 0, U'c', {}, red);
  cells.Set(3, 0, U'd', {}, {});
  EXPECT_EQ(renderer.Render(cells, {}),
            Grid({"a<span style=\"color:#800000;\">bc</span>d", "    "}));
}

TEST(GridHtml, PaletteColoursFollowTheStandardTable) {
  struct Case {
    int index;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{{0, "#000000"},
                                                   {7, "#C0C0C0"},
                                                   {8, "#808080"},
                                                   {15, "#FFFFFF"},
                                                   {16, "#000000"},
                                                   {17, "#00005F"},
                                                   {196, "#FF0000"},
                                                   {231, "#FFFFFF"},
                                                   {232, "#080808"},
                                                   {255, "#EEEEEE"}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(ColorCss(screen::PaletteColor(c.index)), c.want);
  }
  EXPECT_EQ(ColorCss(screen::ColorDefault), "");
}

TEST(GridHtml, StyleCacheIsCappedAndStartsOverWhenFull) {
  GridRenderer renderer(ThemeWithDefaults({}));
  for (uint32_t i = 0; i < kMaxStyleCacheEntries + 10; ++i) {
    screen::Style style = screen::Style{}.Foreground(screen::NewHexColor(i));
    EXPECT_EQ(renderer.StyleCss(style), "color:" + ColorCss(screen::NewHexColor(i)) + ";");
    EXPECT_LE(renderer.CachedStyles(), kMaxStyleCacheEntries);
  }
  EXPECT_EQ(renderer.CachedStyles(), 10u);
}

TEST(GridHtml, EveryMarkupCharacterOfRandomCellsIsEscaped) {
  // Whatever the cells hold, the only "<" in the output open our own tags.
  std::mt19937 rng(7);
  const std::u32string alphabet = U"<>&\"'ab \u4e2d\u00e9";
  GridRenderer renderer(ThemeWithDefaults({}));
  for (int round = 0; round < 50; ++round) {
    screen::CellBuffer cells(1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 3));
    std::string text;
    for (int y = 0; y < cells.Height(); ++y) {
      for (int x = 0; x < cells.Width(); ++x) {
        screen::Style style = rng() % 2 ? screen::Style{} : screen::Style{}.Foreground(kRed);
        cells.Set(x, y, alphabet[rng() % alphabet.size()], {}, style);
      }
    }
    std::string html = renderer.Render(cells, std::pair<int, int>(0, 0));
    SCOPED_TRACE(html);
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
      std::string_view rest = std::string_view(html).substr(at);
      EXPECT_TRUE(rest.starts_with("<div class=\"term-") || rest.starts_with("</div>") ||
                  rest.starts_with("<span ") || rest.starts_with("</span>"));
    }
    for (size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1)) {
      std::string_view rest = std::string_view(html).substr(at);
      EXPECT_TRUE(rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                  rest.starts_with("&amp;") || rest.starts_with("&quot;") ||
                  rest.starts_with("&#39;"));
    }
  }
}

// The text of each row of grid HTML, with the tags taken out and the five
// references read back.
std::vector<std::string> RowTexts(std::string_view html) {
  std::vector<std::string> rows;
  constexpr std::string_view kRow = "<div class=\"term-row\">";
  for (size_t at = html.find(kRow); at != std::string_view::npos; at = html.find(kRow, at)) {
    at += kRow.size();
    size_t end = html.find("</div>", at);
    std::string text;
    bool in_tag = false;
    for (size_t i = at; i < end; ++i) {
      if (html[i] == '<') in_tag = true;
      if (!in_tag) text += html[i];
      if (html[i] == '>') in_tag = false;
    }
    std::string plain;
    for (size_t i = 0; i < text.size();) {
      bool replaced = false;
      for (auto [ref, c] : {std::pair<std::string_view, char>{"&amp;", '&'},
                            {"&lt;", '<'},
                            {"&gt;", '>'},
                            {"&quot;", '"'},
                            {"&#39;", '\''}}) {
        if (std::string_view(text).substr(i).starts_with(ref)) {
          plain += c;
          i += ref.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) plain += text[i++];
    }
    rows.push_back(plain);
  }
  return rows;
}

TEST(GridHtml, RowTextOfRandomGridsEqualsTheCellsText) {
  // Against the plain reading of the cells: every cell's text once, in
  // order, whatever the styles, wide characters and cursor.
  std::mt19937 rng(11);
  const std::u32string alphabet = U"<>&\"'ab \u4e2d\u00e9";
  const screen::Style styles[] = {{},
                                  screen::Style{}.Foreground(kRed),
                                  screen::Style{}.Bold(true).Background(kBlue),
                                  screen::Style{}.Reverse(true)};
  GridRenderer renderer(ThemeWithDefaults({}));
  for (int round = 0; round < 200; ++round) {
    screen::CellBuffer cells(1 + static_cast<int>(rng() % 20), 1 + static_cast<int>(rng() % 4));
    for (int y = 0; y < cells.Height(); ++y) {
      for (int x = 0; x < cells.Width(); ++x) {
        cells.Set(x, y, alphabet[rng() % alphabet.size()], {}, styles[rng() % std::size(styles)]);
      }
    }
    std::vector<std::string> want;
    for (int y = 0; y < cells.Height(); ++y) {
      std::string row;
      for (int x = 0; x < cells.Width(); x += std::max<int>(1, cells.At(x, y).width)) {
        base::AppendRune(row, cells.At(x, y).main);
      }
      want.push_back(row);
    }
    std::pair<int, int> cursor(static_cast<int>(rng() % 22), static_cast<int>(rng() % 5));
    std::string html = renderer.Render(cells, cursor);
    SCOPED_TRACE(html);
    EXPECT_EQ(RowTexts(html), want);
  }
}

TEST(GridHtml, WriteSpanAndWriteEscapedFollowThePieceRules) {
  struct Case {
    std::string_view text, css;
    bool cursor;
    int width;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", "color:#800000;", true, 2, ""},
           {"ab", "", false, 0, "ab"},
           {"ab", "font-weight:700;", false, 0, "<span style=\"font-weight:700;\">ab</span>"},
           {"x", "", true, 0, "<span class=\"tc-cursor\">x</span>"},
           {"x", "", false, 2, "<span class=\"tc-wide\" style=\"width:2ch;\">x</span>"},
           {"<", "", false, 0, "&lt;"},
       }) {
    SCOPED_TRACE(c.want);
    std::string out;
    WriteSpan(out, c.text, c.css, c.cursor, c.width);
    EXPECT_EQ(out, c.want);
  }
  std::string escaped;
  WriteEscaped(escaped, "a&b<c>d\"e'f\xE2\x82\xAC");
  EXPECT_EQ(escaped, "a&amp;b&lt;c&gt;d&quot;e&#39;f\xE2\x82\xAC");
}

TEST(GridHtml, InjectHeadFindsTheHeadEndInAnyCase) {
  EXPECT_EQ(InjectHead("<html><HEAD></HEAD><body></body></html>", "<x>"),
            "<html><HEAD><x></HEAD><body></body></html>");
  EXPECT_EQ(InjectHead("<html><head><title>t</title></head></html>", "<x>"),
            "<html><head><title>t</title><x></head></html>");
  EXPECT_EQ(InjectHead("<p>no head</p>", "<x>"), "<x><p>no head</p>");
}

TEST(GridHtml, StyleSheetUsesTheThemeAndFont) {
  Theme theme = ThemeWithDefaults({.Fg = screen::PaletteColor(2)});
  std::string page = ScreenCss(theme, "monospace", 16, true);
  std::string plain = ScreenCss(theme, "monospace", 16, false);
  EXPECT_TRUE(page.starts_with("html,body{"));
  EXPECT_FALSE(plain.starts_with("html,body{"));
  EXPECT_NE(plain.find("color:#008000;"), std::string::npos);
  EXPECT_NE(plain.find("background:#101014;"), std::string::npos);
  EXPECT_NE(plain.find("font-size:16px;"), std::string::npos);
  EXPECT_NE(plain.find("outline:1px solid #56B6C2;"), std::string::npos);
  EXPECT_NE(plain.find("@keyframes tc-blink"), std::string::npos);
  EXPECT_EQ(page.find("</"), std::string::npos);
}

TEST(GridHtml, ScreenElementCarriesSizeHoverAndTheGrid) {
  std::string html =
      weft::app::HTMLStringWithEvents(ScreenElement(3, 2, true, "<div class=\"term-grid\"></div>"));
  EXPECT_EQ(
      html,
      "<div aria-label=\"terminal\" class=\"term-screen\" data-cols=\"3\" data-mouse-hover=\"1\" "
      "data-rows=\"2\" id=\"term-screen\" tabindex=\"0\">\n  <div "
      "class=\"term-grid\"></div>\n</div>");
}

}  // namespace
}  // namespace grille::term_quoma
