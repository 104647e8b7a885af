/*
 * Charts groups of numbers over a pane. An agent event replaces the groups as a whole, and the
 * next Redraw pads, cuts and plots them. Init must come before Redraw, which reads the box made
 * there.
 */
#include "vantic/ui/clock.h"

#include <algorithm>

#include "morvex/pkg/machine/machine.h"
#include "termchart/chart.h"
#include "vantic/shared/records.h"
#include "vantic/ui/tui.h"

namespace vantic::ui {
namespace clock_detail {

namespace screen = grille::screen;

constexpr screen::Color kClockBackground = screen::NewRGBColor(0x24, 0x24, 0x24);
// red, blue, yellow, green
const std::vector<screen::Color> kSeriesColors = {screen::PaletteColor(9), screen::PaletteColor(12),
                                                  screen::PaletteColor(11),
                                                  screen::PaletteColor(2)};
// The box's rows at least.
constexpr int kMinGridHeight = 4;

}  // namespace clock_detail

// All groups get the same padding, taken from the longest, so their first values line up. With
// width 10 and groups {1, 2, 3} and {4}, m is 3 and pad is 5 - 1 + 1 = 5: the series are five
// zeros, 1, 2, 3, 0 and five zeros, 4, 0.
std::vector<std::vector<double>> ClockSeries(const ClockGroups& groups, int width) {
  size_t longest = 0;
  for (const std::vector<int>& group : groups) longest = std::max(longest, group.size());
  int m = static_cast<int>(std::min<size_t>(longest, kMaxClockGroupLength));
  // A group much longer than the width would make this negative; it then starts at the left edge
  // and loses its tail below.
  int pad = std::max(0, width / 2 - m / 2 + 1);
  std::vector<std::vector<double>> series;
  series.reserve(groups.size());
  for (const std::vector<int>& group : groups) {
    std::vector<double>& s = series.emplace_back(static_cast<size_t>(pad), 0.0);
    s.insert(s.end(), group.begin(), group.end());
    s.push_back(0);
    if (width >= 0 && s.size() > static_cast<size_t>(width)) s.resize(static_cast<size_t>(width));
  }
  return series;
}

std::shared_ptr<Clock> Clock::NewClock(TUIAgent* t, ClockGroups groups) {
  return std::make_shared<Clock>(Passkey{}, t, std::move(groups));
}

Clock::Clock(Passkey, TUIAgent* t, ClockGroups groups)
    : t_(t), diff_(std::make_shared<const ClockGroups>(std::move(groups))) {}

base::Error Clock::Init() {
  using namespace clock_detail;
  layout_ = grille::NewGrid();
  box_ = grille::NewBox();
  layout_->AddItem(box_, 0, 0, 1, 1, kMinGridHeight, 0, true);
  layout_->SetBackgroundTransparent(false);
  layout_->SetBackgroundColor(kClockBackground);
  // The UI's id in the binding id tells apart the clocks of several UIs on one agent.
  base::Result<std::string> bound =
      t_->Agent().HandlersBind(morvex::machine::HandlerRecord(this), {.id = "tui.Clock-" + t_->Id});
  if (!bound.ok()) return bound.error();
  t_->AddBinding(*bound);
  return {};
}

void Clock::Redraw(grille::screen::Screen& screen) {
  using namespace clock_detail;
  // Loaded once, so the whole draw uses one set of groups even if the handler stores another
  // meanwhile.
  std::shared_ptr<const ClockGroups> groups = diff_.load();
  if (!groups || groups->empty()) return;
  grille::Rect area = box_->GetInnerRect();
  if (area.width <= 0 || area.height <= 0) return;
  std::vector<std::vector<double>> series = ClockSeries(*groups, area.width);
  // Nothing to draw is no error here; a chart it cannot draw is skipped.
  (void)termchart::PlotManyToScreen(
      screen, area.x, area.y, series,
      {termchart::Height(area.height - 1), termchart::Precision(0), termchart::HideAxisY(true),
       termchart::HideAxisX(true), termchart::SeriesColors(kSeriesColors)});
}

bool Clock::UIRenderClockEnter(morvex::machine::Event* e) {
  auto [render, found] = morvex::machine::ParseArgsCheck<shared::AUIRenderClock>(e->args);
  return found;
}

void Clock::UIRenderClockState(morvex::machine::Event* e) {
  auto [render, found] = morvex::machine::ParseArgsCheck<shared::AUIRenderClock>(e->args);
  if (!found) return;
  // Stores a fresh copy rather than changing the old groups, which a running Redraw may still be
  // reading.
  diff_.store(std::make_shared<const ClockGroups>(render->ClockDiff));
}

}  // namespace vantic::ui
