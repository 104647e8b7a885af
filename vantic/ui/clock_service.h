#pragma once
// `ClockService`: one per agent, bound on the agent machine by the
// application ("tui.ClockService"). When the agent adds UIUpdateClock it
// reads the agent's in-memory transition history, sums the ticks each
// tracked state gained over the latest records, per group of `SeriesLen`
// states, and hands the groups to every clock pane with UIRenderClock.
//
//   ClockService clock{.Agent = mach, .Cfg = &cfg, .Hist = [&] { return agent->Hist(); },
//                      .SeriesLen = 15, .Height = 4};
//   TRY(mach->HandlersBind(&clock, {.id = "tui.ClockService"}));
//   mach->Add1("UIUpdateClock");
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/memory_api.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/config.h"
#include "vantic/ui/clock.h"

namespace vantic::ui {

// Records read for one update at most, whatever TUI.ClockRange says.
inline constexpr int kMaxClockRecords = 100;

struct ClockService {
  std::shared_ptr<morvex::machine::Machine> Agent;
  const shared::Config* Cfg = nullptr;  // not owned; outlives the service
  std::function<base::Result<morvex::history::MemoryApi*>()> Hist;
  int SeriesLen = 15;  // above 0
  int Height = 4;

  // The last groups, refreshed first when the agent's clock moved since.
  ClockGroups Data();

  bool UIUpdateClockEnter(morvex::machine::Event* e);
  void UIUpdateClockState(morvex::machine::Event* e);
  LARIMO_METHODS(ClockService, LARIMO_METHOD(UIUpdateClockEnter), LARIMO_METHOD(UIUpdateClockState))

 private:
  // The groups of tracked positions [g*SeriesLen, (g+1)*SeriesLen) before
  // REPL (all tracked states when REPL is not tracked); none for REPL first.
  static std::vector<std::pair<size_t, size_t>> Groups(const morvex::machine::S& tracked,
                                                       int series_len);
  base::Result<ClockGroups> Compute(const base::Context& ctx, morvex::history::MemoryApi& hist,
                                    const std::vector<std::pair<size_t, size_t>>& groups) const;

  std::mutex mu_;             // a leaf; guards the cache
  uint64_t last_redraw_ = 0;  // guarded by mu_: the agent's clock sum at the last refresh
  ClockGroups cache_data_;    // guarded by mu_
};

// Sums per state of a group, scaled to whole numbers for a chart of
// `height` rows: divided by max(1, largest / height).
std::vector<int> ScaleClockGroup(const std::vector<uint64_t>& sums, int height);

}  // namespace vantic::ui
