/*
 * Sums how many ticks each tracked state gained over recent history records and scales the sums to
 * whole numbers for a chart. Two paths lead through Groups and Compute: the UIUpdateClock handlers
 * do the work in a forked task and send the result out with UIRenderClock, while Data() does it in
 * the caller's thread and keeps the result in cache_data_. The handlers neither read nor fill that
 * cache.
 */
#include "vantic/ui/clock_service.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "vantic/shared/records.h"
#include "vantic/states/agent_states.h"

namespace vantic::ui {

std::vector<int> ScaleClockGroup(const std::vector<uint64_t>& sums, int height) {
  uint64_t largest = sums.empty() ? 0 : *std::max_element(sums.begin(), sums.end());
  // With height 4, sums of 40 and 10 give a divisor of 10 and come out as 4 and 1. Sums of 3 and 1
  // give 0, raised to 1, so they stay as they are and nothing divides by zero.
  uint64_t divisor = std::max<uint64_t>(1, largest / static_cast<uint64_t>(std::max(1, height)));
  std::vector<int> out;
  out.reserve(sums.size());
  for (uint64_t sum : sums) {
    out.push_back(
        static_cast<int>(std::min<uint64_t>(sum / divisor, std::numeric_limits<int>::max())));
  }
  return out;
}

std::vector<std::pair<size_t, size_t>> ClockService::Groups(const morvex::machine::S& tracked,
                                                            int series_len) {
  auto repl = std::find(tracked.begin(), tracked.end(), vantic::states::AgentBaseStates.REPL);
  size_t n = static_cast<size_t>(repl - tracked.begin());  // all of them without REPL
  size_t len = static_cast<size_t>(std::max(1, series_len));
  std::vector<std::pair<size_t, size_t>> groups;
  // Only full groups count: 35 states before REPL with a length of 15 give [0, 15) and [15, 30),
  // and the last 5 are left out.
  for (size_t g = 0; g < n / len; ++g) groups.emplace_back(g * len, (g + 1) * len);
  return groups;
}

base::Result<ClockGroups> ClockService::Compute(
    const base::Context& ctx, morvex::history::MemoryApi& hist,
    const std::vector<std::pair<size_t, size_t>>& groups) const {
  int max = std::min(Cfg->TUI.ClockRange, kMaxClockRecords);
  // A limit of 0 reads every record: none are read for a range of 0.
  morvex::history::Records records;
  if (max > 0) records = TRY(hist.FindLatest(ctx, false, max, morvex::history::Query{}));
  ClockGroups out;
  out.reserve(groups.size());
  for (auto [start, end] : groups) {
    std::vector<uint64_t> sums(end - start, 0);
    for (const auto& record : records) {
      const std::vector<uint64_t>& diff = record->Time.MTimeTrackedDiff;
      // This also keeps the index below in range. The test is made per group: a diff of 20 entries
      // counts for [0, 15) but not for [15, 30).
      if (diff.size() < end) continue;  // recorded before these states were tracked
      for (size_t k = 0; k < sums.size(); ++k) sums[k] += diff[start + k];
    }
    out.push_back(ScaleClockGroup(sums, Height));
  }
  return out;
}

bool ClockService::UIUpdateClockEnter(morvex::machine::Event*) { return Hist && Hist().ok(); }

void ClockService::UIUpdateClockState(morvex::machine::Event* e) {
  base::Context ctx = Agent->NewStateCtx(vantic::states::AgentBaseStates.UIUpdateClock, e);
  base::Result<morvex::history::MemoryApi*> hist = Hist();
  // UIUpdateClockEnter lets a null history through, so it is caught here.
  if (!hist.ok() || *hist == nullptr) {
    Agent->EvRemove1(e, vantic::states::AgentBaseStates.UIUpdateClock);
    return;
  }
  const morvex::machine::S tracked = (*hist)->Config().TrackedStates;
  if (!tracked.empty() && tracked.front() == vantic::states::AgentBaseStates.REPL) {
    Agent->EvRemove1(e, vantic::states::AgentBaseStates.UIUpdateClock);
    return;
  }
  std::vector<std::pair<size_t, size_t>> groups = Groups(tracked, SeriesLen);
  // The task may run after this handler has returned, so it holds its own copy of the event.
  std::shared_ptr<morvex::machine::Event> source = e->Clone();
  // The service lives as long as the agent, so the task may use it.
  Agent->Fork(ctx, e, [this, ctx, history = *hist, groups, source] {
    base::Result<ClockGroups> lists = Compute(ctx, *history, groups);
    if (!ctx.Err()) {
      if (!lists.ok()) {
        (void)Agent->AddErrState("Exception", lists.error());
      } else {
        shared::AUIRenderClock render;
        render.ClockDiff = std::move(*lists);
        Agent->EvAdd1(source.get(), vantic::states::AgentBaseStates.UIRenderClock,
                      morvex::machine::Pass(render));
      }
    }
    // Every way out ends the update, so the next one can start.
    Agent->EvRemove1(source.get(), vantic::states::AgentBaseStates.UIUpdateClock);
  });
}

ClockGroups ClockService::Data() {
  morvex::machine::Time time = Agent->Time();
  // The tick sum stands in for the whole clock: when it is unchanged, the cached groups are
  // returned without reading the history.
  uint64_t sum = std::accumulate(time.begin(), time.end(), uint64_t{0});
  std::lock_guard lock(mu_);
  if (sum != last_redraw_ && Hist) {
    base::Result<morvex::history::MemoryApi*> hist = Hist();
    if (hist.ok() && *hist != nullptr) {
      base::Result<ClockGroups> fresh =
          Compute(Agent->Context(), **hist, Groups((*hist)->Config().TrackedStates, SeriesLen));
      if (fresh.ok()) cache_data_ = std::move(*fresh);
    }
  }
  last_redraw_ = sum;
  return cache_data_;
}

}  // namespace vantic::ui
