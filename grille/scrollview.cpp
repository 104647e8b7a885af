/*
 * Stacks items top to bottom and scrolls them by whole items. Events and ScrollTo change just
 * height_offset_; Draw turns it into a layout, caps it when the items are taller than the area,
 * and assigns the item rectangles. Focused items are drawn after the rest. Mouse events other than
 * vertical wheel steps go to the items in list order.
 */
#include "grille/scrollview.h"

#include <algorithm>
#include <cmath>

namespace grille {

ScrollView::ScrollView() {
  SetBackgroundTransparent(true);
  scroll_bar_color_ = CurrentTheme.ScrollBarColor;
}

ScrollViewPtr NewScrollView() {
  auto view = std::make_shared<ScrollView>();
  view->SetFocusable(view.get());
  return view;
}

void ScrollView::AddItem(PrimitivePtr item, int fixed_size, bool focus) {
  // A null item becomes an invisible box, so the spacer still takes up its fixed_size rows in the
  // layout.
  if (!item) {
    auto spacer = NewBox();
    spacer->SetVisible(false);
    item = spacer;
  }
  items_.push_back({std::move(item), fixed_size, focus});
}

void ScrollView::AddItemAtIndex(int index, PrimitivePtr item, int fixed_size, bool focus) {
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  items_.insert(items_.begin() + index, Item{std::move(item), fixed_size, focus});
}

void ScrollView::RemoveItem(const PrimitivePtr& item) {
  // Drops each entry holding this primitive, so an item added twice disappears twice; the others
  // keep their order.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const Item& i) { return i.primitive == item; }),
               items_.end());
}

void ScrollView::ResizeItem(const PrimitivePtr& item, int fixed_size) {
  for (Item& i : items_) {
    if (i.primitive == item) i.fixed_size = fixed_size;
  }
}

std::vector<PrimitivePtr> ScrollView::GetItems() const {
  std::vector<PrimitivePtr> out;
  for (const Item& i : items_) out.push_back(i.primitive);
  return out;
}

void ScrollView::Focus(const FocusDelegate& delegate) {
  for (const Item& i : items_) {
    // The first item added with the focus flag gets the focus; with none flagged, the delegate is
    // not called.
    if (i.primitive && i.focus) {
      if (delegate) delegate(i.primitive);
      return;
    }
  }
}

bool ScrollView::HasFocus() const {
  for (const Item& i : items_) {
    if (i.primitive && i.primitive->HasFocusNow()) return true;
  }
  return false;
}

void ScrollView::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  Box::Draw(scr);
  if (full_screen_) {
    auto [sw, sh] = scr.Size();
    SetRect(0, 0, sw, sh);
  }
  auto [x, y, w, h] = GetInnerRect();
  long long total = 0;
  for (const Item& i : items_) total += i.fixed_size;
  // Stops scrolling where the last row meets the bottom: with total 30, h 10 and offset 25, only 5
  // rows would remain, so the offset becomes 20.
  if (total > h && total - height_offset_ < h) height_offset_ = static_cast<int>(total - h);
  bool show_bar = scroll_bar_visibility_ == ScrollBarAlways ||
                  (scroll_bar_visibility_ == ScrollBarAuto && total > h);
  int item_width = show_bar && w > 0 ? w - 1 : w;
  // `top` walks the unscrolled stack while draw_y is where the next shown item goes. With the bar
  // shown, offset 3 and two-row items, those at 0 and 2 are skipped whole and the one at 4 lands
  // on the first row.
  long long top = y;
  int draw_y = y;
  long long first = -1;
  std::vector<PrimitivePtr> postponed;
  for (const Item& i : items_) {
    long long item_top = top;
    top += i.fixed_size;
    if (show_bar && item_top < static_cast<long long>(y) + height_offset_) continue;
    if (first < 0) first = item_top;
    if (!i.primitive) continue;
    i.primitive->SetRect(x, draw_y, item_width, i.fixed_size);
    draw_y += i.fixed_size;
    // Focused items wait until the other items, the cleared rows and the bar are done, so that
    // none of these paints over them.
    if (i.primitive->HasFocusNow()) {
      postponed.push_back(i.primitive);
    } else {
      i.primitive->Draw(scr);
    }
  }
  screen::Style clear = screen::StyleDefault.Background(CurrentTheme.PrimitiveBackgroundColor);
  for (int row = std::max(draw_y, y); row < y + h; ++row) {
    for (int col = x; col < x + item_width; ++col) scr.SetContent(col, row, U' ', {}, clear);
  }
  if (show_bar) {
    // The cap keeps the total within int for the cast.
    int items = static_cast<int>(std::min<long long>(total, 1 << 30));
    // Nothing drawn, or no range to scroll: the handle stays at the top.
    double q = first < 0 ? 0.0 : static_cast<double>(first - y) / static_cast<double>(total - h);
    // A total equal to h divides by zero, and a smaller one gives a negative ratio; both end as 0.
    // With total 30, h 10 and the first shown item at 10, q is 0.5 and the cursor 15.
    if (!std::isfinite(q) || q < 0) q = 0;
    int cursor = static_cast<int>(std::min(static_cast<double>(items), items * q));
    for (int k = 0; k < h; ++k) {
      RenderScrollBar(scr, scroll_bar_visibility_, x + w - 1, y + k, h, items, cursor, k,
                      has_focus_, scroll_bar_color_);
    }
  }
  for (auto it = postponed.rbegin(); it != postponed.rend(); ++it) (*it)->Draw(scr);
}

MouseHandlerFunc ScrollView::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    if (action == MouseActionScrollUp) {
      height_offset_ = std::max(height_offset_ - 1, 0);
      return {true, nullptr};
    }
    if (action == MouseActionScrollDown) {
      // No upper limit is applied here; Draw pulls the offset back when the items are taller than
      // the area.
      ++height_offset_;
      return {true, nullptr};
    }
    MouseResult result{false, nullptr};
    for (const Item& i : items_) {
      if (!i.primitive) continue;
      MouseHandlerFunc handler = i.primitive->MouseHandler();
      if (!handler) continue;
      result = handler(action, event, set_focus);
      if (result.first) return result;
    }
    return result;
  });
}

}  // namespace grille
