/*
 * Declares a field that picks one of several options, each with a text, an optional callback and a
 * value of the caller's. The field holds the options beside a List that shows them, and its add,
 * set and clear methods change both together. A pick, by the user or through SetCurrentOption,
 * updates the current index and then calls the field's callback and the option's own. The open
 * list takes over the focus, so HasFocus asks the list while open_ is set.
 */
#pragma once
// `DropDown`: a one-line selection field (label, current option, symbol)
// that opens a list of options below or above it on Enter, Down, a typed
// character or a mouse press. Typing in the open list searches by prefix.
//
//   auto dd = grille::NewDropDown();
//   dd->SetLabel("Fruit: ");
//   dd->SetOptionsSimple([](int i, const auto& option) {}, {"Apple", "Banana"});
//   dd->SetCurrentOption(0);
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grille/form_item.h"
#include "grille/list.h"

namespace grille {

class DropDownOption;
using DropDownOptionPtr = std::shared_ptr<DropDownOption>;
using DropDownSelectedFunc = std::function<void(int, const DropDownOptionPtr&)>;

// Held by shared pointer, so the caller may keep an option and change it while a field uses it.
class DropDownOption {
 public:
  explicit DropDownOption(std::string_view text) : text_(text) {}
  const std::string& GetText() const { return text_; }
  // The closed field reads the new text the next time it draws, but the row in the list keeps the
  // old one until SetTextOptions rewrites it.
  void SetText(std::string_view text) { text_ = std::string(text); }
  // Called after the field's own callback when this option is picked; cancelling with Escape calls
  // just the field's.
  void SetSelectedFunc(DropDownSelectedFunc f) { selected_ = std::move(f); }
  const DropDownSelectedFunc& GetSelectedFunc() const { return selected_; }
  const std::any& GetReference() const { return reference_; }
  void SetReference(std::any value) { reference_ = std::move(value); }

 private:
  std::string text_;
  DropDownSelectedFunc selected_;
  std::any reference_;
};
DropDownOptionPtr NewDropDownOption(std::string_view text);

class DropDown : public FormItem {
 public:
  DropDown();

  void AddOptionsSimple(const std::vector<std::string>& texts);
  void AddOptions(const std::vector<DropDownOptionPtr>& options);
  // Replaces the options and the callback. The new callback is stored last and is not called here.
  void SetOptionsSimple(DropDownSelectedFunc selected, const std::vector<std::string>& texts);
  void SetOptions(DropDownSelectedFunc selected, const std::vector<DropDownOptionPtr>& options);
  void ClearOptions();
  int GetOptionCount() const { return static_cast<int>(options_.size()); }
  // Calls the same callbacks as a user's pick; -1 or another index out of range clears the
  // selection.
  void SetCurrentOption(int index);
  std::pair<int, DropDownOptionPtr> GetCurrentOption() const;
  void SetTextOptions(std::string_view prefix, std::string_view suffix,
                      std::string_view current_prefix, std::string_view current_suffix,
                      std::string_view no_selection);
  // Follows the highlight in the list, whereas SetSelectedFunc reports picks.
  void SetChangedFunc(DropDownSelectedFunc f);
  void SetSelectedFunc(DropDownSelectedFunc f) { selected_ = std::move(f); }
  void SetPrefixTextColor(screen::Color c) { prefix_text_color_ = c; }
  // A width of 0 or less means one worked out from the widest option.
  void SetFieldWidth(int width) { field_width_ = width; }
  void SetDropDownSymbolRune(char32_t r) { symbol_ = r; }
  void SetDropDownOpenSymbolRune(char32_t r) { open_symbol_ = r; }
  void SetDropDownSelectedSymbolRune(char32_t r);
  void SetAlwaysDrawDropDownSymbol(bool on) { always_draw_symbol_ = on; }
  void SetDropDownTextColor(screen::Color c) { list_->SetMainTextColor(c); }
  void SetDropDownBackgroundColor(screen::Color c) { list_->SetBackgroundColor(c); }
  void SetDropDownSelectedTextColor(screen::Color c) { list_->SetSelectedTextColor(c); }
  void SetDropDownSelectedBackgroundColor(screen::Color c) { list_->SetSelectedBackgroundColor(c); }
  int GetFieldWidth() const override;
  bool IsOpen() const { return open_; }
  const ListPtr& GetList() const { return list_; }

  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void AppendOption(const DropDownOptionPtr& option);
  void EvalPrefix();
  void OpenList(const FocusDelegate& set_focus);
  void CloseList();
  void Pick(int index);

  std::vector<DropDownOptionPtr> options_;
  std::string option_prefix_, option_suffix_;
  // -1 while nothing is picked.
  int current_option_ = -1;
  std::string current_option_prefix_, current_option_suffix_;
  std::string no_selection_;
  bool open_ = false;
  // The text typed for the search; emptied when a key opens the list.
  std::string prefix_;
  ListPtr list_;
  screen::Color prefix_text_color_;
  int field_width_ = 0;
  DropDownSelectedFunc selected_;
  // True from the press that opens the list until the button is released.
  bool dragging_ = false;
  std::string abbreviation_chars_;
  char32_t symbol_, open_symbol_, selected_symbol_;
  bool always_draw_symbol_ = false;
  FocusDelegate focus_delegate_;  // the application's, from the last key or click
};
using DropDownPtr = std::shared_ptr<DropDown>;
DropDownPtr NewDropDown();

}  // namespace grille
