/*
 * Checks how Flex divides its space among items and passes on focus, and how Frame stacks text
 * around a primitive. Both place their children while drawing, so the tests draw first and read
 * the children's rectangles afterwards.
 */
#include "grille/flex.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

// Lays out one box for each (fixed, proportion) pair along the given direction and returns the
// resulting rectangles. The inner argument is the size in that direction; the other size is 5.
std::vector<Rect> Layout(int direction, int inner, std::vector<std::pair<int, int>> specs) {
  screen::SimulationScreen s(40, 40);
  auto flex = NewFlex();
  flex->SetDirection(direction);
  flex->SetRect(0, 0, direction == FlexHorizontal ? inner : 5,
                direction == FlexVertical ? inner : 5);
  std::vector<std::shared_ptr<Box>> boxes;
  for (auto [fixed, proportion] : specs) {
    boxes.push_back(NewBox());
    flex->AddItem(boxes.back(), fixed, proportion, false);
  }
  flex->Draw(s);
  std::vector<Rect> rects;
  for (auto& box : boxes) rects.push_back(box->GetRect());
  return rects;
}

TEST(Flex, FixedAndProportionalSizes) {
  EXPECT_EQ(Layout(FlexHorizontal, 20, {{5, 0}, {0, 1}}),
            (std::vector<Rect>{{0, 0, 5, 5}, {5, 0, 15, 5}}));
  // Each share is cut from what is left, rounded down: 10 * 2 / 3 = 6, then the last item takes
  // the remaining 4. Three equal items in 10 get 3, 3 and 4 the same way, so no cell is lost.
  EXPECT_EQ(Layout(FlexHorizontal, 10, {{0, 2}, {0, 1}}),
            (std::vector<Rect>{{0, 0, 6, 5}, {6, 0, 4, 5}}));
  EXPECT_EQ(Layout(FlexVertical, 10, {{0, 1}, {0, 1}, {0, 1}}),
            (std::vector<Rect>{{0, 0, 5, 3}, {0, 3, 5, 3}, {0, 6, 5, 4}}));
  EXPECT_EQ(Layout(FlexHorizontal, 10, {{0, 0}, {0, 0}}),
            (std::vector<Rect>{{0, 0, 0, 5}, {0, 0, 0, 5}}));
  // Fixed sizes are never shrunk.
  EXPECT_EQ(Layout(FlexHorizontal, 10, {{8, 0}, {8, 0}, {0, 1}}),
            (std::vector<Rect>{{0, 0, 8, 5}, {8, 0, 8, 5}, {16, 0, -6, 5}}));
}

TEST(Flex, SpacersRemovalAndFocus) {
  auto flex = NewFlex();
  auto a = NewBox(), b = NewBox();
  flex->AddItem(nullptr, 0, 1, false);
  flex->AddItem(a, 0, 1, false);
  flex->AddItem(a, 0, 1, true);
  flex->AddItemAtIndex(0, nullptr, 0, 1, false);
  flex->AddItem(b, 0, 1, true);
  EXPECT_EQ(flex->ItemCount(), 5u);
  // Removes both entries of a, leaving two nil spacers and b.
  flex->RemoveItem(a);
  EXPECT_EQ(flex->ItemCount(), 3u);
  PrimitivePtr focused;
  flex->Focus([&](PrimitivePtr p) { focused = p; });
  EXPECT_EQ(focused, b);
  // The delegate only records its argument, so b does not have focus until it is focused directly.
  EXPECT_FALSE(flex->HasFocus());
  b->Focus(nullptr);
  EXPECT_TRUE(flex->HasFocus());
  screen::SimulationScreen s(10, 2);
  flex->SetRect(0, 0, 10, 2);
  flex->Draw(s);  // the nil item at index 0 is never placed
  // The spacers are not drawn but still take their shares: 3 + 3 columns come before b, which gets
  // the last 4.
  EXPECT_EQ(b->GetRect(), (Rect{6, 0, 4, 2}));
}

TEST(Flex, FocusedItemsAreDrawnLastTheLaterFirst) {
  screen::SimulationScreen s(6, 1);
  auto flex = NewFlex();
  flex->SetRect(0, 0, 6, 1);
  std::string order;
  for (char name : std::string("abc")) {
    auto box = NewBox();
    box->SetDrawFunc([&order, name](screen::Screen&, int x, int y, int w, int h) {
      order += name;
      return Rect{x, y, w, h};
    });
    // Only a and c have focus. The unfocused b is drawn first, then the focused ones from last to
    // first, which gives "bca".
    if (name != 'b') box->Focus(nullptr);
    flex->AddItem(box, 0, 1, false);
  }
  flex->Draw(s);
  EXPECT_EQ(order, "bca");
}

TEST(Frame, HeaderFooterAndPrimitiveRows) {
  screen::SimulationScreen s(20, 12);
  auto inner = NewBox();
  auto frame = NewFrame(inner);
  frame->SetRect(0, 0, 20, 10);
  frame->AddText("head", true, AlignLeft, screen::ColorDefault);
  frame->AddText("foot", false, AlignLeft, screen::ColorDefault);
  frame->Draw(s);
  EXPECT_EQ(testing_internal::Row(s, 1, 1, 4), "head");
  EXPECT_EQ(testing_internal::Row(s, 8, 1, 4), "foot");
  // An edge row, the text row and a blank row are taken at the top and again at the bottom, so 4
  // of the 10 rows remain, from row 3.
  EXPECT_EQ(inner->GetRect(), (Rect{1, 3, 18, 4}));
}

TEST(Frame, AlignmentsStackIndependentlyAndCrowdedLinesAreDropped) {
  screen::SimulationScreen s(20, 12);
  auto inner = NewBox();
  auto frame = NewFrame(inner);
  frame->SetRect(0, 0, 20, 7);
  frame->AddText("L1", true, AlignLeft, screen::ColorDefault);
  frame->AddText("R1", true, AlignRight, screen::ColorDefault);
  frame->AddText("L2", true, AlignLeft, screen::ColorDefault);
  frame->AddText("L3", true, AlignLeft, screen::ColorDefault);
  frame->AddText("L4", true, AlignLeft, screen::ColorDefault);
  frame->AddText("F1", false, AlignLeft, screen::ColorDefault);
  frame->Draw(s);
  // Left and right lines are counted separately, so R1 shares row 1 with L1. The four left lines
  // then use rows 1 to 4 of the five inside the edge.
  EXPECT_EQ(testing_internal::Row(s, 1, 1, 18), "L1              R1");
  EXPECT_EQ(testing_internal::Row(s, 2, 1, 2), "L2");
  EXPECT_EQ(testing_internal::Row(s, 3, 1, 2), "L3");
  EXPECT_EQ(testing_internal::Row(s, 4, 1, 2), "L4");
  EXPECT_EQ(testing_internal::Row(s, 5, 1, 2), "  ");  // the footer is dropped
  // A rectangle the frame would not choose, so finding it unchanged shows that the primitive was
  // not placed.
  inner->SetRect(7, 7, 7, 7);
  frame->SetRect(0, 0, 20, 2);  // no room: only the box is drawn
  frame->Draw(s);
  EXPECT_EQ(inner->GetRect(), (Rect{7, 7, 7, 7}));
}

}  // namespace
}  // namespace grille
