/*
 * Checks the markup in square brackets that sets colours, attributes and regions: how it is
 * stripped, escaped, measured, printed and wrapped. Most tests are tables of cases run through one
 * function. The same tag rules must hold in each of them, since a tag that one function hides and
 * another counts would shift text or styles. Printing is checked on a simulated screen, by cell
 * content and by the returned counts.
 */
#include "grille/tags.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

TEST(Tags, StripTagsResolvesEscapesAndKeepsNonTags) {
  struct Case {
    std::string_view in;
    bool colors, regions;
    std::string_view want;
  };
  // The list type is spelled out because a range-for cannot deduce it from nested braces alone.
  for (const Case& c : std::initializer_list<Case>{
           {"[yellow]warn[-] [::b]bold", true, false, "warn bold"},
           {"[]", true, false, "[]"},
           {"a[:]b[::]c", true, false, "abc"},
           {"[red[]", true, false, "[red]"},
           {"[red[[]", true, false, "[red[]"},
           {"[red[]", false, false, "[red[]"},
           {"[a b]", true, false, "[a b]"},
           {"[::x]", true, false, "[::x]"},
           {"[#12345]x[#1234567]", true, false, "[#12345]x[#1234567]"},
           {"[\"r1\"]x[\"\"]", true, false, "[\"r1\"]x[\"\"]"},
           {"[\"r1\"]x[\"\"]", false, true, "x"},
           {"[\"r1\"[]", true, true, "[\"r1\"]"},
           {"[red", true, false, "[red"},
       }) {
    SCOPED_TRACE(c.in);
    // An escape is a "[" before the closing bracket, and stripping removes one of them: "[red[]"
    // gives "[red]" and "[red[[]" gives "[red[]". With both switches off the text comes back
    // untouched.
    EXPECT_EQ(StripTags(c.in, c.colors, c.regions), c.want);
  }
}

TEST(Tags, EscapeIsUndoneByStripTags) {
  // "[x[]" already looks like an escape. Left as it is, it would come back as "[x]", so Escape has
  // to add a bracket here too.
  for (std::string_view text : {"[red]", "[\"id\"]", "a[b]c[]", "[x[]", "plain"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(StripTags(Escape(text), true, false), text);
  }
  EXPECT_EQ(Escape("[red]"), "[red[]");
}

TEST(Tags, WidthCountsShownCells) {
  EXPECT_EQ(TaggedStringWidth("[red]abc"), 3);
  EXPECT_EQ(TaggedStringWidth("[red[]"), 5);
  // The wide character counts 2 cells, the tag 0 and the x 1.
  EXPECT_EQ(TaggedStringWidth("\u4e2d[::b]x"), 3);
  EXPECT_EQ(TaggedStringWidth("[]"), 2);
}

TEST(Tags, StyleFollowsTheTagState) {
  screen::Style base = screen::StyleDefault.Foreground(screen::GetColor("white"));
  auto style_after = [&](std::string_view text) {
    screen::SimulationScreen s(20, 1);
    PrintStyle(s, text, 0, 0, 20, AlignLeft, base);
    // The last shown cell carries the style in force at the end of the text. The text must show at
    // least one cell, or the column would be -1.
    int last = TaggedStringWidth(text) - 1;
    return s.GetContent(last, 0).style;
  };
  EXPECT_EQ(style_after("[yellow]a").fg, screen::GetColor("yellow"));
  EXPECT_EQ(style_after("[yellow]a[-]b").fg, screen::GetColor("white"));
  EXPECT_EQ(style_after("[yellow]a[::b]b").fg, screen::GetColor("yellow"));
  EXPECT_EQ(style_after("[yellow]a[::b]b").attrs, screen::kAttrBold);
  // A new attribute field replaces the old one instead of adding to it: bold is gone once
  // underline is set.
  EXPECT_EQ(style_after("[::b]a[::u]b").attrs, screen::kAttrUnderline);
  EXPECT_EQ(style_after("[::b]a[::-]b").attrs, 0);
  // Colour names are case sensitive. An unknown name gives the default colour, not the white of
  // the base style.
  EXPECT_EQ(style_after("[Yellow]a").fg, screen::ColorDefault);
  EXPECT_EQ(style_after("[#ff5faf]a").fg, screen::NewHexColor(0xff5faf));
  EXPECT_EQ(style_after("[#zzzzzz]a").fg, screen::ColorDefault);
  EXPECT_EQ(style_after("[:green]a").bg, screen::GetColor("green"));
}

TEST(Tags, AttributeTagsSwitchTheUnderlineAndClearStyleExtras) {
  const screen::Style base = screen::StyleDefault.Foreground(screen::GetColor("white"))
                                 .Background(screen::GetColor("navy"))
                                 .Italic(true)
                                 .Underline(screen::UnderlineStyle::kCurly)
                                 .UnderlineColor(screen::PaletteColor(9))
                                 .Link("https://example.com/");
  // None of the expected styles contains this black: the base has a background of its own, and
  // that one wins.
  const screen::Color under = screen::GetColor("black");
  struct Case {
    std::string attrs;
    screen::Style want;
  };
  screen::Style colours = screen::StyleDefault.Foreground(base.fg).Background(base.bg);
  for (const Case& c : std::initializer_list<Case>{
           {"", base},                   // the base as it is
           {"-", base.Underline(true)},  // its attributes, a plain underline
           {"b", colours.Bold(true)},    // only the colours stay
           {"bu", colours.Bold(true).Underline(true)},
           {"u", colours.Underline(screen::UnderlineStyle::kSolid)},
       }) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(OverlayStyle(under, base, TagState{"", "", c.attrs}), c.want);
  }
  // SetAttributes keeps colours and the link and switches the underline.
  screen::Style set = SetAttributes(base, screen::kAttrBold | screen::kAttrUnderline);
  // The mask replaces the whole attribute set, so italic goes because it is not in it, and the
  // curly underline becomes a plain one.
  EXPECT_EQ(set, base.Italic(false).Bold(true).Underline(true));
  EXPECT_EQ(set.underline_color, screen::PaletteColor(9));
  EXPECT_EQ(set.LinkTarget(), "https://example.com/");
  EXPECT_EQ(SetAttributes(base, 0).DrawnUnderline(), screen::UnderlineStyle::kNone);
}

TEST(Tags, PrintKeepsTheScreenBackgroundUnlessATagNamesOne) {
  screen::SimulationScreen s(10, 1);
  s.Fill(' ', screen::StyleDefault.Background(screen::GetColor("blue")));
  Print(s, "ab[:-]c", 0, 0, 10, AlignLeft, screen::ColorDefault);
  EXPECT_EQ(s.GetContent(0, 0).style.bg, screen::GetColor("blue"));
  // Up to the tag, the default background passed to Print leaves the blue of the screen alone.
  // "[:-]" names a background, so the cell after it really gets the default.
  EXPECT_EQ(s.GetContent(2, 0).style.bg, screen::ColorDefault);
}

TEST(Tags, PrintCutsAlignsAndCountsBytes) {
  struct Case {
    std::string_view text;
    int width, align;
    std::string_view want_row;
    PrintResult want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"abcdef", 5, AlignRight, "cdef......", {4, 4}},
           {"abcdef", 4, AlignCenter, "bcde......", {4, 4}},
           {"[red]abcdef", 5, AlignRight, "cdef......", {4, 4}},
           {"abc", 5, AlignRight, "..abc.....", {3, 3}},
           {"abc", 6, AlignCenter, ".abc......", {3, 3}},
           {"abcdef", 3, AlignLeft, "abc.......", {3, 3}},
           {"[yellow]ab", 10, AlignLeft, "ab........", {10, 2}},
           {"ab[yellow]", 10, AlignLeft, "ab........", {2, 2}},
           {"[red[]", 10, AlignLeft, "[red].....", {7, 5}},
           {"a\u4e2d", 2, AlignLeft, "a.........", {1, 1}},
           {"a\u4e2d", 3, AlignLeft, "a\u4e2d.......", {4, 3}},
           {"", 5, AlignLeft, "..........", {0, 0}},
           {"abc", 0, AlignLeft, "..........", {0, 0}},
           {"[]x", 10, AlignLeft, "[]x.......", {3, 3}},
       }) {
    SCOPED_TRACE(c.text);
    screen::SimulationScreen s(10, 1);
    // The dots tell cells that Print left alone from cells it wrote, blanks included.
    s.Fill('.', screen::StyleDefault);
    PrintResult got = Print(s, c.text, 0, 0, c.width, c.align, screen::ColorDefault);
    EXPECT_EQ(Row(s, 0), c.want_row);
    // The result holds bytes, then cells. "[yellow]ab" gives 8 + 2 = 10 bytes and 2 cells, while a
    // tag after the last shown character is not counted. A wide character that would cross the
    // limit is left out whole.
    EXPECT_EQ(got, c.want);
  }
}

TEST(Tags, WideCharacterTakesTwoCellsWithASpaceInTheSecond) {
  screen::SimulationScreen s(4, 1);
  Print(s, "\u4e2d", 0, 0, 4, AlignLeft, screen::GetColor("red"));
  EXPECT_EQ(s.GetContent(0, 0).main, U'\u4e2d');
  // The right half is written as well, as a space in the same style, so nothing old remains beside
  // the character.
  EXPECT_EQ(s.GetContent(1, 0).main, U' ');
  EXPECT_EQ(s.GetContent(1, 0).style.fg, screen::GetColor("red"));
}

TEST(Tags, WordWrapBreaksAfterPunctuationBlanksAndNewlines) {
  struct Case {
    std::string_view text;
    int width;
    std::vector<std::string> want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"one, two three", 6, {"one,", "two", "three"}},
           {"abcdefgh", 3, {"abc", "def", "gh"}},
           {"ab\n  cd", 10, {"ab", "  cd"}},
           {"[red]hello[-] world", 5, {"[red]hello[-]", "world"}},
           {"a-b c", 3, {"a-b", "c"}},
           {"", 5, {}},
           {"hello", 10, {"hello"}},
           {"x\n\ny", 5, {"x", "", "y"}},
       }) {
    SCOPED_TRACE(c.text);
    // Widths ignore tags, yet the tags stay in the returned lines: "[red]hello[-]" fits 5 cells.
    // The blank at a break is dropped, but blanks after a newline are kept. Empty text gives no
    // lines at all, while "x\n\ny" gives an empty one in the middle.
    EXPECT_EQ(WordWrap(c.text, c.width), c.want);
  }
}

}  // namespace
}  // namespace grille
