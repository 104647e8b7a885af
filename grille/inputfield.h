#pragma once
// `InputField`: a one-line text editor with a label, placeholder, note
// line, password mask, acceptance check and an autocomplete list that
// opens below (or above) the field. Text is edited by grapheme cluster;
// every stored position is a byte offset into the text.
//
//   auto field = grille::NewInputField();
//   field->SetLabel("Name: ");
//   field->SetAutocompleteFunc([](const std::string& text) { return entries; });
//   field->SetDoneFunc([&](screen::Key key) { if (key == screen::kKeyEnter) Use(field->GetText());
//   });
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grille/form_item.h"
#include "grille/list.h"

namespace grille {

class InputField : public FormItem {
 public:
  InputField();

  void SetText(std::string_view text);
  const std::string& GetText() const { return text_; }
  void SetPlaceholder(std::string_view text) { placeholder_ = std::string(text); }
  void SetPlaceholderTextColor(screen::Color c) { placeholder_text_color_ = c; }
  void SetPlaceholderTextColorFocused(screen::Color c) { placeholder_text_color_focused_ = c; }
  void SetAutocompleteListTextColor(screen::Color c) { list_text_color_ = c; }
  void SetAutocompleteListBackgroundColor(screen::Color c) { list_background_color_ = c; }
  void SetAutocompleteListSelectedTextColor(screen::Color c) { list_selected_text_color_ = c; }
  void SetAutocompleteListSelectedBackgroundColor(screen::Color c) {
    list_selected_background_color_ = c;
  }
  void SetAutocompleteSuggestionTextColor(screen::Color c) { suggestion_color_ = c; }
  void SetFieldNoteTextColor(screen::Color c) { note_color_ = c; }
  void SetFieldNote(std::string_view note) { note_ = std::string(note); }
  void ResetFieldNote() { note_.clear(); }
  void SetFieldWidth(int width) { field_width_ = width; }
  int GetFieldWidth() const override { return field_width_; }
  int GetFieldHeight() const override { return note_.empty() ? 1 : 2; }
  int GetCursorPosition() const { return cursor_pos_; }
  void SetCursorPosition(int pos) { cursor_pos_ = pos; }
  void SetMaskCharacter(char32_t mask) { mask_ = mask; }
  void SetAcceptanceFunc(std::function<bool(const std::string&, char32_t)> f) {
    accept_ = std::move(f);
  }
  void SetChangedFunc(std::function<void(const std::string&)> f) { changed_ = std::move(f); }
  void SetAutocompleteFunc(std::function<std::vector<ListItemPtr>(const std::string&)> f);
  void Autocomplete();
  // The open completion list (none when closed) and the inline suggestion.
  const ListPtr& AutocompleteList() const { return list_; }
  const std::string& Suggestion() const { return suggestion_; }

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void SuggestionFor(const ListItemPtr& item);
  void HandleKey(const screen::EventKey& event);

  std::string text_;
  std::string placeholder_;
  screen::Color placeholder_text_color_, placeholder_text_color_focused_ = UnsetColor;
  screen::Color list_text_color_, list_background_color_;
  screen::Color list_selected_text_color_, list_selected_background_color_;
  screen::Color suggestion_color_, note_color_;
  std::string note_;
  int field_width_ = 0;
  char32_t mask_ = 0;
  int cursor_pos_ = 0;
  std::function<std::vector<ListItemPtr>(const std::string&)> autocomplete_;
  ListPtr list_;
  std::string suggestion_;
  std::function<bool(const std::string&, char32_t)> accept_;
  std::function<void(const std::string&)> changed_;
  int field_x_ = 0;
  int offset_ = 0;
};
using InputFieldPtr = std::shared_ptr<InputField>;
InputFieldPtr NewInputField();

}  // namespace grille
