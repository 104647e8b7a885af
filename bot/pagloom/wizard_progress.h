#pragma once
// What a Pagloom page's wizard shows of its generation, read from the page
// machine: whether a generation is under way, the step it reached (0 to 7),
// the request counters since a baseline, and which of its four buttons
// work.
//
//   const auto& ss = bot::states::PagloomPageStates;
//   uint64_t base = page.Tick(ss.RequestingAI);  // at Reset
//   bot::pagloom::ReqMetrics reqs = bot::pagloom::Reqs(page, base, tools_base);
//   int step = bot::pagloom::ProgressStep(page, completed, feed_only);
//
// Pure reads of the machine's states and ticks: any thread may call them.
#include <cstdint>
#include <string>

#include "morvex/pkg/machine/api.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/state_list.h"

namespace bot::pagloom {

// Request counters; the active ones never go below 0.
struct ReqMetrics {
  int64_t ReqAi = 0;       // AI requests since the baseline
  int64_t ReqTool = 0;     // tool requests since the baseline
  int64_t ActiveAi = 0;    // AI requests started and not finished
  int64_t ActiveTool = 0;  // tool requests started and not finished
  bool operator==(const ReqMetrics&) const = default;
};

// The additions of a state since the baseline tick: 0 below it, else
// (tick - base + 1) / 2 (a tick grows by one per activation and per
// deactivation, and by two when an active multi state is added again).
int64_t RequestCount(uint64_t tick, uint64_t base);

// Both AI states measured from the AI baseline, both tool states from the
// tool baseline.
ReqMetrics Reqs(const morvex::machine::Api& page, uint64_t ai_base, uint64_t tools_base);

// A generation step or Matching is active.
bool IsProcessing(const morvex::machine::Api& page);

// `feed_only` (the wizard's flag) or MatchedFeedOnly active.
bool FeedOnlyMode(const morvex::machine::Api& page, bool feed_only);

// The step list's current step: 7 (3 in feed-only mode) once completed; 0
// (3) when idle; otherwise the furthest step whose states are active,
// lowered to 3 in feed-only mode.
int ProgressStep(const morvex::machine::Api& page, bool completed, bool feed_only);

// The four buttons of the wizard's form.
struct WizardButtons {
  bool start = true;      // "ULVANE"
  bool feed_only = true;  // "RSS only"
  bool cancel = true;     // "⏹ Cancel"
  bool show = true;       // "Show Ulvaneed Page"
  std::string start_text = "ULVANE";
  bool operator==(const WizardButtons&) const = default;
};

WizardButtons ButtonStates(const morvex::machine::Api& page, bool completed, bool feed_only);

// The states whose change re-renders the wizard: the generation chain,
// rendering, matching and request groups, and Healthcheck.
const morvex::machine::S& WizardRefreshStates();
// Whether the event's transition changed the tick of one of them.
bool WizardChanged(morvex::machine::Event* event);

// The class of step `i` of the list when `current` is the current step.
std::string StepClass(int i, int current, bool has_feeds);

}  // namespace bot::pagloom
