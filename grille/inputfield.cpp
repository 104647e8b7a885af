/*
 * Edits one line of UTF-8 text with an optional completion list. `InputHandler` lets `HandleKey`
 * change the text and cursor, then refreshes the list and reports to `changed_` if the text
 * differs. `cursor_pos_` and `offset_`, the start of the shown part, are byte offsets into the
 * text; `Draw` turns them into screen columns and adjusts the scrolling. `Draw` also records
 * `field_x_`, which `MouseHandler` needs to turn a click into a cursor position.
 */
#include "grille/inputfield.h"

#include <re2/re2.h>

#include <algorithm>

#include "base/text/utf8.h"
#include "grille/screen/unicode.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {
namespace {

// Byte length of the last grapheme cluster of text (0 when empty).
int InputFieldLastCluster(std::string_view text) {
  // The callback never stops the walk, so the last cluster's length is what remains. Walking from
  // the start is needed because cluster boundaries are found going forwards. An "e" followed by a
  // combining acute accent counts as one cluster of 3 bytes.
  int length = 0;
  IterateString(text, [&](const Cluster& c) {
    length = c.text_width;
    return false;
  });
  return length;
}

int InputFieldFirstCluster(std::string_view text) {
  int length = 0;
  IterateString(text, [&](const Cluster& c) {
    length = c.text_width;
    return true;
  });
  return length;
}

// Only ASCII letters, digits and the underscore count. Bytes of multi-byte characters never match,
// so word motions step over such characters one at a time.
bool InputFieldWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Bytes that a word-left motion passes over at the end of text.
int InputFieldWordBefore(std::string_view text) {
  int n = 0;
  while (n < static_cast<int>(text.size()) && InputFieldWordByte(text[text.size() - 1 - n])) ++n;
  if (n > 0 || text.empty()) return n;
  // One non-word character (a whole UTF-8 sequence).
  size_t start = text.size() - 1;
  // Steps back over continuation bytes to the lead byte, looking at 4 bytes at most. For a
  // two-byte character at the end the result is 2. If the decoded character is invalid or does not
  // end exactly at the end of the text, the result is 1, so broken UTF-8 still lets the cursor
  // move.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 &&
         text.size() - start < 4) {
    --start;
  }
  base::DecodedRune rune = base::DecodeRune(text.substr(start));
  if (!rune.valid || start + rune.width != text.size()) return 1;
  return static_cast<int>(text.size() - start);
}

// Bytes that a word-right motion passes over at the start of text.
int InputFieldWordAfter(std::string_view text) {
  if (text.empty()) return 0;
  if (!InputFieldWordByte(text[0])) {
    base::DecodedRune rune = base::DecodeRune(text);
    return rune.valid ? static_cast<int>(rune.width) : 1;
  }
  int n = 0;
  while (n < static_cast<int>(text.size()) && InputFieldWordByte(text[n])) ++n;
  return n;
}

}  // namespace

InputField::InputField() {
  label_color_ = note_color_ = CurrentTheme.SecondaryTextColor;
  field_background_color_ = list_background_color_ = CurrentTheme.MoreContrastBackgroundColor;
  field_background_color_focused_ = CurrentTheme.ContrastBackgroundColor;
  field_text_color_ = field_text_color_focused_ = list_selected_background_color_ =
      CurrentTheme.PrimaryTextColor;
  placeholder_text_color_ = suggestion_color_ = CurrentTheme.ContrastSecondaryTextColor;
  list_text_color_ = list_selected_text_color_ = CurrentTheme.PrimitiveBackgroundColor;
  label_color_focused_ = placeholder_text_color_focused_ = UnsetColor;
}

// Shared ownership is required: `MouseHandler` calls shared_from_this, which throws for an object
// that no shared_ptr owns.
InputFieldPtr NewInputField() { return std::make_shared<InputField>(); }

void InputField::SetText(std::string_view text) {
  text_ = std::string(text);
  cursor_pos_ = static_cast<int>(text_.size());
  // Calling a copy lets the callback replace `changed_` while it runs. It is called even when the
  // new text equals the old.
  if (auto changed = changed_) changed(text_);
}

void InputField::SetAutocompleteFunc(
    std::function<std::vector<ListItemPtr>(const std::string&)> f) {
  autocomplete_ = std::move(f);
  Autocomplete();
}

// Cuts the entry at the byte length of the typed text, which the entry is taken to begin with; no
// prefix is compared. For "gr", a main text "grid" suggests "id", but a secondary text longer than
// the typed text comes first.
void InputField::SuggestionFor(const ListItemPtr& item) {
  if (!item) return;
  size_t n = text_.size();
  if (n < item->GetSecondaryText().size()) {
    suggestion_ = item->GetSecondaryText().substr(n);
  } else if (n < item->GetMainText().size()) {
    suggestion_ = item->GetMainText().substr(n);
  } else {
    suggestion_.clear();
  }
}

void InputField::Autocomplete() {
  if (!autocomplete_) return;
  std::vector<ListItemPtr> entries = autocomplete_(text_);
  entries.erase(std::remove(entries.begin(), entries.end(), nullptr), entries.end());
  if (entries.empty()) {
    list_ = nullptr;
    suggestion_.clear();
    return;
  }
  // An open list is kept and refilled, so colours and the callback are set only on creation. That
  // callback updates the suggestion as the selection moves.
  if (!list_) {
    list_ = NewList();
    list_->SetChangedFunc([this](int, const ListItemPtr& item) { SuggestionFor(item); });
    list_->ShowSecondaryText(false);
    list_->SetMainTextColor(list_text_color_);
    list_->SetSelectedTextColor(list_selected_text_color_);
    list_->SetSelectedBackgroundColor(list_selected_background_color_);
    list_->SetHighlightFullLine(true);
    list_->SetBackgroundColor(list_background_color_);
  }
  list_->Clear();
  for (const ListItemPtr& entry : entries) list_->AddItem(entry);
  for (int i = 0; i < list_->GetItemCount(); ++i) {
    if (list_->GetItem(i)->GetMainText() == text_) {
      list_->SetCurrentItem(i);
      break;
    }
  }
}

void InputField::HandleKey(const screen::EventKey& event) {
  int length = static_cast<int>(text_.size());
  cursor_pos_ = std::clamp(cursor_pos_, 0, length);
  // A view into `text_`, stale once `text_` is edited. The branches therefore measure first and
  // edit afterwards.
  std::string_view text = text_;
  bool alt = (event.mods & screen::kModAlt) != 0;
  auto erase = [&](int from, int count) {
    text_.erase(static_cast<size_t>(from), static_cast<size_t>(count));
  };
  auto finish = [&](screen::Key key) { Finish(key); };
  auto move_list = [&](int delta) {
    int n = list_->GetItemCount();
    int next = list_->GetCurrentItemIndex() + delta;
    if (next >= n) next = 0;
    if (next < 0) next = n - 1;
    list_->SetCurrentItem(next);
  };
  switch (event.key) {
    case screen::kKeyBackspace:
    case screen::kKeyBackspace2: {
      int n = InputFieldLastCluster(text.substr(0, cursor_pos_));
      erase(cursor_pos_ - n, n);
      cursor_pos_ -= n;
      // Once the cursor reaches the start of the shown part, scrolling restarts from 0. `Draw`
      // then shows text before the cursor again instead of leaving it in the first column.
      if (cursor_pos_ <= offset_) offset_ = 0;
      return;
    }
    case screen::kKeyDelete:
      erase(cursor_pos_, InputFieldFirstCluster(text.substr(cursor_pos_)));
      return;
    case screen::kKeyLeft:
      if (alt) {
        cursor_pos_ -= InputFieldWordBefore(text.substr(0, cursor_pos_));
      } else {
        cursor_pos_ -= InputFieldLastCluster(text.substr(0, cursor_pos_));
      }
      return;
    case screen::kKeyRight:
      if (alt) {
        cursor_pos_ += InputFieldWordAfter(text.substr(cursor_pos_));
      } else {
        cursor_pos_ += InputFieldFirstCluster(text.substr(cursor_pos_));
      }
      return;
    case screen::kKeyHome:
    case screen::kKeyCtrlA:
      cursor_pos_ = 0;
      return;
    case screen::kKeyEnd:
    case screen::kKeyCtrlA + ('E' - 'A'):
      cursor_pos_ = length;
      return;
    case screen::kKeyCtrlA + ('K' - 'A'):
      text_.resize(cursor_pos_);
      return;
    case screen::kKeyCtrlA + ('U' - 'A'):
      text_.clear();
      cursor_pos_ = 0;
      return;
    // One motion step is removed at a time: "foo bar" becomes "foo ", then "foo", then empty.
    case screen::kKeyCtrlA + ('W' - 'A'): {
      int n = InputFieldWordBefore(text.substr(0, cursor_pos_));
      erase(cursor_pos_ - n, n);
      cursor_pos_ -= n;
      return;
    }
    case screen::kKeyTab:
    case screen::kKeyDown:
      if (list_) {
        move_list(1);
      } else {
        finish(event.key);
      }
      return;
    case screen::kKeyBacktab:
    case screen::kKeyUp:
      if (list_) {
        move_list(-1);
      } else {
        finish(event.key);
      }
      return;
    case screen::kKeyEnter:
      if (list_) {
        // The secondary text is taken if there is one, else the main text. With a list open, Enter
        // does not reach `Finish`, so the focus stays here.
        if (ListItemPtr item = list_->GetCurrentItem()) {
          std::string chosen =
              item->GetSecondaryText().empty() ? item->GetMainText() : item->GetSecondaryText();
          text_ = chosen;
          cursor_pos_ = static_cast<int>(text_.size());
          if (auto changed = changed_) changed(text_);
        }
        list_ = nullptr;
        suggestion_.clear();
      } else {
        finish(event.key);
      }
      return;
    case screen::kKeyEscape:
      if (list_) {
        list_ = nullptr;
        suggestion_.clear();
      } else {
        finish(event.key);
      }
      return;
    case screen::kKeyRune: {
      // Alt with any other character falls through and is typed as plain text.
      if (alt) {
        if (event.rune == 'b') {
          cursor_pos_ -= InputFieldWordBefore(text.substr(0, cursor_pos_));
          return;
        }
        if (event.rune == 'f') {
          cursor_pos_ += InputFieldWordAfter(text.substr(cursor_pos_));
          return;
        }
        if (event.rune == 'a') {
          cursor_pos_ = 0;
          return;
        }
        if (event.rune == 'e') {
          cursor_pos_ = length;
          return;
        }
      }
      if (!base::ValidRune(event.rune)) return;
      std::string bytes;
      base::AppendRune(bytes, event.rune);
      // Built apart from `text_` so that `accept_` judges the whole resulting text and a refusal
      // changes nothing. The cursor then advances by bytes, 2 for "é".
      std::string candidate = text_.substr(0, cursor_pos_) + bytes + text_.substr(cursor_pos_);
      if (accept_ && !accept_(candidate, event.rune)) return;
      text_ = std::move(candidate);
      cursor_pos_ += static_cast<int>(bytes.size());
      return;
    }
    default:
      return;
  }
}

InputHandlerFunc InputField::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate&) {
    // Comparing with a copy spares the branches of `HandleKey` from reporting edits, and plain
    // cursor motions trigger nothing. The list is refreshed first, so `changed_` runs with it up
    // to date.
    std::string before = text_;
    HandleKey(event);
    if (text_ != before) {
      Autocomplete();
      if (auto changed = changed_) changed(text_);
    }
  });
}

void InputField::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  FieldColors colors = CurrentFieldColors();
  bool focused = HasFocusNow();
  auto [x, y, w, h] = GetInnerRect();
  if (w <= 0 || h <= 0) return;
  field_x_ = DrawLabel(scr, x, y, w, colors.label);
  int remaining = x + w - field_x_;
  // A width of 0 takes everything right of the label, and a fixed width is cut to that: with 22
  // cells left, 40 becomes 22.
  int fw = field_width_ == 0 ? remaining : std::min(field_width_, remaining);
  fw = std::max(fw, 0);
  screen::Style field_style = screen::StyleDefault.Background(colors.field_background);
  for (int k = 0; k < fw; ++k) scr.SetContent(field_x_ + k, y, U' ', {}, field_style);
  int cursor_column = 0;
  if (!text_.empty() || placeholder_.empty()) {
    std::string s = text_;
    if (mask_ > 0) {
      s.clear();
      std::string_view rest = text_;
      while (!rest.empty()) {
        base::DecodedRune rune = base::DecodeRune(rest);
        // Advancing by at least one byte guarantees that the loop ends on broken UTF-8.
        rest.remove_prefix(std::max<size_t>(rune.width, 1));
        base::AppendRune(s, mask_);
      }
    }
    int printed_width = 0;
    // Strictly less, because the cursor needs a cell after the last character: in a field of 10, a
    // text of 9 columns fits and one of 10 scrolls. `Escape` makes brackets in the text print
    // literally rather than as tags.
    if (screen::StringWidth(s) < fw) {
      PrintResult p = Print(scr, Escape(s), field_x_, y, fw, AlignLeft, colors.field_text);
      printed_width = p.cells;
      offset_ = 0;
      int pos = cursor_pos_;
      IterateString(s, [&](const Cluster& c) {
        if (c.text_pos >= pos) return true;
        cursor_column += c.screen_width;
        return false;
      });
    } else {
      int len = static_cast<int>(s.size());
      cursor_pos_ = std::clamp(cursor_pos_, 0, len);
      offset_ = std::clamp(offset_, 0, len);
      int shift = 0;
      if (cursor_pos_ < offset_) {
        offset_ = cursor_pos_;
      } else {
        // `shift` is the number of columns to drop so that the cursor lands in the last cell at
        // most. With 15 narrow characters, `fw` 10, `offset_` 0 and the cursor at 15, it is 6; the
        // walk below moves `offset_` to 6 and the cursor to column 9. Whole clusters are dropped,
        // so a wide one may take it below zero.
        int width = screen::StringWidth(std::string_view(s).substr(offset_, cursor_pos_ - offset_));
        if (width > fw - 1) shift = width - fw + 1;
      }
      int start = offset_;
      IterateString(std::string_view(s).substr(start), [&](const Cluster& c) {
        int at = start + c.text_pos;
        if (shift > 0) {
          offset_ = at + c.text_width;
          shift -= c.screen_width;
          return false;
        }
        if (at + c.text_width > cursor_pos_) return true;
        cursor_column += c.screen_width;
        return false;
      });
      PrintResult p = Print(scr, Escape(std::string_view(s).substr(offset_)), field_x_, y, fw,
                            AlignLeft, colors.field_text);
      printed_width = p.cells;
    }
    // Left out under a mask, since it would put readable text behind the masked characters.
    if (mask_ == 0 && !suggestion_.empty()) {
      Print(scr, suggestion_, field_x_ + printed_width, y, fw - printed_width, AlignLeft,
            suggestion_color_);
    }
  } else {
    screen::Color color = placeholder_text_color_;
    if (focused && placeholder_text_color_focused_ != UnsetColor) {
      color = placeholder_text_color_focused_;
    }
    Print(scr, Escape(placeholder_), field_x_, y, fw, AlignLeft, color);
    offset_ = 0;
  }
  if (!note_.empty()) Print(scr, note_, field_x_, y + 1, fw, AlignLeft, note_color_);
  if (list_) {
    int n = list_->GetItemCount();
    int lw = 0;
    for (int i = 0; i < n; ++i) {
      lw = std::max(lw, TaggedStringWidth(list_->GetItem(i)->GetMainText()));
    }
    // Placed against the screen height, not the field's own rectangle, so the list can extend
    // beyond the field. It is painted after the text and note and covers them where they overlap.
    PopupPlace place = PlacePopup(y, n, scr.Size().second);
    if (n > place.height) ++lw;  // room for the list's scroll bar
    list_->SetRect(field_x_, place.y, lw, place.height);
    list_->Draw(scr);
  }
  if (focused) scr.ShowCursor(field_x_ + cursor_column, y);
}

MouseHandlerFunc InputField::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    // Only a left click on the field's row is consumed. One on the label moves the focus but
    // leaves the cursor where it was.
    if (action != MouseActionLeftClick || event.y != GetInnerRect().y) return {false, nullptr};
    if (event.x >= field_x_) {
      int column = event.x - field_x_;
      // Stays at the end of the text when the column lies beyond the last cluster.
      int pos = static_cast<int>(text_.size());
      IterateString(text_, [&](const Cluster& c) {
        if (c.screen_pos + c.screen_width > column) {
          pos = c.text_pos;
          return true;
        }
        return false;
      });
      cursor_pos_ = pos;
    }
    if (set_focus) set_focus(shared_from_this());
    return {true, nullptr};
  });
}

}  // namespace grille
