/*
 * Derives the wizard's progress display from the page machine's active states and tick counts.
 * Reqs turns ticks into request counters, while ProgressStep and ButtonStates both build on
 * IsProcessing and FeedOnlyMode, so the step list and the buttons agree on what the page is doing.
 * WizardChanged tells from a transition's ticks whether a new render is due. The one thing kept
 * between calls is the constant list of states that WizardRefreshStates builds.
 */
#include "bot/pagloom/wizard_progress.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/machine/transition.h"

namespace bot::pagloom {

int64_t RequestCount(uint64_t tick, uint64_t base) {
  if (tick < base) return 0;
  // (span + 1) / 2 without the overflow of span + 1 at the largest span,
  // held within the signed range.
  uint64_t span = tick - base;
  // From base 4 to tick 7 the span is 3, which gives 1 + 1 = 2 additions: the remainder counts an
  // activation that hasn't been closed yet.
  uint64_t count = span / 2 + span % 2;
  // The largest span gives 2^63, one more than int64_t holds, so the minimum is taken before the
  // cast.
  return static_cast<int64_t>(std::min<uint64_t>(count, std::numeric_limits<int64_t>::max()));
}

ReqMetrics Reqs(const morvex::machine::Api& page, uint64_t ai_base, uint64_t tools_base) {
  ReqMetrics out;
  out.ReqAi = RequestCount(page.Tick(states::PagloomPageStates.RequestingAI), ai_base);
  out.ReqTool = RequestCount(page.Tick(states::PagloomPageStates.RequestingTool), tools_base);
  // Started minus finished: 3 requesting and 1 requested leave 2 active. The ticks are read by
  // separate calls and may move in between, so a negative difference is held at 0.
  out.ActiveAi = std::max<int64_t>(
      0, out.ReqAi - RequestCount(page.Tick(states::PagloomPageStates.RequestedAI), ai_base));
  out.ActiveTool = std::max<int64_t>(
      0,
      out.ReqTool - RequestCount(page.Tick(states::PagloomPageStates.RequestedTool), tools_base));
  return out;
}

bool IsProcessing(const morvex::machine::Api& page) {
  return page.Any1(states::PagloomPageGroups.GenActions) ||
         page.Is1(states::PagloomPageStates.Matching);
}

bool FeedOnlyMode(const morvex::machine::Api& page, bool feed_only) {
  return feed_only || page.Is1(states::PagloomPageStates.MatchedFeedOnly);
}

int ProgressStep(const morvex::machine::Api& page, bool completed, bool feed_only) {
  bool feed_mode = FeedOnlyMode(page, feed_only);
  // Completion is tested before activity, so a completed page shows its final step even while some
  // state is still active.
  if (completed) return feed_mode ? 3 : 7;
  if (!IsProcessing(page)) return feed_mode ? 3 : 0;
  struct Row {
    int step;
    std::vector<std::string> states;
  };
  // Ordered from the furthest step down, because the loop below stops at the first match. With
  // ContentMerged and GeneratingPreview both active the result is 5, not 4; another order would
  // show an earlier step.
  const Row rows[] = {
      {6,
       {states::PagloomPageStates.GeneratingTransformation,
        states::PagloomPageStates.TransformationGenerated}},
      {5,
       {states::PagloomPageStates.GeneratingPreview, states::PagloomPageStates.PreviewGenerated,
        states::PagloomPageStates.PreviewAccepted}},
      {4, {states::PagloomPageStates.MergingContent, states::PagloomPageStates.ContentMerged}},
      {3, {states::PagloomPageStates.GeneratingFeed, states::PagloomPageStates.FeedGenerated}},
      {2,
       {states::PagloomPageStates.StructuringContent, states::PagloomPageStates.ContentStructured}},
      {1,
       {states::PagloomPageStates.IdentifyingContent, states::PagloomPageStates.ContentIdentified}},
  };
  // Stays 0 when the page is processing but no row matches, as when Matching alone is active.
  int step = 0;
  for (const Row& row : rows) {
    if (page.Any1(row.states)) {
      step = row.step;
      break;
    }
  }
  return feed_mode ? std::min(step, 3) : step;
}

WizardButtons ButtonStates(const morvex::machine::Api& page, bool completed, bool feed_only) {
  // All flags start as true and the tests below only clear them, so a later test can't reopen a
  // button. An idle page with nothing completed, outside feed-only mode, keeps `start` and
  // `feed_only` and loses `cancel` and `show`.
  WizardButtons out;
  if (IsProcessing(page)) {
    out.start = false;
    out.start_text = "⚡⚡⚡ ULVANEING ⚡⚡⚡";
    out.feed_only = false;
  } else {
    out.cancel = false;
  }
  if (completed) {
    out.start = false;
    out.feed_only = false;
  }
  if (!completed || FeedOnlyMode(page, feed_only)) out.show = false;
  if (page.Is1(states::PagloomPageStates.MatchedFeedOnly)) out.feed_only = false;
  return out;
}

const morvex::machine::S& WizardRefreshStates() {
  // Built once, on the first call, and never freed, so the returned reference stays valid until
  // the process ends.
  static const morvex::machine::S* states = [] {
    const states::PagloomPageGroupsDef& g = states::PagloomPageGroups;
    return new morvex::machine::S(g.GenFlow.Add(g.Render, g.MatchPage, g.Requests)
                                      .Add1(states::PagloomPageStates.Healthcheck));
  }();
  return *states;
}

bool WizardChanged(morvex::machine::Event* event) {
  std::shared_ptr<morvex::machine::Transition> transition = event ? event->Transition() : nullptr;
  if (!transition) return false;
  return transition->TicksChanged(WizardRefreshStates());
}

std::string StepClass(int i, int current, bool has_feeds) {
  // With `current` at 7, steps 0 to 6 are all marked done. Step 3 as the current one is also
  // marked done if feeds exist, which is how a finished feed-only run ends up without a pending
  // step.
  if (i < current) return "step step-success font-medium";
  if (i == current) {
    return i == 3 && has_feeds ? "step step-success font-medium" : "step step-warning font-medium";
  }
  return "step font-medium";
}

}  // namespace bot::pagloom
