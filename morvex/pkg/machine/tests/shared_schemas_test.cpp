/*
 * Tests a pool that hands out shared pointers to constant schemas, name lists and state indexes,
 * so that equal values have one copy in common. Comparing the pointers themselves tells a shared
 * copy from one that is merely equal, and weak pointers show when a copy is destroyed. The last
 * test reaches the pool through whole machines on several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "morvex/pkg/machine/machine.h"
#include "morvex/pkg/machine/shared_schemas_internal.h"

namespace morvex::machine::internal {
namespace {

Schema Small() {
  return Schema{{"A", State{.add = S{"B"}}}, {"B", State{.multi = true}}, {"C", State{}}};
}

TEST(SharedSchemas, EqualValuesShareOneCopyAndOthersDoNot) {
  // Held to the end of the test: a copy lives only as long as its holders, so without this pointer
  // the comparisons below would have nothing to match.
  std::shared_ptr<const Schema> first = SharedSchemas::Share(Small());
  struct Case {
    std::string_view what;
    Schema schema;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"equal", Small(), true},
      {"another flag", Schema{{"A", State{.add = S{"B"}}}, {"B", {}}, {"C", {}}}, false},
      {"an empty list, not an absent one",
       Schema{{"A", State{.add = S{"B"}}}, {"B", State{.multi = true}}, {"C", State{.add = S{}}}},
       false},
      {"another relation",
       Schema{{"A", State{.remove = S{"B"}}}, {"B", State{.multi = true}}, {"C", State{}}}, false},
      {"one state more", Small().Merge(Schema{{"D", {}}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<const Schema> again = SharedSchemas::Share(c.schema);
    // Compares addresses. In the third row C has an empty add list where Small() has none, and
    // that alone calls for a separate copy.
    EXPECT_EQ(again == first, c.shared);
    EXPECT_EQ(*again, c.schema);
  }
  std::shared_ptr<const S> names = SharedSchemas::Share(S{"A", "B", "C"});
  EXPECT_EQ(SharedSchemas::Share(S{"A", "B", "C"}), names);
  // Order counts for name lists, so the reversed one gets a copy of its own.
  EXPECT_NE(SharedSchemas::Share(S{"C", "B", "A"}), names);
}

TEST(SharedSchemas, AValueLeavesWithItsLastHolder) {
  // A weak pointer watches the copy without keeping it alive; held and second both let go at the
  // closing brace.
  std::weak_ptr<const Schema> watch;
  {
    std::shared_ptr<const Schema> held = SharedSchemas::Share(Schema{{"Lonely", {}}});
    watch = held;
    std::shared_ptr<const Schema> second = SharedSchemas::Share(Schema{{"Lonely", {}}});
    EXPECT_EQ(second, held);
  }
  EXPECT_TRUE(watch.expired());
  // Shared again from scratch: a live, equal copy.
  std::shared_ptr<const Schema> fresh = SharedSchemas::Share(Schema{{"Lonely", {}}});
  EXPECT_EQ(*fresh, (Schema{{"Lonely", {}}}));
  EXPECT_EQ(SharedSchemas::Share(Schema{{"Lonely", {}}}), fresh);
}

TEST(SharedSchemas, IndexesFollowTheirSchemaAndOrder) {
  std::shared_ptr<const Schema> schema = SharedSchemas::Share(Small());
  std::shared_ptr<const S> sorted = SharedSchemas::Share(S{"A", "B", "C"});
  std::shared_ptr<const S> reversed = SharedSchemas::Share(S{"C", "B", "A"});
  std::shared_ptr<const StateIndex> index = SharedSchemas::Index(schema, sorted);
  EXPECT_EQ(SharedSchemas::Index(schema, sorted), index);
  std::shared_ptr<const StateIndex> other = SharedSchemas::Index(schema, reversed);
  EXPECT_NE(other, index);
  EXPECT_EQ(index->Find("C"), 2);
  EXPECT_EQ(other->Find("C"), 0);
  EXPECT_TRUE(other->IsMulti(1));
  std::weak_ptr<const StateIndex> watch = other;
  // The last strong pointer to this index goes here, and the index must end even though its schema
  // and order are still held.
  other.reset();
  EXPECT_TRUE(watch.expired());
}

// Machines made, changed and dropped on many threads at once share and
// release the same copies without tearing any.
TEST(SharedSchemas, ManyThreadsShareAndDropEqualSchemas) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; round++) {
        // Two schemas alternate, so copies come and go all the time.
        Schema schema = round % 2 == 0 ? Small() : Small().Merge(Schema{{"D", {}}});
        std::shared_ptr<Machine> mach = Machine::New(base::Background(), schema);
        // Reversed, the list still has the same names, so VerifyStates accepts it and StateNames
        // reports the new order from then on.
        S order = mach->StateNames();
        std::reverse(order.begin(), order.end());
        EXPECT_TRUE(mach->VerifyStates(order).IsNil());
        EXPECT_EQ(mach->Add1("A"), Result::kExecuted);
        EXPECT_TRUE(mach->Is(S{"A", "B"})) << t;
        EXPECT_EQ(mach->StateNames(), order);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace morvex::machine::internal
