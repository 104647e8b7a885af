/*
 * Puts a label and input handling around a progress bar, which holds the value itself. Keys and
 * pointer positions both end in SetValue, which reports a change through changed_; SetProgress
 * goes straight to the bar and reports nothing. Draw places the bar, and the mouse code relies on
 * that rectangle to hit-test and to turn a position into a value. dragging_ links a button press
 * to the moves and the release that follow.
 */
#include "grille/slider.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "grille/keys.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {

Slider::Slider() : bar_(NewProgressBar()) {
  label_color_ = CurrentTheme.SecondaryTextColor;
  field_background_color_ = CurrentTheme.MoreContrastBackgroundColor;
  field_background_color_focused_ = CurrentTheme.ContrastBackgroundColor;
  field_text_color_ = CurrentTheme.PrimaryTextColor;
  label_color_focused_ = field_text_color_focused_ = UnsetColor;
}

SliderPtr NewSlider() { return std::make_shared<Slider>(); }

void Slider::SetValue(int value) {
  // The value is read back from the bar, so the callback gets what the bar now holds rather than
  // the argument, and stays silent if that did not change.
  int before = bar_->GetProgress();
  bar_->SetProgress(value);
  if (bar_->GetProgress() != before) {
    // The local copy keeps the function alive even if it replaces changed_ while running.
    if (auto changed = changed_) changed(bar_->GetProgress());
  }
}

void Slider::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  FieldColors colors = CurrentFieldColors();
  auto [x, y, w, h] = GetInnerRect();
  if (w <= 0 || h <= 0) return;
  Rect area{x, y, w, h};
  bool vertical = vertical_;
  if (!label_.empty()) {
    if (!vertical) {
      int used;
      // Without a set label width the printed cells decide; a set width is capped at the inner
      // width.
      if (label_width_ <= 0) {
        used = Print(scr, label_, x, y, w, AlignLeft, colors.label).cells;
      } else {
        used = std::min(label_width_, w);
        Print(scr, label_, x, y, used, AlignLeft, colors.label);
      }
      // One column stays free between label and bar: with w 30 and a label of 6 cells, the bar
      // starts at x + 7 and is 23 wide.
      area.x += used + 1;
      area.width -= used + 1;
    } else {
      area.height -= 1;
    }
  }
  // A label filling the whole width leaves area.width at -1, hence the floor of 0.
  bar_->SetRect(area.x, area.y, std::max(area.width, 0), std::max(area.height, 0));
  bar_->SetEmptyColor(colors.field_background);
  bar_->SetFilledColor(colors.field_text);
  bar_->Draw(scr);
}

InputHandlerFunc Slider::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    const SharedKeyLists& k = SharedKeys;
    if (HitShortcut(event, k.Cancel, k.MovePreviousField, k.MoveNextField)) {
      Finish(event.key);
      return;
    }
    int value = bar_->GetProgress();
    // Saturating steps: a huge increment cannot overflow.
    auto step = [&](long long delta) {
      return static_cast<int>(std::clamp<long long>(value + delta, INT_MIN, INT_MAX));
    };
    if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      SetValue(0);
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      SetValue(bar_->GetMax());
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2, k.MoveRight, k.MoveRight2)) {
      SetValue(step(increment_));
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2, k.MoveLeft, k.MoveLeft2)) {
      // Widened before negating, since the negative of INT_MIN does not fit an int.
      SetValue(step(-static_cast<long long>(increment_)));
    }
  });
}

void Slider::SetFromPosition(int x, int y) {
  Rect inner = bar_->GetInnerRect();
  int a, span;
  if (vertical_) {
    // Vertical bars count from the bottom row, which stands for 0. With a span of 10, a maximum of
    // 100 and a position 5 cells from the start, the value becomes 50.
    a = inner.y + inner.height - 1 - y;
    span = inner.height - 1;
  } else {
    a = x - inner.x;
    span = inner.width - 1;
  }
  // A one-cell bar (span 0) sets the maximum for its only cell.
  double q = span > 0 ? static_cast<double>(a) / span : 1.0;
  double v = std::floor(bar_->GetMax() * q);
  // Clamped while still a double, because casting a value outside int's range is undefined.
  v = std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
  if (static_cast<int>(v) != bar_->GetProgress()) SetValue(static_cast<int>(v));
}

MouseHandlerFunc Slider::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!bar_->InRect(event.x, event.y)) {
      // Leaving the bar ends the drag, so coming back with the button held changes nothing until
      // the next press.
      dragging_ = false;
      return {false, nullptr};
    }
    PrimitivePtr self = shared_from_this();
    switch (action) {
      // A click just takes the focus; the press and release cases set the value.
      case MouseActionLeftClick:
        if (set_focus) set_focus(self);
        return {true, nullptr};
      case MouseActionLeftDown:
        if (set_focus) set_focus(self);
        dragging_ = true;
        SetFromPosition(event.x, event.y);
        return {true, self};
      case MouseActionMove:
        if (!dragging_) return {false, nullptr};
        SetFromPosition(event.x, event.y);
        return {true, self};
      case MouseActionLeftUp:
        if (!dragging_) return {false, nullptr};
        dragging_ = false;
        SetFromPosition(event.x, event.y);
        return {true, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
