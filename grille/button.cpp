/*
 * Draws three small widgets and turns keys and clicks on two of them into callbacks. Each Draw
 * lets Box::Draw paint the frame first, then puts content into the inner rectangle if that has any
 * cells. The button's and check box's handlers are lambdas passed through Box's wrappers, so a
 * capture set on the widget runs before them; they hold a bare `this` and must not outlive the
 * widget. Theme colours and runes are read at construction, so a later change of CurrentTheme does
 * not reach existing widgets.
 */
#include "grille/button.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/text/utf8.h"
#include "grille/keys.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {

Button::Button(std::string_view label) : label_(label) {
  label_color_ = label_color_focused_ = CurrentTheme.PrimaryTextColor;
  background_color_focused_ = CurrentTheme.ContrastBackgroundColor;
  cursor_rune_ = CurrentTheme.ButtonCursorRune;
  // Two spare cells on each side of the label: "OK" gives 2 + 4 = 6. Tags in the label take no
  // width.
  SetRect(0, 0, TaggedStringWidth(label) + 4, 1);
  SetBackgroundColor(CurrentTheme.MoreContrastBackgroundColor);
}

ButtonPtr NewButton(std::string_view label) { return std::make_shared<Button>(label); }

void Button::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  bool focused = HasFocusNow();
  // Box::Draw reads its colours from the members, so the focused ones are swapped in for the call.
  // Both old values must be put back, or the button would keep its focused look after losing the
  // focus.
  screen::Color background = background_color_, border = border_color_;
  if (focused) {
    background_color_ = background_color_focused_;
    border_color_ = label_color_focused_;
  }
  Box::Draw(scr);
  background_color_ = background;
  auto [x, y, w, h] = GetInnerRect();
  if (w > 0 && h > 0) {
    int row = y + h / 2;
    screen::Color color = focused ? label_color_focused_ : label_color_;
    PrintResult printed = Print(scr, label_, x, row, w, AlignCenter, color);
    if (focused && cursor_rune_ != 0) {
      // `c` is the cell just past the centred label, and the cursor goes one further to leave a
      // gap. With w = 6 and "OK", c = x + 4 and the cursor lands on x + 5. A label that fills the
      // width gives c = x + w, and the cursor then covers the last cell.
      int c = x + static_cast<int>(0.5 * w + 0.5 * printed.cells);
      int at = c > x + w - 1 ? x + w - 1 : c + 1;
      std::string rune;
      base::AppendRune(rune, cursor_rune_);
      Print(scr, rune, at, row, w, AlignLeft, label_color_);
    }
  }
  border_color_ = border;
}

InputHandlerFunc Button::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    if (HitShortcut(event, k.Select, k.Select2)) {
      // Calls a local copy, so a callback that replaces the button's own function does not destroy
      // the one still running.
      if (auto selected = selected_) selected();
    } else if (HitShortcut(event, k.Cancel, k.MovePreviousField, k.MoveNextField)) {
      // The key is passed on so that the callback can tell cancelling from moving to the previous
      // or next field.
      if (auto blur = blur_) blur(event.key);
    }
  });
}

MouseHandlerFunc Button::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y) || action != MouseActionLeftClick) return {false, nullptr};
    // Focus moves before the callback runs, so a callback that moves the focus elsewhere has the
    // last word. shared_from_this needs the button to be owned by a shared_ptr, as NewButton makes
    // it.
    if (set_focus) set_focus(shared_from_this());
    if (auto selected = selected_) selected();
    return {true, nullptr};
  });
}

CheckBox::CheckBox() {
  label_color_ = CurrentTheme.SecondaryTextColor;
  field_background_color_ = CurrentTheme.MoreContrastBackgroundColor;
  field_background_color_focused_ = CurrentTheme.ContrastBackgroundColor;
  field_text_color_ = CurrentTheme.PrimaryTextColor;
  checked_rune_ = CurrentTheme.CheckBoxCheckedRune;
  cursor_rune_ = CurrentTheme.CheckBoxCursorRune;
  // No focused colours are chosen at first; UnsetColor marks that.
  label_color_focused_ = field_text_color_focused_ = UnsetColor;
}

CheckBoxPtr NewCheckBox() { return std::make_shared<CheckBox>(); }

void CheckBox::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  FieldColors colors = CurrentFieldColors();
  auto [x, y, w, h] = GetInnerRect();
  if (w <= 0 || h <= 0) return;
  int field_x = DrawLabel(scr, x, y, w, colors.label);
  screen::Style style =
      screen::StyleDefault.Background(colors.field_background).Foreground(colors.field_text);
  char32_t cursor = HasFocusNow() && cursor_rune_ != 0 ? cursor_rune_ : U' ';
  // The field is three cells: a blank, the mark and the focus cursor. A message starts at field_x
  // + 4, which leaves one cell between them.
  scr.SetContent(field_x, y, U' ', {}, style);
  scr.SetContent(field_x + 1, y, checked_ ? checked_rune_ : U' ', {}, style);
  scr.SetContent(field_x + 2, y, cursor, {}, style);
  if (!message_.empty()) {
    Print(scr, message_, field_x + 4, y, static_cast<int>(message_.size()), AlignLeft,
          colors.label);
  }
}

InputHandlerFunc CheckBox::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    if (HitShortcut(event, k.Select, k.Select2)) {
      // Flipped before the callback, so IsChecked already agrees with the value passed to it.
      checked_ = !checked_;
      if (changed_) changed_(checked_);
    } else if (HitShortcut(event, k.Cancel, k.MovePreviousField, k.MoveNextField)) {
      Finish(event.key);
    }
  });
}

MouseHandlerFunc CheckBox::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    // Only the first inner row, the one Draw uses, reacts. On a bordered box a click on the top
    // edge or on a lower row changes nothing.
    if (action != MouseActionLeftClick || event.y != GetInnerRect().y) return {false, nullptr};
    if (set_focus) set_focus(shared_from_this());
    checked_ = !checked_;
    if (changed_) changed_(checked_);
    return {true, nullptr};
  });
}

ProgressBar::ProgressBar() {
  SetBackgroundColor(CurrentTheme.PrimitiveBackgroundColor);
  // The empty colour equals the background, so the unfilled part is invisible until SetEmptyColor
  // gives it another colour.
  empty_color_ = CurrentTheme.PrimitiveBackgroundColor;
  filled_color_ = CurrentTheme.PrimaryTextColor;
}

ProgressBarPtr NewProgressBar() { return std::make_shared<ProgressBar>(); }

// The range is valid because SetMax keeps max_ at 1 or more.
void ProgressBar::SetProgress(int value) { progress_ = std::clamp(value, 0, max_); }

void ProgressBar::AddProgress(int delta) {
  // Saturate so that huge deltas cannot overflow.
  long long sum = static_cast<long long>(progress_) + delta;
  // Brought back into int range before the cast: progress 100 plus INT_MAX would not fit, becomes
  // INT_MAX here, and SetProgress then cuts it to max_.
  SetProgress(static_cast<int>(std::clamp<long long>(sum, INT_MIN, INT_MAX)));
}

void ProgressBar::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  auto [x, y, w, h] = GetInnerRect();
  int length = vertical_ ? h : w;
  int lines = vertical_ ? w : h;
  if (length <= 0 || lines <= 0) return;
  double exact = static_cast<double>(progress_) / max_ * length;
  // On 10 cells, 25 of 100 gives 2.5 and fills 2, while 75 of 100 gives 7.5 and fills 8.
  int filled = static_cast<int>(std::nearbyint(exact));  // halves to even
  // Needed because SetMax can leave progress_ above the new maximum, which makes `exact` longer
  // than the bar.
  filled = std::clamp(filled, 0, length);
  screen::Style filled_style =
      screen::StyleDefault.Background(GetBackgroundColor()).Foreground(filled_color_);
  screen::Style empty_style =
      screen::StyleDefault.Background(GetBackgroundColor()).Foreground(empty_color_);
  for (int line = 0; line < lines; ++line) {
    for (int p = 0; p < length; ++p) {
      bool full = p < filled;
      int cx = vertical_ ? x + line : x + p;
      // A vertical bar grows upwards: with h = 5, p = 0 is the bottom row y + 4 and p = 4 the top
      // row y.
      int cy = vertical_ ? y + h - p - 1 : y + line;
      scr.SetContent(cx, cy, full ? filled_rune_ : empty_rune_, {},
                     full ? filled_style : empty_style);
    }
  }
}

}  // namespace grille
