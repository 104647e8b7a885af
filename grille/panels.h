#pragma once
// `Panels`: named primitives stacked in one rectangle like a deck of
// cards; every visible panel is drawn in order and the last visible one
// (the front) takes the focus. Used for switching views and for overlays.
//
//   auto panels = grille::NewPanels();
//   panels->AddPanel("main", grid, true, true);
//   panels->AddPanel("help", help_box, true, false);
//   panels->ShowPanel("help");    // the overlay comes up, and the focus with it
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grille/box.h"

namespace grille {

struct Panel {
  std::string Name;
  PrimitivePtr Item;
  bool Resize = false;
  bool Visible = false;
};

class Panels : public Box {
 public:
  Panels();
  void SetChangedFunc(std::function<void()> changed) { changed_ = std::move(changed); }
  int GetPanelCount() const { return static_cast<int>(panels_.size()); }
  void AddPanel(std::string name, PrimitivePtr item, bool resize, bool visible);
  void RemovePanel(std::string_view name);
  bool HasPanel(std::string_view name) const;
  void ShowPanel(std::string_view name);
  void HidePanel(std::string_view name);
  void SetCurrentPanel(std::string_view name);
  void SendToFront(std::string_view name);
  void SendToBack(std::string_view name);
  std::pair<std::string, PrimitivePtr> GetFrontPanel() const;

  void Draw(screen::Screen& screen) override;
  void Focus(const FocusDelegate& delegate) override;
  bool HasFocus() const override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void Changed();
  void Refocus(bool had_focus);
  int Find(std::string_view name) const;

  std::vector<Panel> panels_;  // back (first) to front (last)
  FocusDelegate set_focus_;
  std::function<void()> changed_;
};

std::shared_ptr<Panels> NewPanels();

}  // namespace grille
