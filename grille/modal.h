#pragma once
// `Modal`: a centred message box (word-wrapped text above a row of
// buttons in a bordered frame) placed in the middle of the screen,
// whatever rectangle its owner gives it. One done callback reports the
// chosen button, or -1 and "" on Escape.
//
//   auto modal = grille::NewModal();
//   modal->SetText("Quit?");
//   modal->AddButtons({"OK", "Cancel"});
//   modal->SetDoneFunc([&](int index, const std::string& label) { pages->HidePage("quit"); });
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grille/flex.h"
#include "grille/form.h"

namespace grille {

class Modal : public Box {
 public:
  Modal();
  void SetText(std::string_view text) { text_ = std::string(text); }
  void SetTextColor(screen::Color c) { text_color_ = c; }
  void SetTextAlign(int align) { text_align_ = align; }
  void SetBackgroundColor(screen::Color c);
  void SetButtonBackgroundColor(screen::Color c) { form_->SetButtonBackgroundColor(c); }
  void SetButtonTextColor(screen::Color c) { form_->SetButtonTextColor(c); }
  void SetButtonsAlign(int align) { form_->SetButtonsAlign(align); }
  void SetDoneFunc(std::function<void(int, const std::string&)> f) { done_ = std::move(f); }
  void AddButtons(const std::vector<std::string>& labels);
  void ClearButtons() { form_->ClearButtons(); }
  void SetFocus(int index) { form_->SetFocus(index); }
  const FormPtr& GetForm() const { return form_; }
  const std::shared_ptr<Frame>& GetFrame() const { return frame_; }

  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override { return form_->HasFocus(); }
  void Draw(screen::Screen& screen) override;
  MouseHandlerFunc MouseHandler() override;

 private:
  FormPtr form_;
  std::shared_ptr<Frame> frame_;
  std::string text_;
  screen::Color text_color_;
  int text_align_ = AlignCenter;
  std::function<void(int, const std::string&)> done_;
};
using ModalPtr = std::shared_ptr<Modal>;
ModalPtr NewModal();

}  // namespace grille
