/*
 * Checks which of several stacked panels is in front, and how the focus, the changed callback,
 * clicks and sizes follow from that. The front panel is the last visible one in the order, so
 * hiding, showing, moving and removing panels can all change it. Each test builds its own Stack
 * and works on the panels through it.
 */
#include "grille/panels.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

// Holds panels "a" and "b", both visible, and "c", hidden, at the front of the order. The
// callbacks capture this, so a Stack must stay where it was built; a copy's callbacks would still
// act on the first object.
struct Stack {
  std::shared_ptr<Panels> panels = NewPanels();
  std::shared_ptr<Box> a = NewBox(), b = NewBox(), c = NewBox();
  PrimitivePtr focused;
  int changes = 0;
  FocusDelegate delegate;

  Stack() {
    delegate = [this](PrimitivePtr p) {
      if (focused) focused->Blur();
      focused = p;
      if (p) p->Focus(delegate);
    };
    panels->SetChangedFunc([this] { ++changes; });
    panels->AddPanel("a", a, true, true);
    panels->AddPanel("b", b, true, true);
    panels->AddPanel("c", c, true, false);
  }
};

TEST(Panels, AddingUnderAnExistingNameKeepsThePlace) {
  Stack s;
  auto d = NewBox();
  s.panels->AddPanel("a", d, false, false);
  EXPECT_EQ(s.panels->GetPanelCount(), 3);
  EXPECT_EQ(s.panels->GetFrontPanel().first, "b");
  s.panels->SendToFront("a");
  EXPECT_EQ(s.panels->GetFrontPanel().first, "b");  // "a" is hidden
  s.panels->ShowPanel("a");
  EXPECT_EQ(s.panels->GetFrontPanel().second, d);
}

TEST(Panels, RemovingTheOnlyVisibleShowsTheFront) {
  Stack s;
  s.panels->SetCurrentPanel("b");
  s.panels->RemovePanel("b");
  // "c" was hidden from the start and is shown by the removal, since no visible panel would be
  // left.
  EXPECT_EQ(s.panels->GetFrontPanel().first, "c");
}

TEST(Panels, ChangedCallbackAndFocusFollowTheFront) {
  Stack s;
  int before = s.changes;
  s.panels->ShowPanel("b");
  EXPECT_EQ(s.changes, before + 1);  // even when nothing changed
  s.panels->ShowPanel("nope");
  EXPECT_EQ(s.changes, before + 1);
  s.panels->HidePanel("b");
  EXPECT_EQ(s.focused, nullptr);  // no Focus yet: nothing moves the focus
  s.panels->ShowPanel("b");
  // Focusing the panels hands them the delegate, and they pass the focus to "b". From here on,
  // showing or hiding a panel moves the focus too.
  s.delegate(s.panels);
  EXPECT_EQ(s.focused, s.b);
  s.panels->ShowPanel("c");
  EXPECT_EQ(s.focused, s.c);
  s.panels->HidePanel("c");
  EXPECT_EQ(s.focused, s.b);
}

TEST(Panels, ClickGoesFrontToBackAndResizeFillsTheBox) {
  Stack s;
  screen::SimulationScreen scr(10, 5);
  s.panels->SetRect(0, 0, 10, 5);
  s.panels->Draw(scr);
  EXPECT_EQ(s.a->GetRect(), (Rect{0, 0, 10, 5}));
  EXPECT_EQ(s.c->GetRect(), (Rect{0, 0, 15, 10}));  // hidden: not resized
  PrimitivePtr clicked;
  auto result = s.panels->MouseHandler()(MouseActionLeftClick, {.x = 1, .y = 1},
                                         [&](PrimitivePtr p) { clicked = p; });
  EXPECT_TRUE(result.first);
  EXPECT_EQ(clicked, s.b);
  // A capture that returns no event makes "b" give up the click, which then reaches "a" behind it.
  s.b->SetMouseCapture([](MouseAction a, const screen::EventMouse&) {
    return std::make_pair(a, std::optional<screen::EventMouse>());
  });
  s.panels->MouseHandler()(MouseActionLeftClick, {.x = 1, .y = 1},
                           [&](PrimitivePtr p) { clicked = p; });
  EXPECT_EQ(clicked, s.a);
}

}  // namespace
}  // namespace grille
