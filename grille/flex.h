#pragma once
// `Flex`: items in one line, stacked (FlexVertical) or side by side
// (FlexHorizontal), each with a fixed size or a proportional share.
// `Frame`: one primitive with header and footer text lines around it.
//
//   auto flex = grille::NewFlex();
//   flex->SetDirection(grille::FlexVertical);
//   flex->AddItem(header, 3, 0, false);   // 3 rows
//   flex->AddItem(body, 0, 1, true);      // the rest, takes the focus
//   auto frame = grille::NewFrame(flex);
//   frame->AddText("[::b]Title", true, grille::AlignCenter, color);
#include <memory>
#include <string>
#include <vector>

#include "grille/box.h"

namespace grille {

inline constexpr int FlexVertical = 0;
inline constexpr int FlexHorizontal = 1;

struct FlexItem {
  PrimitivePtr Item;  // may be none
  int FixedSize = 0;
  int Proportion = 0;
  bool Focus = false;
};

class Flex : public Box {
 public:
  Flex();
  void AddItem(PrimitivePtr item, int fixed_size, int proportion, bool focus);
  void AddItemAtIndex(int index, PrimitivePtr item, int fixed_size, int proportion, bool focus);
  void RemoveItem(const PrimitivePtr& item);
  void ResizeItem(const PrimitivePtr& item, int fixed_size, int proportion);
  void SetDirection(int direction) { direction_ = direction; }
  int GetDirection() const { return direction_; }
  void SetFullScreen(bool on) { full_screen_ = on; }
  size_t ItemCount() const { return items_.size(); }

  void Draw(screen::Screen& screen) override;
  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  MouseHandlerFunc MouseHandler() override;

 private:
  std::vector<std::shared_ptr<FlexItem>> items_;
  int direction_ = FlexHorizontal;
  bool full_screen_ = false;
};

std::shared_ptr<Flex> NewFlex();

struct FrameText {
  std::string Text;
  bool Header = true;
  int Align = AlignLeft;
  screen::Color Color;
};

class Frame : public Box {
 public:
  explicit Frame(PrimitivePtr primitive);
  void AddText(std::string text, bool header, int align, screen::Color color);
  void Clear() { text_.clear(); }
  void SetBorders(int top, int bottom, int header, int footer, int left, int right);
  const PrimitivePtr& GetPrimitive() const { return primitive_; }

  void Draw(screen::Screen& screen) override;
  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  MouseHandlerFunc MouseHandler() override;

 private:
  PrimitivePtr primitive_;
  std::vector<std::shared_ptr<FrameText>> text_;
  int top_ = 1, bottom_ = 1, header_ = 1, footer_ = 1, left_ = 1, right_ = 1;
};

std::shared_ptr<Frame> NewFrame(PrimitivePtr primitive);

}  // namespace grille
