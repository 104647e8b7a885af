/*
 * Exercises transactions over a small layout graph by comparing text dumps and object identities
 * before and after. Opening a transaction records a baseline state. Edits then go straight to the
 * graph, and Rollback returns it to the baseline, while UpdateState makes the current graph the
 * new baseline. Release gives a transaction's states and overlap sets back to spare lists on the
 * graph, from which a later opening takes them. The work guard that an opening charges is either
 * its own or one carried by the context, and the guard test covers both.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/existing_overlap_set.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace transaction_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// Two nodes joined by a routed edge, a cluster and a tree.
struct Scene {
  // Declared first because the initialisers below use it: members are built in declaration order,
  // before the constructor body runs.
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 40, 40);
  Node* b = f.Add(2, 200, 0, 40, 40);
  Edge* e = f.graph.Connect(a, b);
  Cluster* cluster = f.arena->NewCluster();
  Tree* tree = f.arena->NewTree(b);
  base::Context ctx = base::Background();
  Scene() {
    f.Route(e, {{40, 20}, {200, 20}});
    cluster->vessel = f.Add(3, 500, 0, 10, 10);
    cluster->arrangement = kRowArrangement;
    (*f.graph.clusters)[cluster->vessel] = cluster;
    f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
    (*f.graph.node_to_tree)[b] = tree;
  }
  // A change of every kind a geometry baseline covers.
  void Change(double dx) {
    // Traced for calls with 10 and then 20: b is last placed at x 320 and has width 50, the route
    // of e has grown from two points to four, and a node with ID 99 has been added twice. The
    // edits mix changed numbers, new point objects and longer lists, so restoring numbers alone
    // would not be enough.
    a->MutableCorner().x += dx;
    b->SetTopLeft(f.arena->NewPoint(300 + dx, 50));
    b->SetWidth(b->box.width + 5);
    e->points[1]->y += dx;
    e->points.push_back(f.arena->NewPoint(1, 1));
    cluster->arrangement = kColumnArrangement;
    tree->orientation = geo::Orientation::kLeft;
    f.graph.nodes.push_back(f.arena->NewNode(99, 1, 1));
  }
};

TEST(Transaction, RollbackRestoresTheOpeningStateAfterSeveralChanges) {
  Scene s;
  std::string before = Dump(s.f.graph);
  geo::PointRef corner = s.a->box.top_left;
  TransactionOptions options;
  // Change edits the route of e, so this transaction has to cover edge routes; the other tests
  // open with default options.
  options.affect_edge_routes = true;
  std::unique_ptr<Transaction> t = *NewRequestTransaction(s.f.graph, &s.ctx, options);
  // Two rounds of edits with no update between them, so the baseline is still the opening state.
  s.Change(10);
  s.Change(20);
  t->Rollback();
  EXPECT_EQ(Dump(s.f.graph), before);
  // Equal dumps do not prove that the objects are the same, so the identity of the corner point is
  // checked on its own.
  EXPECT_EQ(s.a->box.top_left, corner);  // the same point object
  EXPECT_EQ(s.e->points.size(), 2u);
  EXPECT_EQ(s.cluster->arrangement, kRowArrangement);
  EXPECT_EQ(s.tree->orientation, geo::Orientation::kTopLeft);
  // Rolling back twice changes nothing more.
  t->Rollback();
  EXPECT_EQ(Dump(s.f.graph), before);
}

TEST(Transaction, UpdateStateMovesTheBaseline) {
  Scene s;
  std::unique_ptr<Transaction> t = *NewRequestTransaction(s.f.graph, &s.ctx, {});
  std::shared_ptr<ExistingOverlapSet> overlaps = t->PriorGraphState()->existing_overlaps;
  s.a->MutableCorner().x = 77;
  // Makes x = 77 the state to return to. The later 99 is then undone to 77, not to the opening 0.
  ASSERT_TRUE(t->UpdateState().ok());
  std::string kept = Dump(s.f.graph);
  EXPECT_EQ(t->PriorGraphState()->existing_overlaps, overlaps);  // not rebuilt
  s.a->MutableCorner().x = 99;
  t->Rollback();
  EXPECT_EQ(Dump(s.f.graph), kept);
  EXPECT_EQ(s.a->box.top_left->x, 77);
  // Two updates swap two states.
  GraphState* first = t->PriorGraphState().get();
  ASSERT_TRUE(t->UpdateState().ok());
  ASSERT_TRUE(t->UpdateState().ok());
  EXPECT_EQ(t->PriorGraphState().get(), first);
}

TEST(Transaction, RequestGuards) {
  base::Context ctx = base::Background();
  GraphFixture f;
  f.Add(1, 0, 0, 10, 10);
  // Without a stored guard every transaction gets its own.
  std::unique_ptr<Transaction> one = *NewRequestTransaction(f.graph, &ctx, {});
  std::unique_ptr<Transaction> two = *NewRequestTransaction(f.graph, &ctx, {});
  EXPECT_NE(one->guard(), two->guard());
  EXPECT_EQ(one->guard()->Location(), "Transaction");
  EXPECT_EQ(one->guard()->Limit(), kTransactionWorkLimit);
  // A run's context carries one guard that every transaction charges.
  ContextWithGuard run = *EnsureTransactionWorkGuard(&ctx, "AutolayoutTransactions");
  EXPECT_EQ(run.guard->Location(), "AutolayoutTransactions");
  // Asking again under another name gives back the guard already stored instead of making a second
  // one.
  EXPECT_EQ((*EnsureTransactionWorkGuard(&run.context, "OptimizeClustersTransactions")).guard,
            run.guard);
  EXPECT_EQ(*ExistingTransactionWorkGuard(&run.context, "X"), run.guard);
  // Having no stored guard is a success that holds null, unlike the error that a null context
  // gives below.
  EXPECT_EQ(*ExistingTransactionWorkGuard(&ctx, "X"), nullptr);
  EXPECT_EQ(StoredTransactionWorkGuard(run.context), run.guard);
  EXPECT_EQ(StoredTransactionWorkGuard(ctx), nullptr);
  std::unique_ptr<Transaction> three = *NewRequestTransaction(f.graph, &run.context, {});
  EXPECT_EQ(three->guard(), run.guard.get());
  // The work of opening the third transaction shows up here, on the run's guard.
  EXPECT_GT(run.guard->Used(), 0);
  // Refusals of the arguments.
  EXPECT_EQ(ExistingTransactionWorkGuard(nullptr, "Budget").error().Message(),
            "OSTREL Budget requires a context");
  EXPECT_EQ(NewRequestTransactionWithWorkGuard(f.graph, &ctx, nullptr, {}).error().Message(),
            "OSTREL transaction requires a shared work guard");
  EXPECT_EQ(NewRequestTransactionWithWorkGuard(f.graph, nullptr, run.guard, {}).error().Message(),
            "OSTREL transaction requires a context");
  // A cancelled run ends the opening with the cancellation.
  base::CancellableContext cancelable = base::WithCancel(ctx);
  // The guard is made before the cancel call, so this step succeeds and the refusal comes from the
  // opening.
  ContextWithGuard doomed = *EnsureTransactionWorkGuard(&cancelable.ctx, "Transaction");
  cancelable.cancel();
  EXPECT_FALSE(NewRequestTransaction(f.graph, &doomed.context, {}).ok());
}

TEST(Transaction, ReleaseHandsPartsBackUpToFour) {
  Scene s;
  std::vector<std::unique_ptr<Transaction>> open;
  for (int i = 0; i < 6; ++i) open.push_back(*NewRequestTransaction(s.f.graph, &s.ctx, {}));
  // The first transaction now has two states, so the six releases offer seven states, more than
  // the cap lets the graph keep.
  ASSERT_TRUE(open[0]->UpdateState().ok());  // a spare state as well
  for (auto& t : open) t->Release();
  EXPECT_EQ(s.f.graph.spare_graph_states.size(), kMaxSpareTransactionParts);
  EXPECT_EQ(s.f.graph.spare_overlap_sets.size(), kMaxSpareTransactionParts);
  for (const auto& state : s.f.graph.spare_graph_states) {
    // A spare must not hold on to its former overlap set or route option, or the next transaction
    // to take it could start with them.
    EXPECT_EQ(state->existing_overlaps, nullptr);
    EXPECT_FALSE(state->capture_edge_routes);
  }
  EXPECT_EQ(open[0]->PriorGraphState(), nullptr);
  // The next opening takes a spare state and set.
  std::unique_ptr<Transaction> again = *NewRequestTransaction(s.f.graph, &s.ctx, {});
  EXPECT_EQ(s.f.graph.spare_graph_states.size(), kMaxSpareTransactionParts - 1);
  EXPECT_EQ(s.f.graph.spare_overlap_sets.size(), kMaxSpareTransactionParts - 1);
}

TEST(Transaction, ClonesShareTheBaselineAndHandNothingBack) {
  Scene s;
  std::unique_ptr<Transaction> t = *NewRequestTransaction(s.f.graph, &s.ctx, {});
  t->AddOp([] { return base::Ok(); });
  std::unique_ptr<Transaction> clone = *t->CloneGeometryContext();
  EXPECT_EQ(clone->PriorGraphState(), t->PriorGraphState());
  // The operation queued on the source before cloning is in the clone's queue too.
  EXPECT_EQ(clone->Ops().size(), 1u);
  clone->Release();
  EXPECT_TRUE(s.f.graph.spare_graph_states.empty());
  // The source's update does not keep the shared baseline as its spare.
  std::shared_ptr<GraphState> shared = t->PriorGraphState();
  ASSERT_TRUE(t->UpdateState().ok());
  EXPECT_NE(t->PriorGraphState(), shared);
  EXPECT_FALSE(t->PriorGraphStateShared());
  t->Release();
  EXPECT_EQ(s.f.graph.spare_graph_states.size(), 1u);  // only the new baseline
  // A deep baseline cannot be cloned; nor can a released transaction.
  EXPECT_EQ(t->CloneGeometryContext().error().Message(),
            "OSTREL geometry transaction clone requires an initialized transaction");
}

TEST(Transaction, ClearKeepsTheQueueUsable) {
  Scene s;
  std::unique_ptr<Transaction> t = *NewRequestTransaction(s.f.graph, &s.ctx, {});
  t->AddOp([] { return base::Ok(); });
  t->AddOp([] { return base::Ok(); });
  t->Clear();
  EXPECT_TRUE(t->Ops().empty());
  // One operation added after two were cleared gives a queue of one, not three.
  t->AddOp([] { return base::Ok(); });
  EXPECT_EQ(t->Ops().size(), 1u);
}

TEST(Transaction, PlacementCostsComeBackIntoTheSameCache) {
  Scene s;
  s.f.graph.StoreEdgeLengthCost(7, 1.5);
  std::unique_ptr<Transaction> t = *NewRequestTransaction(s.f.graph, &s.ctx, {});
  // Nothing has been captured yet, so there is nothing to restore and the call reports false.
  EXPECT_FALSE(t->RestorePlacementCosts());
  ASSERT_TRUE(t->CapturePlacementCosts("Placement").ok());
  s.f.graph.StoreEdgeLengthCost(8, 2.5);
  s.f.graph.HalveTurnCost();
  EXPECT_TRUE(t->RestorePlacementCosts());
  // Key 7 was stored before the snapshot and key 8 after it, so restoring leaves one entry out of
  // two.
  EXPECT_EQ(s.f.graph.EdgeLengthCacheEntries(), 1u);
  EXPECT_FALSE(t->RestorePlacementCosts());  // the snapshot is used once
  // This transaction was not opened on a graph, so the capture is refused, with the caller's word
  // Placement in the message.
  Transaction empty;
  EXPECT_EQ(empty.CapturePlacementCosts("Placement").error().Message(),
            "OSTREL Placement placement-cost snapshot requires an initialized transaction");
}

}  // namespace transaction_test
}  // namespace vela::layoutgraph
