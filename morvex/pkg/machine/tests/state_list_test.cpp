/*
 * Pins down how the string list S unites, subtracts, compares, filters, hashes and prints state
 * names, and how names turn into positions and back. Repeats, order and unknown names get the
 * closest look, because operations that seem alike differ there.
 */
#include "morvex/pkg/machine/state_list.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/format/format.h"

namespace morvex::machine {
namespace {

TEST(S, AddUnitesListsKeepingFirstOccurrences) {
  S repeated{"A", "B", "A"};
  // Without arguments Add returns the list as it is, repeats included. One empty list as argument
  // is enough to drop them, and Add1 drops them even without names.
  EXPECT_EQ(repeated.Add(), repeated);
  EXPECT_EQ(repeated.Add(S{}), (S{"A", "B"}));
  EXPECT_EQ(repeated.Add1(), (S{"A", "B"}));
  EXPECT_EQ((S{"A", "B"}).Add(S{"B", "C"}), (S{"A", "B", "C"}));
  EXPECT_EQ((S{"A"}).Add1("C", std::string("A"), "D"), (S{"A", "C", "D"}));
  EXPECT_EQ(S{}.Add(S{}, S{}), S{});
  EXPECT_EQ(SAdd(S{"B"}, S{"A", "B"}), (S{"B", "A"}));
  EXPECT_EQ(SAdd(), S{});
}

TEST(S, RemovalOperationsDifferInHowManyOccurrencesGo) {
  S list{"A", "B", "A"};
  // One occurrence goes for each name given, the earliest first: A, B, A less one A is B, A, and
  // naming A twice takes both.
  EXPECT_EQ(SRem(list, S{"A"}), (S{"B", "A"}));
  EXPECT_EQ(SRem(list, S{"A", "A"}), (S{"B"}));
  EXPECT_EQ(list.Delete(S{"A"}), (S{"B", "A"}));
  EXPECT_EQ(list.Delete1("A", "B"), (S{"A"}));
  EXPECT_EQ(list.Delete(), list);
  // Sub1 removes each occurrence of the name, where Delete took just one.
  EXPECT_EQ(list.Sub1("A"), (S{"B"}));
  EXPECT_EQ((S{"A", "B", "A", "C"}).Sub(S{"C"}), (S{"A", "B", "A"}));
  EXPECT_EQ((S{"A", "B", "A", "C"}).Shared(S{"A"}), (S{"A", "A"}));
  EXPECT_EQ(list, (S{"A", "B", "A"}));  // unchanged so far

  S copy = list;
  EXPECT_EQ(copy.Remove1("A"), (S{"B"}));
  EXPECT_EQ(copy, (S{"B"}));
  S abc{"A", "B", "C"};
  abc.Remove1("B");
  EXPECT_EQ(abc, (S{"A", "C"}));
  S more{"A", "B", "C", "A"};
  more.Remove(S{"A", "C"});
  EXPECT_EQ(more, (S{"B"}));
}

TEST(S, IndexesAndNamesTranslateWithUnknownMarkers) {
  EXPECT_EQ(IndexToStates(S{"A", "B"}, {1, 5, -1}), (S{"B", "unknown5", "unknown-1"}));
  // Names are trimmed before the lookup, multi-byte UTF-8 spaces included; Index1 below takes them
  // as written.
  EXPECT_EQ(StatesToIndex(S{"A", "B"}, S{" B ", "C", ""}), (std::vector<int>{1, -1, -1}));
  EXPECT_EQ(StatesToIndex(S{"A", "B"}, S{"\xc2\xa0"
                                         "A\t\xe3\x80\x80"}),
            (std::vector<int>{0}));
  S names{"A", "B", "A"};
  EXPECT_EQ(names.Index1("A"), 0);
  EXPECT_EQ(names.Index1(" A"), -1);
  EXPECT_EQ(names.Index(S{"B"}), (std::vector<int>{1}));
  EXPECT_EQ(names.FilterIndex({2, 3}), (S{"A", "unknown3"}));
  EXPECT_TRUE(names.EqualIndex({0, 1, 0}));
  // Position 2 also holds A, yet this differs: a repeated name counts under its first position, so
  // the list reads 0, 1, 0.
  EXPECT_FALSE(names.EqualIndex({0, 1, 2}));
}

TEST(S, ComparisonsIgnoreWhatEachSays) {
  EXPECT_TRUE(StatesEqual(S{"A", "A", "B"}, S{"B", "A"}));
  EXPECT_FALSE(StatesEqual(S{"A"}, S{}));
  EXPECT_TRUE(StatesEqual(S{}, S{}));
  EXPECT_TRUE((S{"A", "B"}).Equal(S{"B", "A"}));
  // Only the argument is trimmed. A space in the list itself makes the next check fail.
  EXPECT_TRUE((S{"A", "B"}).EqualOrder(S{"A", " B"}));
  EXPECT_FALSE((S{" A"}).EqualOrder(S{"A"}));
  EXPECT_FALSE((S{"A"}).EqualOrder(S{"A", "B"}));
  EXPECT_TRUE((S{"A"}).HasN(S{}));
  EXPECT_FALSE((S{"A"}).HasN(S{"A", "B"}));
  EXPECT_TRUE((S{"A"}).Has("A"));
}

TEST(S, FiltersByPrefixAndPattern) {
  S names{"ErrA", "ExB", "ErrC", "X"};
  // Results are grouped by prefix in argument order, so ErrC comes ahead of ExB.
  EXPECT_EQ(names.FilterPrefix("Err", "Ex"), (S{"ErrA", "ErrC", "ExB"}));
  EXPECT_EQ(names.FilterPrefix(), S{});
  EXPECT_EQ(names.FilterPrefix(""), names);
  re2::RE2 pattern("r+[AC]");
  // The pattern may match anywhere within a name: rrA inside ErrA is enough.
  EXPECT_EQ(names.FilterMatch(pattern), (S{"ErrA", "ErrC"}));
  EXPECT_EQ(names.Prefix("p_"), (S{"p_ErrA", "p_ExB", "p_ErrC", "p_X"}));
}

TEST(S, HashIsTheMd5PrefixOfTheJoinedNames) {
  // printf 'A,B' | md5sum
  EXPECT_EQ((S{"A", "B"}).Hash(), "6c30");
  EXPECT_NE((S{"A", "B"}).Hash(), (S{"B", "A"}).Hash());
  // printf '' | md5sum
  EXPECT_EQ(S{}.Hash(), "d41d");
}

TEST(S, PrintsAsABracketedList) { EXPECT_EQ(base::Sprintf("%v", S{"A", "B"}), "[A B]"); }

}  // namespace
}  // namespace morvex::machine
