/*
 * Checks what a transition reports about itself: called, target and implied states, changes
 * between the ticks before and after, and its printed form. Most tests take a transition from the
 * fake API and edit its fields directly, so one accessor can be checked without running a queue.
 * Two tests run a real machine instead, reading the transition from a tracer or handler while it
 * is in progress. Missing data, such as no machine, no mutation or a bad index, is expected to
 * give empty answers.
 */
#include "morvex/pkg/machine/transition.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/tests/fake_api.h"

namespace morvex::machine {
namespace {

using testing::FakeApi;

TEST(Transition, AccessorsFallBackAfterCleanCache) {
  FakeApi api(S{"A", "B", "C"});
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"B"}, S{"C"}, S{"A"});
  tx->cache_states_before.store(std::make_shared<const S>(S{"A"}));
  tx->cache_target_states.store(std::make_shared<const S>(S{"A", "B", "C"}));
  // This cached clock names A alone, unlike the one rebuilt from ticks, which also lists B and C
  // at 0. The difference shows which source ClockBefore used, before and after CleanCache.
  tx->cache_clock_before.store(std::make_shared<const Clock>(Clock{{"A", 1}}));
  tx->mutation->cache_called.store(std::make_shared<const S>(S{"B"}));
  tx->rejected = S{"X"};
  EXPECT_EQ(tx->ClockBefore(), (Clock{{"A", 1}}));
  EXPECT_EQ(tx->RejectedStates(), S{"X"});
  tx->CleanCache();
  EXPECT_EQ(tx->StatesBefore(), S{"A"});
  EXPECT_EQ(tx->TargetStates(), (S{"A", "B", "C"}));
  EXPECT_EQ(tx->CalledStates(), S{"B"});
  EXPECT_EQ(tx->ImpliedStates(), S{"C"});
  // Rejected states have no fallback to be rebuilt from, so they are gone once the cache is
  // cleaned.
  EXPECT_EQ(tx->RejectedStates(), S{});
  EXPECT_EQ(tx->ClockBefore(), (Clock{{"A", 1}, {"B", 0}, {"C", 0}}));
  // One invalid index empties the whole list; the valid targets beside it are not returned.
  tx->target_indexes.push_back(-1);
  EXPECT_EQ(tx->TargetStates(), S{});
}

TEST(Transition, CalledInitialSurvivesNarrowing) {
  FakeApi api(S{"A", "B"});
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"A", "B"});
  // Narrows the called positions after the start: CalledStates follows the change and gives A,
  // while CalledInitial still gives both names.
  tx->mutation->called = {0};
  EXPECT_EQ(tx->CalledStates(), S{"A"});
  EXPECT_EQ(tx->CalledInitial(), (S{"A", "B"}));
}

TEST(Transition, IsHealthOnlyForALoneHealthAdd) {
  FakeApi api(S{"Healthcheck", "Heartbeat", "Ready"});
  EXPECT_TRUE(api.Begin(MutationType::kAdd, S{"Healthcheck"})->IsHealth());
  EXPECT_TRUE(api.Begin(MutationType::kAdd, S{"Heartbeat"})->IsHealth());
  // The mutation type counts too: setting Healthcheck is not a health transition, though adding it
  // is.
  EXPECT_FALSE(api.Begin(MutationType::kSet, S{"Healthcheck"})->IsHealth());
  EXPECT_FALSE(api.Begin(MutationType::kAdd, S{"Healthcheck", "Ready"})->IsHealth());
}

TEST(Transition, CallsAnyLooksAmongTheCalledNames) {
  FakeApi api(S{"Healthcheck", "Heartbeat", "Ready"});
  struct Case {
    S called;
    bool want;
  };
  for (const Case& c : {Case{S{"Ready"}, false}, Case{S{"Ready", "Heartbeat"}, true},
                        Case{S{"Healthcheck"}, true}, Case{S{}, false}}) {
    std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, c.called);
    EXPECT_EQ(tx->CallsAny({"Healthcheck", "Heartbeat"}), c.want) << c.called.size();
    // An empty question matches nothing, whatever was called.
    EXPECT_FALSE(tx->CallsAny({}));
  }
  // Cached names are read as they are; no mutation calls nothing.
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"Ready"});
  tx->mutation->cache_called.store(std::make_shared<const S>(S{"Other"}));
  EXPECT_TRUE(tx->CallsAny({"Other"}));
  EXPECT_FALSE(tx->CallsAny({"Ready"}));
  tx->mutation = nullptr;
  EXPECT_FALSE(tx->CallsAny({"Other"}));
  // A live transition of a machine, from a tracer's call.
  auto mach = Machine::New(base::Background(), Schema{{"Heartbeat", {}}, {"Ready", {}}});
  // Asks inside TransitionEnd, so the answer comes from the transition as the machine hands it to
  // tracers. Each call appends one entry, which also fixes the number of transitions seen at two.
  struct Seen : TracerNoOp {
    Seen() { id = "seen"; }
    void TransitionEnd(const std::shared_ptr<Transition>& tx) override {
      calls.push_back(tx->CallsAny({"Heartbeat"}));
    }
    std::vector<bool> calls;
  };
  auto seen = std::make_shared<Seen>();
  // Bound before the first mutation, so that Add1("Ready") is recorded as the leading false.
  ASSERT_TRUE(mach->BindTracer(seen).ok());
  mach->Add1("Ready");
  mach->Add(S{"Ready", "Heartbeat"});
  EXPECT_EQ(seen->calls, (std::vector<bool>{false, true}));
}

TEST(Transition, TimeIndexesShowChanges) {
  FakeApi api(S{"A", "B", "C"});
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"B"});
  tx->time_before = Time{1, 1, 0};  // A active, B active (multi)
  tx->time_after = Time{2, 3, 0};   // A removed, B re-activated
  // The diff marks change, not distance: B goes from 1 to 3 and still shows 1, as does A going
  // from 1 to 2.
  EXPECT_EQ(tx->TimeIndexTimeDiff().time, (Time{1, 1, 0}));
  auto [touched, removed] = tx->TimeIndexDiff();
  EXPECT_EQ(touched.time, (Time{0, 1, 0}));
  EXPECT_EQ(removed.time, (Time{1, 0, 0}));
  EXPECT_EQ(tx->TimeIndexCalled().time, (Time{0, 1, 0}));
  EXPECT_TRUE(tx->TimeIndexAfter().Is1("B"));
  EXPECT_TRUE(tx->TimeIndexBefore().Is1("A"));
  tx->time_after = Time{2, 3};
  // With two ticks after and three before, the vectors can't be compared position by position, so
  // nothing is reported as changed.
  EXPECT_EQ(tx->TimeIndexTimeDiff().time, (Time{0, 0, 0}));
  // One step refers to C by name and the next to A by position 0. Both forms must count as
  // touched, giving 1, 0, 1 with B left out.
  tx->steps.push_back(std::make_shared<Step>(Step{.type = StepType::kActivate, .to_state = "C"}));
  tx->steps.push_back(std::make_shared<Step>(Step{.type = StepType::kRel, .from_state_idx = 0}));
  EXPECT_EQ(tx->TimeIndexTouched().time, (Time{1, 0, 1}));
  // C lies past the end of the shortened time_after and reads as 0.
  EXPECT_EQ(tx->ClockAfter(), (Clock{{"A", 2}, {"B", 3}, {"C", 0}}));
}

TEST(Transition, TicksChangedAgreesWithTheDiffIndexLiveAndAfter) {
  State multi;
  multi.multi = true;
  State removes_a;
  removes_a.remove = S{"A"};
  auto mach = Machine::New(base::Background(),
                           Schema{{"A", {}}, {"B", multi}, {"C", removes_a}, {"D", {}}});
  ASSERT_EQ(mach->Add1("A"), Result::kExecuted);
  ASSERT_EQ(mach->Add1("B"), Result::kExecuted);
  const std::vector<S> asks{{"A"}, {"B"}, {"C"}, {"D"}, {"A", "D"}, {"D", "X"}, {"X"}, {}};
  std::vector<bool> live;
  std::vector<bool> wanted;
  std::shared_ptr<Transition> kept;
  // The handler is bound after A and B were added, so the first transition it sees is the one that
  // adds B and C.
  ASSERT_TRUE(mach->HandlersBindMaps({}, {{"AnyState",
                                           [&](Event* e) {
                                             std::shared_ptr<Transition> tx = e->Transition();
                                             // Keeps the first transition seen and ignores later
                                             // ones. A null transition clears kept and records
                                             // nothing.
                                             if (!tx || !kept) kept = tx;
                                             if (!tx || tx != kept) return;
                                             for (const S& states : asks) {
                                               live.push_back(tx->TicksChanged(states));
                                               wanted.push_back(
                                                   tx->TimeIndexTimeDiff().AnyOf(states));
                                             }
                                           }}})
                  .ok());
  // C removes A; B, multi and active, is added again.
  ASSERT_EQ(mach->Add(S{"B", "C"}), Result::kExecuted);
  ASSERT_NE(kept, nullptr);
  // A is removed, B re-added and C activated, while D stays put. One changed state is enough, so
  // {A, D} is true; {D, X}, {X} and the empty list are false.
  EXPECT_EQ(wanted, (std::vector<bool>{true, true, true, false, true, false, false, false}));
  EXPECT_EQ(live, wanted);
  std::vector<bool> after;
  for (const S& states : asks) after.push_back(kept->TicksChanged(states));
  EXPECT_EQ(after, wanted);  // no longer live: the same answers from the copies
}

TEST(Transition, PrintsIdMutationSourceAndSteps) {
  FakeApi api(S{"Start", "Ready"});
  std::shared_ptr<Transition> tx = api.Begin(MutationType::kAdd, S{"Ready"});
  // The id is read back from the transition, so the expected text doesn't depend on its value.
  // Source and step lines are absent while there are none to print.
  EXPECT_EQ(tx->String(), "tx#" + tx->id + "\n[add] Ready");
  // The three values reappear in the source line as [tx7](m2/tx7/t12), with the tick prefixed by
  // t.
  tx->mutation->source = std::make_shared<MutSource>(MutSource{"m2", "tx7", 12});
  tx->steps.push_back(
      std::make_shared<Step>(Step{.type = StepType::kActivate, .to_state = "Ready"}));
  EXPECT_EQ(tx->String(),
            "tx#" + tx->id + "\n[add] Ready\nsource: [tx7](m2/tx7/t12)\n- activate **Ready**");
  EXPECT_EQ(tx->Type(), MutationType::kAdd);
  EXPECT_FALSE(tx->IsAuto());
}

TEST(Transition, WithoutAMachineNamesAreEmpty) {
  Transition tx;
  // Positions and ticks are set on purpose: the empty lists below come from having no machine to
  // name them, not from having no data.
  tx.target_indexes = {0};
  tx.time_before = Time{1};
  EXPECT_EQ(tx.TargetStates(), S{});
  EXPECT_EQ(tx.StatesBefore(), S{});
  EXPECT_EQ(tx.CalledStates(), S{});
  EXPECT_EQ(tx.Args(), A{});
}

}  // namespace
}  // namespace morvex::machine
