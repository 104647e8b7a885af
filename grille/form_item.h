#pragma once
// `FormItem`: what a form lays out and colours (input fields, drop-downs,
// check boxes, sliders). It carries the label and field convention the
// form-capable widgets share: a label with an optional fixed width, field
// colours whose focused variants fall back to the unfocused ones when
// unset, and the `finished` callback through which a form moves the focus.
// `PlacePopup` is the one placement rule of their pop-up lists.
//
//   class Toggle : public grille::FormItem { ... };  // draws with DrawLabel
//   form->AddFormItem(std::make_shared<Toggle>());
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "grille/box.h"

namespace grille {

// What a form pushes into its items.
struct FormItemAttributes {
  int LabelWidth = 0;
  screen::Color BackgroundColor;
  screen::Color LabelColor;
  screen::Color LabelColorFocused;
  screen::Color FieldBackgroundColor;
  screen::Color FieldBackgroundColorFocused;
  screen::Color FieldTextColor;
  screen::Color FieldTextColorFocused;
  std::function<void(screen::Key)> FinishedFunc;
};

class FormItem : public Box {
 public:
  virtual std::string GetLabel() const { return label_; }
  virtual void SetLabel(std::string_view label) { label_ = std::string(label); }
  virtual void SetLabelWidth(int width) { label_width_ = width; }
  virtual int GetFieldHeight() const { return 1; }
  // 0: as wide as possible.
  virtual int GetFieldWidth() const { return 0; }
  virtual void SetLabelColor(screen::Color c) { label_color_ = c; }
  virtual void SetLabelColorFocused(screen::Color c) { label_color_focused_ = c; }
  virtual void SetFieldBackgroundColor(screen::Color c) { field_background_color_ = c; }
  virtual void SetFieldBackgroundColorFocused(screen::Color c) {
    field_background_color_focused_ = c;
  }
  virtual void SetFieldTextColor(screen::Color c) { field_text_color_ = c; }
  virtual void SetFieldTextColorFocused(screen::Color c) { field_text_color_focused_ = c; }
  virtual void SetFinishedFunc(std::function<void(screen::Key)> f) { finished_ = std::move(f); }
  void SetDoneFunc(std::function<void(screen::Key)> f) { done_ = std::move(f); }

 protected:
  struct FieldColors {
    screen::Color label, field_background, field_text;
  };
  // The colours of this draw: focused ones replace the others unless unset.
  FieldColors CurrentFieldColors() const;
  // Prints the label at (x, y) within `width` cells; returns the column
  // where the field starts.
  int DrawLabel(screen::Screen& screen, int x, int y, int width, screen::Color color) const;
  // done, then finished, each when set.
  void Finish(screen::Key key) const;

  std::string label_;
  int label_width_ = 0;
  screen::Color label_color_, label_color_focused_ = UnsetColor;
  screen::Color field_background_color_, field_background_color_focused_ = UnsetColor;
  screen::Color field_text_color_, field_text_color_focused_ = UnsetColor;
  std::function<void(screen::Key)> done_;
  std::function<void(screen::Key)> finished_;
};
using FormItemPtr = std::shared_ptr<FormItem>;

// Rows of a pop-up list under (or over) a field in row `field_top`.
struct PopupPlace {
  int y = 0;
  int height = 0;
};
// The list starts on the row below the field; when it would reach the
// screen bottom and fits above, it opens above instead; it is cut at the
// bottom of the screen.
PopupPlace PlacePopup(int field_top, int items, int screen_height);

}  // namespace grille
