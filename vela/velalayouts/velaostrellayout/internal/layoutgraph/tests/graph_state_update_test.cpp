/*
 * Checks how GraphState::UpdateContext captures a graph: the count limits it applies up front, the
 * slot numbers it gives to reachable nodes, how deep the capture goes under each flag, and the
 * work it charges to a WorkGuard. Each test builds a graph in a GraphFixture, whose arena makes
 * the nodes, then runs an update and reads the state's fields. The last test ties
 * ChargeTopologySnapshot to the cost of a deep update and asks OwnedNodes for its answer after the
 * graph has changed. A guard adds up what is spent on it, so the compared calls get one each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/runtime_capture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace graph_state_update_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

// The context is static so that its address stays valid after the return, since the guard is made
// from a pointer to it. The default limit is far above what these graphs cost.
limits::WorkGuard Guard(int64_t limit = 1000000000) {
  static base::Context ctx = base::Background();
  return *limits::WorkGuard::New(&ctx, "Transaction", limit);
}

// Success gives an empty string, so one comparison covers both outcomes. The guard is new on each
// call, so charges from earlier updates do not carry over.
std::string UpdateError(GraphState& state, Graph* graph) {
  limits::WorkGuard guard = Guard();
  base::Result<void> r = state.UpdateContext(graph, &guard);
  return r.ok() ? "" : r.error().Message();
}

TEST(GraphStateUpdate, CountLimitsComeBeforeAnyChange) {
  struct Case {
    int64_t nodes;
    int64_t container_entries;  // the top level's entry, then listed nodes', then new ones
    std::string want;
  };
  // Each limit is tried exactly and then one past it. The map may hold 10001 entries because 10000
  // listed nodes can each have one beside the top level's.
  for (const Case& c : std::initializer_list<Case>{
           {10000, 1, ""},
           {10001, 1, "OSTREL transaction node count exceeds limit 10000"},
           {10000, 10001, ""},
           {10000, 10002, "OSTREL transaction container map exceeds limit 10001"}}) {
    SCOPED_TRACE(c.want);
    GraphFixture f;
    for (int64_t i = 1; i <= c.nodes; ++i) f.Add(i, 0, 0, 1, 1);
    // Empty child lists under listed nodes, then under nodes of their own.
    for (int64_t i = 1; i < c.container_entries; ++i) {
      // Counting starts at 1 because the top level's entry is already there. With 10002 entries
      // wanted, i = 1 to 10000 use listed nodes and i = 10001 needs a new node, with ID 110001.
      Node* key = i <= c.nodes ? f.graph.nodes[static_cast<size_t>(i - 1)]
                               : f.arena->NewNode(100000 + i, 1, 1);
      (*f.graph.containers)[key];
    }
    GraphState state;
    EXPECT_EQ(UpdateError(state, &f.graph), c.want);
    if (!c.want.empty()) {
      // A refused update leaves the state as it was built: no capture number used and no slots
      // filled.
      EXPECT_EQ(state.capture_id, 0u);
      EXPECT_TRUE(state.slots.entries.empty());
    }
  }
  GraphState state;
  EXPECT_EQ(UpdateError(state, nullptr), "OSTREL transaction graph is nil");
  GraphFixture f;
  EXPECT_EQ(state.UpdateContext(&f.graph, nullptr).error().Message(),
            "OSTREL transaction requires a work guard");
}

TEST(GraphStateUpdate, EveryReachableNodeGetsOneSlot) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* box = f.Add(2, 0, 0, 100, 100);
  Node* inner = f.arena->NewNode(3, 10, 10);  // only a container's child
  inner->SetTopLeft(f.arena->NewPoint(5, 5));
  f.graph.AddNodeToContainer(box, inner);
  Node* vessel = f.Add(4, 0, 0, 50, 20);
  Cluster* c = f.arena->NewCluster();
  c->vessel = vessel;
  c->arrangement = kRowArrangement;
  c->padding = 4;
  // Node 5 is in no list but this one, so only the cluster walk can find it.
  c->nodes = {a, f.arena->NewNode(5, 10, 10)};  // a is listed and a member
  (*f.graph.clusters)[vessel] = c;
  a->fixed_top_left = f.arena->NewPoint(0, 0);
  f.graph.nodes.push_back(nullptr);

  GraphState state;
  ASSERT_EQ(UpdateError(state, &f.graph), "");
  std::vector<int64_t> ids;
  for (const SnapshotEntry& e : state.slots.entries) ids.push_back(e.node->id);
  // The walk goes into a container before the next listed node: inner gets slot 2, right after box
  // and ahead of vessel.
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(state.slots.SlotOf(inner), 2);
  EXPECT_TRUE(state.has_fixed_top_left);
  // This list runs parallel to graph.nodes, null entry included, so it has 4 elements while the
  // slots have 5.
  ASSERT_EQ(state.original_geometry.size(), 4u);
  EXPECT_TRUE(state.original_geometry[0].present);
  EXPECT_FALSE(state.original_geometry[3].present);  // the null entry
  EXPECT_EQ(state.original_nodes.size(), 4u);
  ASSERT_EQ(state.cluster_states.size(), 1u);
  EXPECT_EQ(state.cluster_states[0].padding, 4);
  // The update writes the count of unique nodes back to the graph, not the length of its list.
  EXPECT_EQ(f.graph.snapshot_size_hint, 5);
  EXPECT_EQ(state.capture_id, 1u);
  // A second update numbers from 0 again.
  f.graph.nodes = {box};
  ASSERT_EQ(UpdateError(state, &f.graph), "");
  EXPECT_EQ(state.capture_id, 2u);
  // Listed nodes are walked first, so box now takes slot 0 although its ID is 2.
  EXPECT_EQ(state.slots.entries[0].node, box);
  EXPECT_EQ(state.slots.entries[1].node, inner);
  EXPECT_EQ(state.slots.entries.size(), 5u);  // the rest through the maps
}

// The list holds exactly 10000 nodes and passes the count check. The 10001st node hangs under a
// container, so only the walk can notice it.
TEST(GraphStateUpdate, TheWalkMeetsTheUniqueNodeLimit) {
  GraphFixture f;
  for (int64_t i = 1; i <= 10000; ++i) f.Add(i, 0, 0, 1, 1);
  Node* extra = f.arena->NewNode(20000, 1, 1);
  f.graph.AddNodeToContainer(f.graph.nodes[0], extra);
  GraphState state;
  EXPECT_EQ(UpdateError(state, &f.graph),
            "OSTREL transaction unique node snapshot exceeds limit 10000");
}

TEST(GraphStateUpdate, DepthFollowsTheFlags) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  f.graph.Connect(a, b);
  GraphState geometry;
  // Route capture alone stays shallow: the edge is noted, though Connect gave it no points, and no
  // deep node records are made.
  geometry.capture_edge_routes = true;
  ASSERT_EQ(UpdateError(geometry, &f.graph), "");
  EXPECT_TRUE(geometry.has_edge_geometry);
  EXPECT_TRUE(geometry.nodes.empty());
  GraphState deep;
  deep.capture_topology = true;
  ASSERT_EQ(UpdateError(deep, &f.graph), "");
  EXPECT_EQ(deep.nodes.size(), 2u);
  GraphState charged;
  // With charge_only the nodes are still visited and tracked, but no deep records are kept.
  charged.capture_topology = charged.charge_only = true;
  ASSERT_EQ(UpdateError(charged, &f.graph), "");
  EXPECT_TRUE(charged.nodes.empty());
  EXPECT_EQ(charged.tracked_nodes.size(), 2u);
}

TEST(GraphStateUpdate, ChargeTopologySnapshotAndOwnedNodes) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  f.graph.Connect(a, b);
  Node* elsewhere = f.arena->NewNode(9, 1, 1);
  limits::WorkGuard charge = Guard();
  // The result tells whether the given node was met on the way; elsewhere comes from the same
  // arena, but nothing in the graph refers to it.
  EXPECT_TRUE(*ChargeTopologySnapshot(&f.graph, &charge, b));
  limits::WorkGuard again = Guard();
  EXPECT_FALSE(*ChargeTopologySnapshot(&f.graph, &again, elsewhere));
  // The charge equals what a deep update costs.
  GraphState deep;
  deep.capture_topology = true;
  limits::WorkGuard deep_guard = Guard();
  ASSERT_TRUE(deep.UpdateContext(&f.graph, &deep_guard).ok());
  EXPECT_EQ(charge.Used(), deep_guard.Used());
  // A node moved out of the graph after the capture is still owned.
  f.graph.RemoveNode(b);
  limits::WorkGuard owned_guard = Guard();
  std::unordered_set<Node*> owned = *deep.OwnedNodes(f.graph, &owned_guard);
  EXPECT_EQ(owned, (std::unordered_set<Node*>{a, b}));
  // One step is too few for two nodes, and the call then returns an error, not a partial set.
  limits::WorkGuard tiny = Guard(1);
  EXPECT_FALSE(deep.OwnedNodes(f.graph, &tiny).ok());
}

}  // namespace graph_state_update_test
}  // namespace vela::layoutgraph
