/*
 * Checks tick vectors, their name-indexed form and the named clock against small literal values.
 * The rule behind most expectations is parity: an odd tick means the state is active, an even one
 * inactive. Positional queries come first, then arithmetic and comparison, then the same questions
 * asked by state name. Many cases use empty lists, repeated entries or positions outside the
 * vector, since those answers differ between methods that look alike.
 */
#include "morvex/pkg/machine/time.h"

#include <gtest/gtest.h>

#include "base/format/format.h"

namespace morvex::machine {
namespace {

using Positions = std::vector<int>;

TEST(Time, PrintsAndListsStates) {
  Time t{1, 2, 3};
  EXPECT_EQ(t.String(), "1 2 3");
  EXPECT_EQ(Time{}.String(), "");
  EXPECT_EQ(base::Sprintf("%v", t), "1 2 3");
  EXPECT_EQ(t.NonZeroStates(), (Positions{0, 1, 2}));
  EXPECT_EQ(t.ActiveStates(), (Positions{0, 2}));
  // Position 1 passes the filter but holds tick 2, which is even, so 2 alone is left.
  EXPECT_EQ(t.ActiveStates({2, 1}), (Positions{2}));
  EXPECT_EQ(t.ActiveStates({}), Positions{});
}

TEST(Time, SumsTellNoFilterFromAnEmptyOne) {
  Time t{1, 2, 3};
  EXPECT_EQ(t.Sum(), 6u);
  EXPECT_EQ(t.Sum({}), 0u);
  // A repeated position is added again, so position 0 with tick 1 gives 1 + 1 = 2.
  EXPECT_EQ(t.Sum({0, 0}), 2u);
  EXPECT_EQ(t.Sum({7, -1}), 0u);
}

TEST(Time, ActivityQueriesNeverReadOutside) {
  Time t{1, 2, 3};
  // An unknown position is neither active nor inactive to Not1, so Not1(-1) is false, while
  // Not({-1}) is true because nothing listed is active.
  struct Case {
    const char* name;
    bool got;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Is []", t.Is({}), false},
           {"Is [0 -1]", t.Is({0, -1}), false},
           {"Is [0 2]", t.Is({0, 2}), true},
           {"Not []", t.Not({}), true},
           {"Not [-1]", t.Not({-1}), true},
           {"Not [1]", t.Not({1}), true},
           {"Not [0]", t.Not({0}), false},
           {"Not1 -1", t.Not1(-1), false},
           {"Not1 1", t.Not1(1), true},
           {"Is1 5", t.Is1(5), false},
           {"Any [0 1] [2]", t.Any({{0, 1}, {2}}), true},
           {"Any [1]", t.Any({{1}}), false},
           {"Any []", t.Any({{}}), false},
           {"Any none", t.Any({}), false},
           {"Any [0 9]", t.Any({{0, 9}}), false},
           {"Any1 1 2", t.Any1(1, 2), true},
           {"Any1 1 9", t.Any1(1, 9), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(t.Tick(5), 0u);
  EXPECT_EQ(t.Tick(-1), 0u);
  // Unknown positions keep their slot with tick 0, so the result is as long as the request.
  EXPECT_EQ(t.Filter({2, 7, -1}), (Time{3, 0, 0}));
}

TEST(Time, ArithmeticReturnsNewVectors) {
  Time t{1, 2, 3};
  EXPECT_EQ(t.Increment(1), (Time{1, 3, 3}));
  EXPECT_EQ(t, (Time{1, 2, 3}));
  EXPECT_EQ(t.Increment(9), t);
  EXPECT_EQ(t.Increment(-1), t);
  EXPECT_EQ(t.Add(Time{1}), t);
  EXPECT_EQ(t.Add(Time{1, 1, 1}), (Time{2, 3, 4}));
  // Differences stop at zero: 1-0 gives 1, while 2 against 5 and 3 against 3 give 0.
  EXPECT_EQ(t.DiffSince(Time{0, 5, 3}), (Time{1, 0, 0}));
  EXPECT_EQ(t.DiffSince(Time{1, 2}), (Time{0, 0, 0}));
}

TEST(Time, ComparesOverCommonPositions) {
  Time t{1, 2, 3};
  EXPECT_TRUE(t.After(false, Time{0, 1, 2}));
  EXPECT_FALSE(t.After(false, Time{0, 2, 2}));
  EXPECT_TRUE(t.After(true, Time{0, 2, 2}));
  EXPECT_TRUE(t.After(false, Time{0}));
  EXPECT_TRUE(t.After(false, Time{}));
  EXPECT_TRUE(t.Before(false, Time{2, 3, 4}));
  EXPECT_FALSE(t.Before(false, Time{2, 2, 4}));
  EXPECT_TRUE(t.Equal(false, Time{1, 2, 3, 4}));
  EXPECT_FALSE(t.Equal(true, Time{1, 2, 3, 4}));
  EXPECT_TRUE(t.Equal(false, Time{1, 2}));
  EXPECT_FALSE(t.Equal(false, Time{1, 9, 3}));
}

TEST(TimeIndex, QueriesByName) {
  // Four ticks meet three names, so position 3 has no name and is listed as unknown3.
  TimeIndex ti = Time{1, 0, 3, 5}.ToIndex(S{"A", "B", "C"});
  EXPECT_EQ(ti.String(), "A C unknown3");
  EXPECT_EQ(ti.StateName(3), "");
  EXPECT_EQ(ti.StateName(1), "B");
  EXPECT_TRUE(ti.Is1("A"));
  EXPECT_TRUE(ti.Is1(" A "));
  EXPECT_TRUE(ti.Not1("X"));
  EXPECT_FALSE(ti.Not1("A"));
  EXPECT_FALSE(ti.Is(S{"A", "X"}));
  EXPECT_FALSE(ti.Is(S{}));
  EXPECT_TRUE(ti.Not(S{"B", "X"}));
  EXPECT_FALSE(ti.Any("B", "X"));
  EXPECT_TRUE(ti.Any1("B", "C"));
  EXPECT_FALSE(ti.Any());
  EXPECT_EQ(ti.Sum(), 9u);
  EXPECT_EQ(ti.Sum(S{"A", "C"}), 4u);
  EXPECT_EQ(ti.Sum(S{}), 0u);
  EXPECT_EQ(ti.Sum(S{"A", "X"}), 1u);
  TimeIndex filtered = ti.Filter(S{"C", "X"});
  EXPECT_EQ(filtered.time, (Time{3, 0}));
  EXPECT_EQ(filtered.index, (S{"C", "X"}));
  EXPECT_EQ(ti.ActiveStates(S{"C"}), S{"C"});
  EXPECT_EQ(ti.ActiveStates(S{}), S{});
  EXPECT_EQ(ti.NonZeroStates(), (S{"A", "C", "unknown3"}));
  EXPECT_EQ(ti.Increment(1).Tick(1), 1u);
}

TEST(Clock, SumCountsEachNamedStateOnce) {
  Clock clock{{"A", 1}, {"B", 2}};
  EXPECT_EQ(clock.Sum(S{}), 3u);
  // The clock's own entries are walked, so a name asked for twice still adds its tick once.
  EXPECT_EQ(clock.Sum(S{"A", "A"}), 1u);
  EXPECT_EQ(clock.Sum(S{"X"}), 0u);
}

}  // namespace
}  // namespace morvex::machine
