/*
 * Checks the helpers that turn handler names, indexes and transitions into state names, and the
 * random id maker. The transition tests fill in tick vectors and steps by hand, so no machine is
 * needed.
 */
#include "morvex/pkg/helpers/state_names.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/machine/transition.h"

namespace morvex::helpers {
namespace {

using machine::S;

TEST(RandId, LengthIsRoundedUpToWholeBytes) {
  struct Case {
    int length;
    size_t want;
  };
  // Two hex digits make one byte, so 5 is rounded up to 3 bytes and 6 digits, and 1 to 2 digits. A
  // length of 0 gives the default of 16.
  for (const Case& c : std::initializer_list<Case>{{0, 16}, {5, 6}, {10, 10}, {1, 2}}) {
    SCOPED_TRACE(c.length);
    std::string id = RandId(c.length);
    EXPECT_EQ(id.size(), c.want);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(RandId(16), RandId(16));
}

TEST(HandlerToState, RemovesOneHandlerSuffix) {
  struct Case {
    std::string_view in, want;
  };
  // A name without a suffix comes back unchanged, and ReadyEnterState loses both of its endings.
  for (const Case& c : std::initializer_list<Case>{{"ReadyState", "Ready"},
                                                   {"ReadyEnter", "Ready"},
                                                   {"ReadyExit", "Ready"},
                                                   {"ReadyEnd", "Ready"},
                                                   {"AnyState", "Any"},
                                                   {"Ready", "Ready"},
                                                   {"ReadyEnterState", "Ready"},
                                                   {"", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HandlerToState(c.in), c.want);
  }
}

TEST(IndexesToStates, UnknownIndexesNameTheirPosition) {
  // The number in an unknown name is the position in the index list, not the index: -1 stands at
  // position 1 and 9 at position 2.
  EXPECT_EQ(IndexesToStates(S{"A", "B", "C"}, {1, -1, 9}), (S{"B", "unknown1", "unknown2"}));
  EXPECT_EQ(IndexesToStates(S{"A"}, {}), S{});
}

std::shared_ptr<machine::Step> MakeStep(std::string from, int from_idx, std::string to,
                                        int to_idx) {
  auto step = std::make_shared<machine::Step>();
  step->from_state = std::move(from);
  step->from_state_idx = from_idx;
  step->to_state = std::move(to);
  step->to_state_idx = to_idx;
  return step;
}

TEST(GetTransitionStates, SortsStatesIntoAddedRemovedAndTouched) {
  S names{"Multi", "Off", "On", "Same", "Short"};
  machine::Transition tx;
  // Multi re-entered (1 -> 3), Off deactivated, On activated, Same kept,
  // Short missing from the after vector.
  tx.time_before = machine::Time{1, 1, 0, 1, 1};
  tx.time_after = machine::Time{3, 2, 1, 1};
  // An empty name is looked up by its index, so index 1 gives Off, while 7 and -1 fall outside the
  // names and are dropped. On appears twice but is listed once, in order of first appearance.
  tx.steps = {MakeStep("On", -1, "", 1), MakeStep("", 7, "Multi", 0), MakeStep("On", 2, "", -1)};
  TransitionStates got = GetTransitionStates(tx, names);
  // Multi was active before as well, but its tick moved. Same stayed at 1 and is in neither list.
  EXPECT_EQ(got.added, (S{"Multi", "On"}));
  EXPECT_EQ(got.removed, (S{"Off", "Short"}));
  EXPECT_EQ(got.touched, (S{"On", "Off", "Multi"}));
}

TEST(GetTransitionStates, WithoutBeforeTicksActiveStatesCountAsAdded) {
  machine::Transition tx;
  tx.time_after = machine::Time{1, 2};
  TransitionStates got = GetTransitionStates(tx, S{"A", "B"});
  // Absent ticks count as 0. B's tick of 2 is even, so B is inactive and not added.
  EXPECT_EQ(got.added, S{"A"});
  EXPECT_TRUE(got.removed.empty());
}

}  // namespace
}  // namespace morvex::helpers
