#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge_abduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace edge_abduction_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

bool Lists(const Node* n, const Edge* e) {
  return std::find(n->edges.begin(), n->edges.end(), e) != n->edges.end();
}

// Container c holds A (holding A1) and B (holding B1 and B2); X is outside.
struct Scene {
  GraphFixture f;
  Node* c = f.Add(1, 0, 0, 500, 500);
  Node* a = f.Add(2, 10, 10, 100, 100, c);
  Node* a1 = f.Add(3, 20, 20, 10, 10, a);
  Node* b = f.Add(4, 200, 10, 100, 100, c);
  Node* b1 = f.Add(5, 210, 20, 10, 10, b);
  Node* b2 = f.Add(6, 240, 20, 10, 10, b);
  Node* x = f.Add(7, 600, 0, 10, 10);
};

TEST(EdgeAbduction, RepointsDetachesAndRestores) {
  Scene s;
  Edge* into = s.f.graph.Connect(s.a, s.b1);
  Edge* own = s.f.graph.Connect(s.a, s.a1);
  Edge* inside = s.f.graph.Connect(s.b1, s.b2);
  Edge* out = s.f.graph.Connect(s.a, s.x);
  Graph sub(s.f.arena);
  std::vector<EdgeAbduction> records = AbductEdges(s.f.graph, s.c, sub);
  ASSERT_EQ(records.size(), 2u);
  // A -> B1 becomes A -> B.
  EXPECT_EQ(records[0].edge, into);
  EXPECT_EQ(records[0].originally_to, s.b1);
  EXPECT_EQ(records[0].current_to, s.b);
  EXPECT_EQ(records[0].current_from, s.a);
  EXPECT_EQ(into->to, s.b);
  EXPECT_TRUE(Lists(s.b, into) && !Lists(s.b1, into));
  // A - A1 is detached and not in the sub-graph.
  EXPECT_EQ(records[1].edge, own);
  EXPECT_EQ(records[1].originally_from, s.a);
  EXPECT_EQ(records[1].originally_to, s.a1);
  EXPECT_FALSE(Lists(s.a, own) || Lists(s.a1, own));
  EXPECT_EQ(sub.edges, (std::vector<Edge*>{into}));
  // Inside one child, or leaving c: untouched.
  EXPECT_EQ(inside->from, s.b1);
  EXPECT_EQ(out->to, s.x);
  // Restoring puts both back.
  EXPECT_TRUE(RestoreEdgeAbductions(s.f.graph, records).empty());
  EXPECT_EQ(into->to, s.b1);
  EXPECT_TRUE(Lists(s.b1, into) && !Lists(s.b, into));
  EXPECT_TRUE(Lists(s.a, own) && Lists(s.a1, own));
  // Re-applying points A -> B1 at B again.
  ApplyEdgeAbductions(records);
  EXPECT_EQ(into->to, s.b);
}

TEST(EdgeAbduction, ChainsThroughAnOlderClusterRecord) {
  Scene s;
  // Cluster vessel A had re-pointed X' -> B to A -> B.
  Node* member = s.f.arena->NewNode(9, 5, 5);
  Cluster* cluster = s.f.arena->NewCluster();
  cluster->vessel = s.a;
  cluster->nodes = {member};
  member->cluster = cluster;
  (*s.f.graph.clusters)[s.a] = cluster;
  s.a->is_cluster_vessel = true;
  Edge* e = s.f.graph.Connect(s.a, s.b);
  cluster->edge_abductions.push_back({e, member, nullptr, s.a, s.b});
  Graph sub(s.f.arena);
  std::vector<EdgeAbduction> records = AbductEdges(s.f.graph, s.c, sub);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].current_from, s.a);
  EXPECT_EQ(records[0].current_to, s.b);
  EXPECT_EQ(records[0].originally_from, member);
  // Restoring names the member's vessel, which is the current source.
  std::vector<EdgeAbduction> left = RestoreEdgeAbductions(s.f.graph, records);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(e->from, s.a);
  // A record whose ends are not both present is kept.
  Node* stranger = s.f.arena->NewNode(99, 1, 1);
  std::vector<EdgeAbduction> foreign{{e, stranger, nullptr, s.a, nullptr}};
  EXPECT_EQ(RestoreEdgeAbductions(s.f.graph, foreign).size(), 1u);
}

TEST(EdgeAbduction, StructureOrders) {
  GraphFixture f;
  Node* box = f.Add(1, 0, 0, 100, 100);
  std::vector<Node*> vessels;
  for (int64_t id : {7, 3, 5}) {
    Node* v = f.Add(id, 0, 0, 10, 10, id == 5 ? box : nullptr);
    v->is_cluster_vessel = true;
    (*f.graph.clusters)[v] = f.arena->NewCluster();
    (*f.graph.hubs)[v];
    vessels.push_back(v);
  }
  auto ids = [](const Nodes& nodes) {
    std::vector<int64_t> out;
    for (const Node* n : nodes) out.push_back(n->id);
    return out;
  };
  EXPECT_EQ(ids(f.graph.ClusterOrder()), (std::vector<int64_t>{3, 5, 7}));
  EXPECT_EQ(ids(f.graph.HubOrder()), (std::vector<int64_t>{3, 5, 7}));
  // Inner containers' vessels first, then the top level's in list order.
  EXPECT_EQ(ids(ClusterRDFSOrder(f.graph)), (std::vector<int64_t>{5, 7, 3}));
}

}  // namespace edge_abduction_test
}  // namespace vela::layoutgraph
