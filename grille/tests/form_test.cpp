/*
 * Tests Form and Modal as containers: where they put items and buttons, how keys move the focus
 * between them, and what they report when finished or cancelled. Positions are read after a draw,
 * which sets them. The focus tests call a child's own handler with a working focus owner, so each
 * move passes from the child through its container to the owner.
 */
#include "grille/form.h"

#include <gtest/gtest.h>

#include "grille/modal.h"
#include "grille/tests/test_screen.h"
#include "grille/theme.h"

namespace grille {
namespace {

using testing_internal::Row;

// A focus owner like the application's: blurs the old, focuses the new.
struct FormFocusOwner {
  PrimitivePtr focus;
  FocusDelegate set = [this](PrimitivePtr p) {
    // The old primitive is blurred before the new one is focused. The new one is stored before its
    // Focus call, since a form answers by calling set again with one of its children.
    if (focus) focus->Blur();
    focus = p;
    if (p) p->Focus(set);
  };
};

TEST(Form, VerticalLabelsAlignAndButtonsCentre) {
  auto form = NewForm();
  form->SetRect(0, 0, 40, 8);
  form->SetPadding(0, 0, 0, 0);
  form->SetButtonsAlign(AlignCenter);
  auto a = form->AddCheckBox("Name", "", false, nullptr);
  auto b = form->AddCheckBox("Longname", "", true, nullptr);
  form->AddButton("OK", nullptr);
  form->AddButton("Cancel", nullptr);
  screen::SimulationScreen s(40, 8);
  form->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 13), "Name         ");
  EXPECT_EQ(Row(s, 2, 0, 13), "Longname  X  ");  // label width 9 for both
  // The buttons are 6 and 10 wide with one column between, 17 in all, so they start at (40 - 17) /
  // 2 = 11 and 11 + 6 + 1 = 18. The items are on rows 0 and 2, and row 3 stays empty.
  EXPECT_EQ(form->GetButton(0)->GetRect(), (Rect{11, 4, 6, 1}));
  EXPECT_EQ(form->GetButton(1)->GetRect(), (Rect{18, 4, 10, 1}));
  form->SetItemPadding(0);
  form->Draw(s);
  EXPECT_EQ(b->GetRect().y, 1);
  EXPECT_EQ(form->GetButton(0)->GetRect().y, 3);  // one empty row before the buttons
  EXPECT_FALSE(form->AddFormItem(nullptr).IsNil());
  EXPECT_EQ(form->AddFormItem(nullptr).Message(), "Invalid FormItem");
}

TEST(Form, HorizontalFlowStartsNewLines) {
  auto form = NewForm();
  form->SetPadding(0, 0, 0, 0);
  form->SetRect(0, 0, 20, 6);
  form->SetHorizontal(true);
  auto a = form->AddCheckBox("ab", "", false, nullptr);  // width 2 + 1 + 1
  auto b = form->AddCheckBox("long label", "", false, nullptr);
  screen::SimulationScreen s(20, 6);
  form->Draw(s);
  EXPECT_EQ(a->GetRect(), (Rect{0, 0, 4, 1}));
  EXPECT_EQ(b->GetRect(), (Rect{5, 0, 12, 1}));
  auto c = form->AddCheckBox("more", "", false, nullptr);
  form->Draw(s);
  // It needs 4 + 1 + 1 = 6 columns and would start at 18, after the second item and a gap. That
  // passes the width of 20, so it moves to a new line, with an empty row between.
  EXPECT_EQ(c->GetRect(), (Rect{0, 2, 6, 1}));
}

TEST(Form, FinishMovesFocusWrapsAndCancels) {
  for (bool wrap : {false, true}) {
    auto form = NewForm();
    form->SetWrapAround(wrap);
    auto a = form->AddCheckBox("a", "", false, nullptr);
    auto ok = form->AddButton("OK", nullptr);
    FormFocusOwner owner;
    owner.set(form);
    EXPECT_EQ(owner.focus, a);
    a->InputHandler()(screen::EventKey{.key = screen::kKeyTab}, owner.set);
    EXPECT_EQ(owner.focus, ok);
    ok->InputHandler()(screen::EventKey{.key = screen::kKeyTab}, owner.set);
    // Tab on the last element goes back to the first only when wrapping is on; otherwise the
    // button keeps the focus.
    EXPECT_EQ(owner.focus, wrap ? PrimitivePtr(a) : PrimitivePtr(ok)) << wrap;
    // The pair holds an item index and a button index, with -1 for the kind that has no focus.
    EXPECT_EQ(form->GetFocusedItemIndex(), wrap ? std::make_pair(0, -1) : std::make_pair(-1, 0));
  }
  auto form = NewForm();
  auto a = form->AddCheckBox("a", "", false, nullptr);
  auto ok = form->AddButton("OK", nullptr);
  FormFocusOwner owner;
  // Positions count the items first and then the buttons, so 1 is the OK button here.
  form->SetFocus(1);
  owner.set(form);
  ok->InputHandler()(screen::EventKey{.key = screen::kKeyEscape}, owner.set);
  EXPECT_EQ(owner.focus, a);
  int cancelled = 0;
  // Without this function Escape moved the focus to the first item; with it the function is called
  // and the focus stays.
  form->SetCancelFunc([&] { ++cancelled; });
  a->InputHandler()(screen::EventKey{.key = screen::kKeyEscape}, owner.set);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(owner.focus, a);
}

TEST(Form, FocusedItemBelowTheAreaScrollsAndUnsetColoursInvert) {
  auto form = NewForm();
  form->SetPadding(0, 0, 0, 0);
  form->SetRect(0, 0, 20, 3);
  std::vector<CheckBoxPtr> boxes;
  for (int i = 0; i < 5; ++i) {
    boxes.push_back(form->AddCheckBox("b" + std::to_string(i), "", false, nullptr));
  }
  form->SetFieldBackgroundColorFocused(UnsetColor);
  form->SetFieldTextColorFocused(UnsetColor);
  FormFocusOwner owner;
  form->SetFocus(3);
  owner.set(form);
  screen::SimulationScreen s(20, 3);
  form->Draw(s);
  // With an empty row between items the fourth box would be on row 6, so the form scrolls by 4 to
  // show it on row 2.
  EXPECT_EQ(boxes[3]->GetRect().y, 2);  // the last inner row
  // Column 3 is the first of the field, after the label's 2 columns and a space. With the focused
  // colours unset, the field's text and background colours change places.
  EXPECT_EQ(s.GetContent(3, 2).style.bg, CurrentTheme.PrimaryTextColor);
  EXPECT_EQ(s.GetContent(3, 2).style.fg, CurrentTheme.MoreContrastBackgroundColor);
}

TEST(Modal, CentredSizeAndButtons) {
  auto modal = NewModal();
  modal->SetText("Quit now?");
  modal->AddButtons({"OK", "Cancel"});
  std::vector<std::pair<int, std::string>> done;
  modal->SetDoneFunc([&](int i, const std::string& label) { done.emplace_back(i, label); });
  screen::SimulationScreen s(80, 24);
  modal->Draw(s);
  // Centred on the screen: (80 - 30) / 2 = 25 and (24 - 7) / 2 = 8, rounded down.
  EXPECT_EQ(modal->GetRect(), (Rect{25, 8, 30, 7}));
  EXPECT_EQ(Row(s, 8, 25, 1), "┌");
  std::string shown;
  for (int y = 8; y < 15; ++y) shown += Row(s, y, 25, 30) + "\n";
  EXPECT_NE(shown.find("Quit now?"), std::string::npos) << shown;
  EXPECT_NE(shown.find("OK"), std::string::npos) << shown;
  FormFocusOwner owner;
  // The focus passes from the modal down to its first button, through nested calls of set.
  owner.set(modal);
  auto ok = modal->GetForm()->GetButton(0);
  auto cancel = modal->GetForm()->GetButton(1);
  EXPECT_EQ(owner.focus, ok);
  ok->InputHandler()(screen::EventKey{.key = screen::kKeyRight}, owner.set);
  EXPECT_EQ(owner.focus, cancel);
  cancel->InputHandler()(screen::EventKey{.key = screen::kKeyUp}, owner.set);
  EXPECT_EQ(owner.focus, ok);
  ok->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, owner.set);
  ok->InputHandler()(screen::EventKey{.key = screen::kKeyEscape}, owner.set);
  // Enter reports the button's index and label; Escape reports -1 with an empty label.
  EXPECT_EQ(done, (std::vector<std::pair<int, std::string>>{{0, "OK"}, {-1, ""}}));
  // A click on the text focuses the modal; one outside is not consumed.
  auto mouse = modal->MouseHandler();
  EXPECT_TRUE(mouse(MouseActionLeftClick, screen::EventMouse{.x = 26, .y = 9}, owner.set).first);
  EXPECT_FALSE(mouse(MouseActionLeftClick, screen::EventMouse{.x = 1, .y = 1}, owner.set).first);

  auto empty = NewModal();
  empty->Draw(s);
  EXPECT_EQ(empty->GetRect().height, 6);
  empty->GetForm()->AddCheckBox("x", "", false, nullptr);
  empty->Draw(s);
  // One form item adds two rows to the height.
  EXPECT_EQ(empty->GetRect().height, 8);
}

}  // namespace
}  // namespace grille
