#pragma once
// `Clock`: the pane above the chat that charts how busy the agent's states
// have been lately — one line per group of tracked states, drawn with the
// terminal line chart over the pane after every draw of the application.
// The groups come from the agent's UIRenderClock (made by ClockService).
//
//   auto clock = Clock::NewClock(tui.get(), store.ClockDiff);
//   TRY(clock->Init());   // binds on the agent
//
// Threads: the handlers run on the agent's handler thread, Redraw on the
// application's path; the groups are swapped whole through a SharedCell.
#include <memory>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/sync/shared_cell.h"
#include "grille/box.h"
#include "grille/grid.h"
#include "grille/screen/screen.h"
#include "morvex/pkg/machine/event.h"

namespace vantic::ui {

class TUIAgent;

using ClockGroups = std::vector<std::vector<int>>;

// Values of one group that can matter: no pane is wider than this.
inline constexpr size_t kMaxClockGroupLength = 1 << 16;

// The series the pane draws for `groups` in a pane `width` cells wide:
// each group centred (p zeros first, p = width/2 - m/2 + 1 for the longest
// group's length m), a zero after it, cut to the width.
std::vector<std::vector<double>> ClockSeries(const ClockGroups& groups, int width);

class Clock : public std::enable_shared_from_this<Clock> {
  struct Passkey {};

 public:
  static std::shared_ptr<Clock> NewClock(TUIAgent* t, ClockGroups groups);
  Clock(Passkey, TUIAgent* t, ClockGroups groups);

  // Binds on the agent ("tui.Clock-<UI id>") and builds the pane.
  base::Error Init();
  grille::PrimitivePtr Layout() const { return layout_; }
  // Draws the chart over the pane's box (application's path).
  void Redraw(grille::screen::Screen& screen);
  std::shared_ptr<const ClockGroups> Groups() const { return diff_.load(); }

  // ---- handlers on the agent machine ----
  bool UIRenderClockEnter(morvex::machine::Event* e);
  void UIRenderClockState(morvex::machine::Event* e);
  // Both return at once: they read the arguments and swap the groups.
  static constexpr std::string_view kQuickHandlers[] = {"UIRenderClockEnter", "UIRenderClockState"};
  LARIMO_METHODS(Clock, LARIMO_METHOD(UIRenderClockEnter), LARIMO_METHOD(UIRenderClockState))

 private:
  TUIAgent* t_;
  std::shared_ptr<grille::Grid> layout_;
  std::shared_ptr<grille::Box> box_;
  base::SharedCell<const ClockGroups> diff_;
};

}  // namespace vantic::ui
