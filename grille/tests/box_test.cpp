#include "grille/box.h"

#include <gtest/gtest.h>

#include "grille/tests/test_screen.h"

namespace grille {
namespace {

using testing_internal::Row;

TEST(Box, DefaultsAndInnerRectangle) {
  auto box = NewBox();
  EXPECT_EQ(box->GetRect(), (Rect{0, 0, 15, 10}));
  EXPECT_EQ(box->GetInnerRect(), (Rect{0, 0, 15, 10}));
  box->SetBorder(true);
  box->SetPadding(1, 2, 3, 4);
  EXPECT_EQ(box->GetInnerRect(), (Rect{4, 2, 6, 5}));
  box->SetPadding(20, 0, 30, 0);
  EXPECT_EQ(box->GetInnerRect(), (Rect{31, 21, 0, 0}));
  box->SetRect(0, 0, 1, 1);
  box->SetPadding(0, 0, 0, 0);
  EXPECT_EQ(box->GetInnerRect(), (Rect{1, 1, 0, 0}));
}

TEST(Box, DrawsBorderAndTitleAndCutsALongTitle) {
  screen::SimulationScreen s(12, 4);
  auto box = NewBox();
  box->SetRect(0, 0, 8, 3);
  box->SetBorder(true);
  box->SetTitle("[red]Hi");
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 8), "┌──Hi──┐");
  EXPECT_EQ(Row(s, 1, 0, 8), "│      │");
  EXPECT_EQ(Row(s, 2, 0, 8), "└──────┘");
  EXPECT_EQ(s.GetContent(3, 0).style.fg, screen::GetColor("red"));
  box->SetTitle("[red]Hello world");
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 8), "┌llo w…┐");  // centred: cut on both sides
  box->SetTitleAlign(AlignLeft);
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 8), "┌Hello…┐");
  EXPECT_EQ(s.GetContent(6, 0).style.fg, screen::GetColor("red"));
  box->SetRect(0, 0, 3, 3);
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 3), "┌─┐");
}

TEST(Box, FocusedLookAndNarrowBoxes) {
  screen::SimulationScreen s(6, 3);
  auto box = NewBox();
  box->SetRect(0, 0, 4, 3);
  box->SetBorder(true);
  box->Focus(nullptr);
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 4), "╔══╗");
  box->ShowFocus(false);
  box->SetBorderColorFocused(screen::GetColor("yellow"));
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 4), "┌──┐");
  EXPECT_EQ(s.GetContent(0, 0).style.fg, screen::GetColor("yellow"));
  s.Fill('.', screen::StyleDefault);
  box->SetRect(0, 0, 1, 3);
  box->Draw(s);
  EXPECT_EQ(Row(s, 0), " .....");
  bool called = false;
  box->SetDrawFunc([&](screen::Screen&, int x, int y, int w, int h) {
    called = true;
    return Rect{x, y, w, h};
  });
  box->SetVisible(false);
  box->SetRect(0, 0, 6, 3);
  box->Draw(s);
  EXPECT_FALSE(called);
  box->SetVisible(true);
  box->SetBackgroundTransparent(true);
  s.Fill('.', screen::StyleDefault);
  box->Draw(s);
  EXPECT_TRUE(called);
  EXPECT_EQ(Row(s, 1), "│....│");
}

TEST(Box, ClickFocusesAndCapturesRun) {
  auto box = NewBox();
  box->SetRect(2, 2, 4, 4);
  PrimitivePtr focused;
  FocusDelegate delegate = [&](PrimitivePtr p) { focused = p; };
  screen::EventMouse inside{.x = 3, .y = 3};
  screen::EventMouse outside{.x = 0, .y = 0};
  EXPECT_TRUE(box->MouseHandler()(MouseActionLeftClick, inside, delegate).first);
  EXPECT_EQ(focused, box);
  EXPECT_FALSE(box->MouseHandler()(MouseActionLeftClick, outside, delegate).first);
  EXPECT_FALSE(box->MouseHandler()(MouseActionLeftDown, inside, delegate).first);
  MouseHandlerFunc handler = box->MouseHandler();
  box->SetMouseCapture([](MouseAction a, const screen::EventMouse&) {
    return std::make_pair(a, std::optional<screen::EventMouse>());
  });
  EXPECT_FALSE(handler(MouseActionLeftClick, inside, delegate).first);
  int keys = 0;
  InputHandlerFunc wrapped =
      box->WrapInputHandler([&](const screen::EventKey&, const FocusDelegate&) { ++keys; });
  wrapped(screen::EventKey{.key = screen::kKeyRune, .rune = 'a'}, delegate);
  box->SetInputCapture([](const screen::EventKey& e) -> std::optional<screen::EventKey> {
    if (e.rune == 'x') return std::nullopt;
    return e;
  });
  wrapped(screen::EventKey{.key = screen::kKeyRune, .rune = 'x'}, delegate);
  EXPECT_EQ(keys, 1);
}

}  // namespace
}  // namespace grille
