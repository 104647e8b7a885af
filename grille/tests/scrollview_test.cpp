/*
 * Checks how a scroll view places items of fixed height, with and without its scroll bar, and
 * which item gets the focus. The offset counts rows, yet drawing starts at a whole item, so the
 * two tests compare item rectangles as well as the offset.
 */
#include "grille/scrollview.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

std::vector<std::shared_ptr<Box>> ScrollViewBoxes(ScrollView& view, int n, int height) {
  std::vector<std::shared_ptr<Box>> boxes;
  for (int i = 0; i < n; ++i) {
    boxes.push_back(NewBox());
    // The second item is the one flagged to take the focus when the view is focused.
    view.AddItem(boxes.back(), height, i == 1);
  }
  return boxes;
}

TEST(ScrollView, ScrollsByWholeItemsAndClampsTheOffset) {
  auto view = NewScrollView();
  view->SetRect(0, 0, 10, 5);
  auto boxes = ScrollViewBoxes(*view, 3, 3);
  screen::SimulationScreen s(10, 8);
  view->ScrollTo(2);
  view->Draw(s);
  // The items start at rows 0, 3 and 6. At offset 2 the first starts above the view and is left
  // out whole, so the second moves to the top. The bar takes one of the 10 columns.
  EXPECT_EQ(boxes[1]->GetRect(), (Rect{0, 0, 9, 3}));
  EXPECT_EQ(boxes[2]->GetRect(), (Rect{0, 3, 9, 3}));
  auto mouse = view->MouseHandler();
  for (int i = 0; i < 10; ++i)
    mouse(MouseActionScrollDown, screen::EventMouse{.x = 1, .y = 1}, nullptr);
  view->Draw(s);
  // 9 rows of items in a view of 5 allow an offset of at most 4.
  EXPECT_EQ(view->GetScrollOffset(), 4);
  EXPECT_EQ(boxes[2]->GetRect(), (Rect{0, 0, 9, 3}));
  EXPECT_EQ(s.GetContent(0, 4).style.bg, CurrentTheme.PrimitiveBackgroundColor);
  view->ScrollTo(0);
  EXPECT_TRUE(mouse(MouseActionScrollUp, screen::EventMouse{.x = 1, .y = 1}, nullptr).first);
  EXPECT_EQ(view->GetScrollOffset(), 0);
}

TEST(ScrollView, WithoutABarEveryItemDrawsFromTheTop) {
  auto view = NewScrollView();
  view->SetRect(0, 0, 10, 5);
  view->SetScrollBarVisibility(ScrollBarNever);
  auto boxes = ScrollViewBoxes(*view, 3, 3);
  view->ScrollTo(2);
  screen::SimulationScreen s(10, 10);
  view->Draw(s);
  // Without a bar the offset of 2 has no effect and the items get the full width, even the third,
  // which starts below the view's 5 rows.
  EXPECT_EQ(boxes[0]->GetRect(), (Rect{0, 0, 10, 3}));
  EXPECT_EQ(boxes[2]->GetRect(), (Rect{0, 6, 10, 3}));
  PrimitivePtr focus;
  view->Focus([&](PrimitivePtr p) { focus = p; });
  EXPECT_EQ(focus, boxes[1]);
  view->AddItemAtIndex(-5, NewBox(), 1, false);  // clamped to the front
  view->AddItemAtIndex(99, NewBox(), 1, false);  // clamped to the end
  EXPECT_EQ(view->GetItems().size(), 5u);
  EXPECT_EQ(view->GetItems()[1], boxes[0]);
}

}  // namespace
}  // namespace grille
