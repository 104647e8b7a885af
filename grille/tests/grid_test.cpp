/*
 * Checks the layout, scrolling, focus and mouse routing of a grid by drawing it on a simulated
 * screen, and the matching of key events against shortcut lists. The grid tests that look at
 * positions follow one path: set the rectangle, rows and columns, add items, call Draw, then read
 * the items' rectangles or the screen's cells. Draw has to come before those reads, since it is
 * what gives the items their places.
 */
#include "grille/grid.h"

#include <gtest/gtest.h>

#include "grille/keys.h"
#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

TEST(Grid, RowSizesWithGapsAndBorders) {
  for (bool borders : {false, true}) {
    screen::SimulationScreen s(10, 20);
    auto grid = NewGrid();
    grid->SetRect(0, 0, 10, 20);
    // Positive sizes are fixed, while 0 and negative ones share what is left: 0 counts as one part
    // and -2 as two.
    grid->SetRows(3, 0, -2);
    grid->SetGap(1, 0);
    grid->SetBorders(borders);
    std::vector<std::shared_ptr<Box>> boxes;
    for (int row = 0; row < 3; ++row) {
      boxes.push_back(NewBox());
      grid->AddItem(boxes.back(), row, 0, 1, 1, 0, 0, false);
    }
    grid->Draw(s);
    std::vector<std::pair<int, int>> got;
    for (auto& box : boxes) got.push_back({box->GetRect().y, box->GetRect().height});
    if (borders) {
      // Four border lines leave 16 of 20 rows, and the fixed 3 leave 13 to share: 13 / 3 gives 4,
      // and the last row takes the remaining 9. The row gap of 1 adds nothing to the border lines.
      EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 3}, {5, 4}, {10, 9}}));
    } else {
      // Two gaps leave 18 rows and the fixed row 3 of them, so 15 split into 5 and 10. The third
      // row starts at 3 + 1 + 5 + 1 = 10.
      EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 3}, {4, 5}, {10, 10}}));
    }
  }
}

TEST(Grid, ShortGridSitsAtTheBottom) {
  screen::SimulationScreen s(10, 10);
  auto grid = NewGrid();
  grid->SetRect(0, 0, 10, 10);
  grid->SetRows(1, 1);
  auto a = NewBox(), b = NewBox();
  grid->AddItem(a, 0, 0, 1, 1, 0, 0, false);
  grid->AddItem(b, 1, 0, 1, 1, 0, 0, false);
  grid->Draw(s);
  // The two rows fill only 2 of 10 lines, and the unused 8 stay above them.
  EXPECT_EQ(a->GetRect().y, 8);
  EXPECT_EQ(b->GetRect().y, 9);
}

TEST(Grid, MinimumGridSizeChoosesTheItem) {
  auto box = NewBox();
  for (auto [width, height, want_width] :
       std::initializer_list<std::tuple<int, int, int>>{{120, 40, 60}, {80, 24, 80}}) {
    screen::SimulationScreen s(width, height);
    auto grid = NewGrid();
    grid->SetColumns(0, 0);
    grid->SetRect(0, 0, width, height);
    grid->AddItem(box, 0, 0, 1, 2, 0, 0, false);
    // The same box is added twice. This entry needs a grid at least 30 high and 100 wide, so at
    // 120x40 it wins and the box gets one column of 60; at 80x24 the first entry applies and spans
    // both columns, 80.
    grid->AddItem(box, 0, 0, 1, 1, 30, 100, false);
    grid->Draw(s);
    EXPECT_EQ(box->GetRect().width, want_width);
  }
}

TEST(Grid, InvalidSizesAreRefused) {
  auto grid = NewGrid();
  EXPECT_THROW(grid->SetMinSize(-1, 0), std::invalid_argument);
  EXPECT_THROW(grid->SetGap(0, -1), std::invalid_argument);
  // EXPECT_THROW looks only at the exception's type, so the call is repeated to read its message.
  // Were nothing thrown, this block would pass silently; the check above covers that.
  try {
    grid->SetGap(0, -1);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid gap size");
  }
}

TEST(Grid, ZeroSpanItemIsNeverShownNorFocused) {
  screen::SimulationScreen s(10, 10);
  auto grid = NewGrid();
  grid->SetRect(0, 0, 10, 10);
  auto hidden = NewBox();
  // The box holds the focus before it is added, so HasFocus below is false because the grid passes
  // over the item, not because nothing was focused.
  hidden->Focus(nullptr);
  grid->AddItem(hidden, 0, 0, 0, 1, 0, 0, false);
  grid->Draw(s);
  EXPECT_FALSE(grid->Items()[0]->visible);
  EXPECT_FALSE(grid->HasFocus());
}

TEST(Grid, BordersJoinBetweenItems) {
  screen::SimulationScreen s(7, 3);
  auto grid = NewGrid();
  grid->SetRect(0, 0, 7, 3);
  grid->SetBorders(true);
  grid->SetColumns(0, 0);
  grid->AddItem(NewBox(), 0, 0, 1, 1, 0, 0, false);
  grid->AddItem(NewBox(), 0, 1, 1, 1, 0, 0, false);
  grid->Draw(s);
  // Three border lines leave 4 of 7 columns, 2 for each item. The shared middle line needs joined
  // characters at both ends.
  EXPECT_EQ(Row(s, 0), "┌──┬──┐");
  EXPECT_EQ(Row(s, 1), "│  │  │");
  EXPECT_EQ(Row(s, 2), "└──┴──┘");
}

TEST(Grid, ScrollsToTheEndAndKeepsTheFocusedItemInView) {
  screen::SimulationScreen s(10, 5);
  auto grid = NewGrid();
  grid->SetRect(0, 0, 10, 5);
  grid->SetRows(2, 2, 2, 2, 2);
  std::vector<std::shared_ptr<Box>> boxes;
  for (int row = 0; row < 5; ++row) {
    boxes.push_back(NewBox());
    grid->AddItem(boxes.back(), row, 0, 1, 1, 0, 0, false);
  }
  grid->Draw(s);
  EXPECT_EQ(boxes[0]->GetRect().y, 0);
  grid->InputHandler()(screen::EventKey{.key = screen::kKeyEnd}, nullptr);
  grid->Draw(s);
  EXPECT_EQ(boxes[4]->GetRect(), (Rect{0, 3, 10, 2}));
  EXPECT_EQ(boxes[3]->GetRect(), (Rect{0, 1, 10, 2}));
  EXPECT_EQ(boxes[2]->GetRect(), (Rect{0, 0, 10, 1}));  // clipped at the top
  EXPECT_EQ(grid->GetOffset().first, 4);
  grid->InputHandler()(screen::EventKey{.key = screen::kKeyRune, .rune = U'g'}, nullptr);
  boxes[3]->Focus(nullptr);
  grid->Draw(s);
  EXPECT_EQ(boxes[3]->GetRect(), (Rect{0, 3, 10, 2}));  // its bottom on the last row
}

TEST(Grid, MouseGoesToTheItemUnderThePointer) {
  screen::SimulationScreen s(10, 4);
  auto grid = NewGrid();
  grid->SetRect(0, 0, 10, 4);
  grid->SetColumns(0, 0);
  auto left = NewBox(), right = NewBox();
  grid->AddItem(left, 0, 0, 1, 1, 0, 0, false);
  grid->AddItem(right, 0, 1, 1, 1, 0, 0, false);
  grid->Draw(s);
  PrimitivePtr focused;
  // Each column is 5 wide, so x = 7 falls in the second, which covers 5 to 9. The x = 12 used
  // further down is outside the grid, and the event is not consumed.
  auto result = grid->MouseHandler()(MouseActionLeftClick, {.x = 7, .y = 1},
                                     [&](PrimitivePtr p) { focused = p; });
  EXPECT_TRUE(result.first);
  EXPECT_EQ(focused, right);
  EXPECT_FALSE(grid->MouseHandler()(MouseActionLeftClick, {.x = 12, .y = 1}, nullptr).first);
}

TEST(Keys, HitShortcutComparesEncodedKeyStrings) {
  EXPECT_TRUE(HitShortcut(screen::EventKey{.key = screen::kKeyUp}, SharedKeys.MoveUp));
  EXPECT_TRUE(HitShortcut(screen::EventKey{.key = screen::kKeyRune, .rune = U'k'},
                          SharedKeys.MoveUp, SharedKeys.MoveUp2));
  EXPECT_FALSE(
      HitShortcut(screen::EventKey{.key = screen::kKeyRune, .rune = U'K'}, SharedKeys.MoveUp2));
  EXPECT_TRUE(HitShortcut(screen::EventKey{.key = screen::kKeyCtrlA, .mods = screen::kModCtrl},
                          SharedKeys.MoveFirst));
  // Ctrl+J encodes as "Enter", so the list entry "Ctrl+J" never hits by itself.
  EXPECT_TRUE(HitShortcut(screen::EventKey{.key = screen::kKeyCtrlJ, .mods = screen::kModCtrl},
                          SharedKeys.Select));
  EXPECT_FALSE(HitShortcut(screen::EventKey{.key = screen::kKeyCtrlJ, .mods = screen::kModCtrl},
                           KeyList{"Ctrl+J"}));
  // Modifiers are part of the encoded string. The list test opens its context menu with this same
  // key.
  EXPECT_TRUE(HitShortcut(screen::EventKey{.key = screen::kKeyEnter, .mods = screen::kModAlt},
                          SharedKeys.ShowContextMenu));
}

}  // namespace
}  // namespace grille
