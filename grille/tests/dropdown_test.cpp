/*
 * Drives a drop-down through keys, mouse events and a form, and checks the current option, the
 * list and who has focus. Opening hands the focus to the list and closing returns it, so most
 * tests need a focus owner that really moves it.
 */
#include "grille/dropdown.h"

#include <gtest/gtest.h>

#include "grille/form.h"
#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

// Stands in for the application's focus handling. The lambda holds this object's address, so a
// copy would still change the original.
struct DropDownFocus {
  PrimitivePtr focus;
  FocusDelegate set = [this](PrimitivePtr p) {
    if (focus) focus->Blur();
    // Stored before Focus runs, because a primitive may pass the focus on by calling set again;
    // that inner call must have the last word.
    focus = p;
    if (p) p->Focus(set);
  };
};

DropDownPtr Fruits() {
  auto dd = NewDropDown();
  dd->SetRect(0, 0, 20, 1);
  dd->AddOptionsSimple({"Apple", "Banana"});
  return dd;
}

TEST(DropDown, TypedPrefixOpensOnTheMatch) {
  auto dd = Fruits();
  DropDownFocus owner;
  owner.set(dd);
  dd->InputHandler()(screen::EventKey{.key = screen::kKeyRune, .rune = 'b'}, owner.set);
  EXPECT_TRUE(dd->IsOpen());
  EXPECT_EQ(dd->GetList()->GetCurrentItemIndex(), 1);
  EXPECT_EQ(owner.focus, dd->GetList());
  auto other = Fruits();
  // A capital B opens no match on Banana: the list stays at index 0.
  other->InputHandler()(screen::EventKey{.key = screen::kKeyRune, .rune = 'B'}, owner.set);
  EXPECT_EQ(other->GetList()->GetCurrentItemIndex(), 0);
}

TEST(DropDown, EscapeRestoresAndPickSelects) {
  auto dd = Fruits();
  std::vector<int> picks;
  dd->SetSelectedFunc([&](int i, const DropDownOptionPtr&) { picks.push_back(i); });
  dd->SetCurrentOption(0);
  DropDownFocus owner;
  owner.set(dd);
  dd->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, owner.set);
  auto list_keys = dd->GetList()->InputHandler();
  list_keys(screen::EventKey{.key = screen::kKeyDown}, owner.set);
  // Escape drops the move to Banana and selects option 0 again, which calls the selected function
  // a second time; hence two zeros in picks.
  list_keys(screen::EventKey{.key = screen::kKeyEscape}, owner.set);
  EXPECT_FALSE(dd->IsOpen());
  EXPECT_EQ(dd->GetCurrentOption().first, 0);
  EXPECT_EQ(picks, (std::vector<int>{0, 0}));
  EXPECT_EQ(owner.focus, dd);
  dd->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, owner.set);
  list_keys(screen::EventKey{.key = screen::kKeyDown}, owner.set);
  list_keys(screen::EventKey{.key = screen::kKeyEnter}, owner.set);
  EXPECT_EQ(dd->GetCurrentOption().first, 1);
  EXPECT_EQ(picks.back(), 1);
  dd->SetCurrentOption(2);  // the count: nothing
  EXPECT_EQ(dd->GetCurrentOption(), std::make_pair(-1, DropDownOptionPtr()));
}

TEST(DropDown, PressDragReleasePicksAndDrawsTheList) {
  auto dd = Fruits();
  DropDownFocus owner;
  owner.set(dd);
  screen::SimulationScreen s(20, 6);
  auto mouse = dd->MouseHandler();
  mouse(MouseActionLeftDown, screen::EventMouse{.x = 1, .y = 0}, owner.set);
  EXPECT_TRUE(dd->IsOpen());
  // Drawing places the list under the field, on rows 1 and 2. The drag to y = 2 can then be
  // matched to Banana.
  dd->Draw(s);
  EXPECT_EQ(dd->GetList()->GetRect(), (Rect{0, 1, 10, 2}));
  EXPECT_EQ(Row(s, 2, 0, 9), "   Banana");
  mouse(MouseActionMove, screen::EventMouse{.x = 3, .y = 2}, owner.set);
  mouse(MouseActionLeftUp, screen::EventMouse{.x = 3, .y = 2}, owner.set);
  EXPECT_FALSE(dd->IsOpen());
  EXPECT_EQ(dd->GetCurrentOption().first, 1);
}

TEST(DropDown, LongOptionIsAbbreviatedAndEmptyFieldIsFourWide) {
  auto dd = NewDropDown();
  dd->SetRect(0, 0, 20, 1);
  dd->SetFieldWidth(10);
  dd->AddOptionsSimple({"a very long option"});
  dd->SetCurrentOption(0);
  screen::SimulationScreen s(20, 1);
  dd->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 10), "a ve...   ");  // room for the symbol
  auto empty = NewDropDown();
  EXPECT_EQ(empty->GetFieldWidth(), 4);
}

TEST(DropDown, FormAddsItWithTheInitialOption) {
  auto form = NewForm();
  // Neither an option index nor the -1 for no option, so the check proves that adding the item
  // already calls the function.
  int chosen = -2;
  auto dd = form->AddDropDownSimple("Fruit", 1, [&](int i, const auto&) { chosen = i; },
                                    {"Apple", "Banana"});
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(form->GetFormItemByLabel("Fruit"), dd);
}

}  // namespace
}  // namespace grille
