/*
 * Declares a box that keeps form items and buttons in two lists but numbers them as one sequence,
 * items first. The Add methods fill the lists and the setters store settings, which take effect
 * when Focus or Draw passes them on. focused_element_ ties these together: Focus picks the element
 * at that index, and Finished moves it on.
 */
#pragma once
// `Form`: form items (input fields, check boxes, ...) and a row of buttons,
// laid out vertically with aligned labels or flowing horizontally. It
// colours all items alike, moves the focus when an item reports that the
// user finished it, runs a cancel callback on Escape and scrolls the
// focused element into view. Keys go straight to the focused element.
//
//   auto form = grille::NewForm();
//   form->AddCheckBox("Remember", "", false, nullptr);
//   form->AddButton("OK", [&] { app->Stop(); });
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "grille/button.h"
#include "grille/form_item.h"

namespace grille {

// Forward declarations are enough, as only pointers to these types appear here; code that uses the
// returned objects needs their own headers.
class InputField;
class Slider;
class DropDown;
class DropDownOption;

// Shares ownership of its elements, so a pointer returned by an Add method stays usable after the
// element is removed from the form.
class Form : public Box {
 public:
  Form();

  std::shared_ptr<InputField> AddInputField(
      std::string_view label, std::string_view value, int field_width,
      std::function<bool(const std::string&, char32_t)> accept,
      std::function<void(const std::string&)> changed);
  // The mask 0 shows "*".
  std::shared_ptr<InputField> AddPasswordField(std::string_view label, std::string_view value,
                                               int field_width, char32_t mask,
                                               std::function<void(const std::string&)> changed);
  std::shared_ptr<DropDown> AddDropDownSimple(
      std::string_view label, int initial,
      std::function<void(int, const std::shared_ptr<DropDownOption>&)> selected,
      const std::vector<std::string>& options);
  std::shared_ptr<DropDown> AddDropDown(
      std::string_view label, int initial,
      std::function<void(int, const std::shared_ptr<DropDownOption>&)> selected,
      const std::vector<std::shared_ptr<DropDownOption>>& options);
  std::shared_ptr<Slider> AddSlider(std::string_view label, int current, int max, int increment,
                                    std::function<void(int)> changed);
  CheckBoxPtr AddCheckBox(std::string_view label, std::string_view message, bool checked,
                          std::function<void(bool)> changed);
  ButtonPtr AddButton(std::string_view label, std::function<void()> selected);
  // Refuses an empty item with "Invalid FormItem".
  base::Error AddFormItem(FormItemPtr item);
  void RemoveFormItem(int index);
  void RemoveButton(int index);
  // Also resets the focus index to 0, whether or not the buttons go.
  void Clear(bool include_buttons);
  // Leaves the focus index as it is, unlike Clear.
  void ClearButtons() { buttons_.clear(); }

  // Signed, so that it compares directly with indexes that may be -1.
  int GetFormItemCount() const { return static_cast<int>(items_.size()); }
  FormItemPtr GetFormItem(int index) const;
  int IndexOfFormItem(const FormItemPtr& item) const;
  FormItemPtr GetFormItemByLabel(std::string_view label) const;
  // Returns the first match, or -1 if no item has this label.
  int GetFormItemIndex(std::string_view label) const;
  ButtonPtr GetButton(int index) const;
  int GetButtonCount() const { return static_cast<int>(buttons_.size()); }
  int GetButtonIndex(std::string_view label) const;

  // Counts rows between items in the vertical layout and columns in the horizontal one.
  void SetItemPadding(int padding) { item_padding_ = padding; }
  void SetHorizontal(bool on) { horizontal_ = on; }
  // Matters only in the vertical layout, and only if the whole button row fits.
  void SetButtonsAlign(int align) { buttons_align_ = align; }
  void SetWrapAround(bool on) { wrap_around_ = on; }
  // If none is set, Escape restarts the focus search at index 0.
  void SetCancelFunc(std::function<void()> f) { cancel_ = std::move(f); }
  // Colours are only stored here. Draw copies them to the visible elements each time, replacing
  // colours set on an element directly.
  void SetLabelColor(screen::Color c) { label_color_ = c; }
  void SetLabelColorFocused(screen::Color c) { label_color_focused_ = c; }
  void SetFieldBackgroundColor(screen::Color c) { field_background_color_ = c; }
  void SetFieldBackgroundColorFocused(screen::Color c) { field_background_color_focused_ = c; }
  void SetFieldTextColor(screen::Color c) { field_text_color_ = c; }
  void SetFieldTextColorFocused(screen::Color c) { field_text_color_focused_ = c; }
  void SetButtonBackgroundColor(screen::Color c) { button_background_color_ = c; }
  void SetButtonBackgroundColorFocused(screen::Color c) { button_background_color_focused_ = c; }
  void SetButtonTextColor(screen::Color c) { button_text_color_ = c; }
  void SetButtonTextColorFocused(screen::Color c) { button_text_color_focused_ = c; }

  void SetFocus(int index);
  // (item, -1), (-1, button) or (-1, -1).
  std::pair<int, int> GetFocusedItemIndex() const;
  FormItemAttributes GetAttributes() const;

  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  void Draw(screen::Screen& screen) override;
  MouseHandlerFunc MouseHandler() override;

 private:
  int FocusIndex() const;
  void Finished(screen::Key key, const FocusDelegate& delegate);
  // Expects focused_element_ to be moved already; forward only tells in which direction to skip
  // hidden elements.
  void UpdateFocusedElement(bool forward);
  void ApplyAttributes(const FormItemPtr& item, const FormItemAttributes& attributes) const;

  std::vector<FormItemPtr> items_;
  std::vector<ButtonPtr> buttons_;
  bool horizontal_ = false;
  int buttons_align_ = AlignLeft;
  int item_padding_ = 1;
  // Index into items_ followed by buttons_: with 3 items, 3 is the first button. It can be out of
  // range between calls, so check it before use, as Focus does.
  int focused_element_ = 0;
  bool wrap_around_ = false;
  // A focused label or field colour of UnsetColor is replaced by another one in GetAttributes;
  // button colours are passed on unchanged.
  screen::Color label_color_, label_color_focused_;
  screen::Color field_background_color_, field_background_color_focused_;
  screen::Color field_text_color_, field_text_color_focused_;
  screen::Color button_background_color_, button_background_color_focused_;
  screen::Color button_text_color_, button_text_color_focused_;
  std::function<void()> cancel_;
};
using FormPtr = std::shared_ptr<Form>;
FormPtr NewForm();

}  // namespace grille
