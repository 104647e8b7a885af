/*
 * Wraps a form in a bordered frame and recomputes the size and position of both box and frame on
 * each draw. Focus and mouse actions go to the form, while drawing goes through the frame. Buttons
 * and cancelling both end in done_.
 */
#include "grille/modal.h"

#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {

Modal::Modal() {
  text_color_ = CurrentTheme.PrimaryTextColor;
  form_ = NewForm();
  form_->SetButtonsAlign(AlignCenter);
  form_->SetPadding(0, 0, 0, 0);
  // done_ is read when the callback runs, so SetDoneFunc may come later or replace an earlier
  // function.
  form_->SetCancelFunc([this] {
    if (done_) done_(-1, "");
  });
  frame_ = NewFrame(form_);
  frame_->SetBorder(true);
  frame_->SetBorders(0, 0, 1, 0, 0, 0);
  frame_->SetPadding(1, 1, 1, 1);
}

ModalPtr NewModal() {
  auto modal = std::make_shared<Modal>();
  modal->SetFocusable(modal.get());
  return modal;
}

void Modal::SetBackgroundColor(screen::Color c) {
  form_->SetBackgroundColor(c);
  frame_->SetBackgroundColor(c);
}

void Modal::AddButtons(const std::vector<std::string>& labels) {
  for (size_t i = 0; i < labels.size(); ++i) {
    int index = static_cast<int>(i);
    // Copied into the callback, which outlives the caller's vector.
    std::string label = labels[i];
    ButtonPtr button = form_->AddButton(label, [this, index, label] {
      if (done_) done_(index, label);
    });
    button->SetInputCapture([](const screen::EventKey& event) -> std::optional<screen::EventKey> {
      if (event.key == screen::kKeyDown || event.key == screen::kKeyRight) {
        // Arrow keys become Tab or Backtab, the form's keys for moving between buttons; the new
        // event carries over nothing else from the old one.
        return screen::EventKey{.key = screen::kKeyTab};
      }
      if (event.key == screen::kKeyUp || event.key == screen::kKeyLeft) {
        return screen::EventKey{.key = screen::kKeyBacktab};
      }
      return event;
    });
  }
}

void Modal::Focus(const FocusDelegate& delegate) {
  if (delegate) delegate(form_);
}

void Modal::Draw(screen::Screen& scr) {
  internal::AssertSerialised();
  if (!GetVisible()) return;
  int buttons = 0;
  for (int i = 0; i < form_->GetButtonCount(); ++i) {
    buttons += TaggedStringWidth(form_->GetButton(i)->GetLabel()) + 6;
  }
  auto [sw, sh] = scr.Size();
  // With "OK" and "Cancel" on an 80-column screen, buttons is 8 + 12 = 20, so the text gets
  // max(26, 18) = 26 columns, the box 30, and x is 25.
  int text_width = std::max(sw / 3, buttons - 2);
  // Without this, each draw would add the text again below the old lines.
  frame_->Clear();
  std::vector<std::string> lines = WordWrap(text_, text_width);
  for (const std::string& line : lines) frame_->AddText(line, true, text_align_, text_color_);
  int width = text_width + 4;
  int height = static_cast<int>(lines.size()) + 2 * form_->GetFormItemCount() + 6;
  int x = (sw - width) / 2, y = (sh - height) / 2;
  // The box takes the frame's rectangle too, so InRect in MouseHandler matches what is on screen.
  SetRect(x, y, width, height);
  frame_->SetRect(x, y, width, height);
  frame_->Draw(scr);
}

MouseHandlerFunc Modal::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& set_focus) -> MouseResult {
    MouseResult result{false, nullptr};
    if (MouseHandlerFunc handler = form_->MouseHandler())
      result = handler(action, event, set_focus);
    if (!result.first && action == MouseActionLeftClick && InRect(event.x, event.y)) {
      if (set_focus) set_focus(shared_from_this());
      result.first = true;
    }
    return result;
  });
}

}  // namespace grille
