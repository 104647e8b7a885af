/*
 * Checks the pieces that history backends share: query validation, state matching over two
 * neighbouring records, and the lookups and conversions that BaseMemory builds on top of a
 * backend's FindLatest. The free functions are called directly with hand-made records. The
 * BaseMemory helpers run through a small scripted backend that answers from a table and keeps the
 * last query it accepted, so a test can see both the result of a helper and the query it built. No
 * machine is run here.
 */
#include "morvex/pkg/history/memory_api.h"

#include <gtest/gtest.h>

#include "morvex/pkg/machine/errors.h"

namespace morvex::history {
namespace memory_api_test {

using machine::S;

// Only the tick vector is filled; sums and wall time keep their defaults, so a match on such a
// record has to come from the ticks.
TimeRecord Ticks(machine::Time ticks) { return TimeRecord{.MTimeTracked = std::move(ticks)}; }

// A backend whose FindLatest answers from a table: the state of the
// query's Activated or Deactivated list to the MTimeSum of its newest record.
class ScriptedBackend final : public BaseMemory {
 public:
  // The tracked list goes into BaseConfig because ValidateQuery and the index helpers work against
  // it; a state in the table but not in this list would be refused before the table is read.
  ScriptedBackend(S tracked, std::map<std::string, uint64_t> latest)
      : BaseMemory(base::Background(), {}, BaseConfig{.TrackedStates = std::move(tracked)}),
        latest_(std::move(latest)) {}
  base::Error Dispose() override { return {}; }
  std::optional<history::MachineRecord> MachineRecord() const override { return std::nullopt; }
  // Returns at most one record and ignores both the context and the limit, which is enough for
  // helpers that need just the newest match.
  base::Result<Records> FindLatest(const base::Context&, bool, int limit,
                                   const Query& query) override {
    // Validation comes before the assignment, so last_query holds the latest query that passed and
    // a refused one leaves it unchanged.
    if (base::Error err = ValidateQuery(query)) return err;
    last_query = query;
    // Activated wins when both lists are filled, and just the first state of the chosen list is
    // looked up. A query with neither list gives an empty result, not an error.
    const S& named = !query.Activated.empty() ? query.Activated : query.Deactivated;
    if (named.empty() || !latest_.count(named[0])) return Records{};
    auto record = std::make_shared<MemoryRecord>();
    record->Time.MTimeSum = latest_[named[0]];
    return Records{record};
  }
  Query last_query;

 private:
  std::map<std::string, uint64_t> latest_;
};

// Each case holds the exact message, so the order of the checks is part of what is fixed: with Y
// in Inactive and X in Deactivated, Y is the one reported. The bounds are checked like the lists,
// for Start as well as End.
TEST(HistoryQuery, ValidationNamesTheFirstFault) {
  S tracked{"A", "B"};
  Query two_three;
  two_three.Start.MTimeStates = {"A", "B"};
  two_three.Start.MTime = {1, 2, 3};
  Query end_untracked;
  end_untracked.End.MTimeStates = {"Foo"};
  end_untracked.End.MTime = {1};
  // One state name against no ticks at all, which gives the "1 != 0" message.
  Query end_mismatch;
  end_mismatch.End.MTimeStates = {"A"};
  struct Case {
    const char* name;
    Query query;
    std::string want;  // empty: valid
  };
  for (const Case& c : std::initializer_list<Case>{
           {"empty", Query{}, ""},
           {"tracked", Query{.Active = {"A"}, .Deactivated = {"B"}}, ""},
           {"untracked active", Query{.Active = {"Foo"}},
            "incorrect condition: missing states: Foo not tracked"},
           {"first of the lists", Query{.Inactive = {"Y"}, .Deactivated = {"X"}},
            "incorrect condition: missing states: Y not tracked"},
           {"mismatch", two_three,
            "incorrect condition: state list and machine time mismatch: 2 != 3"},
           {"end untracked", end_untracked, "incorrect condition: missing states: Foo not tracked"},
           {"end mismatch", end_mismatch,
            "incorrect condition: state list and machine time mismatch: 1 != 0"},
       }) {
    SCOPED_TRACE(c.name);
    base::Error err = ValidateQuery(tracked, c.query);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(base::Is(err, ErrIncorrectCondition));
  }
  // The same error answers to two sentinels: the general ErrIncorrectCondition checked in the loop
  // and the machine's own ErrStateMissing. Callers can test for either.
  EXPECT_TRUE(base::Is(ValidateQuery(tracked, Query{.Active = {"Foo"}}), machine::ErrStateMissing));
}

// An odd tick means active and an even one inactive, so A at 1 matches Active and A at 2 matches
// Inactive. Activated and Deactivated also look at the record before: A at 1 after A at 2 is an
// activation, while A at 1 after A at 1 is not.
TEST(HistoryQuery, MatchStatesOverTheRecordAndTheOneBefore) {
  S tracked{"A", "B"};
  TimeRecord a_on = Ticks({1, 0});
  TimeRecord a_off = Ticks({2, 0});
  // Shorter than the tracked list: B has index 1 but the vector ends at index 0. Such a state
  // counts as inactive, yet its absence from the earlier record does not make a later even tick a
  // deactivation.
  TimeRecord short_record = Ticks({1});
  struct Case {
    const char* name;
    Query query;
    const TimeRecord* record;
    // Null when the record is the oldest one. Then the present state alone decides, so A at 1
    // counts as activated and A at 2 as deactivated.
    const TimeRecord* previous;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no record", Query{}, nullptr, nullptr, false},
           {"empty query", Query{}, &a_on, nullptr, true},
           {"active", Query{.Active = {"A"}}, &a_on, nullptr, true},
           {"not active", Query{.Active = {"A"}}, &a_off, nullptr, false},
           {"active outside the vector", Query{.Active = {"B"}}, &short_record, nullptr, false},
           {"activated on the oldest", Query{.Activated = {"A"}}, &a_on, nullptr, true},
           {"activated after inactive", Query{.Activated = {"A"}}, &a_on, &a_off, true},
           {"active before too", Query{.Activated = {"A"}}, &a_on, &a_on, false},
           {"inactive", Query{.Inactive = {"A"}}, &a_off, nullptr, true},
           {"inactive outside the vector", Query{.Inactive = {"B"}}, &short_record, nullptr, true},
           {"inactive fails", Query{.Inactive = {"A"}}, &a_on, nullptr, false},
           {"deactivated on the oldest", Query{.Deactivated = {"A"}}, &a_off, nullptr, true},
           {"deactivated after active", Query{.Deactivated = {"A"}}, &a_off, &a_on, true},
           {"inactive before too", Query{.Deactivated = {"A"}}, &a_off, &a_off, false},
           {"deactivated, not in the vector before", Query{.Deactivated = {"B"}}, &a_off,
            &short_record, false},
           {"all lists", Query{.Active = {"A"}, .Inactive = {"B"}}, &a_on, &a_off, true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchStates(c.record, c.previous, ResolveQuery(tracked, c.query)), c.want);
  }
}

// Index keeps the order and the duplicates of its input and puts -1 where a state is not tracked,
// so the result lines up with the argument position by position.
TEST(HistoryBase, TrackedIndexesAndConversions) {
  ScriptedBackend hist({"A", "B"}, {});
  EXPECT_TRUE(hist.IsTracked({}));
  EXPECT_TRUE(hist.IsTracked({"B", "A"}));
  EXPECT_FALSE(hist.IsTracked({"A", "C"}));
  EXPECT_EQ(hist.Index1("C"), -1);
  EXPECT_EQ(hist.Index({"B", "C", "A", "B"}), (std::vector<int>{1, -1, 0, 1}));

  // The conversions fail with an error result on a pointer to another record type, an empty Any,
  // or a null pointer of the right type. Both a shared pointer and a plain value of the right type
  // are accepted.
  base::Result<TimeRecord> wrong = hist.ToTimeRecord(std::make_shared<MachineRecord>());
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "incompatible type");
  EXPECT_FALSE(hist.ToTimeRecord(base::Any()).ok());
  auto time = std::make_shared<TimeRecord>(TimeRecord{.MTimeSum = 7});
  EXPECT_EQ(hist.ToTimeRecord(time)->MTimeSum, 7u);
  EXPECT_EQ(hist.ToMachineRecord(MachineRecord{.MachId = "m"})->MachId, "m");
  EXPECT_FALSE(hist.ToTransitionRecord(std::shared_ptr<TransitionRecord>()).ok());
}

// A later state has to beat the best sum strictly: A and B both have 5, so whichever is listed
// first is returned, while C with 9 wins from the middle of the list.
TEST(HistoryBase, LatestStateTakesTheHighestSumAndTheFirstOnATie) {
  ScriptedBackend hist({"A", "B", "C"}, {{"A", 5}, {"B", 5}, {"C", 9}});
  base::Context ctx = base::Background();
  EXPECT_EQ(hist.LatestActivated(ctx, {"A", "B"}), "A");
  EXPECT_EQ(hist.LatestActivated(ctx, {"B", "A"}), "B");
  EXPECT_EQ(hist.LatestActivated(ctx, {"A", "C", "B"}), "C");
  EXPECT_EQ(hist.LatestDeactivated(ctx, {"X", "Y"}), "");
  EXPECT_EQ(hist.LatestDeactivated(ctx, {"X", "B"}), "B");
  // The states are asked for one at a time. X is untracked and its query is refused, so the last
  // accepted query names B alone.
  EXPECT_EQ(hist.last_query.Deactivated, S{"B"});
}

// The state goes into the query's list and the two times into Start.HTime and End.HTime; the table
// has a record for A, so the lookup reads as true.
TEST(HistoryBase, BetweenSetsTheTimeBoundsOnTheQuery) {
  ScriptedBackend hist({"A"}, {{"A", 1}});
  WallTime start = std::chrono::system_clock::now();
  WallTime end = start + std::chrono::seconds(1);
  EXPECT_TRUE(hist.ActivatedBetween(base::Background(), "A", start, end));
  EXPECT_EQ(hist.last_query.Start.HTime, start);
  EXPECT_EQ(hist.last_query.End.HTime, end);
  // Validation failures read as false.
  EXPECT_FALSE(hist.ActiveBetween(base::Background(), "Z", start, end));
  // ScriptedBackend does not override Sync, so this runs the inherited one.
  EXPECT_FALSE(hist.Sync(base::Background()));
}

// Fixes the order of the members as well as their names; parsing a name outside the list gives an
// empty result.
TEST(HistoryBackends, FourMembersInOrder) {
  std::vector<std::string> values;
  for (const Backend& backend : Backends::Members()) values.push_back(backend.Value);
  EXPECT_EQ(values, (std::vector<std::string>{"memory", "sqlite", "bbolt", "badger"}));
  EXPECT_EQ(Backends::Parse("sqlite"), Backends::Sqlite());
  EXPECT_FALSE(Backends::Parse("redis"));
}

}  // namespace memory_api_test
}  // namespace morvex::history
