/*
 * Checks what a transaction knows about overlaps when it opens and how it tells later that a box
 * has moved. The tests cover the padding of the sweep, the set of pairs that already overlap or
 * lie near each other, the quick test of whether two boxes can affect one another, and the
 * comparison with saved geometry. Small graphs with hand-picked coordinates make each expected
 * number easy to work out. Much of the file feeds in NaN, infinity and null pointers, where the
 * answer must be an exact error message or a cautious verdict.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction_overlaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace transaction_overlaps_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// NaN is unequal to everything, itself included, and every ordering comparison with it is false,
// so it slips past checks written as a plain less-than.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The context is static because the guard is given its address and is used after this function
// returns. The default limit is large so that the work count does not decide these tests.
limits::WorkGuard Guard(int64_t limit = 1000000000) {
  static base::Context ctx = base::Background();
  return *limits::WorkGuard::New(&ctx, "Transaction", limit);
}

// Returns the error message, or an empty string on success. The padding is written only on
// success, so after an error the caller still has its earlier value.
std::string PaddingOf(const Graph& graph, double* padding) {
  limits::WorkGuard guard = Guard();
  base::Result<double> r = TransactionSweepPadding(graph, &guard);
  if (!r.ok()) return r.error().Message();
  *padding = *r;
  return "";
}

// The changes pile up on one graph, so each result includes the earlier settings. The sources are
// not simply added: an edge width of 150 and a margin of 90 give 180, not 240, and the loop offset
// of 100 then gives 220, not 280.
TEST(TransactionOverlaps, SweepPaddingFromEdgesMarginsAndLoops) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  double padding = 0;
  ASSERT_EQ(PaddingOf(f.graph, &padding), "");
  EXPECT_EQ(padding, 120);
  f.graph.Connect(a, b)->min_width = 150;
  ASSERT_EQ(PaddingOf(f.graph, &padding), "");
  EXPECT_EQ(padding, 150);
  a->margin.left = 90;
  ASSERT_EQ(PaddingOf(f.graph, &padding), "");
  EXPECT_EQ(padding, 180);
  b->loop_offsets[geo::Orientation::kTop] = 100;
  ASSERT_EQ(PaddingOf(f.graph, &padding), "");
  EXPECT_EQ(padding, 220);
}

TEST(TransactionOverlaps, SweepPaddingRefusesBrokenNodes) {
  // Each case spoils one thing in a graph with a single healthy node, and want is the full
  // message. An empty want means that the graph is accepted.
  struct Case {
    std::string name;
    void (*spoil)(GraphFixture&, Node*);
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"nil node", [](GraphFixture&f, Node*) { f.graph.nodes.push_back(nullptr); },
            "OSTREL transaction contains a nil node"},
           {"NaN x", [](GraphFixture&, Node*n) { n->MutableCorner().x = kNaN; },
            "layout invariant violated: transaction node 1 has invalid geometry (x=NaN y=0 "
            "width=10 height=10)"},
           {"negative width", [](GraphFixture&, Node*n) { n->SetWidth(-1); },
            "layout invariant violated: transaction node 1 has invalid geometry (x=0 y=0 width=-1 "
            "height=10)"},
           {"margin", [](GraphFixture&, Node*n) { n->margin.top = kInf; },
            "layout invariant violated: transaction node 1 has non-finite margin"},
           {"loop", [](GraphFixture&, Node*n) { n->loop_offsets[geo::Orientation::kLeft] = kNaN; },
            "layout invariant violated: transaction node 1 has a non-finite loop offset"},
           {"node edge", [](GraphFixture&, Node*n) { n->edges.push_back(nullptr); },
            "OSTREL transaction node 1 contains a nil edge"},
           {"graph edge", [](GraphFixture&f, Node*) { f.graph.edges.push_back(nullptr); },
            "OSTREL transaction contains a nil edge"},
           // An empty container with a broken box is left out of the sweep.
           {"empty container",
            [](GraphFixture&, Node*n) {
              // The node is marked as a container but has no children. The same NaN width on an
              // ordinary node would be refused as invalid geometry.
              n->is_container = true;
              n->SetWidth(kNaN);
            },
            ""},
       }) {
    SCOPED_TRACE(c.name);
    // Every case gets a new graph, so the damage from one cannot cause the error expected of the
    // next.
    GraphFixture f;
    Node* n = f.Add(1, 0, 0, 10, 10);
    c.spoil(f, n);
    double padding = 0;
    EXPECT_EQ(PaddingOf(f.graph, &padding), c.want);
  }
}

// Along x the boxes cover 0 to 40, 30 to 70, 85 to 125 and 400 to 440. So a and b overlap, b and c
// are 15 apart, and a and c are 45 apart, which is beyond the near distance of 20.
TEST(TransactionOverlaps, ExistingSetHoldsExactAndNearPairs) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 30, 0, 40, 40);   // intersects a
  Node* c = f.Add(3, 85, 0, 40, 40);   // 15 from b: nearer than 20
  Node* d = f.Add(4, 400, 0, 40, 40);  // clear of everyone
  ExistingOverlapSet set;
  limits::WorkGuard guard = Guard();
  ASSERT_TRUE(BuildExistingOverlapSetInto(f.graph, set, &guard, kMaxOverlapReferences).ok());
  // The set stores partners as indices into its own node list, so they are turned into ids here. A
  // node without any partner has index -1 and yields an empty list.
  auto partners = [&set](Node* n, bool exact) {
    std::vector<int64_t> ids;
    int32_t i = set.IndexOf(n);
    if (i < 0) return ids;
    for (int32_t j : (exact ? set.exact : set.near)[static_cast<size_t>(i)]) {
      ids.push_back(set.nodes[static_cast<size_t>(j)]->id);
    }
    return ids;
  };
  EXPECT_EQ(partners(a, true), (std::vector<int64_t>{2}));
  EXPECT_EQ(partners(b, false), (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(partners(c, true).empty());
  EXPECT_EQ(set.IndexOf(d), -1);
  // The keys are a, b and c. Each pair is recorded from both sides: a has one near partner, b has
  // two and c has one, which makes 4 references. The overlapping pair counts as near too.
  EXPECT_EQ(set.near_keys, 3);
  EXPECT_EQ(set.near_refs, 4);
  // A node listed twice records its pairs once.
  f.graph.nodes.push_back(a);
  // The same set is filled again, so what the first build left in it must not show up in the
  // result.
  ASSERT_TRUE(BuildExistingOverlapSetInto(f.graph, set, &guard, kMaxOverlapReferences).ok());
  EXPECT_EQ(partners(a, true), (std::vector<int64_t>{2}));
  // A broken box ends the opening.
  d->SetTopLeft(nullptr);
  c->SetHeight(kNaN);
  ASSERT_FALSE(BuildExistingOverlapSetInto(f.graph, set, &guard, kMaxOverlapReferences).ok());
}

// All the boxes coincide, so every pair counts. 1414 nodes make 998,991 pairs and 3,995,964
// references, just under the limit; 1415 nodes make 1,000,405 pairs and 4,001,620 references, just
// over it.
TEST(TransactionOverlaps, ReferenceLimit) {
  // n stacked nodes make n(n-1)/2 pairs, each exact and near: 4 references.
  for (int64_t n : {1414, 1415}) {
    SCOPED_TRACE(n);
    GraphFixture f;
    for (int64_t i = 1; i <= n; ++i) f.Add(i, 0, 0, 10, 10);
    ExistingOverlapSet set;
    limits::WorkGuard guard = Guard();
    base::Result<void> r = BuildExistingOverlapSetInto(f.graph, set, &guard, kMaxOverlapReferences);
    if (n == 1414) {
      EXPECT_TRUE(r.ok());  // 3,996,000 references
    } else {
      EXPECT_EQ(r.error().Message(), "OSTREL transaction overlap references exceed limit 4000000");
    }
  }
}

// The first box ends at x = 10. A second box at 510 leaves a gap of exactly 500, which still
// counts as within reach, while 510.5 leaves 500.5 and does not.
TEST(TransactionOverlaps, BoxesMayInteractWithinTheReach) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 510, 0, 10, 10);
  EXPECT_TRUE(TransactionBoxesMayInteract(a, b));
  b->MutableCorner().x = 510.5;
  EXPECT_FALSE(TransactionBoxesMayInteract(a, b));
  b->MutableCorner().x = kNaN;
  // A NaN position cannot show that the boxes are far apart, so the answer stays yes. A missing
  // node, a missing corner or the node itself gives no.
  EXPECT_TRUE(TransactionBoxesMayInteract(a, b));
  EXPECT_FALSE(TransactionBoxesMayInteract(a, a));
  EXPECT_FALSE(TransactionBoxesMayInteract(a, nullptr));
  b->SetTopLeft(nullptr);
  EXPECT_FALSE(TransactionBoxesMayInteract(a, b));
}

// Saved geometry is looked up by position in the node list, here a, b and a null entry. Whenever
// the values cannot be shown to be equal, the answer is that the geometry changed.
TEST(TransactionOverlaps, GeometryChangedAtComparesSavedValues) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  b->MutableCorner().x = kNaN;
  f.graph.nodes.push_back(nullptr);
  GraphState state;
  limits::WorkGuard guard = Guard();
  ASSERT_TRUE(state.UpdateContext(&f.graph, &guard).ok());
  EXPECT_FALSE(state.GeometryChangedAt(0, a));
  EXPECT_TRUE(state.GeometryChangedAt(1, b));  // NaN never equals itself
  EXPECT_TRUE(state.GeometryChangedAt(2, a));  // the saved entry was null
  EXPECT_TRUE(state.GeometryChangedAt(0, nullptr));
  // Only three entries were saved, so index 9 has nothing to compare with and counts as changed.
  EXPECT_TRUE(state.GeometryChangedAt(9, a));
  // A new point object with the same coordinates is no change.
  a->SetTopLeft(f.arena->NewPoint(0, 0));
  EXPECT_FALSE(state.GeometryChangedAt(0, a));
  a->SetHeight(11);
  EXPECT_TRUE(state.GeometryChangedAt(0, a));
  // The height goes back to its saved value so that the last check depends on the missing corner
  // alone.
  a->SetHeight(10);
  a->SetTopLeft(nullptr);
  EXPECT_TRUE(state.GeometryChangedAt(0, a));
}

}  // namespace transaction_overlaps_test
}  // namespace vela::layoutgraph
