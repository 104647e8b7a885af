#pragma once
// `ScrollView`: stacks items of fixed heights across the whole inner width
// and, when they are taller than the area, scrolls by whole items with the
// mouse wheel or an offset, with a scroll bar in the rightmost column.
//
//   auto view = grille::NewScrollView();
//   view->AddItem(grille::NewButton("Run"), 1, true);
//   view->AddItem(nullptr, 1, false);  // spacer
#include <memory>
#include <vector>

#include "grille/box.h"
#include "grille/theme.h"

namespace grille {

class ScrollView : public Box {
 public:
  ScrollView();

  void AddItem(PrimitivePtr item, int fixed_size, bool focus);
  // Indexes outside 0 .. count are clamped.
  void AddItemAtIndex(int index, PrimitivePtr item, int fixed_size, bool focus);
  void RemoveItem(const PrimitivePtr& item);
  void ResizeItem(const PrimitivePtr& item, int fixed_size);
  std::vector<PrimitivePtr> GetItems() const;
  void ScrollTo(int offset) { height_offset_ = offset; }
  int GetScrollOffset() const { return height_offset_; }
  void SetScrollBarVisibility(ScrollBarVisibility v) { scroll_bar_visibility_ = v; }
  void SetScrollBarColor(screen::Color c) { scroll_bar_color_ = c; }
  void SetFullScreen(bool on) { full_screen_ = on; }

  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  void Draw(screen::Screen& screen) override;
  MouseHandlerFunc MouseHandler() override;

 private:
  struct Item {
    PrimitivePtr primitive;
    int fixed_size = 0;
    bool focus = false;
  };
  std::vector<Item> items_;
  bool full_screen_ = false;
  ScrollBarVisibility scroll_bar_visibility_ = ScrollBarAuto;
  screen::Color scroll_bar_color_;
  int height_offset_ = 0;
};
using ScrollViewPtr = std::shared_ptr<ScrollView>;
ScrollViewPtr NewScrollView();

}  // namespace grille
