#pragma once
// `Slider`: a labelled progress bar that takes input: keys step the value
// by an increment or to the ends, a click or drag sets it from the
// pointer position. A form item.
//
//   auto slider = grille::NewSlider();
//   slider->SetLabel("Volume ");
//   slider->SetChangedFunc([](int value) {});
#include <functional>
#include <memory>

#include "grille/button.h"
#include "grille/form_item.h"

namespace grille {

class Slider : public FormItem {
 public:
  Slider();

  void SetIncrement(int increment) { increment_ = increment; }
  void SetChangedFunc(std::function<void(int)> f) { changed_ = std::move(f); }
  // The bar's value, maximum and orientation.
  void SetProgress(int value) { bar_->SetProgress(value); }
  int GetProgress() const { return bar_->GetProgress(); }
  void SetMax(int max) { bar_->SetMax(max); }
  int GetMax() const { return bar_->GetMax(); }
  void SetVertical(bool on) {
    vertical_ = on;
    bar_->SetVertical(on);
  }
  // The bar, placed over the bar area by every draw.
  const ProgressBarPtr& GetBar() const { return bar_; }

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void SetFromPosition(int x, int y);
  void SetValue(int value);

  ProgressBarPtr bar_;
  bool vertical_ = false;
  int increment_ = 10;
  bool dragging_ = false;
  std::function<void(int)> changed_;
};
using SliderPtr = std::shared_ptr<Slider>;
SliderPtr NewSlider();

}  // namespace grille
