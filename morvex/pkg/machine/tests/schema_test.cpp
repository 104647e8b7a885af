/*
 * Checks how a schema is parsed, merged, renamed and queried, and how two states are combined. The
 * tests lean on the difference between an absent relation list and an empty one, since the two
 * lead to different results when states are combined. Parsing returns the cleaned schema together
 * with an error, so callers have to look at both. Every test builds its own schema.
 */
#include "morvex/pkg/machine/schema.h"

#include <gtest/gtest.h>

#include "base/format/format.h"
#include "morvex/pkg/machine/errors.h"

namespace morvex::machine {
namespace {

TEST(Schema, RequireRemoveConflictIsRejected) {
  Schema schema{{"D", State{.require = S{"E"}, .remove = S{"E"}}}, {"E", State{}}};
  ParsedSchema parsed = schema.Parse();
  ASSERT_TRUE(parsed.err);
  EXPECT_EQ(parsed.err.Message(), "schema error: require-remove conflict for D to E");
  EXPECT_TRUE(base::Is(parsed.err, ErrSchema));
  // The conflict does not stop the parse; the lists stay as they were.
  EXPECT_EQ(parsed.schema.at("D").require, S{"E"});
  EXPECT_EQ(parsed.schema.at("D").remove, S{"E"});
}

TEST(Schema, ConflictsAreJoinedAndEachMatches) {
  // Each conflicting pair gives its own error, B before C as listed. They are joined with a
  // newline, and the joined error still matches ErrSchema.
  Schema schema{
      {"A", State{.require = S{"B", "C"}, .remove = S{"B", "C"}}}, {"B", State{}}, {"C", State{}}};
  ParsedSchema parsed = schema.Parse();
  EXPECT_EQ(parsed.err.Message(),
            "schema error: require-remove conflict for A to B\n"
            "schema error: require-remove conflict for A to C");
  EXPECT_TRUE(base::Is(parsed.err, ErrSchema));
}

TEST(Schema, ParseNormalisesRelations) {
  struct Case {
    const char* name;
    State in;
    State want;
  };
  // Parsing cleans A against a schema that holds only A and B, so C, D and X are unknown names.
  // Unknown names go from add, remove and after, repeats included, but stay in require. A name in
  // both add and remove is judged before unknown names are dropped from add, so C stays added.
  // Naming itself twice removes only one entry: A, A leaves A.
  for (const Case& c : std::initializer_list<Case>{
           {"adding wins over removing, self removal goes",
            State{.add = S{"B"}, .remove = S{"A", "B"}}, State{.add = S{"B"}, .remove = S{}}},
           {"unknown added and after states go, required stay",
            State{.require = S{"C"}, .add = S{"C"}, .after = S{"C"}},
            State{.require = S{"C"}, .add = S{}, .after = S{}}},
           {"unknown removed state goes", State{.remove = S{"D"}}, State{.remove = S{}}},
           {"unknown state added and removed stays added", State{.add = S{"C"}, .remove = S{"C"}},
            State{.add = S{"C"}, .remove = S{}}},
           {"repeated unknown names all go", State{.remove = S{"D", "D"}, .after = S{"X", "X"}},
            State{.remove = S{}, .after = S{}}},
           {"self named twice loses one", State{.remove = S{"A", "A"}, .after = S{"A", "A"}},
            State{.remove = S{"A"}, .after = S{"A"}}},
           {"absent lists stay absent", State{.auto_ = true, .multi = true},
            State{.auto_ = true, .multi = true}},
       }) {
    SCOPED_TRACE(c.name);
    Schema schema{{"A", c.in}, {"B", State{}}};
    ParsedSchema parsed = schema.Parse();
    EXPECT_FALSE(parsed.err);
    EXPECT_EQ(parsed.schema.at("A"), c.want) << base::Sprintf("%+v", parsed.schema.at("A"));
    EXPECT_EQ(schema.at("A"), c.in);  // the input is left as it was
  }
}

TEST(State, AddAndSetDifferOnAbsentAndEmptyLists) {
  State base{.require = S{"A"}, .add = S{"A", "A"}, .tags = std::vector<std::string>{"t"}};
  // An empty list still counts as given, so the two lists are joined and repeats dropped: A, A
  // becomes A. The absent list on the next line leaves A, A untouched.
  EXPECT_EQ(StateAdd(base, State{.add = S{}}).add, S{"A"});
  EXPECT_EQ(StateAdd(base, State{}).add, (S{"A", "A"}));
  EXPECT_EQ(StateAdd(base, State{.add = S{"B", "A"}}).add, (S{"A", "B"}));
  EXPECT_EQ(StateAdd(State{}, State{.after = S{"X"}}).after, S{"X"});

  // StateSet replaces a list with the one given, even an empty one, and keeps the base list where
  // none is given. Tags are not taken over, so "t" stays.
  State set =
      StateSet(base, true, false, State{.require = S{}, .tags = std::vector<std::string>{"other"}});
  EXPECT_EQ(set.require, S{});
  EXPECT_EQ(set.add, (S{"A", "A"}));
  EXPECT_EQ(set.tags, std::vector<std::string>{"t"});
  EXPECT_TRUE(set.auto_);

  State multi = StateAdd(State{}, State{.multi = true});
  EXPECT_TRUE(multi.multi);
  EXPECT_FALSE(multi.auto_);
  EXPECT_TRUE(base.Extend(State{.auto_ = true}).auto_);
  // Only the relations are taken from the argument. The receiver's auto_ survives and the
  // argument's multi is ignored.
  State rels = State{.auto_ = true, .add = S{"A"}}.SetRels(State{.multi = true, .add = S{"B"}});
  EXPECT_TRUE(rels.auto_);
  EXPECT_FALSE(rels.multi);
  EXPECT_EQ(rels.add, S{"B"});
  EXPECT_TRUE(base.HasTag("t"));
  EXPECT_FALSE(base.HasTag("T"));
}

TEST(Schema, MergeReplacesWholeStatesAndDropsTheEmptyName) {
  Schema first{{"A", State{.add = S{"B"}}}, {"", State{}}};
  Schema second{{"A", State{.multi = true}}, {"C", State{}}};
  // Merging with nothing returns an equal schema, the empty name included; the empty name is
  // dropped once there is a second schema.
  EXPECT_EQ(first.Merge(), first);
  Schema merged = first.Merge(second);
  EXPECT_EQ(merged.size(), 2u);
  // The later A replaces the earlier one as a whole, so its add list is gone and not combined.
  EXPECT_EQ(merged.at("A"), State{.multi = true});
  EXPECT_TRUE(merged.contains("C"));
}

TEST(Schema, PrefixRenamesStatesAndRelations) {
  Schema schema{{"p_X", State{.add = S{"Y"}}}, {"X", State{.add = S{"p_Y"}}}, {"Z", State{}}};
  // The state that already carries the prefix keeps its name and its relation to Y, and it is the
  // one found under p_X.
  Schema kept = schema.Prefix("p_", KeepPrefixed::kYes, {}, {});
  EXPECT_EQ(kept.at("p_X"), State{.add = S{"Y"}});
  // X becomes p_X, replacing the state left alone under that name.
  Schema all = schema.Prefix("p_", KeepPrefixed::kNo, {}, {});
  EXPECT_EQ(all.at("p_X").add, S{"p_p_Y"});
  EXPECT_TRUE(all.contains("p_p_X"));
  // With a list of names only those states are in the result, so Z is missing, not copied under
  // its old name. The exclusion list further down leaves out its states in the same way.
  Schema only = schema.Prefix("p_", KeepPrefixed::kYes, S{"X"}, {});
  EXPECT_EQ(only.Names(), S{"p_X"});
  EXPECT_EQ(only.at("p_X").add, S{"p_p_Y"});
  Schema except = schema.Prefix("q_", KeepPrefixed::kNo, {}, S{"X", "p_X"});
  EXPECT_EQ(except.Names(), S{"q_Z"});
}

TEST(Schema, NestPrefixesOnlyListedNames) {
  Schema schema{{"A", State{.add = S{"B", "C"}}}, {"B", State{}}};
  // A relation is renamed only if its target is listed: B becomes n_B, while C stays. A listed
  // name that the schema lacks gets an empty state, which makes three states in all.
  Schema nested = schema.Nest("n_", S{"A", "B", "Missing"});
  EXPECT_EQ(nested.at("n_A").add, (S{"n_B", "C"}));
  EXPECT_EQ(nested.at("n_A").remove, std::nullopt);
  EXPECT_EQ(nested.at("n_Missing"), State{});
  EXPECT_EQ(nested.size(), 3u);
}

TEST(Schema, FiltersAndQueries) {
  Schema schema{
      {"A", State{.add = S{"B"}, .remove = S{"B"}, .tags = std::vector<std::string>{"group:ui"}}},
      {"B", State{.tags = std::vector<std::string>{"groups"}}},
      {"C", State{.tags = std::vector<std::string>{"group"}}}};
  // The key search matches the part before the colon, so "group:ui" is found but "groups" and a
  // bare "group" are not. FilterByTag compares the whole tag.
  EXPECT_EQ(schema.FilterByTagKey("group").Names(), S{"A"});
  EXPECT_EQ(schema.FilterByTag("group").Names(), S{"C"});
  // B is returned twice, once for add and once for remove; callers that need a set must drop
  // repeats.
  EXPECT_EQ(schema.AdjacentStates("A"), (S{"B", "B"}));
  EXPECT_EQ(schema.AdjacentStates("X"), S{});
  EXPECT_EQ(schema.Get("X"), State{});
  // Only the names have to match, as the A asked for has none of the relations of the real one.
  EXPECT_TRUE(schema.Implements(Schema{{"A", State{}}}));
  EXPECT_FALSE(schema.Implements(Schema{{"X", State{}}}));
  EXPECT_TRUE(schema.HasStates(S{}));
  EXPECT_FALSE(schema.HasStates(S{"A", "X"}));
}

}  // namespace
}  // namespace morvex::machine
