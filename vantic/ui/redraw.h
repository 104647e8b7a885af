// A primitive that stands for another in everything but how it draws: what
// a UI hands the screen's run loop to redraw one part of it alone, drawing
// there what a redraw of the whole screen would.
#pragma once

#include <memory>
#include <utility>

#include "grille/primitive.h"

namespace vantic::ui {

class RedrawOf : public grille::Primitive {
 public:
  explicit RedrawOf(std::shared_ptr<grille::Primitive> part) : part_(std::move(part)) {}
  void Blur() override { part_->Blur(); }
  void Focus(const grille::FocusDelegate& delegate) override { part_->Focus(delegate); }
  const grille::Focusable* GetFocusable() const override { return part_->GetFocusable(); }
  grille::Rect GetRect() const override { return part_->GetRect(); }
  bool GetVisible() const override { return part_->GetVisible(); }
  grille::InputHandlerFunc InputHandler() override { return part_->InputHandler(); }
  grille::MouseHandlerFunc MouseHandler() override { return part_->MouseHandler(); }
  void SetRect(int x, int y, int width, int height) override {
    part_->SetRect(x, y, width, height);
  }
  void SetVisible(bool visible) override { part_->SetVisible(visible); }

 protected:
  grille::Primitive& Part() const { return *part_; }

 private:
  std::shared_ptr<grille::Primitive> part_;
};

}  // namespace vantic::ui
