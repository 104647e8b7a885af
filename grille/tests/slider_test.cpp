/*
 * Checks a slider's value as keys, mouse presses and a form set it, and where its bar is drawn.
 * The value runs from 0 to a maximum, 100 unless set otherwise, and the changed callback hears of
 * key presses only when they alter it.
 */
#include "grille/slider.h"

#include <gtest/gtest.h>

#include "grille/form.h"
#include "grille/tests/test_screen.h"

namespace grille {
namespace {

TEST(Slider, KeysStepAndReportOnlyChanges) {
  auto slider = NewSlider();
  std::vector<int> changes;
  slider->SetChangedFunc([&](int v) { changes.push_back(v); });
  slider->SetProgress(95);
  auto keys = slider->InputHandler();
  keys(screen::EventKey{.key = screen::kKeyUp}, nullptr);
  keys(screen::EventKey{.key = screen::kKeyUp}, nullptr);
  // SetProgress(95) is not reported. The first Up is stopped at 100 and reported; the second
  // changes nothing.
  EXPECT_EQ(changes, std::vector<int>{100});
  keys(screen::EventKey{.key = screen::kKeyHome}, nullptr);
  keys(screen::EventKey{.key = screen::kKeyDown}, nullptr);
  EXPECT_EQ(changes, (std::vector<int>{100, 0}));
  int finished = 0;
  slider->SetFinishedFunc([&](screen::Key) { ++finished; });
  keys(screen::EventKey{.key = screen::kKeyTab}, nullptr);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(slider->GetProgress(), 0);
}

TEST(Slider, PressSetsTheValueFromThePosition) {
  struct Case {
    int x;
    int want;
  };
  // The 11 columns give 10 steps from 0 to 100, so column 5 is 5 * 100 / 10 = 50.
  for (const Case& c : {Case{0, 0}, Case{10, 100}, Case{5, 50}}) {
    auto slider = NewSlider();
    slider->SetRect(0, 0, 11, 1);
    screen::SimulationScreen s(11, 1);
    slider->Draw(s);
    slider->MouseHandler()(MouseActionLeftDown, screen::EventMouse{.x = c.x, .y = 0}, nullptr);
    EXPECT_EQ(slider->GetProgress(), c.want) << c.x;
  }
  auto vertical = NewSlider();
  vertical->SetVertical(true);
  vertical->SetRect(0, 0, 1, 5);
  screen::SimulationScreen s(1, 5);
  vertical->Draw(s);
  auto mouse = vertical->MouseHandler();
  mouse(MouseActionLeftDown, screen::EventMouse{.x = 0, .y = 0}, nullptr);
  // A vertical slider has its maximum at the top row and 0 at the bottom.
  EXPECT_EQ(vertical->GetProgress(), 100);
  // No release came in between, so the move continues the press and sets the value as well.
  mouse(MouseActionMove, screen::EventMouse{.x = 0, .y = 4}, nullptr);
  EXPECT_EQ(vertical->GetProgress(), 0);
}

TEST(Slider, LabelShiftsTheBar) {
  auto slider = NewSlider();
  slider->SetRect(0, 0, 20, 1);
  slider->SetLabel("Vol");
  screen::SimulationScreen s(20, 1);
  slider->Draw(s);
  // The label's 3 columns and one blank put the bar at column 4, leaving 16 of 20.
  EXPECT_EQ(slider->GetBar()->GetRect(), (Rect{4, 0, 16, 1}));
  EXPECT_EQ(testing_internal::Row(s, 0, 0, 3), "Vol");
}

TEST(Slider, FormClampsMaximumAndValue) {
  auto form = NewForm();
  // The maximum of 0 is raised to 1, and the value of 500 is then cut to that maximum.
  auto slider = form->AddSlider("S", 500, 0, 1, nullptr);
  EXPECT_EQ(slider->GetMax(), 1);
  EXPECT_EQ(slider->GetProgress(), 1);
}

}  // namespace
}  // namespace grille
