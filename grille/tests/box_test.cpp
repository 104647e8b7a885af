/*
 * Draws boxes on small simulated screens and reads back text, styles and per-row change counts to
 * pin down how Box lays out, paints and handles events. Two tests compare a pair of screens cell
 * by cell instead of using fixed strings. Within a test the box and screen carry their state from
 * step to step, so the order of setters and draws matters.
 */
#include "grille/box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  // The arguments are top, bottom, left, right. The border takes one cell on each side of the
  // 15x10 box, so x is 1 + 3 = 4, y is 1 + 1 = 2, the width 15 - 2 - 3 - 4 = 6 and the height 10 -
  // 2 - 1 - 2 = 5.
  box->SetPadding(1, 2, 3, 4);
  EXPECT_EQ(box->GetInnerRect(), (Rect{4, 2, 6, 5}));
  // Oversized padding still moves the origin, to 1 + 30 and 1 + 20, while the sizes, which would
  // be -17 and -12, stop at 0.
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
  // The tag takes no columns, so the title is 2 wide in the 6 columns between the corners and
  // starts at column 1 + (6 - 2) / 2 = 3.
  box->SetTitle("[red]Hi");
  box->Draw(s);
  EXPECT_EQ(Row(s, 0, 0, 8), "┌──Hi──┐");
  EXPECT_EQ(Row(s, 1, 0, 8), "│      │");
  EXPECT_EQ(Row(s, 2, 0, 8), "└──────┘");
  EXPECT_EQ(s.GetContent(3, 0).style.fg, screen::GetColor("red"));
  // 11 columns must fit in 6: two are lost on the left, and the last column left gives way to the
  // ellipsis.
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
// changes no cell, its title's included, so no row of it counts as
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
    // The boxes draw no red dot, so a cell that Draw skips stays a red dot on one screen and a
    // blank on the other, and the comparison fails.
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
    // Taken after the first draw, so only what the second Draw adds could make a count differ.
    for (int y = 0; y < 6; ++y) counts.push_back(drawn.RowChanges(y));
    box->Draw(drawn);
    for (int y = 0; y < 6; ++y) EXPECT_EQ(drawn.RowChanges(y), counts[static_cast<size_t>(y)]) << y;
  }
}

// The titled top edge a redraw sets is the one a first draw of the same
// box sets, whatever changed in between: the title, its colour or place,
// the box's place or look, the screen, or cells drawn over the edge.
TEST(Box, ARedrawOfTheTitledTopEdgeSetsWhatAFirstDrawSets) {
  const screen::Style junk = screen::StyleDefault.Foreground(screen::GetColor("red"));
  // One change to the box. Steps build on each other: an effect lasts until a later step overrides
  // it, so the focus given midway stays to the end.
  struct Step {
    const char* name;
    std::function<void(Box&)> change;
    bool scribble = false;  // draw over the top edge before the redraw
  };
  const std::vector<Step> steps = {
      {"unchanged", [](Box&) {}},
      {"drawn over", [](Box&) {}, true},
      {"new title", [](Box& b) { b.SetTitle("[yellow]Messages"); }},
      {"cut title", [](Box& b) { b.SetTitle("[green]A title far too long for it"); }},
      {"aligned left", [](Box& b) { b.SetTitleAlign(AlignLeft); }},
      {"aligned right", [](Box& b) { b.SetTitleAlign(AlignRight); }},
      {"title colour", [](Box& b) { b.SetTitleColor(screen::GetColor("blue")); }},
      {"border colour", [](Box& b) { b.SetBorderColor(screen::GetColor("olive")); }},
      {"background", [](Box& b) { b.SetBackgroundColor(screen::PaletteColor(5)); }},
      {"focused", [](Box& b) { b.Focus(nullptr); }},
      {"moved", [](Box& b) { b.SetRect(3, 2, 12, 3); }},
      {"wide title", [](Box& b) { b.SetTitle("日本語"); }},
      {"plain again", [](Box& b) { b.SetTitle("Hi"); }},
      {"partly off the screen", [](Box& b) { b.SetRect(10, 0, 12, 3); }},
      {"back on it", [](Box& b) { b.SetRect(0, 0, 12, 3); }},
      {"no title", [](Box& b) { b.SetTitle(""); }},
      {"a title again", [](Box& b) { b.SetTitle("[::b]Stories"); }},
  };
  auto made = [] {
    auto box = NewBox();
    box->SetRect(1, 1, 12, 3);
    box->SetBorder(true);
    box->SetTitle("[red]Hi");
    return box;
  };
  auto box = made();
  screen::SimulationScreen reused(16, 6);
  reused.Fill('.', junk);
  box->Draw(reused);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    step.change(*box);
    // The row is read after the change, so the scribble hits the edge where the box is now.
    if (step.scribble) reused.FillRect(0, box->GetRect().y, 16, 1, 'x', junk);
    box->Draw(reused);
    // The reference: a new box with every change so far, drawn once on a
    // screen of its own.
    auto reference = made();
    // Replaying steps 0 to i gives the new box the same state as the reused one, so only the
    // drawing history differs.
    for (size_t j = 0; j <= i; ++j) steps[j].change(*reference);
    screen::SimulationScreen fresh(16, 6);
    fresh.Fill('.', junk);
    reference->Draw(fresh);
    Rect rect = box->GetRect();
    int y = rect.y;
    // Only the box's own columns are compared, since nothing clears the cells a moved box leaves
    // behind. The bound stays on the 16-column screen: at x = 10 and width 12, columns 10 to 15
    // are checked.
    for (int x = rect.x; x < std::min(rect.x + rect.width, 16); ++x) {
      SCOPED_TRACE(testing::Message() << "column " << x);
      screen::CellContent a = reused.GetContent(x, y), b = fresh.GetContent(x, y);
      EXPECT_EQ(a.main, b.main);
      EXPECT_EQ(a.width, b.width);
      EXPECT_TRUE(a.style == b.style);
    }
    // And a redraw with nothing changed changes nothing (a title of wide
    // characters is printed again, over the border).
    std::optional<uint64_t> count = reused.RowChanges(y);
    box->Draw(reused);
    if (box->GetTitle().find("日") == std::string::npos) {
      EXPECT_EQ(reused.RowChanges(y), count);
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
  // The single lines come back, but the box still has focus, so the focused border colour applies.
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
  // A hidden box must not run its draw function; the same function does run once the box is
  // visible again.
  box->SetVisible(false);
  box->SetRect(0, 0, 6, 3);
  box->Draw(s);
  EXPECT_FALSE(called);
  box->SetVisible(true);
  // The border is still drawn, but the inside keeps what was on the screen, here four dots.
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
  // The first member of the result tells whether the event was consumed. A click inside is, and
  // asks for focus; a click outside or a mere press is not.
  EXPECT_TRUE(box->MouseHandler()(MouseActionLeftClick, inside, delegate).first);
  EXPECT_EQ(focused, box);
  EXPECT_FALSE(box->MouseHandler()(MouseActionLeftClick, outside, delegate).first);
  EXPECT_FALSE(box->MouseHandler()(MouseActionLeftDown, inside, delegate).first);
  // Fetched before the capture is set, so the handler has to look the capture up when it is
  // called, not when it is made.
  MouseHandlerFunc handler = box->MouseHandler();
  box->SetMouseCapture([](MouseAction a, const screen::EventMouse&) {
    return std::make_pair(a, std::optional<screen::EventMouse>());
  });
  EXPECT_FALSE(handler(MouseActionLeftClick, inside, delegate).first);
  int keys = 0;
  InputHandlerFunc wrapped =
      box->WrapInputHandler([&](const screen::EventKey&, const FocusDelegate&) { ++keys; });
  wrapped(screen::EventKey{.key = screen::kKeyRune, .rune = 'a'}, delegate);
  // Also set after wrapping, and still applied: 'a' has raised the count to 1, then 'x' is
  // swallowed and the count stays there.
  box->SetInputCapture([](const screen::EventKey& e) -> std::optional<screen::EventKey> {
    if (e.rune == 'x') return std::nullopt;
    return e;
  });
  wrapped(screen::EventKey{.key = screen::kKeyRune, .rune = 'x'}, delegate);
  EXPECT_EQ(keys, 1);
}

}  // namespace
}  // namespace grille
