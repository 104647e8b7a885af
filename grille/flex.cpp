/*
 * Places child primitives inside a box and passes drawing, focus and mouse events on to them. Flex
 * splits one axis among its items, while Frame keeps rows for text above and below a single child.
 * Draw assigns a child its rectangle before drawing it, so positions follow the current size.
 * Focus hands a child to the delegate, and HasFocus is answered by asking the children.
 */
#include "grille/flex.h"

#include <algorithm>

namespace grille {

Flex::Flex() {
  SetBackgroundTransparent(true);
  SetFocusable(this);
}

std::shared_ptr<Flex> NewFlex() { return std::make_shared<Flex>(); }

void Flex::AddItem(PrimitivePtr item, int fixed_size, int proportion, bool focus) {
  // An empty item is replaced by an invisible box, so the entry keeps its share of the line as a
  // gap.
  if (!item) {
    auto spacer = NewBox();
    spacer->SetVisible(false);
    item = spacer;
  }
  items_.push_back(
      std::make_shared<FlexItem>(FlexItem{std::move(item), fixed_size, proportion, focus}));
}

void Flex::AddItemAtIndex(int index, PrimitivePtr item, int fixed_size, int proportion,
                          bool focus) {
  // With 3 items, index 9 becomes 3 and appends, and -1 becomes 0. Unlike in AddItem, a null item
  // is stored as it is: Draw leaves its space free, and focus and mouse handling skip it.
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  items_.insert(items_.begin() + index, std::make_shared<FlexItem>(FlexItem{
                                            std::move(item), fixed_size, proportion, focus}));
}

void Flex::RemoveItem(const PrimitivePtr& item) {
  // Erases every entry that holds this primitive, so one added twice goes away completely.
  std::erase_if(items_,
                [&](const std::shared_ptr<FlexItem>& entry) { return entry->Item == item; });
}

void Flex::ResizeItem(const PrimitivePtr& item, int fixed_size, int proportion) {
  for (auto& entry : items_) {
    if (entry->Item == item) {
      entry->FixedSize = fixed_size;
      entry->Proportion = proportion;
    }
  }
}

void Flex::Draw(screen::Screen& scr) {
  if (!visible_) return;
  Box::Draw(scr);
  if (full_screen_) {
    auto [width, height] = scr.Size();
    SetRect(0, 0, width, height);
  }
  Rect inner = GetInnerRect();
  int size = direction_ == FlexHorizontal ? inner.width : inner.height;
  int total = 0;
  for (const auto& item : items_) {
    if (item->FixedSize > 0) {
      size -= item->FixedSize;
    } else {
      total += item->Proportion;
    }
  }
  int position = direction_ == FlexHorizontal ? inner.x : inner.y;
  std::vector<PrimitivePtr> postponed;
  for (const auto& item : items_) {
    int extent = item->FixedSize;
    if (extent <= 0) {
      if (total <= 0) {
        extent = 0;
      } else {
        // Taking each share out of both size and total passes the rounding remainder on, so the
        // last item closes the gap. With 10 cells and three proportions of 1, the extents are 10 *
        // 1 / 3 = 3, then 7 * 1 / 2 = 3, then 4 * 1 / 1 = 4.
        extent = size * item->Proportion / total;
        size -= extent;
        total -= item->Proportion;
      }
    }
    if (item->Item) {
      if (direction_ == FlexHorizontal) {
        item->Item->SetRect(position, inner.y, extent, inner.height);
      } else {
        item->Item->SetRect(inner.x, position, inner.width, extent);
      }
      // A focused item is drawn after the others, so that a neighbour does not cover what it
      // paints outside its own rectangle, such as an open list.
      if (item->Item->HasFocusNow()) {
        postponed.push_back(item->Item);
      } else {
        item->Item->Draw(scr);
      }
    }
    position += extent;
  }
  for (auto it = postponed.rbegin(); it != postponed.rend(); ++it) (*it)->Draw(scr);
}

void Flex::Focus(const FocusDelegate& delegate) {
  for (const auto& item : items_) {
    if (item->Item && item->Focus) {
      if (delegate) delegate(item->Item);
      return;
    }
  }
}

bool Flex::HasFocus() const {
  for (const auto& item : items_) {
    if (item->Item && item->Item->HasFocusNow()) return true;
  }
  return false;
}

MouseHandlerFunc Flex::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    MouseResult last{false, nullptr};
    // Iterates over a copy, since a handler may add or remove items and so invalidate iterators
    // into items_. The copied pointers also keep the entries alive meanwhile.
    for (const auto& item : std::vector(items_)) {
      if (!item->Item) continue;
      MouseHandlerFunc handler = item->Item->MouseHandler();
      if (!handler) continue;
      last = handler(action, event, delegate);
      if (last.first) return last;
    }
    return last;
  });
}

Frame::Frame(PrimitivePtr primitive) : primitive_(std::move(primitive)) { SetFocusable(this); }

std::shared_ptr<Frame> NewFrame(PrimitivePtr primitive) {
  return std::make_shared<Frame>(std::move(primitive));
}

void Frame::AddText(std::string text, bool header, int align, screen::Color color) {
  text_.push_back(std::make_shared<FrameText>(FrameText{std::move(text), header, align, color}));
}

void Frame::SetBorders(int top, int bottom, int header, int footer, int left, int right) {
  top_ = top;
  bottom_ = bottom;
  header_ = header;
  footer_ = footer;
  left_ = left;
  right_ = right;
}

void Frame::Draw(screen::Screen& scr) {
  if (!visible_) return;
  Box::Draw(scr);
  Rect inner = GetInnerRect();
  int x = inner.x + left_;
  int width = inner.width - left_ - right_;
  int top_row = inner.y + top_;
  // Both row limits are inclusive: with inner.y 0, height 10 and borders of 1, the rows run from 1
  // to 8.
  int bottom_row = inner.y + inner.height - bottom_ - 1;
  if (width <= 0 || top_row >= bottom_row) return;
  // One counter per alignment (left, centre, right) for headers and footers.
  int header_lines[3] = {0, 0, 0};
  int footer_lines[3] = {0, 0, 0};
  int header_end = top_row;
  int footer_start = bottom_row;
  for (const auto& line : text_) {
    int slot = std::clamp(line->Align, 0, 2);
    int y;
    // Lines of the same alignment stack up, while different alignments can share a row. Footers
    // grow upwards, so the first one added ends lowest.
    if (line->Header) {
      y = top_row + header_lines[slot]++;
      if (y >= footer_start) continue;
      header_end = std::max(header_end, y + 1);
    } else {
      y = inner.y + inner.height - bottom_ - footer_lines[slot]++ - 1;
      if (header_end >= y) continue;
      footer_start = std::min(footer_start, y - 1);
    }
    Print(scr, line->Text, x, y, width, line->Align, line->Color);
  }
  // header_end is the row after the headers and footer_start the row above the footers; the
  // spacing applies only if such text was placed. In rows 1 to 8, one header and one footer with
  // spacing 1 give top 2 + 1 = 3 and bottom 7 - 1 = 6, so the child gets 4 rows.
  int top = header_end > top_row ? header_end + header_ : top_row;
  int bottom = footer_start < bottom_row ? footer_start - footer_ : bottom_row;
  if (bottom >= top && primitive_) {
    primitive_->SetRect(x, top, width, bottom - top + 1);
    primitive_->Draw(scr);
  }
}

void Frame::Focus(const FocusDelegate& delegate) {
  if (delegate && primitive_) delegate(primitive_);
}

bool Frame::HasFocus() const { return primitive_ && primitive_->HasFocusNow(); }

MouseHandlerFunc Frame::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (!InRect(event.x, event.y) || !primitive_) return {false, nullptr};
    MouseHandlerFunc handler = primitive_->MouseHandler();
    if (!handler) return {false, nullptr};
    return handler(action, event, delegate);
  });
}

}  // namespace grille
