/*
 * Checks which transitions a history config selects and how their ticks are summed, with
 * hand-built transitions so that no mutation has to run. Tx builds each transition, and a
 * Selection made from a config and a real machine judges it. The machine's name order gives the
 * indexes their meaning: 0 is A, 1 is B, 2 is C. The sums are tested on plain values and need no
 * machine.
 */
#include "morvex/pkg/history/selection.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/machine.h"

namespace morvex::history {
namespace selection_test {

using machine::S;

// `called` holds state indexes, and each time holds one tick per index. The two times may differ
// in length, which one case below relies on.
std::shared_ptr<machine::Transition> Tx(std::vector<int> called, machine::Time before,
                                        machine::Time after, bool accepted = true,
                                        bool check = false) {
  auto tx = std::make_shared<machine::Transition>();
  tx->mutation =
      std::make_shared<machine::Mutation>(machine::MutationType::kAdd, std::move(called));
  tx->mutation->is_check = check;
  tx->time_before = std::move(before);
  tx->time_after = std::move(after);
  tx->is_accepted = accepted;
  return tx;
}

TEST(HistorySelection, CalledAndChangedListsDecideInOrder) {
  auto mach = MUST(machine::Machine::NewCommon(
      base::Background(), "sel", {{"A", {}}, {"B", {}}, {"C", {}}, {"Exception", {.multi = true}}},
      {"A", "B", "C", "Exception"}));
  // A called, A changed.
  auto called_a = Tx({0}, {0, 0, 0}, {1, 0, 0});
  // B called, nothing changed.
  auto called_b = Tx({1}, {0, 1, 0}, {0, 1, 0});
  // C called, B changed.
  auto called_c_changed_b = Tx({2}, {0, 0, 0}, {0, 1, 1});
  struct Case {
    const char* name;
    BaseConfig cfg;
    std::shared_ptr<machine::Transition> tx;
    bool want;
  };
  // Where both lists include, one match is enough: with Called B and Changed A, called_a passes by
  // its change and called_b by its call. An excluding Changed list overrules a called match. The
  // check case is accepted and moves A from 0 to 1, so only its check flag can keep it out.
  for (const Case& c : std::initializer_list<Case>{
           {"no lists", {}, called_b, true},
           {"called includes A", {.Called = {"A"}}, called_a, true},
           {"called includes A, B called", {.Called = {"A"}}, called_b, false},
           {"called excludes B", {.Called = {"B"}, .CalledExclude = true}, called_b, false},
           {"called excludes B, A called",
            {.Called = {"B"}, .CalledExclude = true},
            called_a,
            true},
           {"changed includes B", {.Changed = {"B"}}, called_c_changed_b, true},
           {"changed includes B, B unchanged", {.Changed = {"B"}}, called_b, false},
           {"either inclusion list", {.Called = {"B"}, .Changed = {"A"}}, called_a, true},
           {"either inclusion list, other", {.Called = {"B"}, .Changed = {"A"}}, called_b, true},
           {"changed exclusion vetoes called",
            {.Called = {"C"}, .Changed = {"B"}, .ChangedExclude = true},
            called_c_changed_b,
            false},
           {"unknown names never match", {.Called = {"Nope"}}, called_a, false},
           {"rejected", {}, Tx({0}, {0, 0, 0}, {0, 0, 0}, false), false},
           {"rejected tracked",
            {.TrackRejected = true},
            Tx({0}, {0, 0, 0}, {0, 0, 0}, false),
            true},
           {"check", {.TrackRejected = true}, Tx({0}, {0, 0, 0}, {1, 0, 0}, true, true), false},
           {"changed over times of different length",
            {.Changed = {"A"}},
            Tx({1}, {0, 0}, {1, 0, 0}),
            false},
       }) {
    // All cases share one expectation, so the name tells which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Selection(c.cfg, *mach).Selected(*c.tx), c.want);
  }
  mach->Dispose();
}

TEST(HistorySelection, TrackedCandidatesAndSums) {
  BaseConfig cfg{.Called = {"B"}, .Changed = {"C"}, .TrackedStates = {"A"}};
  EXPECT_EQ(TrackedCandidates(cfg), (S{"A", "B", "C"}));
  // The flags add up on one config: each drops its own list's names, while A stays through
  // TrackedStates.
  cfg.CalledExclude = true;
  EXPECT_EQ(TrackedCandidates(cfg), (S{"A", "C"}));
  cfg.ChangedExclude = true;
  EXPECT_EQ(TrackedCandidates(cfg), (S{"A"}));

  // Tracked ticks follow the order of the index list, not of the states: 2, 0, 7 reads 5, 2 and,
  // past the end, 0.
  TransitionTicks ticks = SumTicks({1, 2, 3}, {2, 2, 5}, {2, 0, 7});
  EXPECT_EQ(ticks.sum_before, 6u);
  EXPECT_EQ(ticks.sum_after, 9u);
  EXPECT_EQ(ticks.tracked_after, (machine::Time{5, 2, 0}));
  EXPECT_EQ(ticks.tracked_before, (machine::Time{3, 1, 0}));
  EXPECT_EQ(ticks.tracked_sum_after, 7u);
  EXPECT_EQ(ticks.tracked_sum_before, 4u);
}

}  // namespace selection_test
}  // namespace morvex::history
