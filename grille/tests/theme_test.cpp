/*
 * Checks the shared drawing rules: which glyph results when two box lines meet, where the handle
 * of a scroll bar goes, and what the default colours are. The joint table is tested on its own
 * first and then through the function that reads a cell, joins the glyphs and writes the result
 * back.
 */
#include "grille/theme.h"

#include <gtest/gtest.h>

#include "grille/screen/sim_screen.h"

namespace grille {
namespace {

TEST(Theme, JointsTableHoldsExactlyTheFiftyFivePairs) {
  const auto& joints = SemigraphicJoints();
  // Eleven line glyphs form 11 * 10 / 2 = 55 pairs when order does not matter and no glyph meets
  // itself.
  EXPECT_EQ(joints.size(), 55u);
  struct Case {
    char32_t a, b, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {U'─', U'│', U'┼'},
           {U'─', U'┌', U'┬'},
           {U'┌', U'┐', U'┬'},
           {U'┌', U'└', U'├'},
           {U'┌', U'┘', U'┼'},
           {U'│', U'┐', U'┤'},
           {U'└', U'┘', U'┴'},
           {U'├', U'┤', U'┼'},
           {U'─', U'┴', U'┴'},
           {U'┬', U'┴', U'┼'},
           {U'│', U'├', U'├'},
       }) {
    // Keys hold the smaller code point first, so a lookup has to sort its two glyphs; in the wrong
    // order it would find nothing. The loop at the end checks this order for the whole table.
    auto found = joints.find({std::min(c.a, c.b), std::max(c.a, c.b)});
    ASSERT_NE(found, joints.end());
    EXPECT_EQ(found->second, c.want);
  }
  for (const auto& [pair, joint] : joints) EXPECT_LT(pair.first, pair.second);
}

TEST(Theme, JoinedSemigraphicsKeepTheBackground) {
  screen::SimulationScreen s(3, 1);
  screen::Color blue = screen::GetColor("blue"), red = screen::GetColor("red");
  struct Case {
    char32_t before, drawn, want;
  };
  // A letter gives way to the line drawn over it. The double line has no joint with a single one
  // and stays, though its foreground still turns red.
  for (const Case& c : std::initializer_list<Case>{{U'─', U'│', U'┼'},
                                                   {U'┘', U'┌', U'┼'},
                                                   {U'─', U'─', U'─'},
                                                   {U'a', U'─', U'─'},
                                                   {U'\u2550', U'─', U'\u2550'}}) {
    s.SetContent(0, 0, c.before, {}, screen::StyleDefault.Background(blue));
    PrintJoinedSemigraphics(s, 0, 0, c.drawn, red);
    EXPECT_EQ(s.GetContent(0, 0).main, c.want);
    EXPECT_EQ(s.GetContent(0, 0).style.bg, blue);
    EXPECT_EQ(s.GetContent(0, 0).style.fg, red);
  }
}

TEST(Theme, ScrollBarHandleRows) {
  EXPECT_EQ(ScrollBarHandleRow(10, 1, 0), -1);  // one item: no handle, no overflow
  EXPECT_EQ(ScrollBarHandleRow(10, 0, 0), 0);
  EXPECT_EQ(ScrollBarHandleRow(10, 21, 20), 9);
  // Item 10 of 0 to 20 is halfway; the middle of rows 0 to 9 is 4.5, rounded down to 4.
  EXPECT_EQ(ScrollBarHandleRow(10, 21, 10), 4);
  EXPECT_EQ(ScrollBarHandleRow(10, 5, 3), 0);  // items fit: cursor counts as 0
  EXPECT_EQ(ScrollBarHandleRow(10, 21, -3), 0);
}

TEST(Theme, ScrollBarDrawsNothingWhenItemsFitInAutoMode) {
  screen::SimulationScreen s(1, 3);
  s.Fill('.', screen::StyleDefault);
  for (int row = 0; row < 3; ++row) {
    RenderScrollBar(s, ScrollBarAuto, 0, row, 3, 3, 0, row, false, screen::ColorDefault);
  }
  EXPECT_EQ(s.GetContent(0, 0).main, U'.');
  for (int row = 0; row < 3; ++row) {
    RenderScrollBar(s, ScrollBarAlways, 0, row, 3, 1, 0, row, false, screen::ColorDefault);
    // One item has no handle, matching the -1 above, so the track fills each row.
    EXPECT_EQ(s.GetContent(0, row).main, U'\u2591');
  }
  RenderScrollBar(s, ScrollBarAlways, 0, 0, 3, 10, 0, 0, false, screen::ColorDefault);
  EXPECT_EQ(s.GetContent(0, 0).main, U'\u2593');
  RenderScrollBar(s, ScrollBarAlways, 0, 0, 3, 10, 0, 0, true, screen::ColorDefault);
  // With the last flag set, the handle is a reversed space instead of a shaded block.
  EXPECT_EQ(s.GetContent(0, 0).main, U' ');
  EXPECT_EQ(s.GetContent(0, 0).style.attrs, screen::kAttrReverse);
}

TEST(Theme, DefaultsAreTrueColours) {
  EXPECT_EQ(CurrentTheme.PrimitiveBackgroundColor, screen::NewHexColor(0));
  // Black here is an explicit colour, distinct from the terminal's default.
  EXPECT_NE(CurrentTheme.PrimitiveBackgroundColor, screen::ColorDefault);
  EXPECT_EQ(CurrentTheme.TertiaryTextColor, screen::NewHexColor(0x32cd32));
}

}  // namespace
}  // namespace grille
