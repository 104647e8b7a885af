#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/runtime_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/dump.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph_state.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace runtime_capture_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

limits::WorkGuard Guard(int64_t limit = 1000000000) {
  static base::Context ctx = base::Background();
  return *limits::WorkGuard::New(&ctx, "Transaction", limit);
}

// A vessel v of cluster c with members m1, m2 (m1 a container of k), an
// edge m2 -> x abducted to v -> x, a tree on x, a herd on m1 and a
// hierarchy over x and k.
struct Grouped {
  GraphFixture f;
  Node* v = f.Add(1, 0, 0, 100, 40);
  Node* x = f.Add(2, 300, 0, 40, 40);
  Node* m1 = f.arena->NewNode(3, 40, 40);
  Node* m2 = f.arena->NewNode(4, 40, 40);
  Node* k = f.arena->NewNode(5, 10, 10);
  Cluster* c = f.arena->NewCluster();
  Edge* e = nullptr;
  Tree* tree = f.arena->NewTree(x);
  Hierarchy* hierarchy = f.arena->NewHierarchy();
  Grouped() {
    for (Node* n : {m1, m2, k}) {
      n->graph = &f.graph;
      n->SetTopLeft(f.arena->NewPoint(0, 0));
    }
    f.graph.AddNodeToContainer(m1, k);
    c->vessel = v;
    c->nodes = {m1, m2};
    c->graph = &f.graph;
    c->arrangement = kRowArrangement;
    v->is_cluster_vessel = true;
    m1->cluster = c;
    m2->cluster = c;
    (*f.graph.clusters)[v] = c;
    e = f.graph.Connect(v, x);
    e->points = {f.arena->NewPoint(1, 2), f.arena->NewPoint(3, 4)};
    e->points.reserve(6);  // spare capacity counts
    c->edge_abductions.push_back({e, m2, nullptr, v, nullptr});
    tree->sentinel_edge = e;
    (*f.graph.trees)[v] = {tree};
    f.graph.node_to_tree = std::make_shared<NodeToTreeMap>();
    (*f.graph.node_to_tree)[x] = tree;
    m1->SetHerdAssignment(std::make_unique<HerdAssignment>());
    m1->herd_assignment->same_side_paired = std::make_unique<OrderedSet<Node*>>();
    m1->herd_assignment->same_side_paired->insert(m2);
    hierarchy->Levels()[x] = 1;
    hierarchy->Levels()[k] = 2;
    x->SetHierarchy(hierarchy);
    k->SetHierarchy(hierarchy);
  }
};

TEST(RuntimeCapture, EveryObjectOnceThroughCycles) {
  Grouped g;
  limits::WorkGuard guard = Guard();
  RuntimeCollection c = *CollectRuntimeObjectsContext(g.f.graph, &guard, "transaction runtime");
  // Roots first (listed nodes, then the container map), then what they reach.
  EXPECT_EQ(c.nodes.queue, (std::vector<Node*>{g.v, g.x, g.m1, g.k, g.m2}));
  EXPECT_EQ(c.edges.queue.size(), 1u);
  EXPECT_EQ(c.clusters.queue.size(), 1u);
  EXPECT_EQ(c.trees.queue.size(), 1u);
  EXPECT_EQ(c.edge_abductions.queue.size(), 1u);
  EXPECT_EQ(c.herds.queue.size(), 1u);
  EXPECT_EQ(c.herd_owners, (std::vector<Node*>{g.m1}));
  EXPECT_EQ(c.hierarchies.queue.size(), 1u);
  EXPECT_GT(guard.Used(), 20);  // null and repeated references cost too
}

TEST(RuntimeCapture, NodeLimit) {
  for (int64_t count : {10000, 10001}) {
    SCOPED_TRACE(count);
    GraphFixture f;
    for (int64_t i = 1; i <= count; ++i) f.Add(i, 0, 0, 1, 1);
    limits::WorkGuard guard = Guard();
    base::Result<RuntimeCollection> c =
        CollectRuntimeObjectsContext(f.graph, &guard, "transaction runtime");
    if (count == 10000) {
      EXPECT_TRUE(c.ok());
    } else {
      EXPECT_EQ(c.error().Message(),
                "OSTREL transaction runtime node snapshot exceeds limit 10000");
    }
  }
  // The guard's own limit ends the collection at the step that meets it.
  GraphFixture f;
  for (int64_t i = 1; i <= 100; ++i) f.Add(i, 0, 0, 1, 1);
  limits::WorkGuard small = Guard(50);
  EXPECT_FALSE(CollectRuntimeObjectsContext(f.graph, &small, "transaction runtime").ok());
}

TEST(RuntimeCapture, ChargeOnlyAndDeepCaptureChargeTheSame) {
  Grouped g;
  limits::WorkGuard collect = Guard();
  ASSERT_TRUE(CollectRuntimeObjectsContext(g.f.graph, &collect, "transaction runtime").ok());
  limits::WorkGuard charge = Guard();
  limits::WorkGuard deep = Guard();
  GraphState charged, captured;
  ASSERT_TRUE(ChargeRuntimeStateContext(charged, g.f.graph, &charge).ok());
  ASSERT_TRUE(CaptureRuntimeStateContext(captured, g.f.graph, &deep).ok());
  // 5 nodes + 1 + (1 + capacity 6) + cluster, tree, abduction, herd, hierarchy.
  EXPECT_EQ(charge.Used() - collect.Used(), 5 + 1 + 7 + 5);
  EXPECT_EQ(deep.Used(), charge.Used());
  EXPECT_EQ(charged.tracked_nodes.size(), 5u);
  EXPECT_TRUE(charged.nodes.empty());
  EXPECT_EQ(captured.nodes.size(), 5u);
  EXPECT_TRUE(captured.tracked_nodes.empty());
}

TEST(RuntimeCapture, DeepRestorePutsStructureBack) {
  Grouped g;
  GraphFixture other;
  std::string before = Dump(g.f.graph);
  GraphState state;
  limits::WorkGuard guard = Guard();
  ASSERT_TRUE(CaptureRuntimeStateContext(state, g.f.graph, &guard).ok());
  // The change: x moves to another graph and into a container there, loses
  // its edge, the cluster is regrouped, the tree and herd re-linked, the
  // hierarchy and the abduction list grow past their buffers.
  Node* holder = other.Add(90, 0, 0, 500, 500);
  g.f.graph.RemoveNode(g.x);
  other.graph.AddNewNodeToContainer(holder, g.x);
  g.x->graph = &other.graph;
  g.f.graph.Disconnect(g.e);
  g.x->MutableCorner().x = 999;
  g.c->nodes = {g.m2};
  g.c->arrangement = kColumnArrangement;
  for (int i = 0; i < 50; ++i) g.c->edge_abductions.push_back({g.e});
  g.tree->children.push_back(g.f.arena->NewTree(g.k));
  g.m1->herd_assignment->same_side_paired->clear();
  g.m2->SetHerdAssignment(std::make_unique<HerdAssignment>());
  g.hierarchy->Levels()[g.m1] = 3;
  g.hierarchy->level_count = 7;
  (*g.f.graph.containers)[g.x] = Nodes{g.k};
  g.f.graph.node_to_tree->clear();

  RestoreRuntimeState(state, g.f.graph);
  EXPECT_EQ(Dump(g.f.graph), before);
  EXPECT_EQ(g.x->graph, &g.f.graph);
  EXPECT_EQ(g.x->container, nullptr);
  EXPECT_EQ(g.x->edges, (std::vector<Edge*>{g.e}));
  EXPECT_EQ(g.x->box.top_left->x, 300);
  EXPECT_EQ(g.c->edge_abductions.size(), 1u);
  EXPECT_EQ(g.c->edge_abductions[0].originally_from, g.m2);
  EXPECT_EQ(g.m1->herd_assignment->same_side_paired->size(), 1u);
  EXPECT_EQ(g.m2->herd_assignment, nullptr);
  EXPECT_EQ(g.hierarchy->level->size(), 2u);
  EXPECT_EQ(g.hierarchy->level_count, 0);
  EXPECT_TRUE(g.tree->children.empty());
  // The graph that received the node is not part of the capture.
  EXPECT_EQ((*other.graph.containers)[holder].size(), 1u);
}

TEST(RuntimeCapture, OwnershipSnapshot) {
  base::Context ctx = base::Background();
  EXPECT_EQ(SnapshotNodeGraphOwnership(&ctx, nullptr).error().Message(),
            "layout invariant violated: node graph ownership snapshot requires a graph");
  Grouped g;
  g.k->graph = nullptr;
  std::vector<NodeGraphOwner> owners = *SnapshotNodeGraphOwnership(&ctx, &g.f.graph);
  ASSERT_EQ(owners.size(), 5u);
  EXPECT_EQ(owners[0].node, g.v);
  EXPECT_EQ(owners[0].graph, &g.f.graph);
  EXPECT_EQ(owners[3].node, g.k);
  EXPECT_EQ(owners[3].graph, nullptr);
}

}  // namespace runtime_capture_test
}  // namespace vela::layoutgraph
