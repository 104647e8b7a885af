/*
 * Exercises group filters, per-machine conditions, tag storage and disposal on real machines built
 * from one flat four-state schema. The two table tests bring a single machine to a known state and
 * run their rows over it, so a row may only read it: one that changed it would alter the answers
 * of the rows below. Tests that create machines also dispose them and wait for WhenDisposed before
 * they return.
 */
#include "morvex/pkg/helpers/mach_group.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "morvex/pkg/helpers/cond.h"
#include "morvex/pkg/helpers/disposal.h"
#include "morvex/pkg/helpers/tags.h"
#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::helpers {
namespace {

using machine::Machine;
using machine::S;
using machine::Schema;

// No state has flags or relations, so an Add activates just the states it names and the ticks
// expected below follow from the calls alone.
const Schema kSchema = Schema{{"A", {}}, {"B", {}}, {"Conn1", {}}, {"Other", {}}};

std::shared_ptr<Machine> NewMachine(std::string id,
                                    std::shared_ptr<machine::Api> parent = nullptr) {
  return Machine::New(base::Background(), kSchema,
                      machine::Opts{.id = std::move(id), .parent = std::move(parent)});
}

TEST(MachGroup, FilterSkipsStartIdxAndStopsAtLimit) {
  MachGroup group;
  for (int i = 0; i < 5; ++i) group.push_back(NewMachine("m" + std::to_string(i)));
  // m0 and m1 lie before start_idx, and the limit ends the result after m2 although m3 and m4
  // would match too. Without a limit, as in the empty filter below, all five come back.
  MachGroup got = group.Filter({.limit = 1, .start_idx = 2});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->Id(), "m2");
  EXPECT_EQ(group.Filter({}).size(), 5u);
  for (auto& mach : group) {
    mach->Dispose();
    mach->WhenDisposed().Wait();
  }
}

TEST(MachGroupFilter, MatchesByIdParentTimeAndStates) {
  auto parent = NewMachine("parent");
  auto mach = NewMachine("rpc-client-1", parent);
  // A first activation takes a tick from 0 to 1, so A and B add up to the time that the mtime rows
  // compare with.
  mach->Add(S{"A", "B"});  // time 2
  auto regexp = std::make_shared<const re2::RE2>("client-[0-9]");
  struct Case {
    std::string_view name;
    MachGroupFilter filter;
    bool want;
  };
  // A field left unset demands nothing. Both time bounds are inclusive, as 2 passes a minimum and
  // a maximum of 2. With mtime_states only the listed ticks are summed, so A alone gives 1. A
  // state the schema lacks fails states_active instead of being skipped.
  for (const Case& c : std::initializer_list<Case>{
           {"empty", {}, true},
           {"exact", {.id_exact = "rpc-client-1"}, true},
           {"exact other", {.id_exact = "rpc"}, false},
           {"substr", {.id_substr = "client"}, true},
           {"regexp", {.id_regexp = regexp}, true},
           {"prefix", {.id_prefix = "rpc-"}, true},
           {"suffix", {.id_suffix = "-2"}, false},
           {"parent", {.parent = "parent"}, true},
           {"other parent", {.parent = "nobody"}, false},
           {"time bounds", {.mtime_min = 2, .mtime_max = 2}, true},
           {"time too low", {.mtime_min = 3}, false},
           {"time of A only", {.mtime_max = 1, .mtime_states = S{"A"}}, true},
           {"active", {.states_active = S{"A", "B"}}, true},
           {"active but unknown", {.states_active = S{"A", "Missing"}}, false},
           {"inactive", {.states_inactive = S{"Other"}}, true},
           {"inactive but active", {.states_inactive = S{"A"}}, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.filter.Matches(mach.get()), c.want);
  }
  EXPECT_FALSE(MachGroupFilter{}.Matches(nullptr));
  mach->Dispose();
  mach->WhenDisposed().Wait();
  parent->Dispose();
  parent->WhenDisposed().Wait();
}

TEST(Cond, ChecksEachPartAndEmptyHoldsEverywhere) {
  auto mach = NewMachine("cond");
  mach->Add(S{"A", "Conn1"});
  // Odd ticks mean active and even ticks inactive; A stands at 1 after its single Add.
  machine::ClockQuery a_active = [](const machine::Clock& clock) {
    auto found = clock.find("A");
    return found != clock.end() && found->second % 2 == 1;
  };
  machine::ClockQuery never = [](const machine::Clock&) { return false; };
  struct Case {
    std::string_view name;
    Cond cond;
    bool want;
  };
  // A and Conn1 are active, B and Other are not. One fully active list is enough for any, and one
  // active state for any1. The match fields hold regular expressions tried on active names only,
  // which is why "^Oth" finds nothing for not_match. A null query in the list does not make it
  // fail.
  for (const Case& c : std::initializer_list<Case>{
           {"empty", {}, true},
           {"is", {.is = S{"A"}}, true},
           {"is fails", {.is = S{"A", "B"}}, false},
           {"any list", {.any = {S{"B"}, S{"A", "Conn1"}}}, true},
           {"any1", {.any1 = S{"B", "A"}}, true},
           {"any1 fails", {.any1 = S{"B"}}, false},
           {"not", {.not_ = S{"B"}}, true},
           {"not fails", {.not_ = S{"A"}}, false},
           {"isMatch", {.is_match = S{"^Co", "^A$"}}, true},
           {"isMatch needs every expression", {.is_match = S{"^Co", "^B"}}, false},
           {"anyMatch", {.any_match = S{"^X", "nn1$"}}, true},
           {"notMatch", {.not_match = S{"^Oth"}}, true},
           {"notMatch fails", {.not_match = S{"Conn"}}, false},
           {"bad expression matches nothing", {.is_match = S{"("}}, false},
           {"clock", {.clock = machine::Clock{{"A", 1}}}, true},
           {"clock ahead", {.clock = machine::Clock{{"A", 3}}}, false},
           {"query", {.query = {a_active, nullptr}}, true},
           {"anyQuery", {.any_query = {never, a_active}}, true},
           {"notQuery fails", {.not_query = {a_active}}, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cond.Check(mach.get()), c.want);
  }
  EXPECT_TRUE(Cond{}.IsEmpty());
  // A clock that is set but has no entries still counts as a condition: what matters is that the
  // field was given, not its size.
  EXPECT_FALSE(Cond{.clock = machine::Clock{}}.IsEmpty());
  EXPECT_FALSE(Cond{}.Check(nullptr));
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(Cond, StringListsItsParts) {
  // The null query is still counted, hence 1/0/0, and lists left unset print as [].
  Cond cond{.is = S{"A", "B"}, .any1 = S{"C"}, .not_match = S{"^X"}, .query = {nullptr}};
  EXPECT_EQ(cond.String(),
            "is: [A B], any: [C], not: [], isMatch: [], anyMatch: [], notMatch: [^X], "
            "clock: map[], queries: 1/0/0");
}

TEST(TagSetOnMach, StoresChangedTagsOnly) {
  auto mach = NewMachine("tags");
  EXPECT_TRUE(TagSetOnMach(*mach, "addr", "127.0.0.1:1"));
  EXPECT_FALSE(TagSetOnMach(*mach, "addr", "127.0.0.1:1"));
  EXPECT_EQ(mach->Tags(), std::vector<std::string>{"addr:127.0.0.1:1"});
  mach->Dispose();
  mach->WhenDisposed().Wait();
}

TEST(Disposal, MachinesWithoutTheDisposedSetGoAtOnce) {
  auto mach = NewMachine("plain");
  base::Signal called;
  // The lambda holds a copy of the signal. Copies share one state, so closing this one wakes the
  // wait on the original.
  DisposeBind(*mach, [called](const std::string&, const base::Context&) { called.Close(); });
  Dispose(*mach);
  mach->WhenDisposed().Wait();
  called.Wait();  // through the engine's own dispose callbacks
}

}  // namespace
}  // namespace morvex::helpers
