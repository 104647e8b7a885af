/*
 * Checks the wizard's progress helpers as plain functions of a page machine and a few flags, with
 * no wizard, server or browser. A bare machine is driven to chosen states or ticks, then the
 * request counters, the progress step and the button states are read from it. The refresh rule can
 * be judged from inside a transition alone, so a probe bound to the machine records its verdicts.
 * Step classes need no machine at all.
 */
#include "bot/pagloom/wizard_progress.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"

namespace bot::pagloom {

// GoogleTest finds a PrintTo by the argument's namespace, so this one has to stay in bot::pagloom
// and not in the test's inner namespace. Without it a failed comparison would show raw bytes.
void PrintTo(const ReqMetrics& m, std::ostream* out) {
  *out << "{" << m.ReqAi << " " << m.ReqTool << " " << m.ActiveAi << " " << m.ActiveTool << "}";
}
// The text is quoted so that an empty or padded label shows up in a failure message.
void PrintTo(const WizardButtons& b, std::ostream* out) {
  *out << "{start " << b.start << " feed " << b.feed_only << " cancel " << b.cancel << " show "
       << b.show << " '" << b.start_text << "'}";
}

namespace wizard_progress_test {

// Only the schema is given here and no handlers are bound, so states move by the schema's
// relations and the test's own mutations.
struct PageMachine {
  std::shared_ptr<morvex::machine::Machine> mach =
      morvex::machine::Machine::New(base::Background(), states::PagloomPageSchema);
  ~PageMachine() { mach->Dispose(); }
  // Started, ready, and every tab with its content: each generation step
  // can then be added.
  void Ready() {
    mach->Add1(states::PagloomPageStates.Start);
    mach->Add1(states::PagloomPageStates.Ready);
    // The five content events go in with one mutation, after Ready.
    mach->Add({states::PagloomPageStates.EventSourceDomContent,
               states::PagloomPageStates.EventMirrorDomContent,
               states::PagloomPageStates.EventTemplateDomContent,
               states::PagloomPageStates.EventRenderDomContent,
               states::PagloomPageStates.EventPreviewDomContent});
  }
  // Adds and removes `state` until its tick is `tick` (an active state has
  // an odd tick).
  void TickTo(const std::string& state, uint64_t tick) {
    // Each accepted mutation flips the state and moves its tick by one: from 0 to 5 it is add,
    // remove, add, remove, add. A tick already at or past the target is left as it is. The schema
    // must accept every flip, since a refused one leaves the tick where it was and the loop would
    // not end.
    while (mach->Tick(state) < tick) {
      if (mach->Is1(state)) {
        mach->Remove1(state);
      } else {
        mach->Add1(state);
      }
    }
  }
};

TEST(WizardProgress, RequestCounters) {
  // A request takes two ticks, one to begin and one to end, so the count is half the distance from
  // the baseline, rounded up: 7 from 4 is 3 ticks and gives 2. A tick below the baseline, 3 from
  // 4, gives 0 and does not wrap.
  for (auto [tick, base, want] : std::vector<std::tuple<uint64_t, uint64_t, int64_t>>{
           {5, 4, 1}, {6, 4, 1}, {7, 4, 2}, {4, 4, 0}, {3, 4, 0}, {0, 0, 0}, {1, 0, 1}}) {
    EXPECT_EQ(RequestCount(tick, base), want) << tick << " from " << base;
  }
  // The largest spans neither wrap nor turn negative.
  EXPECT_EQ(RequestCount(UINT64_MAX - 1, 0), INT64_MAX);
  // Half of this odd span rounded up is 2^63, one more than int64_t holds, so it has to be capped.
  // Adding 1 before halving would wrap the sum to 0.
  EXPECT_EQ(RequestCount(UINT64_MAX, 0), INT64_MAX);
  // After Reset at tick 4 of RequestingAI.
  PageMachine page;
  page.TickTo(states::PagloomPageStates.RequestingAI, 4);
  page.TickTo(states::PagloomPageStates.RequestingTool, 2);
  // The baselines are 4 and 2, both even, so neither state is active when counting begins.
  uint64_t ai_base = page.mach->Tick(states::PagloomPageStates.RequestingAI);
  uint64_t tools_base = page.mach->Tick(states::PagloomPageStates.RequestingTool);
  EXPECT_EQ(Reqs(*page.mach, ai_base, tools_base), (ReqMetrics{0, 0, 0, 0}));
  page.TickTo(states::PagloomPageStates.RequestingAI, 5);
  EXPECT_EQ(Reqs(*page.mach, ai_base, tools_base), (ReqMetrics{1, 0, 1, 0}));
  page.TickTo(states::PagloomPageStates.RequestingAI, 6);
  // One AI request has begun (6 from 4) and one has ended (5 from 4), so none is active. The tool
  // went from 2 to 3 with no end yet, so one is.
  page.TickTo(states::PagloomPageStates.RequestedAI,
              5);  // the end measured from the AI baseline: 1
  page.TickTo(states::PagloomPageStates.RequestingTool, 3);
  EXPECT_EQ(Reqs(*page.mach, ai_base, tools_base), (ReqMetrics{1, 1, 0, 1}));
  page.TickTo(states::PagloomPageStates.RequestingAI, 7);
  EXPECT_EQ(Reqs(*page.mach, ai_base, tools_base), (ReqMetrics{2, 1, 1, 1}));
  // The end ahead of the start: never below 0.
  page.TickTo(states::PagloomPageStates.RequestedAI, 11);
  // RequestedAI at 11 is 7 ticks from baseline 4 and counts as 4 ends against 2 requests. The
  // plain difference would be -2.
  page.TickTo(states::PagloomPageStates.RequestedTool, 9);
  EXPECT_EQ(Reqs(*page.mach, ai_base, tools_base), (ReqMetrics{2, 1, 0, 0}));
}

TEST(WizardProgress, StepsAndButtons) {
  const WizardButtons idle{true, true, false, false, "ULVANE"};
  const WizardButtons busy{false, false, true, false, "⚡⚡⚡ ULVANEING ⚡⚡⚡"};
  struct Case {
    std::string name;
    std::vector<std::string> active;
    // Both flags are passed to the functions as arguments and are not read from the machine, so a
    // row can combine them freely with the active states.
    bool completed, feed_only;
    int step;
    WizardButtons buttons;
  };
  // The furthest active step wins, completion gives 7, and feed-only holds the step at 3 whether
  // it comes from the flag or from MatchedFeedOnly, even while MergingContent would give 4. Idle
  // with MatchedFeedOnly keeps the start button on but turns the feed-only button off.
  for (const Case& c : std::vector<Case>{
           {"idle", {}, false, false, 0, idle},
           {"idle, feed-only", {}, false, true, 3, idle},
           {"matching, no step yet", {states::PagloomPageStates.Matching}, false, false, 0, busy},
           {"identifying", {states::PagloomPageStates.IdentifyingContent}, false, false, 1, busy},
           {"the furthest step counts",
            {states::PagloomPageStates.ContentIdentified, states::PagloomPageStates.GeneratingFeed},
            false,
            false,
            3,
            busy},
           {"merging", {states::PagloomPageStates.MergingContent}, false, false, 4, busy},
           {"merging, matched feed-only",
            {states::PagloomPageStates.MatchedFeedOnly, states::PagloomPageStates.MergingContent},
            false,
            false,
            3,
            {false, false, true, false, "⚡⚡⚡ ULVANEING ⚡⚡⚡"}},
           {"preview", {states::PagloomPageStates.GeneratingPreview}, false, false, 5, busy},
           {"transformation",
            {states::PagloomPageStates.GeneratingTransformation},
            false,
            false,
            6,
            busy},
           {"a state outside the generation",
            {states::PagloomPageStates.TransformationGenerated},
            false,
            false,
            0,
            idle},
           {"completed", {}, true, false, 7, {false, false, false, true, "ULVANE"}},
           {"completed feed-only", {}, true, true, 3, {false, false, false, false, "ULVANE"}},
           {"matched feed-only, idle",
            {states::PagloomPageStates.MatchedFeedOnly},
            false,
            false,
            3,
            {true, false, false, false, "ULVANE"}},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each row keeps one row's states and relations out of the next.
    PageMachine page;
    page.Ready();
    if (!c.active.empty()) page.mach->Add(c.active);
    // A relation in the schema could drop one of several states added together, and the row would
    // then test another combination than it names.
    for (const std::string& state : c.active) ASSERT_TRUE(page.mach->Is1(state)) << state;
    EXPECT_EQ(ProgressStep(*page.mach, c.completed, c.feed_only), c.step);
    EXPECT_EQ(ButtonStates(*page.mach, c.completed, c.feed_only), c.buttons);
  }
}

// Records, for every transition, whether the wizard would re-render.
struct RefreshProbe {
  // The handler writes from the machine's side while the test reads, hence the lock around both.
  std::mutex mu;
  std::vector<bool> seen;  // guarded by mu
  // The verdict depends on the transition in progress, so it is taken here, while the event is
  // valid, and only the bool is kept.
  void AnyState(morvex::machine::Event* e) {
    std::lock_guard lock(mu);
    seen.push_back(WizardChanged(e));
  }
  LARIMO_METHODS(RefreshProbe, LARIMO_METHOD(AnyState))
};

TEST(WizardProgress, RefreshRule) {
  PageMachine page;
  page.Ready();
  // Declared after the machine's owner, the probe is destroyed before it. The detach at the end of
  // the test unbinds it while it still exists.
  RefreshProbe probe;
  MUST(page.mach->HandlersBind(morvex::machine::HandlerRecord(&probe), {.id = "probe"}));
  struct Case {
    std::string name;
    std::vector<std::string> add;
    bool refresh;
  };
  for (const Case& c : std::vector<Case>{
           {"a heartbeat", {states::PagloomPageStates.Heartbeat}, false},
           {"a health check", {states::PagloomPageStates.Healthcheck}, true},
           {"a request", {states::PagloomPageStates.RequestingAI}, true},
           {"a generation step", {states::PagloomPageStates.IdentifyingContent}, true},
           {"matching", {states::PagloomPageStates.Matching}, true},
           {"the wizard shown", {states::PagloomPageStates.UiWizardVisible}, true},
           {"another tab's event", {states::PagloomPageStates.EventRenderClick}, false},
           {"a heartbeat with a request",
            {states::PagloomPageStates.Heartbeat, states::PagloomPageStates.RequestedTool},
            true},
       }) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(probe.mu);
      probe.seen.clear();
    }
    // The record was emptied just before, so its first entry belongs to this mutation.
    page.mach->Add(c.add);
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*page.mach, "test.settle", [] {}));
    {
      std::lock_guard lock(probe.mu);
      ASSERT_FALSE(probe.seen.empty());
      // The first entry is compared and not the last, because further transitions may follow with
      // verdicts of their own.
      EXPECT_EQ(probe.seen.front(), c.refresh);
    }
    // Heartbeat is added again by the last row and has to be inactive by then to count as a fresh
    // activation. The other states are not removed here.
    page.mach->Remove({states::PagloomPageStates.Heartbeat, states::PagloomPageStates.Healthcheck});
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(*page.mach, "test.settle", [] {}));
  }
  (void)page.mach->HandlersDetach("probe");
}

TEST(WizardProgress, StepClasses) {
  const std::string done = "step step-success font-medium";
  const std::string current = "step step-warning font-medium";
  const std::string pending = "step font-medium";
  struct Case {
    int i, current;
    bool feeds;
    std::string want;
  };
  // Steps below the current one are done and those above are pending. The current one is a warning
  // until feeds exist, which turns it into done: step 3 at 3 differs only by that flag. Even at 7
  // of 7 the last step stays current.
  for (const Case& c : std::vector<Case>{{0, 0, false, current},
                                         {1, 0, false, pending},
                                         {6, 7, false, done},
                                         {7, 7, false, current},
                                         {3, 3, false, current},
                                         {3, 3, true, done},
                                         {4, 3, true, pending},
                                         {2, 3, true, done}}) {
    EXPECT_EQ(StepClass(c.i, c.current, c.feeds), c.want) << c.i << " at " << c.current;
  }
}

}  // namespace wizard_progress_test
}  // namespace bot::pagloom
