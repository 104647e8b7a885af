/*
 * Declares three widgets that keep their settings in plain members and read them at the next Draw.
 * The setters request no redraw and, apart from the limits on progress and maximum, check nothing.
 * User actions come in through InputHandler and MouseHandler and go out through the stored
 * callbacks, any of which may be left empty. The progress bar adds no handlers of its own.
 */
#pragma once
// Small widgets: `Button` (a one-row push button), `CheckBox` (a labelled
// three-cell check field, a form item) and `ProgressBar`.
//
//   auto ok = grille::NewButton("OK");   // 6 x 1
//   ok->SetSelectedFunc([] { /* pressed */ });
//   auto box = grille::NewCheckBox();
//   box->SetLabel("Remember:");
//   auto bar = grille::NewProgressBar();
//   bar->SetProgress(40);
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "grille/form_item.h"

namespace grille {

class Button : public Box {
 public:
  explicit Button(std::string_view label);
  // The rectangle keeps the size worked out from the constructor's label; a longer label needs a
  // new SetRect or a layout that sizes the button.
  void SetLabel(std::string_view label) { label_ = std::string(label); }
  const std::string& GetLabel() const { return label_; }
  void SetLabelColor(screen::Color c) { label_color_ = c; }
  void SetLabelColorFocused(screen::Color c) { label_color_focused_ = c; }
  // A rune of 0 turns the cursor off.
  void SetCursorRune(char32_t rune) { cursor_rune_ = rune; }
  void SetBackgroundColorFocused(screen::Color c) { background_color_focused_ = c; }
  void SetSelectedFunc(std::function<void()> f) { selected_ = std::move(f); }
  const std::function<void()>& GetSelectedFunc() const { return selected_; }
  // Runs on the cancel, previous-field and next-field keys, not whenever the focus is lost.
  void SetBlurFunc(std::function<void(screen::Key)> f) { blur_ = std::move(f); }

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  std::string label_;
  screen::Color label_color_, label_color_focused_;
  screen::Color background_color_focused_;
  std::function<void()> selected_;
  std::function<void(screen::Key)> blur_;
  char32_t cursor_rune_ = 0;
};
using ButtonPtr = std::shared_ptr<Button>;
ButtonPtr NewButton(std::string_view label);

class CheckBox : public FormItem {
 public:
  CheckBox();
  // Does not run the changed callback; only a key press or a click does.
  void SetChecked(bool checked) { checked_ = checked; }
  bool IsChecked() const { return checked_; }
  void SetCheckedRune(char32_t rune) { checked_rune_ = rune; }
  // With 0 the cursor cell stays in the field but is drawn blank.
  void SetCursorRune(char32_t rune) { cursor_rune_ = rune; }
  void SetMessage(std::string_view message) { message_ = std::string(message); }
  const std::string& GetMessage() const { return message_; }
  void SetChangedFunc(std::function<void(bool)> f) { changed_ = std::move(f); }

  int GetFieldWidth() const override {
    return message_.empty() ? 1 : static_cast<int>(message_.size()) + 2;
  }
  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  bool checked_ = false;
  std::string message_;
  std::function<void(bool)> changed_;
  // Neither rune has a default here; the constructor must set both before the first Draw.
  char32_t checked_rune_;
  char32_t cursor_rune_;
};
using CheckBoxPtr = std::shared_ptr<CheckBox>;
CheckBoxPtr NewCheckBox();

class ProgressBar : public Box {
 public:
  ProgressBar();
  void SetEmptyRune(char32_t rune) { empty_rune_ = rune; }
  void SetEmptyColor(screen::Color c) { empty_color_ = c; }
  void SetFilledRune(char32_t rune) { filled_rune_ = rune; }
  void SetFilledColor(screen::Color c) { filled_color_ = c; }
  void SetVertical(bool on) { vertical_ = on; }
  int GetMax() const { return max_; }
  int GetProgress() const { return progress_; }
  // Draw divides by max_, so zero and negative values become 1. progress_ is left alone: at 80,
  // SetMax(50) still leaves 80 until the next SetProgress or AddProgress.
  void SetMax(int max) { max_ = max <= 0 ? 1 : max; }
  void SetProgress(int value);
  void AddProgress(int delta);
  // Uses >= because lowering the maximum can leave progress_ above it.
  bool Complete() const { return progress_ >= max_; }
  void Draw(screen::Screen& screen) override;

 private:
  // Both parts use the same full block by default, so only their colours tell them apart.
  char32_t empty_rune_ = U'\u2588';
  screen::Color empty_color_;
  char32_t filled_rune_ = U'\u2588';
  screen::Color filled_color_;
  bool vertical_ = false;
  int progress_ = 0;
  int max_ = 100;
};
using ProgressBarPtr = std::shared_ptr<ProgressBar>;
ProgressBarPtr NewProgressBar();

}  // namespace grille
