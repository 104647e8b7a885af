#pragma once
// `Box`: the base primitive of every widget and layout: rectangle, padding
// and inner rectangle, visibility, background, border, title, focus flags
// and the key and mouse capture functions. On its own it is an empty,
// optionally bordered and titled area that takes the focus when clicked.
//
//   auto box = grille::NewBox();
//   box->SetBorder(true);
//   box->SetTitle("[yellow]warn[-] [::b]bold");
//   box->SetRect(0, 0, 30, 5);
//   box->Draw(screen);
//
// A widget derives from Box, sets the box's focusable to itself when its
// focus answer differs (containers do), answers InputHandler and
// MouseHandler with the wrapped forms of its own handlers, and draws its
// content inside GetInnerRect after Box::Draw.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grille/primitive.h"
#include "grille/tags.h"

namespace grille {

// The colour that means "no colour chosen": no real colour equals it.
inline constexpr screen::Color UnsetColor = screen::SpecialColor(108);

struct BorderRuneSet {
  char32_t Horizontal = U'\u2500';
  char32_t Vertical = U'\u2502';
  char32_t TopLeft = U'\u250c';
  char32_t TopRight = U'\u2510';
  char32_t BottomLeft = U'\u2514';
  char32_t BottomRight = U'\u2518';
  char32_t LeftT = U'\u251c';
  char32_t RightT = U'\u2524';
  char32_t TopT = U'\u252c';
  char32_t BottomT = U'\u2534';
  char32_t Cross = U'\u253c';
  char32_t HorizontalFocus = U'\u2550';
  char32_t VerticalFocus = U'\u2551';
  char32_t TopLeftFocus = U'\u2554';
  char32_t TopRightFocus = U'\u2557';
  char32_t BottomLeftFocus = U'\u255a';
  char32_t BottomRightFocus = U'\u255d';
};
inline constexpr BorderRuneSet BorderRunes{};

// A custom draw function: (screen, x, y, width, height) -> inner rectangle.
using DrawFunc = std::function<Rect(screen::Screen&, int, int, int, int)>;

class Box : public Primitive, public Focusable {
 public:
  Box();

  // ---- Primitive ----
  void Blur() override;
  void Draw(screen::Screen& screen) override;
  void Focus(const FocusDelegate& delegate) override;
  const Focusable* GetFocusable() const override { return focus_; }
  Rect GetRect() const override { return {x_, y_, width_, height_}; }
  bool GetVisible() const override { return visible_; }
  InputHandlerFunc InputHandler() override { return WrapInputHandler(nullptr); }
  MouseHandlerFunc MouseHandler() override;
  void SetRect(int x, int y, int width, int height) override;
  void SetVisible(bool visible) override { visible_ = visible; }
  // ---- Focusable ----
  bool HasFocus() const override { return has_focus_; }

  Rect GetInnerRect() const { return {inner_x_, inner_y_, inner_width_, inner_height_}; }
  void SetPadding(int top, int bottom, int left, int right);
  std::tuple<int, int, int, int> GetPadding() const {
    return {padding_top_, padding_bottom_, padding_left_, padding_right_};
  }
  void SetBorderPadding(int top, int bottom, int left, int right) {
    SetPadding(top, bottom, left, right);
  }
  std::tuple<int, int, int, int> GetBorderPadding() const { return GetPadding(); }
  void SetBorder(bool on);
  bool GetBorder() const { return border_; }
  void SetBorderColor(screen::Color color) { border_color_ = color; }
  void SetBorderColorFocused(screen::Color color) { border_color_focused_ = color; }
  void SetBorderAttributes(screen::AttrMask attributes) { border_attributes_ = attributes; }
  void SetTitleColor(screen::Color color) { title_color_ = color; }
  void SetTitleAlign(int align) { title_align_ = align; }
  void SetBackgroundColor(screen::Color color) { background_color_ = color; }
  screen::Color GetBackgroundColor() const { return background_color_; }
  void SetBackgroundTransparent(bool on) { background_transparent_ = on; }
  void ShowFocus(bool on) { show_focus_ = on; }
  void SetTitle(std::string_view title) { title_ = std::string(title); }
  std::string GetTitle() const { return title_; }
  void SetDrawFunc(DrawFunc f) { draw_ = std::move(f); }
  const DrawFunc& GetDrawFunc() const { return draw_; }
  void SetInputCapture(InputCaptureFunc f) { input_capture_ = std::move(f); }
  const InputCaptureFunc& GetInputCapture() const { return input_capture_; }
  void SetMouseCapture(MouseCaptureFunc f) { mouse_capture_ = std::move(f); }
  const MouseCaptureFunc& GetMouseCapture() const { return mouse_capture_; }
  bool InRect(int x, int y) const {
    return x >= x_ && x < x_ + width_ && y >= y_ && y < y_ + height_;
  }
  // Whose HasFocus decides the focused look (containers set themselves).
  void SetFocusable(const Focusable* focusable) { focus_ = focusable ? focusable : this; }

  // The handlers the application receives: the capture runs first.
  InputHandlerFunc WrapInputHandler(InputHandlerFunc handler);
  MouseHandlerFunc WrapMouseHandler(MouseHandlerFunc handler);

 protected:
  void UpdateInnerRect();
  // The top edge: the border's corners and line with the title over it.
  void DrawTopEdge(screen::Screen& scr, const screen::Style& border, char32_t horizontal,
                   char32_t top_left, char32_t top_right);

  int x_ = 0, y_ = 0, width_ = 15, height_ = 10;
  int padding_top_ = 0, padding_bottom_ = 0, padding_left_ = 0, padding_right_ = 0;
  int inner_x_ = 0, inner_y_ = 0, inner_width_ = 0, inner_height_ = 0;
  bool visible_ = true;
  screen::Color border_color_focused_ = UnsetColor;
  screen::Color background_color_;
  bool background_transparent_ = false;
  bool border_ = false;
  screen::Color border_color_;
  screen::AttrMask border_attributes_ = 0;
  std::string title_;
  screen::Color title_color_;
  int title_align_ = AlignCenter;
  const Focusable* focus_ = this;  // this box or the object that embeds it
  bool has_focus_ = false;
  bool show_focus_ = true;
  InputCaptureFunc input_capture_;
  DrawFunc draw_;
  MouseCaptureFunc mouse_capture_;

  // The titled top edge as the last draw left it, and what it was drawn
  // from. Its cells follow from these alone (the title is printed over the
  // border's own cells), so a redraw from the same sets the same cells and
  // leaves the row unchanged, its change count included, on any screen it
  // lies on in full. Kept only for a row of plain cells (one cell wide, no
  // combining runes), which a screen holds as they are set.
  struct TopEdge {
    int x = 0, y = 0, width = 0;
    std::string title;
    screen::Color title_color;
    int title_align = AlignCenter;
    screen::Style border;
    char32_t horizontal = 0, top_left = 0, top_right = 0;
    std::vector<screen::Cell> cells;

    bool DrawnFrom(const TopEdge& other) const {
      return x == other.x && y == other.y && width == other.width && title == other.title &&
             title_color == other.title_color && title_align == other.title_align &&
             border == other.border && horizontal == other.horizontal &&
             top_left == other.top_left && top_right == other.top_right;
    }
  };
  std::optional<TopEdge> top_edge_;
};

std::shared_ptr<Box> NewBox();

}  // namespace grille
