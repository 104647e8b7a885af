/*
 * Pins the texts, numbers and orders that the graph records expose. The enum tests walk each list,
 * collect the names and compare the whole sequence, so a missing, extra or moved entry fails.
 * Where a parser exists, each name is also parsed back to its enumerator. The last test edits a
 * cloned Machine and checks that the source keeps its values.
 */
#include "morvex/pkg/graph/types/types.h"

#include <gtest/gtest.h>

namespace morvex::graph::types {
namespace types_test {

TEST(GraphTypes, VertexIdsFollowTheSetFields) {
  struct Case {
    Vertex vertex;
    std::string_view want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{.MachId = "m"}, "m"},
           {{.StateName = "s", .MachId = "m"}, "m:s"},
           {{.TagName = "t", .MachId = "m"}, "m#t"},
           {{.StateName = "s", .TagName = "t", .MachId = "m"}, "m:s"},  // the state wins
           {{.TagName = "s", .MachId = "m"}, "m#s"},  // a tag named like a state differs
       }) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(c.vertex.Hash(), c.want);
  }
}

TEST(GraphTypes, TagValueIsTheTextAfterTheFirstColon) {
  struct Case {
    std::string_view tag, want;
  };
  // Tags without a colon come back whole, the empty one included. In "a:b:c" only the first colon
  // splits, so the later one stays in the value.
  for (const Case& c : std::initializer_list<Case>{
           {"src-id:rm-1", "rm-1"}, {"plain", "plain"}, {"a:", ""}, {"a:b:c", "b:c"}, {"", ""}}) {
    SCOPED_TRACE(std::string(c.tag));
    EXPECT_EQ(TagValue(c.tag), c.want);
  }
}

TEST(GraphTypes, RelKindsAreListedAndLookedUpByValue) {
  std::vector<std::string_view> names;
  for (RelKind kind : RelKinds()) {
    names.push_back(RelKindName(kind));
    // The name is found by the enumerator's value and the kind by the name's position, so this
    // round trip fails if the two tables fall out of step.
    EXPECT_EQ(ParseRelKind(RelKindName(kind)), kind);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"HAS", "HAS_TAG", "CHILD_OF", "CONNECTED_TO",
                                                  "PIPE", "REQUIRE", "ADD", "REMOVE", "AFTER"}));
  // Names match exactly, with case.
  EXPECT_FALSE(ParseRelKind("has").has_value());
  EXPECT_FALSE(ParseRelKind("").has_value());
}

TEST(GraphTypes, RelationKindNamesMapToRelations) {
  EXPECT_EQ(RelationOfKind("REQUIRE"), kRelRequire);
  EXPECT_EQ(RelationOfKind("ADD"), kRelAdd);
  EXPECT_EQ(RelationOfKind("REMOVE"), kRelRemove);
  EXPECT_EQ(RelationOfKind("AFTER"), kRelAfter);
  // "HAS" is a valid edge kind but not a state relation, so it has no number.
  EXPECT_FALSE(RelationOfKind("HAS").has_value());
  // Literal numbers are compared here because the checks above use the constants on both sides and
  // would still pass if their values changed.
  EXPECT_EQ(kRelAfter, 0);
  EXPECT_EQ(kRelAdd, 1);
  EXPECT_EQ(kRelRequire, 2);
  EXPECT_EQ(kRelRemove, 3);
}

TEST(GraphTypes, HasKindReadsEveryKind) {
  // MachHas holds a MachineHas with both flags false and the pipe has no ToState. Both kinds still
  // count, since HasKind looks at presence and not at content.
  EdgeData data{.MachHas = MachineHas{},
                .MachPipesTo = {{.FromState = "A"}},
                .StateRelation = {{kRelAdd}, {kRelAfter}}};
  std::vector<std::string_view> carried;
  for (RelKind kind : RelKinds()) {
    if (HasKind(data, kind)) carried.push_back(RelKindName(kind));
  }
  EXPECT_EQ(carried, (std::vector<std::string_view>{"HAS", "PIPE", "ADD", "AFTER"}));
  EXPECT_TRUE(EdgeData{}.Empty());
  EXPECT_FALSE(data.Empty());
}

TEST(GraphTypes, EndpointsAndHistoryActionsKeepTheirOrder) {
  std::vector<std::string_view> paths;
  for (Endpoint e : Endpoints()) paths.push_back(EndpointPath(e));
  EXPECT_EQ(paths, (std::vector<std::string_view>{"/query", "/machine", "/history", "/ws"}));
  std::vector<std::string_view> actions;
  for (HistoryAction a : HistoryActions()) {
    actions.push_back(HistoryActionName(a));
    EXPECT_EQ(ParseHistoryAction(HistoryActionName(a)), a);
  }
  EXPECT_EQ(actions,
            (std::vector<std::string_view>{
                "activated-between", "active-between", "deactivated-between", "inactive-between",
                "latest-activated", "latest-deactivated", "find-latest"}));
  // "latest" is only the start of two action names, and a partial match must not parse.
  EXPECT_FALSE(ParseHistoryAction("latest").has_value());
}

TEST(GraphTypes, CloneSharesNothing) {
  Machine m{
      .Serialized =
          machine::Serialized{.id = "m", .state_names = {"A", "B"}, .time = {1, 2}, .tags = {"t"}},
      .SchemaHash = "abcdef",
      .Schema = {{"A", machine::State{.require = machine::S{"B"}}}},
      .Parent = "p",
      .MTimeSum = 3};
  Machine copy = m.Clone();
  // Equality is checked before the edits, so any later difference comes from them alone.
  EXPECT_EQ(copy, m);
  copy.Serialized->state_names.push_back("C");
  copy.Serialized->time[0] = 9;
  copy.Serialized->tags.clear();
  // Reaches a list inside an optional inside a map, the deepest level at which the two records
  // could share data.
  copy.Schema["A"].require->push_back("C");
  EXPECT_EQ(m.Serialized->state_names, (machine::S{"A", "B"}));
  EXPECT_EQ(m.Serialized->time, (machine::Time{1, 2}));
  EXPECT_EQ(m.Serialized->tags, (std::vector<std::string>{"t"}));
  EXPECT_EQ(*m.Schema["A"].require, (machine::S{"B"}));
  EXPECT_EQ(m.Id(), "m");

  // Without Serialized, Id must fall back to an empty string instead of reading an empty optional.
  Machine bare;
  Machine bare_copy = bare.Clone();
  EXPECT_FALSE(bare_copy.Serialized.has_value());
  EXPECT_TRUE(bare_copy.Schema.empty());
  EXPECT_EQ(bare_copy.Id(), "");
}

}  // namespace types_test
}  // namespace morvex::graph::types
