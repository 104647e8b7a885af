#include "grille/box.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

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

// A box covers every cell of its rectangle whatever was there (its border
// sets the edge cells it does not fill), and drawing it again over itself
// changes no cell but those of its title, so no other row of it counts as
// changed.
TEST(Box, CoversItsRectangleAndARedrawOverItselfChangesNothing) {
  const screen::Style junk = screen::StyleDefault.Foreground(screen::GetColor("red"));
  struct Case {
    const char* name;
    Rect rect;
    bool border;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"border and title", {1, 1, 8, 4}, true, "[red]Hi"},
      {"border only", {0, 0, 10, 5}, true, ""},
      {"smallest bordered", {2, 1, 2, 2}, true, ""},
      {"too narrow for a border", {0, 0, 1, 3}, true, ""},
      {"no border", {1, 0, 6, 3}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto box = NewBox();
    box->SetRect(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
    box->SetBorder(c.border);
    box->SetTitle(c.title);
    box->SetBackgroundColor(screen::PaletteColor(4));
    screen::SimulationScreen drawn(12, 6), filled(12, 6);
    for (screen::SimulationScreen* s : {&drawn, &filled}) s->Fill('.', junk);
    // The reference: the whole rectangle blank in the box's background first.
    filled.FillRect(c.rect.x, c.rect.y, c.rect.width, c.rect.height, ' ',
                    screen::StyleDefault.Background(screen::PaletteColor(4)));
    box->Draw(drawn);
    box->Draw(filled);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 12; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        screen::CellContent a = drawn.GetContent(x, y), b = filled.GetContent(x, y);
        EXPECT_EQ(a.main, b.main);
        EXPECT_TRUE(a.style == b.style);
      }
    }
    std::vector<std::optional<uint64_t>> counts;
    for (int y = 0; y < 6; ++y) counts.push_back(drawn.RowChanges(y));
    box->Draw(drawn);
    for (int y = 0; y < 6; ++y) {
      // A title is printed over the top border, so its cells change twice.
      if (*c.title != '\0' && y == c.rect.y) continue;
      EXPECT_EQ(drawn.RowChanges(y), counts[static_cast<size_t>(y)]) << y;
    }
  }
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
