/*
 * Drives an input field through its key and mouse handlers and checks the text, the cursor and the
 * drawn row. Cursor positions are byte offsets into UTF-8 text, while clicks and drawing work in
 * screen columns, so several cases use combining or wide characters to keep the two apart. The
 * autocomplete test goes from typing through the suggestion list to taking an entry, and the last
 * test covers moving the focus within a form.
 */
#include "grille/inputfield.h"

#include <gtest/gtest.h>

#include "grille/form.h"
#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

screen::EventKey InputFieldRune(char32_t r, screen::ModMask mods = 0) {
  return screen::EventKey{.key = screen::kKeyRune, .rune = r, .mods = mods};
}

TEST(InputField, EditingKeysTable) {
  struct Case {
    std::string text;
    int cursor;
    screen::EventKey key;
    std::string want_text;
    int want_cursor;
  };
  // Relies on the control key codes following the alphabet without gaps, as does the Ctrl+K case
  // in the table.
  const screen::EventKey ctrl_w{.key = screen::kKeyCtrlA + ('W' - 'A'), .mods = screen::kModCtrl};
  for (const Case& c : {
           Case{"abc", 1, InputFieldRune('X'), "aXbc", 2},
           Case{"foo bar", 7, ctrl_w, "foo ", 4},
           Case{"foo bar ", 8, ctrl_w, "foo bar", 7},
           Case{"foo bar", 0, InputFieldRune('f', screen::kModAlt), "foo bar", 3},
           Case{"foo bar", 7, InputFieldRune('b', screen::kModAlt), "foo bar", 4},
           Case{"ae\u0301x", 4, screen::EventKey{.key = screen::kKeyBackspace2}, "ax", 1},
           Case{"ae\u0301x", 1, screen::EventKey{.key = screen::kKeyDelete}, "ax", 1},
           Case{"ae\u0301x", 1, screen::EventKey{.key = screen::kKeyRight}, "ae\u0301x", 4},
           Case{"abc", 99, screen::EventKey{.key = screen::kKeyBackspace}, "ab", 2},
           Case{"abc", 1, screen::EventKey{.key = screen::kKeyCtrlA + ('K' - 'A')}, "a", 1},
       }) {
    auto field = NewInputField();
    field->SetText(c.text);
    field->SetCursorPosition(c.cursor);
    field->InputHandler()(c.key, nullptr);
    EXPECT_EQ(field->GetText(), c.want_text) << c.text;
    EXPECT_EQ(field->GetCursorPosition(), c.want_cursor) << c.text;
  }
  auto refusing = NewInputField();
  refusing->SetText("abc");
  refusing->SetAcceptanceFunc([](const std::string&, char32_t) { return false; });
  refusing->InputHandler()(InputFieldRune('X'), nullptr);
  EXPECT_EQ(refusing->GetText(), "abc");
}

TEST(InputField, ScrollsOnlyWhenTheTextFillsTheField) {
  // The cursor at the end needs a cell of its own: 4 characters and the cursor fit in 5 columns,
  // while 5 characters need 6 and push the first one out.
  for (auto [text, want] :
       std::vector<std::pair<std::string, std::string>>{{"abcd", "abcd "}, {"abcde", "bcde "}}) {
    auto field = NewInputField();
    field->SetRect(0, 0, 5, 1);
    field->SetText(text);
    screen::SimulationScreen s(5, 1);
    field->Draw(s);
    EXPECT_EQ(Row(s, 0), want) << text;
  }
}

TEST(InputField, AutocompleteSuggestsTakesAndCloses) {
  auto field = NewInputField();
  field->SetRect(0, 0, 20, 1);
  std::vector<std::string> changes;
  field->SetChangedFunc([&](const std::string& t) { changes.push_back(t); });
  field->SetAutocompleteFunc([](const std::string& text) {
    std::vector<ListItemPtr> out;
    if (text.empty() || text == "zzz") return out;
    for (std::string word : {"apple", "apricot"}) {
      if (word.rfind(text, 0) == 0) {
        auto item = NewListItem(word);
        // An entry with a secondary text puts that text into the field instead of its main text,
        // as the checks after the Down key show.
        if (word == "apricot") item->SetSecondaryText("apricot jam");
        out.push_back(item);
      }
    }
    return out;
  });
  auto keys = field->InputHandler();
  keys(InputFieldRune('a'), nullptr);
  ASSERT_NE(field->AutocompleteList(), nullptr);
  EXPECT_EQ(field->Suggestion(), "pple");
  screen::SimulationScreen s(20, 5);
  field->Draw(s);
  EXPECT_EQ(Row(s, 0), "apple               ");
  // The list opens on the row below the field with one row per entry. Its width of 7 is that of
  // "apricot"; the longer secondary text does not count.
  EXPECT_EQ(field->AutocompleteList()->GetRect(), (Rect{0, 1, 7, 2}));
  keys(screen::EventKey{.key = screen::kKeyDown}, nullptr);
  EXPECT_EQ(field->Suggestion(), "pricot jam");
  keys(screen::EventKey{.key = screen::kKeyEnter}, nullptr);
  EXPECT_EQ(field->GetText(), "apricot jam");
  field->SetText("zz");
  keys(InputFieldRune('z'), nullptr);  // no entries: closed
  EXPECT_EQ(field->AutocompleteList(), nullptr);

  auto masked = NewInputField();
  masked->SetRect(0, 0, 10, 1);
  masked->SetMaskCharacter('*');
  masked->SetAutocompleteFunc(
      [](const std::string&) { return std::vector<ListItemPtr>{NewListItem("secret")}; });
  masked->InputHandler()(InputFieldRune('s'), nullptr);
  screen::SimulationScreen m(10, 3);
  masked->Draw(m);
  // The entry would complete the text with "ecret", but a masked field draws only its mask
  // characters.
  EXPECT_EQ(Row(m, 0), "*         ");
}

TEST(InputField, ClickPlacesTheCursorAndLabelTakesItsWidth) {
  auto field = NewInputField();
  field->SetRect(0, 0, 12, 1);
  field->SetLabel("Id:");
  field->SetText("ab中c");
  screen::SimulationScreen s(12, 1);
  field->Draw(s);
  EXPECT_EQ(Row(s, 0), "Id:ab中c    ");
  auto mouse = field->MouseHandler();
  struct Click {
    int x, want;
  };
  // The label takes columns 0 to 2, then a is at 3, b at 4, the wide character at 5 and 6, and c
  // at 7. A click on the wide character's second half, x = 6, gives its start, byte 2; as it is 3
  // bytes long, c is at byte 5 and the end at 6.
  for (const Click& c : {Click{3, 0}, Click{6, 2}, Click{7, 5}, Click{8, 6}}) {
    mouse(MouseActionLeftClick, screen::EventMouse{.x = c.x, .y = 0}, nullptr);
    EXPECT_EQ(field->GetCursorPosition(), c.want) << c.x;
  }
}

TEST(InputField, InAFormTabMovesOn) {
  auto form = NewForm();
  auto name = form->AddInputField("Name", "x", 10, nullptr, nullptr);
  auto pass = form->AddPasswordField("Pass", "", 10, 0, nullptr);
  PrimitivePtr focus;
  // focus is assigned before p->Focus because a container calls the delegate again for its child:
  // set(form) ends with focus on the name field. Assigned afterwards, the outer call would
  // overwrite the child with the form.
  FocusDelegate set = [&](PrimitivePtr p) {
    if (focus) focus->Blur();
    focus = p;
    p->Focus(set);
  };
  set(form);
  EXPECT_EQ(focus, name);
  name->InputHandler()(screen::EventKey{.key = screen::kKeyTab}, set);
  EXPECT_EQ(focus, pass);
}

}  // namespace
}  // namespace grille
