/*
 * Runs the relation resolver over a table of small schemas and checks the exact states, their
 * order and the log lines it produces. Rows for target states call Relations directly with a
 * hand-built input, so no machine is involved; the cycle and query rows go through the resolver of
 * a real machine, and the auto rows call AutoStates. The Kind of a row selects the branch, and a
 * topology is computed first for each of them. Expected states are compared as lists, so a changed
 * order fails just like a changed set.
 */
#include "morvex/pkg/machine/relations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/machine.h"

namespace morvex::machine {
namespace {

// Lines are compared whole, so the right text at the wrong level still fails.
struct Line {
  int level;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Lets the test library print a mismatch readably, for example as 3:[reject] B(-C).
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.level << ":" << line.text;
}

// What a row checks: the target states of a mutation, the Require order's
// cycle error, the proposed auto states, or the relation queries.
enum class Kind { kTarget, kCycle, kAuto, kQueries };

// Which fields matter depends on kind. Target rows use all of them, cycle rows only the schema,
// auto rows also active, want and lines, and query rows the schema and want, which there holds the
// inbound states of A.
struct Case {
  std::string name;
  Schema schema;
  int type;
  S called;
  S active;
  S rejected;
  S want;
  std::vector<Line> lines;  // resolver log lines, in order
  Kind kind = Kind::kTarget;
};

// The position in this list serves as the state index. The topology and the called indexes of a
// row must therefore come from the same list.
S SortedNames(const Schema& schema) {
  S names;
  for (const auto& [name, state] : schema) names.push_back(name);
  return names;
}

TEST(Relations, ResolverCasesFollowAddRequireRemoveAfterAndAutoRelations) {
  // Order decides who blocks whom, because blocking is worked out from the end of the list. With
  // A, B, C, state C is removed by B before B is removed by A, so only A is left. With C, B, A,
  // state B goes first and can no longer block C, so C and A stay. The After relation is looked at
  // between neighbours: C, B, A becomes B, C, A, and B is not moved behind A although it names A.
  std::vector<Case> cases = {
      {"add chain",
       {{"A", {.add = S{"B"}}}, {"B", {.add = S{"C"}}}, {"C", {.add = S{"D"}}}, {"D", {}}},
       kRelAdd,
       {"A"},
       {},
       {},
       {"A", "B", "C", "D"},
       {}},
      {"add keeps called order",
       {{"A", {.add = S{"B"}}}, {"B", {}}, {"C", {}}},
       kRelAdd,
       {"A", "C"},
       {},
       {},
       {"A", "C", "B"},
       {}},
      {"missing require rejects",
       {{"B", {.require = S{"C"}}}, {"C", {}}},
       kRelAdd,
       {"B"},
       {},
       {},
       {},
       {{3, "[reject] B(-C)"}}},
      {"remove drops dependants",
       {{"X", {.require = S{"Y"}}}, {"Y", {}}},
       kRelRemove,
       {"Y"},
       {"X", "Y"},
       {},
       {},
       {{3, "[reject] X(-Y)"}}},
      {"called wins mutual remove",
       {{"A", {.remove = S{"B"}}}, {"B", {.remove = S{"A"}}}},
       kRelAdd,
       {"B"},
       {"A"},
       {},
       {"B"},
       {{3, "[rel:remove] A by B"}}},
      {"active blocks called",
       {{"A", {.remove = S{"B"}}}, {"B", {}}},
       kRelAdd,
       {"B"},
       {"A"},
       {},
       {"A"},
       {{4, "[rel:remove] B by A"}}},
      {"block chain from the end",
       {{"A", {.remove = S{"B"}}}, {"B", {.remove = S{"C"}}}, {"C", {}}},
       kRelAdd,
       {"A", "B", "C"},
       {},
       {},
       {"A"},
       {{4, "[rel:remove] C by B"}, {4, "[rel:remove] B by A"}}},
      {"blocked state blocks nothing",
       {{"A", {.remove = S{"B"}}}, {"B", {.remove = S{"C"}}}, {"C", {}}},
       kRelAdd,
       {"C", "B", "A"},
       {},
       {},
       {"C", "A"},
       {{4, "[rel:remove] B by A"}}},
      {"added state removed",
       {{"A", {.add = S{"B"}}}, {"B", {}}, {"C", {.remove = S{"B"}}}},
       kRelAdd,
       {"A", "C"},
       {},
       {},
       {"A", "C"},
       {{4, "[rel:remove] B by C"}}},
      {"active multi expands again",
       {{"M", {.multi = true, .add = S{"N"}}}, {"N", {}}, {"P", {.add = S{"Q"}}}, {"Q", {}}},
       kRelAdd,
       {"P"},
       {"M", "P"},
       {},
       {"P", "M", "N"},
       {}},
      {"removed state not added back",
       {{"M", {.multi = true, .add = S{"N"}}}, {"N", {}}},
       kRelRemove,
       {"N"},
       {"M", "N"},
       {},
       {"M"},
       {}},
      {"require order",
       {{"A", {.require = S{"B"}}}, {"B", {}}},
       kRelSet,
       {"A", "B"},
       {},
       {},
       {"B", "A"},
       {}},
      {"after order",
       {{"A", {.after = S{"C"}}}, {"C", {}}},
       kRelSet,
       {"A", "C"},
       {},
       {},
       {"C", "A"},
       {}},
      {"after compares neighbours only",
       {{"A", {.after = S{"C"}}}, {"C", {}}, {"X", {}}},
       kRelSet,
       {"A", "X", "C"},
       {},
       {},
       {"A", "X", "C"},
       {}},
      {"after chain",
       {{"A", {}}, {"B", {.after = S{"A"}}}, {"C", {.after = S{"B"}}}},
       kRelSet,
       {"C", "B", "A"},
       {},
       {},
       {"B", "C", "A"},
       {}},
      {"rejected target not added",
       {{"A", {.add = S{"B"}}}, {"B", {}}},
       kRelAdd,
       {"A"},
       {},
       {"B"},
       {"A"},
       {}},
      {"require cycle keeps the old order",
       {{"A", {.require = S{"B"}}}, {"B", {.require = S{"A"}}}},
       kRelSet,
       {},
       {},
       {},
       {},
       {},
       Kind::kCycle},
      {"auto state removed by an active state",
       {{"A", {.remove = S{"Z"}}}, {"W", {.auto_ = true}}, {"Z", {.auto_ = true}}},
       kRelAdd,
       {},
       {"A"},
       {},
       {"W"},
       {{5, "[auto:rel:remove] Z by A"}},
       Kind::kAuto},
      {"no auto state proposes nothing", {{"A", {}}}, kRelAdd, {}, {}, {}, {}, {}, Kind::kAuto},
      {"relation queries",
       {{"A", {.add = S{"B"}, .after = S{"C"}}}, {"B", {.remove = S{"A"}}}, {"C", {}}},
       kRelAdd,
       {},
       {},
       {},
       {"B"},  // inbound relations of A
       {},
       Kind::kQueries},
  };
  // Keeps the table from losing or gaining a row unnoticed; a new row needs this number raised.
  EXPECT_EQ(cases.size(), 20u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S names = SortedNames(c.schema);
    base::Result<S> topology = RequireTopology(c.schema, names);
    if (c.kind == Kind::kCycle) {
      ASSERT_FALSE(topology.ok());
      std::string text = topology.error().Message();
      // A and B require each other, so either one may be reported as the state with the cycle.
      EXPECT_TRUE(text == "state A has a Require cycle" || text == "state B has a Require cycle")
          << text;
      // A machine logs it and keeps working with its previous (empty) order.
      std::vector<std::string> logged;
      // The machine starts with a harmless schema, and the cyclic one goes straight to its
      // resolver below. The level and logger are set in between, so the one logged line comes from
      // that call.
      auto mach = Machine::New(base::Background(), Schema{{"X", {}}}, Opts{.id = "cyc"});
      mach->SemLogger().SetLevel(LogLevel::kChanges);
      mach->SemLogger().SetLogger([&](LogLevel, std::string_view tmpl, const LogValues& values) {
        logged.push_back(SprintfValues(tmpl, values));
      });
      mach->Resolver()->NewSchema(c.schema, names);
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with("[cyc] [resolver] relation error: state ")) << logged[0];
      continue;
    }
    if (c.kind == Kind::kAuto) {
      std::vector<Line> lines;
      // AutoStates reports a blocked state through the callback. In the first auto row W and Z are
      // both auto, but active A removes Z, so W is proposed and Z is reported with A as the cause.
      S proposed = AutoStates(
          c.schema, c.active, names, [&](const std::string& state, const std::string& by) {
            lines.push_back({5, base::Sprintf("[auto:rel:remove] %s by %s", state, by)});
          });
      EXPECT_EQ(proposed, c.want);
      EXPECT_EQ(lines, c.lines);
      continue;
    }
    if (c.kind == Kind::kQueries) {
      auto mach = Machine::New(base::Background(), c.schema);
      std::shared_ptr<RelationsResolver> resolver = mach->Resolver();
      base::Result<std::vector<Relation>> of = resolver->RelationsOf("A");
      ASSERT_TRUE(of.ok());
      // Only the relations that A declares are listed, Add before After.
      EXPECT_EQ(*of, (std::vector<Relation>{Relation::kAdd, Relation::kAfter}));
      base::Result<std::vector<Relation>> between = resolver->RelationsBetween("B", "C");
      ASSERT_TRUE(between.ok());
      // Two known states without a relation give an empty list, which is a success and differs
      // from the error for an unknown name below.
      EXPECT_TRUE(between->empty());
      EXPECT_EQ(*resolver->RelationsBetween("A", "B"), std::vector<Relation>{Relation::kAdd});
      EXPECT_EQ(*resolver->InboundRelationsOf("A"), c.want);
      base::Result<std::vector<Relation>> unknown = resolver->RelationsOf("Nope");
      ASSERT_FALSE(unknown.ok());
      EXPECT_TRUE(base::Is(unknown.error(), ErrStateUnknown));
      EXPECT_EQ(unknown.error().Message(), "state unknown: Nope");
      continue;
    }
    ASSERT_TRUE(topology.ok());
    std::vector<Line> lines;
    // The trace and the topology are handed to Relations by address, so both have to outlive it.
    RelationsTrace trace;
    trace.log = [&](int level, std::string text) { lines.push_back({level, std::move(text)}); };
    Relations relations(&*topology, &trace);
    RelationsInput in{.schema = &c.schema, .index = &names, .type = c.type};
    for (const std::string& state : c.called) in.called.push_back(names.Index1(state));
    in.states_before = c.active;
    in.rejected = c.rejected;
    // What the transition passes as the states to set.
    S to_set;
    // For an add the called states go ahead of the active ones, and Unique below drops the later
    // repeat. Calling P with M and P active gives P, M, P and then P, M.
    if (c.type == kRelAdd) {
      to_set = c.called;
      to_set.insert(to_set.end(), c.active.begin(), c.active.end());
    } else if (c.type == kRelRemove) {
      // A remove passes what is left: X, Y minus Y leaves X, which the resolver then rejects
      // because its required Y is gone.
      to_set = c.active.Sub(c.called);
    } else {
      to_set = c.called;
    }
    EXPECT_EQ(relations.TargetStates(in, to_set.Unique()), c.want);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace morvex::machine
