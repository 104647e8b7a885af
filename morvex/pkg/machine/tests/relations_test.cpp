#include "morvex/pkg/machine/relations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/error.h"

namespace morvex::machine {
namespace {

struct Line {
  int level;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.level << ":" << line.text;
}

struct Case {
  std::string name;
  Schema schema;
  int type;
  S called;
  S active;
  S rejected;
  S want;
  std::vector<Line> lines;  // resolver log lines, in order
};

S SortedNames(const Schema& schema) {
  S names;
  for (const auto& [name, state] : schema) names.push_back(name);
  return names;
}

TEST(Relations, TargetStatesFollowAddRequireRemoveAndAfter) {
  State multi{.multi = true};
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
  };
  (void)multi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S names = SortedNames(c.schema);
    base::Result<S> topology = RequireTopology(c.schema, names);
    ASSERT_TRUE(topology.ok());
    std::vector<Line> lines;
    RelationsTrace trace;
    trace.log = [&](int level, std::string text) { lines.push_back({level, std::move(text)}); };
    Relations relations(&*topology, &trace);
    RelationsInput in{.schema = &c.schema, .index = &names, .type = c.type};
    for (const std::string& state : c.called) in.called.push_back(names.Index1(state));
    in.states_before = c.active;
    in.rejected = c.rejected;
    // What the transition passes as the states to set.
    S to_set;
    if (c.type == kRelAdd) {
      to_set = c.called;
      to_set.insert(to_set.end(), c.active.begin(), c.active.end());
    } else if (c.type == kRelRemove) {
      to_set = c.active.Sub(c.called);
    } else {
      to_set = c.called;
    }
    EXPECT_EQ(relations.TargetStates(in, to_set.Unique()), c.want);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(Relations, RequireCycleIsAnErrorNamingAStateOnIt) {
  Schema schema{{"A", {.require = S{"B"}}}, {"B", {.require = S{"A"}}}};
  base::Result<S> topology = RequireTopology(schema, SortedNames(schema));
  ASSERT_FALSE(topology.ok());
  std::string text = topology.error().Message();
  EXPECT_TRUE(text == "state A has a Require cycle" || text == "state B has a Require cycle")
      << text;
}

TEST(Relations, AutoStatesSkipThoseAnActiveStateRemoves) {
  Schema schema{{"A", {.remove = S{"Z"}}}, {"W", {.auto_ = true}}, {"Z", {.auto_ = true}}};
  std::vector<std::pair<std::string, std::string>> removed;
  S proposed = AutoStates(
      schema, S{"A"}, SortedNames(schema),
      [&](const std::string& state, const std::string& by) { removed.emplace_back(state, by); });
  EXPECT_EQ(proposed, S{"W"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].first, "Z");
  EXPECT_EQ(removed[0].second, "A");
  EXPECT_TRUE(AutoStates(Schema{{"A", {}}}, S{}, S{"A"}, nullptr).empty());
}

}  // namespace
}  // namespace morvex::machine
