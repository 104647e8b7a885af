/*
 * Tests the free functions that answer questions about nodes, edges, groups and transactions
 * without changing much themselves. Each test builds one small scene and then alters it step by
 * step, so the order of the statements matters. The first three deal with containment, point
 * geometry and edge rules. The last one goes through group records, null arguments, restoring a
 * graph from a transaction, undoing a subgraph split and carrying a work guard in a context.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/facade.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace facade_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;
using geo::Point;

TEST(Facade, LevelsAndDescendants) {
  GraphFixture f;
  Node* top = f.Add(1, 0, 0, 500, 500);
  Node* vessel = f.Add(2, 10, 10, 100, 50, top);
  Cluster* c = f.arena->NewCluster();
  c->vessel = vessel;
  // Made in the arena and not added to the graph; it is tied to the scene through its cluster and
  // container.
  Node* member = f.arena->NewNode(3, 40, 40);
  member->cluster = c;
  member->container = top;
  c->nodes.push_back(member);
  EXPECT_EQ(ContainerLevel(top), 1);
  EXPECT_EQ(ContainerLevel(member), 2);  // counted at its vessel's level
  EXPECT_EQ(ContainerLevel(nullptr), 0);
  vessel->graph = nullptr;  // detached: through its own container
  // The level is now found from the member's own container: `top` is at level 1, so the member is
  // at 2, the same answer as through the vessel.
  EXPECT_EQ(ContainerLevel(member), 2);
  EXPECT_TRUE(IsDescendantOf(member, member));
  // A null ancestor accepts this node, so null acts as the root above the top level.
  EXPECT_TRUE(IsDescendantOf(member, nullptr));
  EXPECT_TRUE(IsDescendantOf(member, top));
  member->container = nullptr;
  EXPECT_TRUE(IsDescendantOf(member, vessel));  // through the vessel, active or not
  EXPECT_FALSE(IsDescendantOf(top, member));
}

TEST(Facade, PointTests) {
  GraphFixture f;
  Node* n = f.Add(1, 100, 100, 50, 30);
  // The box starts at x 100. A point 20 to its left is still near, and one 20.5 away is not.
  EXPECT_TRUE(IsPointNear(*n, Point{80, 110}));
  EXPECT_FALSE(IsPointNear(*n, Point{79.5, 110}));
  EXPECT_TRUE(ContainsPointOnBox(*n, Point{150, 130}));
  EXPECT_FALSE(ContainsPointOnBox(*n, Point{150.5, 130}));
  EXPECT_TRUE(IsWithinBounds(*n, Point{150, 0}, Point{300, 100}));  // touches a corner
  EXPECT_FALSE(IsWithinBounds(*n, Point{151, 0}, Point{300, 100}));
  EXPECT_EQ(n->FixedOrigin(), nullptr);
  n->fixed_top_left = f.arena->NewPoint(20, 30);
  // The origin is the node's corner minus its fixed position: 100 - 20 = 80. A node without a
  // placed box has no origin, even if a fixed position is set.
  EXPECT_EQ(n->FixedOrigin()->x, 80);
  Node* unplaced = f.arena->NewNode(2, 1, 1);
  unplaced->fixed_top_left = f.arena->NewPoint(1, 1);
  EXPECT_EQ(unplaced->FixedOrigin(), nullptr);
  n->is_3d = true;
  EXPECT_EQ(ModifierElementAdjustments(*n), (std::pair<double, double>{15, 15}));
  n->shape_type = nodeshape::Kind::kHexagon;
  // A hexagon drawn in 3D needs less extra height, 7 in place of 15, while the width stays the
  // same. The stacked form below adds 10 both ways although the shape is still a hexagon.
  EXPECT_EQ(ModifierElementAdjustments(*n), (std::pair<double, double>{15, 7}));
  n->is_3d = false;
  n->is_multiple = true;
  EXPECT_EQ(ModifierElementAdjustments(*n), (std::pair<double, double>{10, 10}));
}

TEST(Facade, EdgeRules) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Node* other = f.Add(3, 90, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  Edge* back = f.graph.Connect(b, a);
  Edge* elsewhere = f.graph.Connect(a, other);
  // An edge without a route gives -1, which keeps it apart from a real segment count.
  EXPECT_EQ(NumSegments(*e), -1);
  f.Route(e, {{10, 5}, {50, 5}});
  EXPECT_EQ(NumSegments(*e), 1);
  // Direction does not matter: a to b and b to a are duplicates.
  EXPECT_TRUE(IsDuplicateOf(*e, *back));
  EXPECT_FALSE(IsDuplicateOf(*e, *elsewhere));
  Edge* const list[] = {e};
  // The list holds just e itself, so an edge counts as its own duplicate; callers that want others
  // must leave it out.
  EXPECT_TRUE(HasDuplicateIn(*e, list));
  EXPECT_EQ(ConnectionTo(*a, b), e);
  EXPECT_EQ(ConnectionTo(*b, other), nullptr);
  struct Case {
    const char* source;
    const char* target;
    bool bidirectional, undirected;
  };
  for (const Case& c : std::initializer_list<Case>{{"none", "none", false, true},
                                                   {"", "none", false, true},
                                                   {"arrow", "none", false, false},
                                                   {"arrow", "triangle", true, false}}) {
    SCOPED_TRACE(std::string(c.source) + "/" + c.target);
    e->source_arrowhead = c.source;
    e->target_arrowhead = c.target;
    EXPECT_EQ(IsBidirectional(*e), c.bidirectional);
    EXPECT_EQ(IsUndirected(*e), c.undirected);
  }
  e->source_arrowhead = "arrow";
  e->target_arrowhead = "none";
  EXPECT_EQ(ArrowheadTo(*e, other), "none");  // neither end: the target's
  EXPECT_FALSE(HasArrowTo(*e, other));
  EXPECT_TRUE(HasArrowTo(*e, a));
  back->source_arrowhead = "none";
  back->target_arrowhead = "arrow";
  // Arrowheads are compared by node, not by role. e has its arrowhead at its source a, and `back`
  // has one at its target, which is also a.
  EXPECT_TRUE(MatchingArrowheads(*e, *back));
  EXPECT_FALSE(OwnArrowheadsMatch(*e));
  EXPECT_FALSE(IsTreeEdge(*e));
  // Only b is entered in the tree map, and one such end is enough for the edge to count as a tree
  // edge.
  f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
  (*f.graph.node_to_tree)[b] = f.arena->NewTree(b);
  EXPECT_TRUE(IsTreeEdge(*e));
  // Three edges are each counted at both of their ends: 3 for a, 2 for b and 1 for `other`.
  EXPECT_EQ(NumAdjacent(f.graph.nodes), 6);
}

TEST(Facade, GroupsStatesAndJournals) {
  GraphFixture f;
  Node* vessel = f.Add(1, 0, 0, 100, 40);
  Node* x = f.Add(2, 300, 0, 40, 40);
  Sequence* s = f.arena->NewSequence();
  s->vessel = vessel;
  Node* step = f.arena->NewNode(3, 40, 40);
  s->nodes.push_back(step);
  Edge* e = f.graph.Connect(vessel, x);
  // Records that the vessel took the place of `step` as the source of e, which is how the lookup
  // below gets back to `step`.
  s->edge_abductions.push_back({e, step, nullptr, vessel, nullptr});
  (*f.graph.sequences)[vessel] = s;
  EXPECT_EQ(AbductedNodeByEdge(*s, e), step);
  EXPECT_EQ(AbductedNodeByEdge(*s, nullptr), nullptr);
  EXPECT_TRUE(IsActive(s));
  // The cast picks the overload, since a bare null pointer would not say which group type is
  // meant.
  EXPECT_FALSE(IsActive(static_cast<Cluster*>(nullptr)));
  EXPECT_TRUE(IsSequenceVessel(f.graph, vessel));
  Tree* t = f.arena->NewTree(x);
  t->sentinel_edge = e;
  EXPECT_EQ(SentinelNode(*t), vessel);
  HerdAssignment herd;
  // Neither pair set has been created yet, and a missing set counts as 0.
  EXPECT_EQ(SameSidePairCount(herd), 0);
  herd.same_side_paired = std::make_unique<OrderedSet<Node*>>();
  PairSameSide(herd, x);
  // The pairs are kept in a set, so adding the same node again does not raise the count.
  PairSameSide(herd, x);
  EXPECT_EQ(SameSidePairCount(herd), 1);
  EXPECT_EQ(OppositeSidePairCount(herd), 0);
  // Absent-safe accessors.
  EXPECT_EQ(IDValue(static_cast<Node*>(nullptr)), 0);
  EXPECT_EQ(IDValue(e), 0);
  EXPECT_FALSE(IsClusterVessel(nullptr));
  UnmarkClusterVessel(nullptr);
  SetContainer(nullptr, true);
  SetContainer(x, true);
  EXPECT_TRUE(IsContainer(x));
  SetContainer(x, false);
  EdgeSegment piece = NewEdgeSegment(f.arena->NewPoint(0, 0), f.arena->NewPoint(5, 0), e);
  EXPECT_EQ(piece.Owner(), e);
  // The baseline's sizes and a restore without a transaction.
  base::Context ctx = base::Background();
  // Must come before the width change, because the transaction's baseline has to hold the old size
  // of 40.
  std::unique_ptr<Transaction> txn = *NewRequestTransaction(f.graph, &ctx, {});
  x->SetWidth(99);
  EXPECT_EQ(OriginalDimensions(*txn, x), (std::pair<double, double>{40, 40}));
  // A node the baseline does not know gives zero sizes, not an error.
  EXPECT_EQ(OriginalDimensions(*txn, f.arena->NewNode(9, 5, 5)), (std::pair<double, double>{0, 0}));
  RestoreGraphState(f.graph, txn->PriorGraphState());
  EXPECT_EQ(x->box.width, 40);
  EXPECT_FALSE(TracksNode(*txn->PriorGraphState(), x));
  // A tracked split hands back where every node came from.
  base::Result<TrackedSplit> split = SplitSubgraphsTracked(f.graph, &ctx, {}, &Unbounded());
  ASSERT_TRUE(split.ok()) << split.error().Message();
  EXPECT_NE(x->graph, &f.graph);
  EXPECT_EQ(split->journal.OriginalGraph(x), (std::pair<Graph*, bool>{&f.graph, true}));
  // The split moved x to another graph. Restoring the journal points it back to the graph it came
  // from.
  split->journal.Restore();
  EXPECT_EQ(x->graph, &f.graph);
  // The request guard carried by a derived context.
  auto guard = std::make_shared<limits::WorkGuard>(
      *limits::WorkGuard::New(&ctx, "Shared", kTransactionWorkLimit));
  base::Context carrying = ContextWithTransactionWorkGuard(ctx, guard);
  EXPECT_EQ(*ExistingTransactionWorkGuard(&carrying, "X"), guard);
  base::Context same = ContextWithTransactionWorkGuard(ctx, nullptr);
  // Passing a null guard is allowed. The lookup then still succeeds and yields null, so callers
  // must test the pointer as well as the result.
  EXPECT_EQ(*ExistingTransactionWorkGuard(&same, "X"), nullptr);
}

}  // namespace facade_test
}  // namespace vela::layoutgraph
