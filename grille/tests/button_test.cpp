/*
 * Checks the button, the check box and the progress bar by drawing each on a simulated screen and
 * by calling its key and mouse handlers directly, without an application. Callbacks write to local
 * variables, which are then compared with the expected calls.
 */
#include "grille/button.h"

#include <gtest/gtest.h>

#include <climits>

#include "grille/tests/test_screen.h"
#include "grille/theme.h"

namespace grille {
namespace {

using testing_internal::Row;

TEST(Button, SizeLabelAndCursorColumn) {
  auto ok = NewButton("OK");
  EXPECT_EQ(ok->GetRect(), (Rect{0, 0, 6, 1}));
  screen::SimulationScreen s(12, 1);
  ok->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 6), "  OK  ");
  // A label and the column where the focused button shows its cursor rune. In 10 columns "ab" is
  // centred on columns 4 and 5, and the rune stands at 7, after one blank; a label that fills the
  // width has it on the last column, 9.
  struct Case {
    std::string label;
    int want_x;
  };
  // Inner width 10: printed widths 2, 10 and 9.
  for (const Case& c : {Case{"ab", 7}, Case{"abcdefghij", 9}, Case{"abcdefghi", 10}}) {
    auto b = NewButton(c.label);
    b->SetRect(0, 0, 10, 1);
    b->Focus(nullptr);
    screen::SimulationScreen t(12, 1);
    b->Draw(t);
    EXPECT_EQ(t.GetContent(c.want_x, 0).main, CurrentTheme.ButtonCursorRune) << c.label;
  }
}

TEST(Button, KeysSelectOrBlur) {
  auto b = NewButton("Go");
  int pressed = 0;
  screen::Key left = 0;
  b->SetSelectedFunc([&] { ++pressed; });
  b->SetBlurFunc([&](screen::Key k) { left = k; });
  auto keys = b->InputHandler();
  keys(screen::EventKey{.key = screen::kKeyEnter}, nullptr);
  keys(screen::EventKey{.key = screen::kKeyRune, .rune = ' '}, nullptr);
  // Tab does not press the button: it reaches the blur function with its key, so the count stays
  // at 2 after Enter and space.
  keys(screen::EventKey{.key = screen::kKeyTab}, nullptr);
  EXPECT_EQ(pressed, 2);
  EXPECT_EQ(left, screen::kKeyTab);
  EXPECT_TRUE(b->MouseHandler()(MouseActionLeftClick, screen::EventMouse{.x = 1}, nullptr).first);
  EXPECT_EQ(pressed, 3);
  // "Go" makes the button 2 + 4 = 6 columns wide, so column 9 lies outside and the click is not
  // consumed.
  EXPECT_FALSE(b->MouseHandler()(MouseActionLeftClick, screen::EventMouse{.x = 9}, nullptr).first);
}

TEST(CheckBox, DrawsLabelFieldAndMessageAndToggles) {
  auto c = NewCheckBox();
  c->SetRect(0, 0, 20, 2);
  c->SetLabel("Name:");
  c->SetMessage("yes");
  screen::SimulationScreen s(20, 2);
  c->Draw(s);
  EXPECT_EQ(Row(s, 0), "Name:    yes        ");
  EXPECT_EQ(s.GetContent(5, 0).style.bg, CurrentTheme.MoreContrastBackgroundColor);
  EXPECT_EQ(c->GetFieldWidth(), 5);
  c->Focus(nullptr);
  c->Draw(s);
  EXPECT_EQ(Row(s, 0, 5, 3), std::string("  ") + "\u25c0");
  EXPECT_EQ(s.GetContent(6, 0).style.fg, CurrentTheme.PrimaryTextColor);  // unset focused colour
  bool state = false;
  c->SetChangedFunc([&](bool on) { state = on; });
  auto mouse = c->MouseHandler();
  // Row 1 is inside the 20x2 rectangle but below the line with the field, so the click neither
  // toggles nor is consumed.
  EXPECT_FALSE(mouse(MouseActionLeftClick, screen::EventMouse{.x = 6, .y = 1}, nullptr).first);
  EXPECT_FALSE(c->IsChecked());
  EXPECT_TRUE(mouse(MouseActionLeftClick, screen::EventMouse{.x = 6, .y = 0}, nullptr).first);
  EXPECT_TRUE(state);
  c->Draw(s);
  EXPECT_EQ(Row(s, 0, 5, 3), std::string(" X") + "\u25c0");
  std::vector<std::string> order;
  c->SetDoneFunc([&](screen::Key) { order.push_back("done"); });
  c->SetFinishedFunc([&](screen::Key) { order.push_back("finished"); });
  // Escape runs both callbacks, and the done function has to come first.
  c->InputHandler()(screen::EventKey{.key = screen::kKeyEscape}, nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"done", "finished"}));
}

TEST(ProgressBar, ClampsAndRoundsHalvesToEven) {
  auto bar = NewProgressBar();
  bar->SetMax(0);
  EXPECT_EQ(bar->GetMax(), 1);
  bar->SetMax(100);
  bar->SetProgress(150);
  EXPECT_EQ(bar->GetProgress(), 100);
  EXPECT_TRUE(bar->Complete());
  bar->AddProgress(-500);
  EXPECT_EQ(bar->GetProgress(), 0);
  bar->AddProgress(INT_MIN);
  EXPECT_EQ(bar->GetProgress(), 0);
  // Progress out of 8 and the cells filled in a bar 4 wide. 1 gives 0.5 and rounds to 0, 3 gives
  // 1.5 and rounds to 2, 5 gives 2.5 and also rounds to 2.
  struct Case {
    int progress, filled;
  };
  for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{5, 2}, Case{8, 4}}) {
    auto b = NewProgressBar();
    b->SetMax(8);
    b->SetProgress(c.progress);
    b->SetRect(0, 0, 4, 1);
    b->SetFilledRune('#');
    b->SetEmptyRune('.');
    screen::SimulationScreen s(4, 1);
    b->Draw(s);
    EXPECT_EQ(Row(s, 0), std::string(c.filled, '#') + std::string(4 - c.filled, '.'));
  }
  auto v = NewProgressBar();
  v->SetVertical(true);
  // Half of the 10 rows are filled, counted from the bottom, so the edge lies between row 4, still
  // empty, and row 5.
  v->SetProgress(50);
  v->SetRect(0, 0, 2, 10);
  v->SetFilledRune('#');
  v->SetEmptyRune('.');
  screen::SimulationScreen s(2, 10);
  v->Draw(s);
  EXPECT_EQ(Row(s, 4), "..");
  EXPECT_EQ(Row(s, 5), "##");
}

}  // namespace
}  // namespace grille
