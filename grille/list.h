/*
 * Keeps shared item records and one current index over them, and plugs into layout, focus, keys
 * and mouse through the Box overrides. Content calls such as InsertItem and RemoveItem manage
 * items_, while the inline setters of List only store a value for later use. The context menu is
 * itself a List, held in menu_list_, with its flags and coordinates kept beside the outer list's
 * state.
 */
#pragma once
// `List`: a vertical list of items (main text, optional secondary text and
// shortcut rune), with a highlighted current item, scrolling, optional
// wrap-around and hover, and an embedded context menu (a bordered list
// that pops up over it on a right press or Alt+Enter).
//
//   auto list = grille::NewList();
//   list->AddItem(grille::NewListItem("Open"));
//   list->SetSelectedFunc([](int index, const grille::ListItemPtr& item) {});
//   list->AddContextItem("Delete", 'd', [](int item) {});
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grille/box.h"
#include "grille/theme.h"

namespace grille {

class ListItem {
 public:
  // Explicit, so a string doesn't silently turn into an item. The default empty text gives an item
  // that counts as a separator until a text or a shortcut is set.
  explicit ListItem(std::string_view text = "") : main_text_(text) {}
  void SetMainText(std::string_view text) { main_text_ = std::string(text); }
  // The Bytes and Text variants share one string, so the later call wins whichever name was used.
  void SetMainBytes(std::string_view text) { SetMainText(text); }
  // Returns the live string, not a copy: the reference follows later setter calls and must not
  // outlive the item.
  const std::string& GetMainText() const { return main_text_; }
  const std::string& GetMainBytes() const { return main_text_; }
  void SetSecondaryText(std::string_view text) { secondary_text_ = std::string(text); }
  void SetSecondaryBytes(std::string_view text) { SetSecondaryText(text); }
  const std::string& GetSecondaryText() const { return secondary_text_; }
  const std::string& GetSecondaryBytes() const { return secondary_text_; }
  void SetShortcut(char32_t rune) { shortcut_ = rune; }
  char32_t GetShortcut() const { return shortcut_; }
  void SetSelectedFunc(std::function<void()> f) { selected_ = std::move(f); }
  // May be empty; calling an empty std::function throws std::bad_function_call, so test it first.
  const std::function<void()>& GetSelectedFunc() const { return selected_; }
  void SetReference(std::any reference) { reference_ = std::move(reference); }
  // Empty until set. std::any_cast needs the exact stored type: after SetReference("open") the
  // content is a const char*, so asking for a std::string fails.
  const std::any& GetReference() const { return reference_; }
  void SetDisabled(bool disabled) { disabled_ = disabled; }
  bool IsDisabled() const { return disabled_; }
  // Derived from the content, not stored. An item with two empty texts is a separator; giving it
  // the shortcut 'q' makes it an ordinary item although both texts stay empty. The disabled flag,
  // the callback and the reference play no part.
  bool IsSeparator() const {
    return main_text_.empty() && secondary_text_.empty() && shortcut_ == 0;
  }

 private:
  bool disabled_ = false;
  std::string main_text_;
  std::string secondary_text_;
  char32_t shortcut_ = 0;
  std::function<void()> selected_;
  std::any reference_;
};
using ListItemPtr = std::shared_ptr<ListItem>;
ListItemPtr NewListItem(std::string_view text);

// Movements of the current item.
using Transformation = int;
// The values start at 1, so 0 names no movement. Transformation is a plain int, so the compiler
// won't reject a value outside 1 to 6.
inline constexpr Transformation TransformFirstItem = 1;
inline constexpr Transformation TransformLastItem = 2;
inline constexpr Transformation TransformPreviousItem = 3;
inline constexpr Transformation TransformNextItem = 4;
inline constexpr Transformation TransformPreviousPage = 5;
inline constexpr Transformation TransformNextPage = 6;

class List;

class List : public Box {
 public:
  using ItemFunc = std::function<void(int, const ListItemPtr&)>;
  List();

  // Forwards with index -1, so appending and inserting share one path.
  void AddItem(ListItemPtr item) { InsertItem(-1, std::move(item)); }
  void InsertItem(int index, ListItemPtr item);
  void RemoveItem(int index);
  void SetCurrentItem(int index);
  ListItemPtr GetCurrentItem() const;
  // Starts at 0 even while the list is empty, so check GetItemCount before using it to index
  // GetItems.
  int GetCurrentItemIndex() const { return current_; }
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  // Hands out the list's own vector. Adding or erasing through it bypasses InsertItem and
  // RemoveItem and leaves current_ and item_offset_ as they were, so the caller has to keep them
  // in range.
  std::vector<ListItemPtr>& GetItems() { return items_; }
  ListItemPtr GetItem(int index) const;
  std::pair<std::string, std::string> GetItemText(int index) const;
  void SetItemText(int index, std::string_view main, std::string_view secondary);
  void SetItemEnabled(int index, bool enabled);
  void SetIndicators(std::string_view selected_prefix, std::string_view selected_suffix,
                     std::string_view unselected_prefix, std::string_view unselected_suffix);
  std::vector<int> FindItems(std::string_view main_search, std::string_view secondary_search,
                             bool must_contain_both, bool ignore_case) const;
  void Clear();
  void SetOffset(int items, int columns);
  std::pair<int, int> GetOffset() const { return {item_offset_, column_offset_}; }

  void SetMainTextColor(screen::Color c) { main_text_color_ = c; }
  void SetSecondaryTextColor(screen::Color c) { secondary_text_color_ = c; }
  void SetShortcutColor(screen::Color c) { shortcut_color_ = c; }
  void SetSelectedTextColor(screen::Color c) { selected_text_color_ = c; }
  void SetSelectedTextAttributes(screen::AttrMask a) { selected_text_attributes_ = a; }
  void SetSelectedBackgroundColor(screen::Color c) { selected_background_color_ = c; }
  void SetSelectedFocusOnly(bool on) { selected_focus_only_ = on; }
  void SetSelectedAlwaysVisible(bool on) { selected_always_visible_ = on; }
  void SetSelectedAlwaysCentered(bool on) { selected_always_centered_ = on; }
  void SetHighlightFullLine(bool on) { highlight_full_line_ = on; }
  void ShowSecondaryText(bool on) { show_secondary_text_ = on; }
  void SetScrollBarVisibility(ScrollBarVisibility v) { scroll_bar_visibility_ = v; }
  void SetScrollBarColor(screen::Color c) { scroll_bar_color_ = c; }
  void SetHover(bool on) { hover_ = on; }
  void SetWrapAround(bool on) { wrap_around_ = on; }
  void SetChangedFunc(ItemFunc f) { changed_ = std::move(f); }
  void SetSelectedFunc(ItemFunc f) { selected_ = std::move(f); }
  void SetDoneFunc(std::function<void()> f) { done_ = std::move(f); }
  void Transform(Transformation movement);

  // ---- context menu ----
  std::shared_ptr<List> ContextMenuList();
  void AddContextItem(std::string_view text, char32_t shortcut, std::function<void(int)> selected);
  void ClearContextMenu();
  void SetContextSelectedFunc(std::function<void(int, const std::string&, char32_t)> f) {
    context_selected_ = std::move(f);
  }
  // The list has no delegate member of its own, so opening and closing the menu both need one from
  // the caller to move the focus.
  void ShowContextMenu(int item, int x, int y, const FocusDelegate& set_focus);
  void HideContextMenu(const FocusDelegate& set_focus);
  bool ContextMenuVisible() const { return menu_open_; }

  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void UpdateOffsets();
  bool ShowsShortcuts() const;
  void Move(Transformation movement);
  void DrawContextMenu(screen::Screen& screen);

  std::vector<ListItemPtr> items_;
  int current_ = 0;
  bool show_secondary_text_ = true;
  // Unlike the flags, the colours have no initialiser here; their starting values come from the
  // constructor or from the Color type.
  screen::Color main_text_color_, secondary_text_color_, shortcut_color_;
  screen::Color selected_text_color_;
  screen::AttrMask selected_text_attributes_ = 0;
  ScrollBarVisibility scroll_bar_visibility_ = ScrollBarAuto;
  screen::Color scroll_bar_color_;
  screen::Color selected_background_color_;
  bool selected_focus_only_ = false;
  bool selected_always_visible_ = false;
  bool selected_always_centered_ = false;
  bool highlight_full_line_ = false;
  bool wrap_around_ = false;
  bool hover_ = false;
  int item_offset_ = 0;
  int column_offset_ = 0;
  ItemFunc changed_, selected_;
  std::function<void()> done_;
  int height_cache_ = 0;
  std::string unselected_prefix_, unselected_suffix_, selected_prefix_, selected_suffix_;
  int prefix_width_ = 0, suffix_width_ = 0;

  // The context menu.
  int menu_item_ = 0;
  bool menu_open_ = false;
  bool menu_drag_ = false;
  // A pointer because a class can't contain itself by value; it starts out null.
  std::shared_ptr<List> menu_list_;
  int menu_x_ = -1, menu_y_ = -1;
  std::function<void(int, const std::string&, char32_t)> context_selected_;
};
using ListPtr = std::shared_ptr<List>;
ListPtr NewList();

}  // namespace grille
