/*
 * Checks a list's current item, scrolling, drawing, shortcuts, search and context menu. Several
 * tests record callback calls in a vector or counter, so what is reported, and in which order, is
 * tested along with the resulting state. Tests that look at a single step clear the record just
 * before it. Indexes given to the list may be negative, counting from the end, or too large, in
 * which case they are clamped.
 */
#include "grille/list.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

// Builds items named item0, item1 and so on, without secondary texts. With secondary false, each
// item takes one row.
ListPtr ListOf(int n, bool secondary = false) {
  auto list = NewList();
  list->ShowSecondaryText(secondary);
  for (int i = 0; i < n; ++i) list->AddItem(NewListItem("item" + std::to_string(i)));
  return list;
}

TEST(List, InsertRemoveAndSetCurrentKeepTheRightItem) {
  auto list = NewList();
  std::vector<int> changes;
  list->SetChangedFunc([&](int index, const ListItemPtr&) { changes.push_back(index); });
  list->AddItem(NewListItem("a"));
  list->AddItem(NewListItem("b"));
  // The first item added becomes the current one and is reported; the second changes nothing.
  EXPECT_EQ(changes, std::vector<int>{0});
  list->SetCurrentItem(1);
  list->InsertItem(0, NewListItem("z"));
  // Inserting before the current item moves its index from 1 to 2, so that "b" stays current.
  EXPECT_EQ(list->GetCurrentItem()->GetMainText(), "b");
  list->InsertItem(100, NewListItem("last"));  // clamped: appended
  EXPECT_EQ(list->GetItem(3)->GetMainText(), "last");

  auto six = ListOf(6);
  changes.clear();
  six->SetChangedFunc([&](int index, const ListItemPtr&) { changes.push_back(index); });
  six->SetCurrentItem(3);
  // Drops the call made by SetCurrentItem, so that only the removal's own report is compared.
  changes.clear();
  six->RemoveItem(3);
  EXPECT_EQ(six->GetCurrentItemIndex(), 2);
  EXPECT_EQ(changes, std::vector<int>{2});
  six->SetCurrentItem(-1);
  changes.clear();
  six->RemoveItem(-1);  // the current last item
  EXPECT_EQ(six->GetCurrentItemIndex(), 3);
  // Unlike the removal at index 3 above, removing the current item at the end moves the index from
  // 4 to 3 without a report.
  EXPECT_TRUE(changes.empty());

  struct Case {
    int count, set, want;
  };
  // -1 means the last item. -100 is still below zero after counting from the end and becomes 0; an
  // empty list stays at 0.
  for (const Case& c : {Case{5, -1, 4}, Case{5, 100, 4}, Case{0, 3, 0}, Case{5, -100, 0}}) {
    auto l = ListOf(c.count);
    l->SetCurrentItem(c.set);
    EXPECT_EQ(l->GetCurrentItemIndex(), c.want) << c.count << " " << c.set;
  }
  auto one = ListOf(1);
  one->RemoveItem(0);
  one->RemoveItem(0);  // empty: nothing
  EXPECT_EQ(one->GetItemCount(), 0);
  EXPECT_EQ(one->GetCurrentItem(), nullptr);
}

TEST(List, MovementSkipsDisabledAndSeparatorsWithAndWithoutWrap) {
  struct Case {
    bool wrap;
    Transformation move;
    int start, want;
  };
  // With 0 disabled and 2 a separator, items 1, 3 and 4 can be reached by stepping. Next from 4
  // stays there without wrap, and with wrap passes over 0 to 1. TransformFirstItem differs:
  // without wrap it ends on 0 although that is disabled, and with wrap it goes on to 4.
  for (const Case& c :
       {Case{false, TransformFirstItem, 3, 0}, Case{true, TransformFirstItem, 3, 4},
        Case{false, TransformNextItem, 4, 4}, Case{true, TransformNextItem, 4, 1},
        Case{false, TransformNextItem, 1, 3}, Case{false, TransformPreviousItem, 3, 1}}) {
    auto list = ListOf(5);
    list->SetRect(0, 0, 10, 5);
    list->SetItemEnabled(0, false);
    list->GetItem(2)->SetMainText("");  // separator
    list->SetWrapAround(c.wrap);
    list->SetCurrentItem(c.start);
    list->Transform(c.move);
    EXPECT_EQ(list->GetCurrentItemIndex(), c.want) << c.wrap << " " << c.move << " " << c.start;
  }
}

TEST(List, OffsetsWithSecondaryTexts) {
  auto list = ListOf(20, true);
  list->SetRect(0, 0, 10, 10);
  list->SetCurrentItem(4);
  EXPECT_EQ(list->GetOffset().first, 0);
  // The offset counts items, not rows. At two rows each, 5 items fit in 10 rows, so index 4 is
  // still in view and index 5 scrolls by one. The items count as two rows here even though their
  // secondary texts are empty.
  list->SetCurrentItem(5);
  EXPECT_EQ(list->GetOffset().first, 1);
}

TEST(List, DrawsShortcutsDisabledRowsAndHighlight) {
  auto list = NewList();
  list->SetRect(0, 0, 12, 4);
  list->SetScrollBarVisibility(ScrollBarNever);
  auto a = NewListItem("alpha");
  a->SetSecondaryText("first");
  a->SetShortcut('a');
  auto b = NewListItem("beta");
  b->SetDisabled(true);
  auto c = NewListItem("gamma");
  list->AddItem(a);
  list->AddItem(b);
  list->AddItem(c);
  screen::SimulationScreen s(12, 4);
  list->Draw(s);
  // One item with a shortcut is enough to indent all rows by the 4 columns of "(a) ". Items
  // without a secondary text are drawn on a single row, so three items fill the 4 rows exactly.
  EXPECT_EQ(Row(s, 0), "(a) alpha   ");
  EXPECT_EQ(Row(s, 1), "    first   ");
  EXPECT_EQ(Row(s, 2), "    beta    ");
  EXPECT_EQ(Row(s, 3), "    gamma   ");
  EXPECT_EQ(s.GetContent(4, 0).style.bg, CurrentTheme.PrimaryTextColor);
  // The highlight covers the text alone, columns 4 to 8 for "alpha"; column 9 is already outside
  // it.
  EXPECT_NE(s.GetContent(9, 0).style.bg, CurrentTheme.PrimaryTextColor);
  EXPECT_EQ(s.GetContent(4, 2).style.fg, screen::NewHexColor(0x808080));
}

TEST(List, ShortcutKeySelectsWithoutChangedAndSpaceIsNoShortcut) {
  auto list = ListOf(3);
  list->GetItem(2)->SetShortcut('x');
  list->GetItem(1)->SetShortcut(' ');
  int selected = -1, changed = 0;
  list->SetSelectedFunc([&](int index, const ListItemPtr&) { selected = index; });
  list->SetChangedFunc([&](int, const ListItemPtr&) { ++changed; });
  auto keys = list->InputHandler();
  keys(screen::EventKey{.key = screen::kKeyRune, .rune = 'X'}, nullptr);
  EXPECT_EQ(selected, -1);
  keys(screen::EventKey{.key = screen::kKeyRune, .rune = 'x'}, nullptr);
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(changed, 0);
  keys(screen::EventKey{.key = screen::kKeyRune, .rune = ' '}, nullptr);  // selects current
  // Space acts as the select key, so item 1, which has it as its shortcut, is not chosen: a 1 here
  // would mean the shortcut had matched. The current item is 2 since the x key, although no change
  // was reported.
  EXPECT_EQ(selected, 2);
}

TEST(List, FindItems) {
  auto list = NewList();
  for (auto [m, s] : std::vector<std::pair<std::string, std::string>>{
           {"xABy", "q"}, {"none", "ab"}, {"ab", ""}}) {
    auto item = NewListItem(m);
    item->SetSecondaryText(s);
    list->AddItem(item);
  }
  EXPECT_TRUE(list->FindItems("", "", false, false).empty());
  // The last argument ignores case, which lets "xABy" match; the third requires both texts to
  // match. An empty search text matches nothing by itself, so item 1 is left out, but it does not
  // stop a match when both are required.
  EXPECT_EQ(list->FindItems("ab", "", false, true), (std::vector<int>{0, 2}));
  EXPECT_EQ(list->FindItems("ab", "", true, true), (std::vector<int>{0, 2}));
  // With case respected "xABy" drops out; item 1 matches by its secondary text and item 2 by its
  // main text.
  EXPECT_EQ(list->FindItems("ab", "ab", false, false), (std::vector<int>{1, 2}));
}

TEST(List, ContextMenuOpensSelectsAndEscapeReturnsFocus) {
  auto list = ListOf(3);
  list->SetRect(0, 0, 20, 6);
  PrimitivePtr focus;
  FocusDelegate set_focus = [&](PrimitivePtr p) {
    if (focus) focus->Blur();
    focus = p;
    p->Focus(set_focus);
  };
  set_focus(list);
  std::vector<std::string> order;
  list->AddContextItem("Delete", 'd',
                       [&](int item) { order.push_back("entry" + std::to_string(item)); });
  // An entry with empty text is a separator, drawn as a line across the menu.
  list->AddContextItem("", 0, nullptr);
  list->SetContextSelectedFunc([&](int index, const std::string& text, char32_t) {
    order.push_back("menu " + std::to_string(index) + " " + text +
                    (list->ContextMenuVisible() ? " open" : " closed"));
  });
  list->SetCurrentItem(1);
  list->InputHandler()(screen::EventKey{.key = screen::kKeyEnter, .mods = screen::kModAlt},
                       set_focus);
  ASSERT_TRUE(list->ContextMenuVisible());
  EXPECT_EQ(focus, list->ContextMenuList());
  screen::SimulationScreen s(20, 6);
  list->Draw(s);
  // The menu's 4 rows are two entries and two border lines, which puts the separator on screen row
  // 3.
  EXPECT_EQ(list->ContextMenuList()->GetRect(), (Rect{7, 1, 14, 4}));
  EXPECT_EQ(Row(s, 3, 7, 9), "├────────");  // separator from the border
  list->ContextMenuList()->InputHandler()(screen::EventKey{.key = screen::kKeyEnter}, set_focus);
  // The entry's own callback runs first and gets the index of the list item, 1. The menu's
  // callback follows with the entry's index, 0, and by then the menu is already closed.
  EXPECT_EQ(order, (std::vector<std::string>{"entry1", "menu 0 Delete closed"}));
  EXPECT_EQ(focus, list);

  list->ShowContextMenu(0, -1, -1, set_focus);
  list->ContextMenuList()->InputHandler()(screen::EventKey{.key = screen::kKeyEscape}, set_focus);
  EXPECT_FALSE(list->ContextMenuVisible());
  EXPECT_EQ(focus, list);
}

}  // namespace
}  // namespace grille
