/*
 * Keeps a one-line field and a List in step: options_ and the list's rows share their indexes, and
 * current_option_ is the picked option while the list's current item is just the highlight. Keys
 * and clicks on the closed field open the list and hand it the focus through focus_delegate_. From
 * then on the callbacks set in OpenList search, cancel or pick, and CloseList brings the focus
 * back. Draw paints the field and then, while it is open and focused, the list.
 */
#include "grille/dropdown.h"

#include <algorithm>

#include "base/text/utf8.h"
#include "grille/screen/unicode.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {
namespace {

// Changes only ASCII letters; the bytes of multi-byte UTF-8 characters are 0x80 or more and pass
// through as they are.
std::string DropDownLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes one whole UTF-8 character by stepping back over continuation bytes, at most four bytes
// in all. For the bytes 61 c3 a9 it stops at c3 and leaves 61.
void DropDownPopRune(std::string& text) {
  if (text.empty()) return;
  size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  text.resize(start);
}

}  // namespace

DropDownOptionPtr NewDropDownOption(std::string_view text) {
  return std::make_shared<DropDownOption>(text);
}

DropDown::DropDown() {
  list_ = NewList();
  list_->ShowSecondaryText(false);
  list_->SetMainTextColor(CurrentTheme.SecondaryTextColor);
  list_->SetSelectedTextColor(CurrentTheme.PrimitiveBackgroundColor);
  list_->SetSelectedBackgroundColor(CurrentTheme.PrimaryTextColor);
  list_->SetHighlightFullLine(true);
  list_->SetBackgroundColor(CurrentTheme.ContrastBackgroundColor);
  label_color_ = CurrentTheme.SecondaryTextColor;
  field_background_color_ = CurrentTheme.MoreContrastBackgroundColor;
  field_text_color_ = CurrentTheme.PrimaryTextColor;
  prefix_text_color_ = CurrentTheme.ContrastSecondaryTextColor;
  symbol_ = CurrentTheme.DropDownSymbol;
  open_symbol_ = CurrentTheme.DropDownOpenSymbol;
  abbreviation_chars_ = CurrentTheme.DropDownAbbreviationChars;
  // UnsetColor makes Draw keep the normal colour when focused.
  label_color_focused_ = field_background_color_focused_ = field_text_color_focused_ = UnsetColor;
  SetDropDownSelectedSymbolRune(CurrentTheme.DropDownSelectedSymbol);
}

// shared_from_this, which CloseList and the mouse handler call, needs the owning shared_ptr made
// here.
DropDownPtr NewDropDown() {
  auto dd = std::make_shared<DropDown>();
  dd->SetFocusable(dd.get());
  return dd;
}

void DropDown::SetDropDownSelectedSymbolRune(char32_t rune) {
  selected_symbol_ = rune;
  if (rune == 0) {
    list_->SetIndicators("", "", "", "");
    return;
  }
  std::string selected = " ";
  base::AppendRune(selected, rune);
  selected += " ";
  // The current row gets the symbol between two spaces and the others three spaces, so that the
  // texts line up behind a one-cell symbol.
  list_->SetIndicators(selected, "", "   ", "");
}

// The one place that adds options, so that index i means the same option in options_ and list_.
// The row gets a copy of the text, which a later SetText on the option does not reach.
void DropDown::AppendOption(const DropDownOptionPtr& option) {
  if (!option) return;
  options_.push_back(option);
  list_->AddItem(NewListItem(option_prefix_ + option->GetText() + option_suffix_));
}

void DropDown::AddOptionsSimple(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) AppendOption(NewDropDownOption(text));
}

void DropDown::AddOptions(const std::vector<DropDownOptionPtr>& options) {
  for (const DropDownOptionPtr& option : options) AppendOption(option);
}

void DropDown::SetOptionsSimple(DropDownSelectedFunc selected,
                                const std::vector<std::string>& texts) {
  ClearOptions();
  AddOptionsSimple(texts);
  selected_ = std::move(selected);
}

void DropDown::SetOptions(DropDownSelectedFunc selected,
                          const std::vector<DropDownOptionPtr>& options) {
  ClearOptions();
  AddOptions(options);
  selected_ = std::move(selected);
}

// current_option_ is left as it was, so check it against GetOptionCount before using it as an
// index.
void DropDown::ClearOptions() {
  list_->Clear();
  options_.clear();
}

// An index out of range clears the selection: the callback gets -1 and a null option. A valid one
// calls the field's callback first, then the option's own.
void DropDown::SetCurrentOption(int index) {
  if (index < 0 || index >= GetOptionCount()) {
    current_option_ = -1;
    list_->SetCurrentItem(0);
    if (auto selected = selected_) selected(-1, nullptr);
    return;
  }
  current_option_ = index;
  list_->SetCurrentItem(index);
  DropDownOptionPtr option = options_[index];
  // The callback is copied and the option held locally, so a callback may replace either without
  // destroying what is in use.
  if (auto selected = selected_) selected(index, option);
  if (auto own = option->GetSelectedFunc()) own(index, option);
}

std::pair<int, DropDownOptionPtr> DropDown::GetCurrentOption() const {
  if (current_option_ < 0 || current_option_ >= GetOptionCount()) return {current_option_, nullptr};
  return {current_option_, options_[current_option_]};
}

void DropDown::SetTextOptions(std::string_view prefix, std::string_view suffix,
                              std::string_view current_prefix, std::string_view current_suffix,
                              std::string_view no_selection) {
  option_prefix_ = std::string(prefix);
  option_suffix_ = std::string(suffix);
  current_option_prefix_ = std::string(current_prefix);
  current_option_suffix_ = std::string(current_suffix);
  no_selection_ = std::string(no_selection);
  // Rewrites the rows already in the list; later ones get the new affixes in AppendOption.
  for (int i = 0; i < GetOptionCount() && i < list_->GetItemCount(); ++i) {
    list_->SetItemText(i, option_prefix_ + options_[i]->GetText() + option_suffix_, "");
  }
}

void DropDown::SetChangedFunc(DropDownSelectedFunc f) {
  // Hooked to the list's highlight, so it can fire before anything is picked.
  list_->SetChangedFunc([this, f = std::move(f)](int index, const ListItemPtr&) {
    if (!f) return;
    f(index, index >= 0 && index < GetOptionCount() ? options_[index] : nullptr);
  });
}

int DropDown::GetFieldWidth() const {
  if (field_width_ > 0) return field_width_;
  int widest = 0;
  for (const DropDownOptionPtr& option : options_) {
    widest = std::max(widest, TaggedStringWidth(option->GetText()));
  }
  // With the options red, green and blue and no affixes this is 5 + 4 = 9. Affixes count in bytes,
  // option texts in screen cells.
  return static_cast<int>(option_prefix_.size() + option_suffix_.size() +
                          current_option_prefix_.size() + current_option_suffix_.size()) +
         widest + 4;
}

// Highlights the first option that starts with the typed text. Without a match the last character
// is dropped again: with red, green and blue, "g" goes to green, and "gx" falls back to "g" with
// green still highlighted.
void DropDown::EvalPrefix() {
  if (prefix_.empty()) return;
  for (int i = 0; i < GetOptionCount(); ++i) {
    if (DropDownLower(options_[i]->GetText()).rfind(prefix_, 0) == 0) {
      list_->SetCurrentItem(i);
      return;
    }
  }
  DropDownPopRune(prefix_);
}

void DropDown::OpenList(const FocusDelegate& set_focus) {
  if (set_focus) focus_delegate_ = set_focus;
  open_ = true;
  // Captured by value below, so that Escape can return to the option picked before this opening.
  int before = current_option_;
  list_->SetSelectedFunc([this](int index, const ListItemPtr&) {
    // During a drag the list gets clicks only to move its highlight; the pick waits for the
    // release.
    if (dragging_) return;
    Pick(index);
  });
  list_->SetInputCapture([this, before](const screen::EventKey& event) {
    if (event.key == screen::kKeyRune) {
      base::AppendRune(prefix_, event.rune);
      EvalPrefix();
    } else if (event.key == screen::kKeyBackspace || event.key == screen::kKeyBackspace2) {
      DropDownPopRune(prefix_);
      EvalPrefix();
    } else if (event.key == screen::kKeyEscape) {
      current_option_ = before;
      if (before >= 0) list_->SetCurrentItem(before);
      CloseList();
      if (before >= 0 && before < GetOptionCount()) {
        if (auto selected = selected_) selected(before, options_[before]);
      }
    } else {
      // Another key, such as an arrow, ends the search, so the next character starts a new one.
      prefix_.clear();
    }
    // Handing the event back lets the list act on it too, as Enter and the arrows need.
    return std::optional<screen::EventKey>(event);
  });
  if (focus_delegate_) focus_delegate_(list_);
}

void DropDown::CloseList() {
  // Cleared before the focus moves: Focus on an open field would send it straight back to the
  // list.
  open_ = false;
  if (list_->HasFocus() && focus_delegate_) focus_delegate_(shared_from_this());
}

void DropDown::Pick(int index) {
  if (index < 0 || index >= GetOptionCount()) return;
  current_option_ = index;
  // Closed before the callbacks run, so that they find the field with its new option and may move
  // the focus themselves.
  CloseList();
  DropDownOptionPtr option = options_[index];
  if (auto selected = selected_) selected(index, option);
  if (auto own = option->GetSelectedFunc()) own(index, option);
}

void DropDown::Focus(const FocusDelegate& delegate) {
  has_focus_ = true;
  if (delegate) focus_delegate_ = delegate;
  if (open_ && delegate) delegate(list_);
}

bool DropDown::HasFocus() const { return open_ ? list_->HasFocus() : has_focus_; }

void DropDown::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  bool focused = HasFocus();
  FieldColors colors{label_color_, field_background_color_, field_text_color_};
  if (focused) {
    if (label_color_focused_ != UnsetColor) colors.label = label_color_focused_;
    if (field_background_color_focused_ != UnsetColor) {
      colors.field_background = field_background_color_focused_;
    }
    if (field_text_color_focused_ != UnsetColor) colors.field_text = field_text_color_focused_;
  }
  auto [ix, iy, iw, ih] = GetInnerRect();
  if (iw <= 0 || ih <= 0) return;
  int x = DrawLabel(scr, ix, iy, iw, colors.label);
  int w_max = 0;
  for (const DropDownOptionPtr& option : options_) {
    w_max = std::max(w_max, TaggedStringWidth(option_prefix_ + option->GetText() + option_suffix_));
  }
  // Clipped to the right edge of the inner area, and 0 when the label has used it up.
  int fw = std::max(std::min(GetFieldWidth(), ix + iw - x), 0);
  screen::Style field = screen::StyleDefault.Background(colors.field_background);
  for (int k = 0; k < fw; ++k) scr.SetContent(x + k, iy, U' ', {}, field);
  int current_item = list_->GetCurrentItemIndex();
  // While searching, the field shows the highlighted option with the typed part in its own colour:
  // for "g" on green, "g" and then "reen".
  if (open_ && !prefix_.empty()) {
    int e = screen::StringWidth(current_option_prefix_);
    int p = screen::StringWidth(prefix_);
    std::string t = current_item >= 0 && current_item < GetOptionCount()
                        ? options_[current_item]->GetText()
                        : "";
    Print(scr, current_option_prefix_, x, iy, fw, AlignLeft, colors.field_text);
    Print(scr, prefix_, x + e, iy, fw - e, AlignLeft, prefix_text_color_);
    if (prefix_.size() < t.size()) {
      Print(scr, t.substr(prefix_.size()) + current_option_suffix_, x + e + p, iy, fw - p - e,
            AlignLeft, colors.field_text);
    }
  } else {
    std::string text = no_selection_;
    if (current_option_ >= 0 && current_option_ < GetOptionCount()) {
      text = current_option_prefix_ + options_[current_option_]->GetText() + current_option_suffix_;
    }
    int abbreviation = static_cast<int>(abbreviation_chars_.size());
    if (fw > abbreviation + 3 && static_cast<int>(text.size()) > fw) {
      // With fw 12 and a three-byte abbreviation, a longer text keeps 6 bytes; the resulting 9
      // leave three cells for a gap and the symbol.
      text = text.substr(0, fw - abbreviation - 3) + abbreviation_chars_;
    }
    Print(scr, text, x, iy, fw, AlignLeft, colors.field_text);
  }
  if ((always_draw_symbol_ || focused) && fw >= 2) {
    scr.SetContent(x + fw - 2, iy, open_ ? open_symbol_ : symbol_, {},
                   field.Foreground(colors.field_text));
  }
  if (focused && open_) {
    int n = GetOptionCount();
    PopupPlace place = PlacePopup(iy, n, scr.Size().second);
    int width = w_max;
    if (place.height < n) ++width;  // room for the list's scroll bar
    width = std::max(width, fw);
    list_->SetRect(x, place.y, width, place.height);
    list_->Draw(scr);
  }
}

InputHandlerFunc DropDown::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate& set_focus) {
    if (set_focus) focus_delegate_ = set_focus;
    switch (event.key) {
      case screen::kKeyTab:
      case screen::kKeyBacktab:
      case screen::kKeyEscape:
        Finish(event.key);
        return;
      case screen::kKeyEnter:
      case screen::kKeyDown:
      case screen::kKeyRune:
        prefix_.clear();
        // A space just opens the list; another character also starts the search, so "g" and then
        // Enter picks green.
        if (event.key == screen::kKeyRune && event.rune != U' ') {
          base::AppendRune(prefix_, event.rune);
          EvalPrefix();
        }
        OpenList(set_focus);
        return;
      default:
        return;
    }
  });
}

MouseHandlerFunc DropDown::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (set_focus) focus_delegate_ = set_focus;
    bool on_row = event.y == GetInnerRect().y;
    // A closed field reacts only on its own row; elsewhere in its rectangle the event is consumed
    // without effect.
    if (!open_ && !on_row) return {InRect(event.x, event.y), nullptr};
    PrimitivePtr self = shared_from_this();
    switch (action) {
      case MouseActionMove:
        if (!dragging_) return {false, nullptr};
        list_->MouseHandler()(MouseActionLeftClick, event, set_focus);
        return {true, self};
      case MouseActionLeftDown: {
        // Saved first, as the click can pick an option and so close the list.
        bool was_open = open_;
        if (open_) {
          if (!list_->MouseHandler()(MouseActionLeftClick, event, set_focus).first) CloseList();
        } else {
          OpenList(set_focus);
          dragging_ = true;
        }
        return {was_open || on_row, self};
      }
      case MouseActionLeftUp:
        if (dragging_) {
          // Cleared before the click, so that the list's callback now picks. If the list does not
          // take the click, it stays open.
          dragging_ = false;
          list_->MouseHandler()(MouseActionLeftClick, event, set_focus);
          return {true, nullptr};
        }
        return {false, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
