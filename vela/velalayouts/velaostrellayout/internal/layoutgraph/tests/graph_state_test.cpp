/*
 * Checks how a saved graph state finds a node's entry, puts geometry back, and captures edge
 * routes and tree orientations. Fill builds the slots by hand, and the capture then goes through
 * them to reach the nodes' edges. A node carries a single slot hint that a later Fill overwrites,
 * so a hint counts only if the entry it points to is that node's. Captures charge their steps to a
 * work guard, which can end them early.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"

#include <gtest/gtest.h>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;

void Fill(GraphState& state, std::initializer_list<Node*> nodes) {
  state.slots.Reset();
  for (Node* n : nodes) {
    // Taken before the push, so the size is the index the new entry will get: 0 for the first
    // node.
    n->snap_slot = static_cast<int32_t>(state.slots.Size());
    SnapshotEntry entry{n, {}};
    entry.geometry.Capture(*n);
    state.slots.entries.push_back(entry);
  }
}

TEST(GraphState, SlotOfFollowsHintsAndFallsBackOnStaleOnes) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 20, 0, 10, 10);
  Node* outsider = f.Add(3, 40, 0, 10, 10);
  GraphState state;
  Fill(state, {a, b});
  EXPECT_EQ(state.slots.SlotOf(a), 0);
  EXPECT_EQ(state.slots.SlotOf(b), 1);
  EXPECT_EQ(state.slots.SlotOf(nullptr), -1);
  // Another state numbers the nodes in the other order: the hints go stale.
  GraphState other;
  Fill(other, {b, a});
  // a's hint is now 1, where this state holds b, so the look-up must fall back to find 0.
  EXPECT_EQ(state.slots.SlotOf(a), 0);
  EXPECT_EQ(state.slots.SlotOf(b), 1);
  outsider->snap_slot = 1;
  // Slot 1 exists but belongs to b.
  EXPECT_EQ(state.slots.SlotOf(outsider), -1);
  // A negative hint must not be used as an index.
  outsider->snap_slot = -5;
  EXPECT_EQ(state.slots.SlotOf(outsider), -1);
}

TEST(GraphState, GeometryEntryRestoresPointValueReferenceAndSize) {
  GraphFixture f;
  Node* a = f.Add(1, 3, 4, 10, 10);
  geo::PointRef corner = a->box.top_left;
  GraphState state;
  Fill(state, {a});
  corner->x = 50;
  // The old point already has x = 50, so Restore must put back both the reference and the value
  // inside the point.
  a->SetTopLeft(f.arena->NewPoint(0, 0));
  a->SetWidth(1);
  state.slots.entries[0].geometry.Restore(*a);
  EXPECT_EQ(a->box.top_left, corner);
  EXPECT_EQ(corner->x, 3);
  EXPECT_EQ(a->box.width, 10);
}

TEST(GraphState, GeometryCaptureTakesRoutesAroundSlotsAndTreeOrientations) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  f.Route(e, {{10, 5}, {50, 5}});
  // The guard is charged for capacity and not for the 2 points, hence the 6 in the count below.
  e->points.reserve(6);
  Tree* tree = f.arena->NewTree();
  tree->orientation = geo::Orientation::kBottom;
  f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
  (*f.graph.node_to_tree)[a] = tree;
  (*f.graph.node_to_tree)[b] = tree;
  (*f.graph.node_to_tree)[nullptr] = nullptr;

  base::Context ctx = base::Background();
  GraphState state;
  Fill(state, {a});
  state.capture_edge_routes = true;
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Transaction", 1000);
  ASSERT_TRUE(state.CaptureGeometryStateContext(f.graph, &guard).ok());
  ASSERT_TRUE(state.has_edge_geometry);
  ASSERT_EQ(state.edge_geometry.count(e), 1u);
  ASSERT_EQ(state.tree_orientations.size(), 2u);  // once per entry, null skipped
  // Steps: 1 graph edge, 1 slot, 1 slot edge, 1 captured edge, 6 capacity,
  // 3 tree-map entries.
  EXPECT_EQ(guard.Used(), 13);

  e->points[1]->y = 99;
  state.edge_geometry.at(e).Restore(*e);
  EXPECT_EQ(e->points[1]->y, 5);

  state.capture_edge_routes = false;
  // Capturing again with routes switched off also clears those left by the first capture.
  ASSERT_TRUE(state.CaptureGeometryStateContext(f.graph, &guard).ok());
  EXPECT_FALSE(state.has_edge_geometry);
  EXPECT_TRUE(state.edge_geometry.empty());
}

TEST(GraphState, NilGraphEdgeFailsOnlyWhenRoutesAreAsked) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  f.graph.edges.push_back(nullptr);
  base::Context ctx = base::Background();
  GraphState state;
  Fill(state, {a});
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Transaction", 1000);
  state.capture_edge_routes = true;
  base::Result<void> r = state.CaptureGeometryStateContext(f.graph, &guard);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "OSTREL geometry snapshot contains a nil edge");
  // A failed capture leaves no partial routes behind.
  EXPECT_TRUE(state.edge_geometry.empty());
  state.capture_edge_routes = false;
  EXPECT_TRUE(state.CaptureGeometryStateContext(f.graph, &guard).ok());
}

TEST(GraphState, GuardLimitEndsTheCapture) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  f.graph.Connect(a, b);
  base::Context ctx = base::Background();
  GraphState state;
  Fill(state, {a, b});
  state.capture_edge_routes = true;
  // One graph edge and two slots already make 3 steps, past the limit of 2.
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Transaction", 2);
  EXPECT_FALSE(state.CaptureGeometryStateContext(f.graph, &guard).ok());
}

}  // namespace
}  // namespace vela::layoutgraph
