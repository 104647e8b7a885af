/*
 * Checks the set that records which nodes already overlap. Nodes get slots in the order they are
 * first seen, and the near and exact lists hold slot numbers, not pointers, so expectations depend
 * on the order of the AddPair calls. A node also carries a slot hint that several sets overwrite,
 * so lookups must cope with a hint left by another set. The remaining tests cover generation
 * marks, reuse of storage after Reset, building from a map and the pool of scratch sets.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"

#include <gtest/gtest.h>

#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;

TEST(ExistingOverlapSet, NodeInTwoSetsIsFoundThroughTheIndex) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  Node* c = f.Add(3, 50, 0, 10, 10);
  ExistingOverlapSet first;
  first.AddPair(false, a, b, true);
  ExistingOverlapSet second;
  second.AddPair(false, c, b, true);  // b's hint now points into `second`
  second.AddPair(false, c, a, true);
  // In `second` the slots are c 0, b 1, a 2, but `first` has a 0 and b 1. A hint for a of 2 is out
  // of range in `first`, and a hint for c of 0 lands on a, so a hint has to be checked against the
  // node in that slot before it is used.
  EXPECT_EQ(first.IndexOf(a), 0);
  EXPECT_EQ(first.IndexOf(b), 1);
  EXPECT_EQ(first.IndexOf(c), -1);
  EXPECT_EQ(first.IndexOf(nullptr), -1);
  EXPECT_EQ(second.IndexOf(b), 1);
}

TEST(ExistingOverlapSet, PairCountsWithAndWithoutDeduplication) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  struct Case {
    const char* name;
    bool deduplicate;
    size_t want_entries;
    int64_t want_refs;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"deduplicated", true, 1, 2}, {"repeated", false, 2, 4}}) {
    SCOPED_TRACE(c.name);
    ExistingOverlapSet set;
    set.AddPair(false, a, b, c.deduplicate);
    set.AddPair(false, a, b, c.deduplicate);
    EXPECT_EQ(set.near[set.IndexOf(a)].size(), c.want_entries);
    EXPECT_EQ(set.near[set.IndexOf(b)].size(), c.want_entries);
    // Keys count nodes that have near partners, and refs count list entries on both sides. One
    // pair gives 2 refs; the same pair repeated without deduplication gives 4, while the keys stay
    // at 2.
    EXPECT_EQ(set.near_keys, 2);
    EXPECT_EQ(set.near_refs, c.want_refs);
  }
}

TEST(ExistingOverlapSet, SelfPairAndExactPairs) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  ExistingOverlapSet set;
  set.AddPair(false, a, a, false);
  EXPECT_EQ(set.nodes.size(), 1u);
  // Both directions of a self pair land in the same list, so slot 0 names itself twice: one key,
  // two refs.
  EXPECT_EQ(set.near[0], (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(set.near_keys, 1);
  set.AddPair(true, a, b, false);
  EXPECT_EQ(set.exact[0], (std::vector<int32_t>{1}));
  EXPECT_EQ(set.exact[1], (std::vector<int32_t>{0}));
  EXPECT_EQ(set.near_keys, 1);  // exact pairs leave the near counts alone
  EXPECT_EQ(set.near_refs, 2);
}

TEST(ExistingOverlapSet, NearExceptionsMarkPartnersAndWrapTheGeneration) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  Node* c = f.Add(3, 50, 0, 10, 10);
  Node* lone = f.Add(4, 90, 0, 10, 10);
  ExistingOverlapSet set;
  set.AddPair(false, a, b, true);
  set.AddPair(true, a, c, true);
  // Gives the node a slot without any partner, so there is nothing to mark for it.
  set.Intern(lone);
  NearExceptions none = set.NearExceptionsOf(lone);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(set.generation, 0u);  // no generation used

  NearExceptions ex = set.NearExceptionsOf(a);
  ASSERT_TRUE(ex.ok);
  EXPECT_TRUE(set.IsMarked(b, ex.generation));
  EXPECT_FALSE(set.IsMarked(c, ex.generation));  // exact only
  EXPECT_FALSE(set.IsMarked(a, ex.generation));

  set.generation = std::numeric_limits<uint32_t>::max();
  // Plants a stale mark equal to the first generation after the wrap. Unless the marks are cleared
  // when the counter wraps, c would wrongly count as a near partner of a.
  set.marks[set.IndexOf(c)] = 1;
  NearExceptions wrapped = set.NearExceptionsOf(a);
  EXPECT_EQ(wrapped.generation, 1u);
  EXPECT_TRUE(set.IsMarked(b, 1));
  EXPECT_FALSE(set.IsMarked(c, 1));  // cleared on the wrap
}

TEST(ExistingOverlapSet, ResetKeepsListStorageForTheNextFill) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  ExistingOverlapSet set;
  // Repeats the pair so that the list grows a buffer, whose address is compared after the reset.
  for (int i = 0; i < 10; ++i) set.AddPair(false, a, b, false);
  const int32_t* storage = set.near[0].data();
  set.Reset();
  EXPECT_TRUE(set.nodes.empty());
  EXPECT_EQ(set.near_keys, 0);
  EXPECT_EQ(set.IndexOf(a), -1);
  // The order is swapped, so b now takes slot 0 and a takes slot 1. The buffer belongs to the
  // slot, not to the node that used it before.
  set.AddPair(false, b, a, true);
  EXPECT_EQ(set.near[0].data(), storage);
  EXPECT_EQ(set.near[0], (std::vector<int32_t>{1}));
}

TEST(ExistingOverlapSet, FromMapIsDirectedAndLeavesHintsAlone) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 0, 10, 10);
  EXPECT_EQ(ExistingOverlapSetFromMap(nullptr), nullptr);
  OrderedMap<Node*, OrderedSet<Node*>> map;
  EXPECT_EQ(ExistingOverlapSetFromMap(&map), nullptr);
  map[a].insert(b);
  // A value that fits neither slot of the new set, so a change to the hint would show, and the
  // lookups below must succeed in spite of it.
  a->overlap_slot = 7;
  b->overlap_slot = 7;
  std::unique_ptr<ExistingOverlapSet> set = ExistingOverlapSetFromMap(&map);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->IndexOf(a), 0);
  EXPECT_EQ(set->IndexOf(b), 1);
  EXPECT_EQ(set->near[0], (std::vector<int32_t>{1}));
  // The map lists b under a only, so no reverse entry is made, and the near counts are left at 0.
  EXPECT_TRUE(set->near[1].empty());
  EXPECT_EQ(set->near_keys, 0);
  EXPECT_EQ(a->overlap_slot, 7);
  EXPECT_EQ(b->overlap_slot, 7);
}

TEST(ExistingOverlapSet, OversizedExceptionScratchLosesItsSetOnRelease) {
  for (size_t size : {size_t{3}, typedpool::kMaxPooledEntries + 1}) {
    SCOPED_TRACE(size);
    auto scratch = std::make_unique<OverlapExceptionScratch>();
    scratch->nodes = std::make_unique<std::unordered_set<Node*>>();
    for (size_t i = 0; i < size; ++i) {
      // Made-up, distinct, non-null addresses that serve only as keys; they must not be
      // dereferenced.
      scratch->nodes->insert(reinterpret_cast<Node*>(static_cast<uintptr_t>(16 * (i + 1))));
    }
    ReleaseOverlapExceptions(std::move(scratch));
    std::unique_ptr<OverlapExceptionScratch> again = overlap_exception_pool.Get();
    if (size <= typedpool::kMaxPooledEntries) {
      ASSERT_NE(again->nodes, nullptr);
      EXPECT_TRUE(again->nodes->empty());
    } else {
      // A set above the pooling limit is dropped before the scratch is reused, so the pool does
      // not hold on to its large table.
      EXPECT_EQ(again->nodes, nullptr);
    }
  }
}

}  // namespace
}  // namespace vela::layoutgraph
