/*
 * Pins the exact text that a schema is digested from, and checks which schema changes alter the
 * short hash and which do not.
 */
#include "morvex/pkg/helpers/schema_hash.h"

#include <gtest/gtest.h>

namespace morvex::helpers {
namespace {

using machine::S;
using machine::Schema;
using machine::State;

TEST(SchemaHash, TwoStateExampleDigestsItsDocumentedText) {
  Schema schema{{"B", State{}}, {"A", State{.auto_ = true, .require = S{"B"}}}};
  // States are written in name order. A has its flag, three semicolons that close the first group
  // and the empty remove and add lists, then require with B; B has four empty groups.
  EXPECT_EQ(SchemaHashInput(schema), "A:a,;;;B,;B:;;;;");
  // printf 'A:a,;;;B,;B:;;;;' | md5sum -> 24b6c25d2bf1727c4fdb4e15304092cd
  EXPECT_EQ(SchemaHash(&schema), "24b6c2");
}

TEST(SchemaHash, AbsentSchemaGivesEmptyText) { EXPECT_EQ(SchemaHash(nullptr), ""); }

TEST(SchemaHash, IgnoresListOrderAndTagsButNotFlagsOrRelations) {
  Schema base{
      {"A", State{.require = S{"B", "C"}, .remove = S{"D"}}}, {"B", {}}, {"C", {}}, {"D", {}}};
  std::string want = SchemaHash(&base);

  Schema reordered = base;
  reordered["A"].require = S{"C", "B"};
  EXPECT_EQ(SchemaHash(&reordered), want);

  Schema tagged = base;
  tagged["A"].tags = std::vector<std::string>{"k:v"};
  EXPECT_EQ(SchemaHash(&tagged), want);

  Schema multi = base;
  multi["A"].multi = true;
  EXPECT_NE(SchemaHash(&multi), want);

  Schema after = base;
  after["B"].after = S{"A"};
  EXPECT_NE(SchemaHash(&after), want);
}

TEST(SchemaHash, ListsAreWrittenAfterRemoveAddRequire) {
  Schema schema{{"X", State{.auto_ = true,
                            .multi = true,
                            .require = S{"R"},
                            .add = S{"D", "C"},
                            .remove = S{"M"},
                            .after = S{"F"}}}};
  // The flags and the after list share the first group. Add was given as D, C and comes out
  // sorted.
  EXPECT_EQ(SchemaHashInput(schema), "X:a,m,F,;M,;C,D,;R,;");
}

}  // namespace
}  // namespace morvex::helpers
