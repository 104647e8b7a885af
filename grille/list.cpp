#include "grille/list.h"

#include <algorithm>
#include <cmath>

#include "base/text/utf8.h"
#include "grille/keys.h"
#include "grille/tags.h"

namespace grille {
namespace {

std::string ListLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ListCut(const std::string& text, int bytes) {
  if (bytes <= 0) return text;
  if (static_cast<int>(text.size()) <= bytes) return "";
  return text.substr(bytes);
}

// The scroll-bar cursor; quotients that are not finite or are out of
// range (the count at or below the height) draw the handle at the top.
int ListScrollCursor(int count, int offset, int height) {
  double q = static_cast<double>(offset) / static_cast<double>(count - height);
  if (!std::isfinite(q) || q < 0) return 0;
  q = std::min(q, 1.0);
  return static_cast<int>(count * q);
}

}  // namespace

ListItemPtr NewListItem(std::string_view text) { return std::make_shared<ListItem>(text); }

List::List() {
  main_text_color_ = CurrentTheme.PrimaryTextColor;
  secondary_text_color_ = CurrentTheme.TertiaryTextColor;
  shortcut_color_ = CurrentTheme.SecondaryTextColor;
  selected_text_color_ = CurrentTheme.PrimitiveBackgroundColor;
  selected_background_color_ = CurrentTheme.PrimaryTextColor;
  scroll_bar_color_ = CurrentTheme.ScrollBarColor;
}

ListPtr NewList() {
  auto list = std::make_shared<List>();
  list->SetFocusable(list.get());
  return list;
}

void List::InsertItem(int index, ListItemPtr item) {
  if (!item) return;
  int count = GetItemCount();
  if (index < 0) index += count + 1;
  index = std::clamp(index, 0, count);
  if (current_ < count && current_ >= index) ++current_;
  items_.insert(items_.begin() + index, item);
  if (items_.size() == 1 && changed_) changed_(0, item);
}

void List::RemoveItem(int index) {
  if (items_.empty()) return;
  int count = GetItemCount();
  if (index < 0) index += count;
  index = std::clamp(index, 0, count - 1);
  bool was_current = index == current_;
  items_.erase(items_.begin() + index);
  if (items_.empty()) return;
  if (current_ >= index && current_ > 0) --current_;
  if (was_current && index < GetItemCount() && changed_) changed_(current_, items_[current_]);
}

void List::SetCurrentItem(int index) {
  int count = GetItemCount();
  if (index < 0) index += count;
  index = std::min(index, count - 1);
  index = std::max(index, 0);
  int previous = current_;
  current_ = index;
  UpdateOffsets();
  if (index != previous && count > 0 && changed_) changed_(index, items_[index]);
}

ListItemPtr List::GetCurrentItem() const {
  if (current_ < 0 || current_ >= GetItemCount()) return nullptr;
  return items_[current_];
}

ListItemPtr List::GetItem(int index) const {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  return items_[index];
}

std::pair<std::string, std::string> List::GetItemText(int index) const {
  ListItemPtr item = GetItem(index);
  if (!item) return {};
  return {item->GetMainText(), item->GetSecondaryText()};
}

void List::SetItemText(int index, std::string_view main, std::string_view secondary) {
  ListItemPtr item = GetItem(index);
  if (!item) return;
  item->SetMainText(main);
  item->SetSecondaryText(secondary);
}

void List::SetItemEnabled(int index, bool enabled) {
  if (ListItemPtr item = GetItem(index)) item->SetDisabled(!enabled);
}

void List::SetIndicators(std::string_view selected_prefix, std::string_view selected_suffix,
                         std::string_view unselected_prefix, std::string_view unselected_suffix) {
  selected_prefix_ = std::string(selected_prefix);
  selected_suffix_ = std::string(selected_suffix);
  unselected_prefix_ = std::string(unselected_prefix);
  unselected_suffix_ = std::string(unselected_suffix);
  prefix_width_ = static_cast<int>(std::max(selected_prefix.size(), unselected_prefix.size()));
  suffix_width_ = static_cast<int>(std::max(selected_suffix.size(), unselected_suffix.size()));
}

std::vector<int> List::FindItems(std::string_view main_search, std::string_view secondary_search,
                                 bool must_contain_both, bool ignore_case) const {
  std::vector<int> found;
  if (main_search.empty() && secondary_search.empty()) return found;
  std::string main_key(main_search), secondary_key(secondary_search);
  if (ignore_case) {
    main_key = ListLower(main_key);
    secondary_key = ListLower(secondary_key);
  }
  for (int i = 0; i < GetItemCount(); ++i) {
    std::string main = items_[i]->GetMainText(), secondary = items_[i]->GetSecondaryText();
    if (ignore_case) {
      main = ListLower(main);
      secondary = ListLower(secondary);
    }
    bool main_hit = !main_key.empty() && main.find(main_key) != std::string::npos;
    bool secondary_hit =
        !secondary_key.empty() && secondary.find(secondary_key) != std::string::npos;
    bool match = must_contain_both
                     ? ((main_key.empty() || main_hit) && (secondary_key.empty() || secondary_hit))
                     : (main_hit || secondary_hit);
    if (match) found.push_back(i);
  }
  return found;
}

void List::Clear() {
  items_.clear();
  current_ = item_offset_ = column_offset_ = 0;
}

void List::SetOffset(int items, int columns) {
  item_offset_ = std::max(items, 0);
  column_offset_ = std::max(columns, 0);
}

bool List::ShowsShortcuts() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const ListItemPtr& item) { return item->GetShortcut() != 0; });
}

void List::UpdateOffsets() {
  Rect inner = GetInnerRect();
  height_cache_ = inner.height;
  int h = height_cache_;
  if (selected_always_centered_) h /= 2;
  int count = GetItemCount();
  if (current_ < item_offset_) {
    item_offset_ = current_;
  } else if (show_secondary_text_) {
    if (2 * (current_ - item_offset_) >= h - 1) item_offset_ = (2 * current_ + 3 - h) / 2;
  } else if (current_ - item_offset_ >= h) {
    item_offset_ = current_ + 1 - h;
  }
  int limit = show_secondary_text_ ? count - height_cache_ / 2 : count - height_cache_;
  item_offset_ = std::max(std::min(item_offset_, limit), 0);
  int widest = 0;
  for (const ListItemPtr& item : items_) {
    int w = std::max(TaggedStringWidth(item->GetMainText()),
                     TaggedStringWidth(item->GetSecondaryText()));
    if (item->GetShortcut() != 0) w += 4;
    widest = std::max(widest, w);
  }
  int rows = show_secondary_text_ ? inner.height / 2 : inner.height;
  int bar = (scroll_bar_visibility_ == ScrollBarAlways ||
             (scroll_bar_visibility_ == ScrollBarAuto && count > rows))
                ? 1
                : 0;
  column_offset_ = std::max(std::min(column_offset_, widest - inner.width + bar), 0);
}

void List::Move(Transformation movement) {
  int count = GetItemCount();
  int page = show_secondary_text_ ? height_cache_ / 2 : height_cache_;
  page = std::max(page, 1);
  int direction = 1;
  switch (movement) {
    case TransformFirstItem:
      current_ = 0;
      item_offset_ = 0;
      direction = -1;
      break;
    case TransformLastItem:
      current_ = count - 1;
      break;
    case TransformPreviousItem:
      --current_;
      direction = -1;
      break;
    case TransformNextItem:
      ++current_;
      break;
    case TransformPreviousPage:
      current_ -= page;
      direction = -1;
      break;
    case TransformNextPage:
      current_ += page;
      item_offset_ += page;
      break;
    default:
      break;
  }
  for (int step = 0; step < count; ++step) {
    if (current_ < 0) {
      if (wrap_around_) {
        current_ = count - 1;
      } else {
        current_ = 0;
        item_offset_ = 0;
      }
    } else if (current_ >= count) {
      if (wrap_around_) {
        current_ = 0;
        item_offset_ = 0;
      } else {
        current_ = count - 1;
      }
    }
    const ListItemPtr& item = items_[current_];
    if (!item->IsDisabled() && !item->IsSeparator()) break;
    current_ += direction;
  }
  if (count > 0 && (current_ < 0 || current_ >= count)) {
    // The search ran out: bring the index back by the same rule.
    if (current_ < 0) current_ = wrap_around_ ? count - 1 : 0;
    if (current_ >= count) current_ = wrap_around_ ? 0 : count - 1;
  }
  UpdateOffsets();
}

void List::Transform(Transformation movement) {
  int previous = current_;
  Move(movement);
  if (current_ != previous && current_ >= 0 && current_ < GetItemCount() && changed_) {
    changed_(current_, items_[current_]);
  }
}

void List::Focus(const FocusDelegate& delegate) {
  has_focus_ = true;
  if (menu_open_ && menu_list_ && delegate) delegate(menu_list_);
}

bool List::HasFocus() const {
  if (menu_open_ && menu_list_) return menu_list_->HasFocus();
  return has_focus_;
}

std::shared_ptr<List> List::ContextMenuList() {
  if (!menu_list_) {
    menu_list_ = NewList();
    menu_list_->ShowSecondaryText(false);
    menu_list_->SetHover(true);
    menu_list_->SetWrapAround(true);
    menu_list_->ShowFocus(false);
    menu_list_->SetBorder(true);
    menu_list_->SetPadding(
        CurrentTheme.ContextMenuPaddingTop, CurrentTheme.ContextMenuPaddingBottom,
        CurrentTheme.ContextMenuPaddingLeft, CurrentTheme.ContextMenuPaddingRight);
  }
  return menu_list_;
}

void List::AddContextItem(std::string_view text, char32_t shortcut,
                          std::function<void(int)> selected) {
  auto menu = ContextMenuList();
  auto item = NewListItem(text);
  item->SetShortcut(shortcut);
  item->SetSelectedFunc([this, selected = std::move(selected)] {
    if (selected) selected(menu_item_);
  });
  if (text.empty() && shortcut == 0) item->SetDisabled(true);
  menu->AddItem(item);
}

void List::ClearContextMenu() { ContextMenuList()->Clear(); }

void List::ShowContextMenu(int item, int x, int y, const FocusDelegate& set_focus) {
  auto menu = ContextMenuList();
  if (menu->GetItemCount() == 0) return;
  menu_open_ = true;
  menu_item_ = item;
  menu_x_ = x;
  menu_y_ = y;
  for (int i = 0; i < menu->GetItemCount(); ++i) {
    if (!menu->items_[i]->IsDisabled()) {
      menu->current_ = i;
      break;
    }
  }
  menu->SetSelectedFunc([this, set_focus](int index, const ListItemPtr& chosen) {
    HideContextMenu(set_focus);
    if (context_selected_) context_selected_(index, chosen->GetMainText(), chosen->GetShortcut());
  });
  menu->SetDoneFunc([this, set_focus] { HideContextMenu(set_focus); });
  if (set_focus) set_focus(menu);
}

void List::HideContextMenu(const FocusDelegate& set_focus) {
  menu_open_ = false;
  auto menu = ContextMenuList();
  if (menu->HasFocus() && set_focus) set_focus(shared_from_this());
}

void List::DrawContextMenu(screen::Screen& scr) {
  auto menu = ContextMenuList();
  int widest = 0;
  for (const ListItemPtr& item : menu->items_) {
    int w = TaggedStringWidth(item->GetMainText());
    if (item->GetShortcut() != 0) w += 4;
    widest = std::max(widest, w);
  }
  Rect inner = GetInnerRect();
  int x = menu_x_, y = menu_y_;
  if (x < 0 || y < 0) {
    x = inner.x + 7 + (ShowsShortcuts() ? 4 : 0);
    y = inner.y + (current_ - item_offset_) * (show_secondary_text_ ? 2 : 1);
  }
  auto [top, bottom, left, right] = menu->GetPadding();
  int height = menu->GetItemCount() + top + bottom + 2;
  int s = scr.Size().second;
  if (y + height >= s && y - 2 > height - y) {
    for (int i = 0; i < y + height - s && y + height >= s; ++i) --y;
    y = std::max(y, 0);
  }
  if (y + height >= s) height = s - y;
  int width = widest + left + right + 2;
  if (menu->scroll_bar_visibility_ == ScrollBarAlways ||
      (menu->scroll_bar_visibility_ == ScrollBarAuto && menu->GetItemCount() > height)) {
    ++width;
  }
  menu->SetRect(x, y, width, height);
  menu->Draw(scr);
}

void List::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  bool focused = HasFocus();
  auto [x, y, width, height] = GetInnerRect();
  height_cache_ = height;
  int bottom = y + height;
  auto [pad_top, pad_bottom, pad_left, pad_right] = GetPadding();
  int bar_x = std::min(x + width + pad_left + pad_right - 1, scr.Size().first - 1);
  int bar_height = show_secondary_text_ ? height / 2 : height;
  int text_x = x, text_width = width;
  if (ShowsShortcuts()) {
    text_x += 4;
    text_width -= 4;
  }
  if (selected_always_visible_ || selected_always_centered_) UpdateOffsets();
  int count = GetItemCount();
  int cursor = ListScrollCursor(count, item_offset_, height);
  bool box_focus = has_focus_;
  auto bar_cell = [&](int row, int printed) {
    RenderScrollBar(scr, scroll_bar_visibility_, bar_x, row, bar_height, count, cursor, printed,
                    box_focus, scroll_bar_color_);
  };
  int row = y;
  for (int j = std::max(item_offset_, 0); j < count && row < bottom; ++j) {
    const ListItemPtr& item = items_[j];
    std::string main = ListCut(item->GetMainText(), column_offset_);
    std::string secondary = ListCut(item->GetSecondaryText(), column_offset_);
    if (item->IsSeparator()) {
      int n = pad_left + width + pad_right + prefix_width_ + suffix_width_;
      Print(scr, "\u251c", x - 2, row, 1, AlignLeft, main_text_color_);
      std::string rule;
      for (int k = 0; k < n; ++k) rule += "\u2500";
      Print(scr, rule, x - 1, row, n, AlignLeft, main_text_color_);
      Print(scr, "\u2524", x + n - 1, row, 1, AlignLeft, main_text_color_);
      bar_cell(row, j - item_offset_);
      ++row;
      continue;
    }
    bool is_current = j == current_;
    std::string text = (is_current ? selected_prefix_ : unselected_prefix_) + main +
                       (is_current ? selected_suffix_ : unselected_suffix_);
    auto print_shortcut = [&](screen::Color color) {
      if (text_x != x && item->GetShortcut() != 0) {
        std::string label = "(";
        base::AppendRune(label, item->GetShortcut());
        label += ")";
        Print(scr, label, text_x - 5, row, 4, AlignRight, color);
      }
    };
    if (item->IsDisabled()) {
      print_shortcut(screen::NewHexColor(0x2f4f4f));
      Print(scr, text, text_x, row, text_width, AlignLeft, screen::NewHexColor(0x808080));
      bar_cell(row, j - item_offset_);
      ++row;
      continue;
    }
    print_shortcut(shortcut_color_);
    Print(scr, text, text_x, row, text_width, AlignLeft, main_text_color_);
    if (is_current && (!selected_focus_only_ || focused)) {
      int cells = highlight_full_line_ ? text_width : std::min(text_width, TaggedStringWidth(text));
      for (int k = 0; k < cells; ++k) {
        screen::CellContent cell = scr.GetContent(text_x + k, row);
        screen::Style style = cell.style;
        if (style.fg == main_text_color_) style.fg = selected_text_color_;
        style.bg = selected_background_color_;
        style.attrs = selected_text_attributes_;
        scr.SetContent(text_x + k, row, cell.main, cell.comb, style);
      }
    }
    bar_cell(row, j - item_offset_);
    if (row + 1 >= bottom) {
      ++row;
      break;
    }
    if (show_secondary_text_) {
      Print(scr, secondary, text_x, row + 1, text_width, AlignLeft, secondary_text_color_);
      bar_cell(row + 1, j - item_offset_);
      row += 2;
    } else {
      ++row;
    }
  }
  for (; row < bottom; ++row) bar_cell(row, bottom - row);
  if (focused && menu_open_) DrawContextMenu(scr);
}

InputHandlerFunc List::InputHandler() {
  return WrapInputHandler([this](const screen::EventKey& event, const FocusDelegate& set_focus) {
    const SharedKeyLists& k = SharedKeys;
    if (HitShortcut(event, k.Cancel)) {
      if (menu_open_) {
        HideContextMenu(set_focus);
      } else if (done_) {
        done_();
      }
      return;
    }
    int previous = current_;
    bool show_menu = false;
    int count = GetItemCount();
    if (HitShortcut(event, k.Select, k.Select2)) {
      if (current_ >= 0 && current_ < count && !items_[current_]->IsDisabled()) {
        ListItemPtr item = items_[current_];
        if (item->GetSelectedFunc()) item->GetSelectedFunc()();
        if (selected_) selected_(current_, item);
      }
    } else if (HitShortcut(event, k.ShowContextMenu)) {
      show_menu = true;
    } else if (count == 0) {
      return;
    } else if (event.key == screen::kKeyRune && event.rune != U' ') {
      for (int i = 0; i < count; ++i) {
        ListItemPtr item = items_[i];
        if (!item->IsDisabled() && item->GetShortcut() == event.rune) {
          current_ = i;
          if (item->GetSelectedFunc()) item->GetSelectedFunc()();
          if (selected_) selected_(i, item);
          return;
        }
      }
    }
    if (HitShortcut(event, k.MoveFirst, k.MoveFirst2)) {
      Move(TransformFirstItem);
    } else if (HitShortcut(event, k.MoveLast, k.MoveLast2)) {
      Move(TransformLastItem);
    } else if (HitShortcut(event, k.MoveUp, k.MoveUp2)) {
      Move(TransformPreviousItem);
    } else if (HitShortcut(event, k.MoveDown, k.MoveDown2)) {
      Move(TransformNextItem);
    } else if (HitShortcut(event, k.MoveLeft, k.MoveLeft2)) {
      --column_offset_;
      UpdateOffsets();
    } else if (HitShortcut(event, k.MoveRight, k.MoveRight2)) {
      ++column_offset_;
      UpdateOffsets();
    } else if (HitShortcut(event, k.MovePreviousPage)) {
      Move(TransformPreviousPage);
    } else if (HitShortcut(event, k.MoveNextPage)) {
      Move(TransformNextPage);
    }
    if (current_ != previous && current_ >= 0 && current_ < GetItemCount() && changed_) {
      changed_(current_, items_[current_]);
    }
    if (show_menu) ShowContextMenu(current_, -1, -1, set_focus);
  });
}

MouseHandlerFunc List::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    if (menu_open_ && menu_list_ && menu_list_->InRect(event.x, event.y)) {
      menu_list_->MouseHandler()(action, event, set_focus);
      return {true, nullptr};
    }
    Rect inner = GetInnerRect();
    int count = GetItemCount();
    auto item_at = [&](int px, int py) -> int {
      if (px < inner.x || px >= inner.x + inner.width || py < inner.y ||
          py >= inner.y + inner.height) {
        return -1;
      }
      int row = py - inner.y;
      if (show_secondary_text_) row /= 2;
      int index = row + item_offset_;
      return index < count ? index : -1;
    };
    int index = item_at(event.x, event.y);
    switch (action) {
      case MouseActionMove:
        if (!hover_) return {false, nullptr};
        if (index >= 0 && !items_[index]->IsDisabled()) current_ = index;
        return {true, nullptr};
      case MouseActionLeftClick: {
        if (menu_open_) {
          HideContextMenu(set_focus);
          return {true, nullptr};
        }
        if (set_focus) set_focus(shared_from_this());
        if (index >= 0 && !items_[index]->IsDisabled()) {
          int previous = current_;
          current_ = index;
          ListItemPtr item = items_[index];
          if (item->GetSelectedFunc()) item->GetSelectedFunc()();
          if (selected_) selected_(index, item);
          if (index != previous && changed_) changed_(index, item);
        }
        return {true, nullptr};
      }
      case MouseActionMiddleClick:
        if (menu_open_) {
          HideContextMenu(set_focus);
          return {true, nullptr};
        }
        return {false, nullptr};
      case MouseActionRightDown:
        if (!menu_list_ || menu_list_->GetItemCount() == 0) return {false, nullptr};
        if (index >= 0 && !items_[index]->IsDisabled()) current_ = index;
        ShowContextMenu(current_, event.x, event.y, set_focus);
        menu_drag_ = true;
        return {true, nullptr};
      case MouseActionScrollUp:
        if (item_offset_ > 0) --item_offset_;
        return {true, nullptr};
      case MouseActionScrollDown:
        if ((count - item_offset_) * (show_secondary_text_ ? 2 : 1) > inner.height) {
          ++item_offset_;
        }
        return {true, nullptr};
      default:
        return {false, nullptr};
    }
  });
}

}  // namespace grille
