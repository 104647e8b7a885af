#include <gtest/gtest.h>

#include "vela/velalayouts/veladagrelayout/layout_internal.h"
#include "vela/velalayouts/veladagrelayout/tests/hand_board.h"

namespace vela::veladagrelayout::internal {
namespace object_index_test {

using hand_board::HandBoard;

TEST(DagreObjectIndex, ObjectListedTwiceHasOneEntry) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 10, 10);
  velagraph::Object* c = b.Add("c", 0, 0, 10, 10);
  b.g->objects.push_back(a);  // a, c, a
  ObjectIndex& ix = b.sc->BuildIndex(*b.g);
  EXPECT_EQ(ix.distinct, 2);
  EXPECT_EQ(ix.at, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(ix.last_at, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(ix.Node(0), 2);
  EXPECT_EQ(ix.Lookup(c), std::make_pair(int32_t{1}, true));
}

TEST(DagreObjectIndex, MapIsMadeOnceTheIndexOutgrowsItsList) {
  for (int count : {30, 31}) {
    SCOPED_TRACE(count);
    HandBoard b;
    for (int i = 0; i < count; ++i) b.Add("o" + std::to_string(i), 0, 0, 1, 1);
    ObjectIndex& ix = b.sc->BuildIndex(*b.g);
    EXPECT_EQ(ix.has_map, count == 31);
    if (count == 30) {
      // The root and two objects that only an edge names: the 33rd entry
      // makes the map.
      velagraph::Object* x = b.g->MakeObject();
      velagraph::Object* y = b.g->MakeObject();
      x->SetParent(b.g->root);
      y->SetParent(b.g->root);
      b.Connect(x, y, {{0, 0}, {1, 1}});
      ix.Add(b.g->root);
      ix.Add(x);
      EXPECT_FALSE(ix.has_map);
      ix.Add(y);
      EXPECT_TRUE(ix.has_map);
      EXPECT_EQ(ix.Lookup(y), std::make_pair(int32_t{32}, true));
      EXPECT_EQ(ix.Lookup(b.g->objects[5]), std::make_pair(int32_t{5}, true));
    }
  }
}

TEST(DagreObjectIndex, CloseOverAddsRootEdgeEndsAndTheirFamilies) {
  HandBoard b;
  velagraph::Object* c = b.Add("c", 0, 0, 10, 10);
  velagraph::Object* x = b.Add("x", 0, 0, 10, 10, c);
  // An edge to an object that is not in the list, with a child of its own.
  velagraph::Object* far = b.g->MakeObject();
  far->SetParent(b.g->root);
  velagraph::Object* kid = b.g->MakeObject();
  kid->SetParent(far);
  far->MutableChildrenArray().push_back(kid);
  b.g->objects = {x};  // only x is listed
  b.Connect(x, far, {{0, 0}, {1, 1}});
  ObjectIndex& ix = b.sc->BuildIndex(*b.g);
  ix.CloseOver();
  auto index = [&](velagraph::Object* o) { return ix.Lookup(o).first; };
  EXPECT_EQ(ix.root, index(b.g->root));
  ASSERT_GE(index(kid), 0);
  EXPECT_EQ(ix.parent[index(x)], index(c));
  EXPECT_EQ(ix.parent[index(c)], ix.root);
  EXPECT_EQ(ix.parent[index(kid)], index(far));
  EXPECT_EQ(ix.edge_src[0], index(x));
  EXPECT_EQ(ix.edge_dst[0], index(far));
  ASSERT_EQ(ix.Children(index(far)).size(), 1u);
  EXPECT_EQ(ix.Children(index(far))[0], index(kid));
  // The root has no parent: its parent is the absent entry, whose parent is -1.
  int32_t absent = ix.parent[ix.root];
  ASSERT_GE(absent, 0);
  EXPECT_EQ(ix.objs[absent], nullptr);
  EXPECT_EQ(ix.parent[absent], kNoIndex);
  EXPECT_EQ(ix.last_at[index(c)], -1);
  EXPECT_EQ(ix.child_start.size(), ix.objs.size() + 1);
}

TEST(DagreObjectIndex, SpacingIsComputedOncePerEntry) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 10, 10, nullptr, "a");
  a->MutableAttributes().style.three_dee = velagraph::Scalar{"true"};
  ObjectIndex& ix = b.Index();
  auto [margin, padding] = ix.Spacing(ix.Lookup(a).first);
  EXPECT_EQ(margin.right, 15);
  EXPECT_EQ(margin.top, 15);
  a->MutableAttributes().style.three_dee.reset();
  EXPECT_EQ(ix.Spacing(ix.Lookup(a).first).first.right, 15);  // remembered
}

TEST(DagreScratch, PoolKeepsOneRecordWithinItsLimits) {
  std::unique_ptr<LayoutScratch> first = GetScratch();
  LayoutScratch* kept = first.get();
  first->resolved_src.resize(10);
  PutScratch(std::move(first));
  std::unique_ptr<LayoutScratch> again = GetScratch();
  EXPECT_EQ(again.get(), kept);
  EXPECT_TRUE(again->resolved_src.empty());  // no link into the last graph
  // While it is out, a second layout gets a record of its own.
  std::unique_ptr<LayoutScratch> other = GetScratch();
  EXPECT_NE(other.get(), again.get());
  // A record that held 5000 engine edges is dropped.
  again->in.edges.resize(5000);
  PutScratch(std::move(again));
  std::unique_ptr<LayoutScratch> next = GetScratch();
  EXPECT_EQ(next->in.edges.capacity(), 0u);  // a new record (perhaps at the same address)
  PutScratch(std::move(next));
  PutScratch(std::move(other));  // the slot is full: dropped
}

TEST(DagreScratch, ArenasAllocateBlocksFromTheirHint) {
  PointArena points(4);
  PointArena::Slice ten = points.Take(10);
  EXPECT_EQ(points.Blocks(), 1u);
  EXPECT_EQ(points.LastBlockSize(), 10u);
  ten.first[9].x = 7;
  geo::PointRef held = ten.Ref(9);
  points.Take(1);
  EXPECT_EQ(points.Blocks(), 2u);
  EXPECT_EQ(points.LastBlockSize(), 4u);
  points.Take(3);
  EXPECT_EQ(points.Blocks(), 2u);
  EXPECT_EQ(held->x, 7);  // a held point keeps its block alive

  PointRefArena refs(4);
  EXPECT_EQ(refs.Take(10).size(), 10u);
  EXPECT_EQ(refs.LastBlockSize(), 10u);
  refs.Take(1);
  EXPECT_EQ(refs.Blocks(), 2u);
  EXPECT_EQ(refs.LastBlockSize(), 4u);
}

TEST(DagreScratch, NodeIdsAreDecimal) {
  for (int n : {0, 7, 99, 100, 512, 1023, 1024, 40000}) EXPECT_EQ(NodeID(n), std::to_string(n));
}

}  // namespace object_index_test
}  // namespace vela::veladagrelayout::internal
