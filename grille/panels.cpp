/*
 * Keeps named primitives in a vector whose order is the stacking order, drawing from first to last
 * and offering mouse actions from last to first. Focus stores the delegate it is given. The
 * methods that change the stack note beforehand whether a panel had the focus, then let Refocus
 * pass it to the front visible panel.
 */
#include "grille/panels.h"

namespace grille {

Panels::Panels() { SetFocusable(this); }

std::shared_ptr<Panels> NewPanels() { return std::make_shared<Panels>(); }

int Panels::Find(std::string_view name) const {
  for (size_t i = 0; i < panels_.size(); ++i) {
    if (panels_[i].Name == name) return static_cast<int>(i);
  }
  return -1;
}

void Panels::Changed() {
  if (changed_) changed_();
}

// Does nothing until Focus has supplied a delegate, or when the focus was elsewhere, so changing
// the stack doesn't steal it.
void Panels::Refocus(bool had_focus) {
  if (!had_focus || !set_focus_) return;
  for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
    if (it->Visible) {
      set_focus_(it->Item);
      return;
    }
  }
}

void Panels::AddPanel(std::string name, PrimitivePtr item, bool resize, bool visible) {
  // Asked before the change, since a replaced item is no longer in panels_ to answer for the
  // focus.
  bool had_focus = HasFocus();
  Panel panel{std::move(name), std::move(item), resize, visible};
  // Looks up panel.Name because name has already been moved from. A known name is replaced in
  // place, which keeps its depth and keeps names unique.
  int index = Find(panel.Name);
  if (index >= 0) {
    panels_[index] = std::move(panel);
  } else {
    panels_.push_back(std::move(panel));
  }
  Changed();
  Refocus(had_focus);
}

void Panels::RemovePanel(std::string_view name) {
  bool had_focus = HasFocus();
  int index = Find(name);
  if (index >= 0) {
    bool was_visible = panels_[index].Visible;
    panels_.erase(panels_.begin() + index);
    if (was_visible) {
      Changed();
      bool any_visible = false;
      for (const Panel& panel : panels_) any_visible = any_visible || panel.Visible;
      // Has to precede Refocus, which considers only visible panels. With "main" hidden and "help"
      // visible, removing "help" brings up "main".
      if (!any_visible && !panels_.empty()) panels_.back().Visible = true;
    }
  }
  Refocus(had_focus);
}

bool Panels::HasPanel(std::string_view name) const { return Find(name) >= 0; }

void Panels::ShowPanel(std::string_view name) {
  bool had_focus = HasFocus();
  int index = Find(name);
  if (index < 0) return;
  panels_[index].Visible = true;
  Changed();
  Refocus(had_focus);
}

void Panels::HidePanel(std::string_view name) {
  bool had_focus = HasFocus();
  int index = Find(name);
  if (index < 0) return;
  panels_[index].Visible = false;
  Changed();
  Refocus(had_focus);
}

void Panels::SetCurrentPanel(std::string_view name) {
  bool had_focus = HasFocus();
  // A name that matches no panel leaves them all hidden, and GetFrontPanel then returns a null
  // item.
  for (Panel& panel : panels_) panel.Visible = panel.Name == name;
  Changed();
  Refocus(had_focus);
}

void Panels::SendToFront(std::string_view name) {
  bool had_focus = HasFocus();
  int index = Find(name);
  // From a, b, c, sending a to the front gives b, c, a. Moving a hidden panel doesn't report a
  // change.
  if (index >= 0 && index != static_cast<int>(panels_.size()) - 1) {
    Panel panel = std::move(panels_[index]);
    panels_.erase(panels_.begin() + index);
    bool visible = panel.Visible;
    panels_.push_back(std::move(panel));
    if (visible) Changed();
  }
  Refocus(had_focus);
}

void Panels::SendToBack(std::string_view name) {
  bool had_focus = HasFocus();
  int index = Find(name);
  // Rules out both a missing name (-1) and a panel already at the back (0).
  if (index > 0) {
    Panel panel = std::move(panels_[index]);
    panels_.erase(panels_.begin() + index);
    bool visible = panel.Visible;
    panels_.insert(panels_.begin(), std::move(panel));
    if (visible) Changed();
  }
  Refocus(had_focus);
}

std::pair<std::string, PrimitivePtr> Panels::GetFrontPanel() const {
  for (auto it = panels_.rbegin(); it != panels_.rend(); ++it) {
    if (it->Visible) return {it->Name, it->Item};
  }
  return {"", nullptr};
}

bool Panels::HasFocus() const {
  for (const Panel& panel : panels_) {
    if (panel.Item && panel.Item->HasFocusNow()) return true;
  }
  return false;
}

void Panels::Focus(const FocusDelegate& delegate) {
  if (!delegate) return;
  set_focus_ = delegate;
  auto [name, item] = GetFrontPanel();
  if (item) delegate(item);
}

void Panels::Draw(screen::Screen& scr) {
  if (!visible_) return;
  Box::Draw(scr);
  Rect inner = GetInnerRect();
  // Iterates over a copy, so a Draw that alters the stack can't invalidate the loop, and the
  // copied pointers keep the items alive.
  for (const Panel& panel : std::vector(panels_)) {
    if (!panel.Visible || !panel.Item) continue;
    // Panels without Resize keep the rectangle they set themselves.
    if (panel.Resize) panel.Item->SetRect(inner.x, inner.y, inner.width, inner.height);
    panel.Item->Draw(scr);
  }
}

MouseHandlerFunc Panels::MouseHandler() {
  return WrapMouseHandler([this](MouseAction action, const screen::EventMouse& event,
                                 const FocusDelegate& delegate) -> MouseResult {
    if (!InRect(event.x, event.y)) return {false, nullptr};
    // Also a copy, because a handler may run callbacks that hide or remove panels.
    std::vector<Panel> visible;
    for (const Panel& panel : panels_) {
      if (panel.Visible) visible.push_back(panel);
    }
    MouseResult last{false, nullptr};
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
      if (!it->Item) continue;
      MouseHandlerFunc handler = it->Item->MouseHandler();
      if (!handler) continue;
      last = handler(action, event, delegate);
      if (last.first) return last;
    }
    // Not consumed, but the primitive named by the last handler asked is still passed on.
    return {false, last.second};
  });
}

}  // namespace grille
