/*
 * Builds a form from items and buttons, lays them out, colours them and moves the focus between
 * them. Both lists share one index, with the buttons counted after the items, and focused_element_
 * holds the current position in it. Focus installs a callback on the current element before
 * delegating to it; when the user leaves the element, the callback reaches Finished, which steps
 * the index and calls Focus again. Draw adopts the focus it finds, computes the rectangles, shifts
 * them to show the focused row and only then draws.
 */
#include "grille/form.h"

#include <algorithm>

#include "grille/dropdown.h"
#include "grille/inputfield.h"
#include "grille/slider.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {

Form::Form() {
  SetPadding(1, 1, 1, 1);
  label_color_ = CurrentTheme.SecondaryTextColor;
  label_color_focused_ = UnsetColor;
  field_background_color_ = button_background_color_ = CurrentTheme.MoreContrastBackgroundColor;
  field_background_color_focused_ = button_background_color_focused_ =
      CurrentTheme.ContrastBackgroundColor;
  field_text_color_ = field_text_color_focused_ = button_text_color_ = button_text_color_focused_ =
      CurrentTheme.PrimaryTextColor;
}

// SetFocusable is called here and not in the constructor, so create forms through this function.
FormPtr NewForm() {
  auto form = std::make_shared<Form>();
  form->SetFocusable(form.get());
  return form;
}

std::shared_ptr<InputField> Form::AddInputField(
    std::string_view label, std::string_view value, int field_width,
    std::function<bool(const std::string&, char32_t)> accept,
    std::function<void(const std::string&)> changed) {
  auto field = NewInputField();
  field->SetLabel(label);
  // The initial value goes in before the callbacks are installed, so neither accept nor changed is
  // set when it arrives.
  field->SetText(value);
  field->SetFieldWidth(field_width);
  field->SetAcceptanceFunc(std::move(accept));
  field->SetChangedFunc(std::move(changed));
  items_.push_back(field);
  return field;
}

std::shared_ptr<InputField> Form::AddPasswordField(
    std::string_view label, std::string_view value, int field_width, char32_t mask,
    std::function<void(const std::string&)> changed) {
  auto field = NewInputField();
  field->SetLabel(label);
  field->SetText(value);
  field->SetFieldWidth(field_width);
  field->SetMaskCharacter(mask == 0 ? U'*' : mask);
  field->SetChangedFunc(std::move(changed));
  items_.push_back(field);
  return field;
}

std::shared_ptr<DropDown> Form::AddDropDownSimple(
    std::string_view label, int initial,
    std::function<void(int, const std::shared_ptr<DropDownOption>&)> selected,
    const std::vector<std::string>& options) {
  auto dd = NewDropDown();
  dd->SetLabel(label);
  dd->SetOptionsSimple(std::move(selected), options);
  // The drop-down joins the form before its initial option is set, so a callback triggered by that
  // choice can already find it there.
  items_.push_back(dd);
  dd->SetCurrentOption(initial);
  return dd;
}

std::shared_ptr<DropDown> Form::AddDropDown(
    std::string_view label, int initial,
    std::function<void(int, const std::shared_ptr<DropDownOption>&)> selected,
    const std::vector<std::shared_ptr<DropDownOption>>& options) {
  auto dd = NewDropDown();
  dd->SetLabel(label);
  dd->SetOptions(std::move(selected), options);
  items_.push_back(dd);
  dd->SetCurrentOption(initial);
  return dd;
}

std::shared_ptr<Slider> Form::AddSlider(std::string_view label, int current, int max, int increment,
                                        std::function<void(int)> changed) {
  auto slider = NewSlider();
  slider->SetLabel(label);
  // A maximum below 1 is raised to 1. The callback is installed after the progress is set, so the
  // initial value does not reach it.
  slider->SetMax(std::max(max, 1));
  slider->SetProgress(current);
  slider->SetIncrement(increment);
  slider->SetChangedFunc(std::move(changed));
  items_.push_back(slider);
  return slider;
}

CheckBoxPtr Form::AddCheckBox(std::string_view label, std::string_view message, bool checked,
                              std::function<void(bool)> changed) {
  auto box = NewCheckBox();
  box->SetLabel(label);
  box->SetMessage(message);
  box->SetChecked(checked);
  box->SetChangedFunc(std::move(changed));
  items_.push_back(box);
  return box;
}

ButtonPtr Form::AddButton(std::string_view label, std::function<void()> selected) {
  auto button = NewButton(label);
  button->SetSelectedFunc(std::move(selected));
  buttons_.push_back(button);
  return button;
}

base::Error Form::AddFormItem(FormItemPtr item) {
  if (!item) return base::Error::New("Invalid FormItem");
  items_.push_back(std::move(item));
  return base::Error();
}

void Form::RemoveFormItem(int index) {
  // An index out of range is ignored. focused_element_ keeps its value, and Focus resets it to 0
  // if it now lies past the end.
  if (index >= 0 && index < GetFormItemCount()) items_.erase(items_.begin() + index);
}

void Form::RemoveButton(int index) {
  if (index >= 0 && index < GetButtonCount()) buttons_.erase(buttons_.begin() + index);
}

void Form::Clear(bool include_buttons) {
  items_.clear();
  if (include_buttons) buttons_.clear();
  focused_element_ = 0;
}

FormItemPtr Form::GetFormItem(int index) const {
  if (index < 0 || index >= GetFormItemCount()) return nullptr;
  return items_[index];
}

int Form::IndexOfFormItem(const FormItemPtr& item) const {
  for (int i = 0; i < GetFormItemCount(); ++i) {
    if (items_[i] == item) return i;
  }
  return -1;
}

FormItemPtr Form::GetFormItemByLabel(std::string_view label) const {
  int index = GetFormItemIndex(label);
  return index < 0 ? nullptr : items_[index];
}

int Form::GetFormItemIndex(std::string_view label) const {
  for (int i = 0; i < GetFormItemCount(); ++i) {
    if (items_[i]->GetLabel() == label) return i;
  }
  return -1;
}

ButtonPtr Form::GetButton(int index) const {
  if (index < 0 || index >= GetButtonCount()) return nullptr;
  return buttons_[index];
}

int Form::GetButtonIndex(std::string_view label) const {
  for (int i = 0; i < GetButtonCount(); ++i) {
    if (buttons_[i]->GetLabel() == label) return i;
  }
  return -1;
}

void Form::SetFocus(int index) {
  int n = GetFormItemCount() + GetButtonCount();
  // Only stores the index; the focus itself moves when Focus runs. A Draw in between overwrites
  // the index if another visible element still holds the focus.
  focused_element_ = index < 0 ? 0 : std::min(index, n);
}

// Asks the elements themselves, since a click can move the focus without changing
// focused_element_. Hidden elements do not count. With 3 items, the second button has index 3 + 1
// = 4.
int Form::FocusIndex() const {
  for (int i = 0; i < GetFormItemCount(); ++i) {
    if (items_[i]->GetVisible() && items_[i]->HasFocusNow()) return i;
  }
  for (int i = 0; i < GetButtonCount(); ++i) {
    if (buttons_[i]->GetVisible() && buttons_[i]->HasFocus()) return GetFormItemCount() + i;
  }
  return -1;
}

std::pair<int, int> Form::GetFocusedItemIndex() const {
  int index = FocusIndex();
  if (index < 0) return {-1, -1};
  if (index < GetFormItemCount()) return {index, -1};
  return {-1, index - GetFormItemCount()};
}

// has_focus_ covers the form without elements, where Focus has nothing to delegate to.
bool Form::HasFocus() const { return has_focus_ || FocusIndex() >= 0; }

// LabelWidth and FinishedFunc are left to the callers: Draw fills in the first, Focus the second.
FormItemAttributes Form::GetAttributes() const {
  FormItemAttributes a;
  a.BackgroundColor = GetBackgroundColor();
  a.LabelColor = label_color_;
  a.LabelColorFocused = label_color_focused_ == UnsetColor ? label_color_ : label_color_focused_;
  a.FieldBackgroundColor = field_background_color_;
  // Unset focused field colours invert the field.
  a.FieldBackgroundColorFocused = field_background_color_focused_ == UnsetColor
                                      ? field_text_color_
                                      : field_background_color_focused_;
  a.FieldTextColor = field_text_color_;
  a.FieldTextColorFocused =
      field_text_color_focused_ == UnsetColor ? field_background_color_ : field_text_color_focused_;
  return a;
}

void Form::ApplyAttributes(const FormItemPtr& item, const FormItemAttributes& a) const {
  item->SetLabelWidth(a.LabelWidth);
  item->SetBackgroundColor(a.BackgroundColor);
  item->SetLabelColor(a.LabelColor);
  item->SetLabelColorFocused(a.LabelColorFocused);
  item->SetFieldTextColor(a.FieldTextColor);
  item->SetFieldTextColorFocused(a.FieldTextColorFocused);
  item->SetFieldBackgroundColor(a.FieldBackgroundColor);
  item->SetFieldBackgroundColorFocused(a.FieldBackgroundColorFocused);
  // Draw applies attributes without a callback; skipping the empty one here keeps the callback
  // that Focus installed.
  if (a.FinishedFunc) item->SetFinishedFunc(a.FinishedFunc);
}

void Form::UpdateFocusedElement(bool forward) {
  int n = GetFormItemCount() + GetButtonCount();
  // Tries at most n positions, so the loop ends even if all elements are hidden. With n = 4, index
  // 4 becomes 0 with wrap-around and 3 without it, and index -1 becomes 3 or 0.
  for (int round = 0; round < n; ++round) {
    if (focused_element_ < 0) focused_element_ = wrap_around_ ? n - 1 : 0;
    if (focused_element_ >= n) focused_element_ = wrap_around_ ? 0 : n - 1;
    bool visible = focused_element_ < GetFormItemCount()
                       ? items_[focused_element_]->GetVisible()
                       : buttons_[focused_element_ - GetFormItemCount()]->GetVisible();
    if (visible) break;
    // If no visible element turns up, the index may end at n or -1, which Focus turns into 0.
    focused_element_ += forward ? 1 : -1;
  }
}

void Form::Finished(screen::Key key, const FocusDelegate& caller_delegate) {
  // Focusing replaces the callback that called us (and its captures).
  FocusDelegate delegate = caller_delegate;
  if (key == screen::kKeyTab || key == screen::kKeyEnter) {
    ++focused_element_;
    UpdateFocusedElement(true);
  } else if (key == screen::kKeyBacktab) {
    --focused_element_;
    UpdateFocusedElement(false);
  } else if (key == screen::kKeyEscape) {
    // A cancel callback ends the handling here: the form does not move the focus afterwards.
    if (cancel_) {
      cancel_();
      return;
    }
    focused_element_ = 0;
    UpdateFocusedElement(false);
  } else {
    return;
  }
  Focus(delegate);
}

void Form::Focus(const FocusDelegate& delegate) {
  int n = GetFormItemCount() + GetButtonCount();
  if (n == 0) {
    has_focus_ = true;
    return;
  }
  has_focus_ = false;
  if (focused_element_ < 0 || focused_element_ >= n) focused_element_ = 0;
  // Captures the delegate by value, because the callback runs after this call has returned. The
  // plain this pointer requires that the form still exists then.
  auto finish = [this, delegate](screen::Key key) { Finished(key, delegate); };
  if (focused_element_ >= GetFormItemCount()) {
    ButtonPtr button = buttons_[focused_element_ - GetFormItemCount()];
    button->SetBlurFunc(finish);
    if (delegate) delegate(button);
    return;
  }
  FormItemPtr item = items_[focused_element_];
  FormItemAttributes a = GetAttributes();
  a.FinishedFunc = finish;
  ApplyAttributes(item, a);
  if (delegate) delegate(item);
}

void Form::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  int focus = FocusIndex();
  // Tab has to continue from the element that really has the focus, which may have changed since
  // the index was stored.
  if (focus >= 0) focused_element_ = focus;
  auto [left, top, width, height] = GetInnerRect();
  int right = left + width;
  int bottom = top + height;
  // Hidden items count for the label column too, so showing one does not shift the fields.
  int max_label = 0;
  for (const FormItemPtr& item : items_) {
    max_label = std::max(max_label, TaggedStringWidth(item->GetLabel()));
  }
  int x = left, y = top;
  int focused_row = -1, focused_height = 0;
  std::vector<Rect> item_rects(items_.size());
  FormItemAttributes a = GetAttributes();
  for (size_t i = 0; i < items_.size(); ++i) {
    const FormItemPtr& item = items_[i];
    if (!item->GetVisible()) continue;
    int label_width, item_width;
    if (horizontal_) {
      int own = TaggedStringWidth(item->GetLabel());
      int field = item->GetFieldWidth();
      // A field width of 0 counts as 10 cells, as the flow needs a definite width to place the
      // next item.
      if (field == 0) field = 10;
      label_width = own + 1;
      item_width = own + field + 1;
      // Wraps, two rows down, when the label would leave at most one cell for the field. With
      // right = 20 and a 4-cell label, label_width is 5: x = 13 gives 19 and stays, x = 14 gives
      // 20 and wraps.
      if (x + label_width + 1 >= right) {
        x = left;
        y += 2;
      }
    } else {
      label_width = max_label + 1;
      item_width = width;
    }
    a.LabelWidth = label_width;
    ApplyAttributes(item, a);
    item_rects[i] = Rect{x, y, std::min(item_width, right - x), 1};
    if (item->HasFocusNow()) {
      focused_row = y;
      focused_height = 1;
    }
    if (horizontal_) {
      x += item_rects[i].width + item_padding_;
    } else {
      y += item->GetFieldHeight() + item_padding_;
    }
  }
  int total = 0;
  std::vector<int> button_widths;
  for (const ButtonPtr& button : buttons_) {
    button_widths.push_back(TaggedStringWidth(button->GetLabel()) + 4);
    total += button_widths.back() + 1;
  }
  // total counts a gap after each button, hence the - 1. Labels of 2 and 6 cells give widths 6 and
  // 10 and a total of 18. With x = 0 and right = 40, right alignment starts at 40 - 18 + 1 = 23
  // and fills up to column 39, while centring starts at 23 / 2 = 11. A row that does not fit stays
  // at the left.
  if (!horizontal_ && x + total - 1 < right) {
    if (buttons_align_ == AlignRight) {
      x = right - total + 1;
    } else if (buttons_align_ == AlignCenter) {
      x = (x + right - total + 1) / 2;
    }
    // With padding, the last item has already moved y past a blank row; without it, the blank row
    // is added here.
    if (item_padding_ == 0) ++y;
  }
  std::vector<Rect> button_rects(buttons_.size());
  std::vector<bool> placed(buttons_.size(), false);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const ButtonPtr& button = buttons_[i];
    if (!button->GetVisible()) continue;
    int space = right - x;
    int label = TaggedStringWidth(button->GetLabel());
    // Flowing buttons wrap once the bare label no longer fits. In the vertical layout they share
    // one row, and those that start past its edge are not placed.
    if (horizontal_) {
      if (space < label) {
        x = left;
        y += 2;
        space = width;
      }
    } else if (space <= 0) {
      break;
    }
    button->SetLabelColor(button_text_color_);
    button->SetLabelColorFocused(button_text_color_focused_);
    button->SetBackgroundColorFocused(button_background_color_focused_);
    button->SetBackgroundColor(button_background_color_);
    button_rects[i] = Rect{x, y, std::min(space, button_widths[i]), 1};
    placed[i] = true;
    if (button->HasFocus()) {
      focused_row = y;
      focused_height = 1;
    }
    x += button_widths[i] + 1;
  }
  int shift = 0;
  // Scrolls just far enough to bring the focused row onto the last visible line. With top 0,
  // bottom 10 and the focus on row 14, the shift is 14 + 1 - 10 = 5, which puts it on row 9. If
  // not even one row fits, the focused row is aligned with top.
  if (focused_row >= 0 && focused_row + focused_height > bottom) {
    shift =
        bottom - focused_height < top ? focused_row - top : focused_row + focused_height - bottom;
  }
  auto overlaps = [&](const Rect& r, int rows) { return top < r.y + rows && r.y < bottom; };
  FormItemPtr focused_item;
  for (size_t i = 0; i < items_.size(); ++i) {
    const FormItemPtr& item = items_[i];
    if (!item->GetVisible()) continue;
    Rect r = item_rects[i];
    r.y -= shift;
    // Set before the overlap test, so that an item scrolled out of view does not keep the position
    // of an earlier draw.
    item->SetRect(r.x, r.y, r.width, r.height);
    if (!overlaps(r, r.height)) continue;
    // Held back until the buttons are drawn, so that whatever it opens over its neighbours stays
    // on top.
    if (item->HasFocusNow()) {
      focused_item = item;
      continue;
    }
    item->Draw(scr);
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const ButtonPtr& button = buttons_[i];
    if (!button->GetVisible()) continue;
    if (!placed[i]) {
      // Replaces the rectangle of an earlier draw, which MouseHandler would otherwise still test
      // clicks against.
      button->SetRect(0, 0, 0, 0);
      continue;
    }
    Rect r = button_rects[i];
    r.y -= shift;
    button->SetRect(r.x, r.y, r.width, r.height);
    if (overlaps(r, r.height)) button->Draw(scr);
  }
  if (focused_item) focused_item->Draw(scr);
}

MouseHandlerFunc Form::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    for (const FormItemPtr& item : items_) {
      MouseHandlerFunc handler = item->MouseHandler();
      if (!handler) continue;
      MouseResult result = handler(action, event, set_focus);
      if (result.first) return result;
    }
    // The form tests its buttons itself instead of calling their mouse handlers, so it also has to
    // run each button's capture function. A button whose capture returns no event is skipped.
    for (const ButtonPtr& button : buttons_) {
      MouseAction a = action;
      std::optional<screen::EventMouse> e = event;
      if (const MouseCaptureFunc& capture = button->GetMouseCapture()) {
        std::tie(a, e) = capture(action, event);
      }
      if (e && a == MouseActionLeftClick && button->InRect(e->x, e->y)) {
        // The focus moves first, so that the selected callback can send it elsewhere and have the
        // last word.
        if (set_focus) set_focus(button);
        if (button->GetSelectedFunc()) button->GetSelectedFunc()();
        return {true, nullptr};
      }
    }
    // A left click inside the form that nothing else handled puts the focus back on the current
    // element and counts as handled.
    if (action == MouseActionLeftClick) {
      int n = GetFormItemCount() + GetButtonCount();
      if (focused_element_ >= 0 && focused_element_ < n && set_focus) {
        if (focused_element_ < GetFormItemCount()) {
          set_focus(items_[focused_element_]);
        } else {
          set_focus(buttons_[focused_element_ - GetFormItemCount()]);
        }
      }
      return {true, nullptr};
    }
    return {false, nullptr};
  });
}

}  // namespace grille
