/*
 * Draws a rectangle with optional background, border and title, and works out the inner area left
 * for content. Changes to position, padding or border recompute that area, and a draw callback may
 * then replace it. Key and mouse handlers are wrapped so that a capture function sees each event
 * first and can change or swallow it. Draw paints background, border and callback in that order,
 * and the titled top row is kept as finished cells to be replayed while its inputs stay the same.
 */
#include "grille/box.h"

#include <algorithm>

#include "grille/theme.h"

namespace grille {

Box::Box()
    : background_color_(CurrentTheme.PrimitiveBackgroundColor),
      border_color_(CurrentTheme.BorderColor),
      title_color_(CurrentTheme.TitleColor) {
  UpdateInnerRect();
}

// Shared ownership matters: MouseHandler calls shared_from_this, which needs a box already held by
// a shared_ptr.
std::shared_ptr<Box> NewBox() { return std::make_shared<Box>(); }

// A border takes one cell per side, then padding is taken off. With x 5, width 20, a border, left
// padding 2 and right padding 1, the inner x is 8 and the inner width 15. Sizes stop at 0 when
// border and padding exceed the box, but the inner origin is not clamped.
void Box::UpdateInnerRect() {
  int b = border_ ? 1 : 0;
  inner_x_ = x_ + b + padding_left_;
  inner_y_ = y_ + b + padding_top_;
  inner_width_ = std::max(0, width_ - 2 * b - padding_left_ - padding_right_);
  inner_height_ = std::max(0, height_ - 2 * b - padding_top_ - padding_bottom_);
}

void Box::SetRect(int x, int y, int width, int height) {
  internal::AssertSerialised();
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  UpdateInnerRect();
}

void Box::SetPadding(int top, int bottom, int left, int right) {
  padding_top_ = top;
  padding_bottom_ = bottom;
  padding_left_ = left;
  padding_right_ = right;
  UpdateInnerRect();
}

void Box::SetBorder(bool on) {
  border_ = on;
  UpdateInnerRect();
}

void Box::Focus(const FocusDelegate&) {
  internal::AssertSerialised();
  has_focus_ = true;
}

void Box::Blur() {
  internal::AssertSerialised();
  has_focus_ = false;
}

// The returned function holds a raw this, so it must not outlive the box. An empty optional from
// the capture ends the key here, and the handler gets the capture's event, not the original.
InputHandlerFunc Box::WrapInputHandler(InputHandlerFunc handler) {
  return [this, handler = std::move(handler)](const screen::EventKey& event,
                                              const FocusDelegate& delegate) {
    std::optional<screen::EventKey> key = event;
    if (input_capture_) key = input_capture_(event);
    if (key && handler) handler(*key, delegate);
  };
}

MouseHandlerFunc Box::WrapMouseHandler(MouseHandlerFunc handler) {
  return [this, handler = std::move(handler)](MouseAction action, const screen::EventMouse& event,
                                              const FocusDelegate& delegate) -> MouseResult {
    std::optional<screen::EventMouse> mouse = event;
    // The capture can replace the action as well as the event, so both are reassigned before the
    // handler runs.
    if (mouse_capture_) std::tie(action, mouse) = mouse_capture_(action, event);
    if (!mouse || !handler) return {false, nullptr};
    return handler(action, *mouse, delegate);
  };
}

MouseHandlerFunc Box::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (action == MouseActionLeftClick && InRect(event.x, event.y)) {
      if (delegate) delegate(shared_from_this());
      return {true, nullptr};
    }
    return {false, nullptr};
  });
}

void Box::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  // Returning here also skips draw_, so the inner area stays as last computed.
  if (!visible_ || width_ <= 0 || height_ <= 0) return;
  screen::Style background = screen::StyleDefault.Background(background_color_);
  const bool bordered = border_ && width_ >= 2 && height_ >= 2;
  if (!background_transparent_) {
    // The border sets every edge cell below: filling them first would only
    // change them twice, so a redraw of an unchanged box would leave its
    // edge rows and columns marked as changed.
    if (bordered) {
      scr.FillRect(x_ + 1, y_ + 1, width_ - 2, height_ - 2, ' ', background);
    } else {
      scr.FillRect(x_, y_, width_, height_, ' ', background);
    }
  }
  if (bordered) {
    screen::Style border = SetAttributes(background.Foreground(border_color_), border_attributes_);
    // The look of the border follows focus_, not has_focus_; with a null focus_ it is drawn
    // unfocused.
    bool focused = focus_ != nullptr && focus_->HasFocus();
    if (focused && border_color_focused_ != UnsetColor) {
      border = SetAttributes(background.Foreground(border_color_focused_), border_attributes_);
    }
    bool heavy = focused && show_focus_;
    char32_t horizontal = heavy ? BorderRunes.HorizontalFocus : BorderRunes.Horizontal;
    char32_t vertical = heavy ? BorderRunes.VerticalFocus : BorderRunes.Vertical;
    char32_t top_left = heavy ? BorderRunes.TopLeftFocus : BorderRunes.TopLeft;
    char32_t top_right = heavy ? BorderRunes.TopRightFocus : BorderRunes.TopRight;
    char32_t bottom_left = heavy ? BorderRunes.BottomLeftFocus : BorderRunes.BottomLeft;
    char32_t bottom_right = heavy ? BorderRunes.BottomRightFocus : BorderRunes.BottomRight;
    DrawTopEdge(scr, border, horizontal, top_left, top_right);
    for (int x = x_ + 1; x < x_ + width_ - 1; ++x) {
      scr.SetContent(x, y_ + height_ - 1, horizontal, {}, border);
    }
    for (int y = y_ + 1; y < y_ + height_ - 1; ++y) {
      scr.SetContent(x_, y, vertical, {}, border);
      scr.SetContent(x_ + width_ - 1, y, vertical, {}, border);
    }
    scr.SetContent(x_, y_ + height_ - 1, bottom_left, {}, border);
    scr.SetContent(x_ + width_ - 1, y_ + height_ - 1, bottom_right, {}, border);
  }
  if (draw_) {
    // The callback runs last, so it can paint over background and border. Its rectangle holds
    // until the next draw or UpdateInnerRect.
    Rect inner = draw_(scr, x_, y_, width_, height_);
    inner_x_ = inner.x;
    inner_y_ = inner.y;
    inner_width_ = inner.width;
    inner_height_ = inner.height;
  }
}

void Box::DrawTopEdge(screen::Screen& scr, const screen::Style& border, char32_t horizontal,
                      char32_t top_left, char32_t top_right) {
  // Below width 4 the title is dropped, since the corners already use two cells.
  const bool titled = !title_.empty() && width_ >= 4;
  auto [screen_width, screen_height] = scr.Size();
  // Only a row wholly on the screen is cached, because its cells are read back from the screen.
  const bool on_screen = x_ >= 0 && y_ >= 0 && y_ < screen_height && x_ + width_ <= screen_width;
  std::optional<TopEdge> drawing;
  if (titled && on_screen) {
    drawing = TopEdge{.x = x_,
                      .y = y_,
                      .width = width_,
                      .title = title_,
                      .title_color = title_color_,
                      .title_align = title_align_,
                      .border = border,
                      .horizontal = horizontal,
                      .top_left = top_left,
                      .top_right = top_right};
    if (top_edge_ && top_edge_->DrawnFrom(*drawing)) {
      scr.SetCells(x_, y_, top_edge_->cells);
      return;
    }
  }
  // Dropped before redrawing, so an early return below cannot leave a row that no longer matches.
  top_edge_.reset();
  for (int x = x_ + 1; x < x_ + width_ - 1; ++x) scr.SetContent(x, y_, horizontal, {}, border);
  scr.SetContent(x_, y_, top_left, {}, border);
  scr.SetContent(x_ + width_ - 1, y_, top_right, {}, border);
  if (!titled) return;
  PrintResult printed = Print(scr, title_, x_ + 1, y_, width_ - 2, title_align_, title_color_);
  // Cut short: fewer cells shown than the title has (comparing bytes
  // would also mark a title whose last tag follows its last character).
  if (printed.bytes > 0 && printed.cells < TaggedStringWidth(title_)) {
    // The ellipsis takes the last title cell and its text colour. At width 10 a 12-cell title has
    // 8 cells of room, and the mark lands at x_ + 8.
    screen::CellContent last = scr.GetContent(x_ + width_ - 2, y_);
    Print(scr, "\u2026", x_ + width_ - 2, y_, 1, AlignLeft, last.style.fg);
  }
  if (!drawing) return;
  drawing->cells.resize(static_cast<size_t>(width_));
  scr.GetCells(x_, y_, drawing->cells);
  for (const screen::Cell& cell : drawing->cells) {
    // Leaving here keeps top_edge_ empty, so a title with wide or combining characters is printed
    // afresh on every draw.
    if (cell.width != 1 || !cell.comb.empty()) return;  // kept for plain rows only
  }
  top_edge_ = std::move(drawing);
}

}  // namespace grille
