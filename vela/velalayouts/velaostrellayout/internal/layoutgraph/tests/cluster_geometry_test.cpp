/*
 * Checks how a cluster's vessel is sized from its members and how those members are then placed
 * relative to the vessel's corner. Row builds a small cluster by hand, and each test changes its
 * arrangement or sizes, runs one of the sync calls and compares exact coordinates. The last test
 * runs a whole graph holding a cluster, containers and a sequence. Tests that clear the vessel
 * pointer do so last, because the cluster can't be laid out after that.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/cluster_geometry.h"

#include <gtest/gtest.h>

#include <vector>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace cluster_geometry_test {  // this file's helpers; a unity batch keeps them apart

using fixture::GraphFixture;

struct Row {
  GraphFixture f;
  Node* vessel = f.Add(10, 0, 0, 1, 1);
  Cluster* cluster = f.arena->NewCluster();
  std::vector<Node*> members;
  // Makes one member per height, each 60 wide, with ids counting from 1. The vessel has id 10, so
  // more than nine heights would repeat an id.
  explicit Row(std::vector<double> heights) {
    cluster->vessel = vessel;
    cluster->arrangement = kRowArrangement;
    cluster->padding = 10;
    vessel->is_cluster_vessel = true;
    (*f.graph.clusters)[vessel] = cluster;
    for (size_t i = 0; i < heights.size(); ++i) {
      // Members come straight from the arena with no corner set, so the first sync has to give
      // them their positions.
      Node* m = f.arena->NewNode(static_cast<int64_t>(i + 1), 60, heights[i]);
      m->graph = &f.graph;
      m->cluster = cluster;
      cluster->nodes.push_back(m);
      members.push_back(m);
    }
  }
};

TEST(ClusterGeometry, RowOfMembersInsideTheVessel) {
  Row r({30, 25, 30});
  // The 25 high member must keep its height, or the centring check on ys has nothing to measure.
  r.cluster->fixed_size = true;
  SyncGeometry(*r.cluster);
  // Padding goes between members and not at the ends: 3 * 60 + 2 * 10 = 200.
  EXPECT_EQ(r.vessel->box.width, 200);
  EXPECT_EQ(r.vessel->box.height, 30);
  std::vector<double> xs, ys;
  for (const Node* m : r.members) {
    xs.push_back(m->box.top_left->x);
    ys.push_back(m->box.top_left->y);
  }
  EXPECT_EQ(xs, (std::vector<double>{0, 70, 140}));
  EXPECT_EQ(ys, (std::vector<double>{0, 3, 0}));  // round(15 - 12.5) = 3
  // Moving the vessel and syncing again moves placed members with it.
  r.vessel->MutableCorner().x = 100;
  SyncClusters(r.f.graph);
  // The vessel's new x plus the member's offset: 100 + 140.
  EXPECT_EQ(r.members[2]->box.top_left->x, 240);
}

TEST(ClusterGeometry, ColumnTakesTheLargestSizeUnlessFixed) {
  Row r({30, 20});
  r.cluster->arrangement = kColumnArrangement;
  // The 20 high member is stretched to 30, so the column is 30 + 10 + 30 = 70 high.
  Resize(*r.cluster);
  EXPECT_EQ(r.members[1]->box.height, 30);
  EXPECT_EQ(r.vessel->box.width, 60);
  EXPECT_EQ(r.vessel->box.height, 70);
  EXPECT_EQ(Flip(kRowArrangement), kColumnArrangement);
  // An unknown arrangement flips to a row rather than failing.
  EXPECT_EQ(Flip("Diagonal"), kRowArrangement);
  EXPECT_EQ(Flip(kColumnArrangement), kRowArrangement);
  EXPECT_EQ(Flip(""), kRowArrangement);
  EXPECT_EQ(SyncGeometryWithWork(r.cluster, nullptr).error().Message(),
            "layout invariant violated: cluster geometry requires work accounting");
  r.cluster->vessel = nullptr;
  EXPECT_EQ(SyncGeometryWithWork(r.cluster, &UnmeteredGroupGeometryWork()).error().Message(),
            "layout invariant violated: cluster is missing its vessel");
}

TEST(ClusterGeometry, SyncNestedGeometryPlacesEveryKindOfGroup) {
  Row r({30, 30});
  GraphFixture& f = r.f;
  // A container whose child lies far outside it.
  Node* box = f.Add(20, 1000, 0, 300, 300);
  Node* stray = f.Add(21, 5000, 5000, 20, 20, box);
  // The first member is a container holding k.
  Node* m1 = r.members[0];
  // k starts on this same corner, so its later offset comes from the sync alone.
  m1->SetTopLeft(f.arena->NewPoint(0, 0));
  Node* k = f.arena->NewNode(22, 10, 10);
  k->graph = &f.graph;
  k->SetTopLeft(f.arena->NewPoint(0, 0));
  f.graph.AddNodeToContainer(m1, k);
  // A sequence vessel.
  Node* seq_vessel = f.Add(30, 0, 500, 1, 1);
  Sequence* seq = f.arena->NewSequence();
  seq->vessel = seq_vessel;
  Node* step = f.arena->NewNode(31, 40, 20);
  step->graph = &f.graph;
  seq->nodes.push_back(step);
  (*f.graph.sequences)[seq_vessel] = seq;

  SyncNestedGeometry(f.graph);
  EXPECT_TRUE(box->Covers(*stray)) << stray->box.top_left->x << "," << stray->box.top_left->y;
  // Still 60 + 10, so holding k has not widened the first member.
  EXPECT_EQ(r.members[1]->box.top_left->x, 70);
  Spacing pad = f.graph.ContainerPadding(m1, true);
  // The vessel stands at (0, 0), and so does m1, which makes k's coordinates equal the bare
  // padding.
  EXPECT_EQ(k->box.top_left->x, pad.left);
  EXPECT_EQ(k->box.top_left->y, pad.top);
  EXPECT_EQ(step->box.top_left->y, 500);
  EXPECT_EQ(seq_vessel->box.width, 40);
  // A broken cluster is an internal fault.
  r.cluster->vessel = nullptr;
  // SyncGeometryWithWork returns a missing vessel as an error, while this call throws.
  EXPECT_THROW(SyncNestedGeometry(f.graph), panic::InvariantViolation);
}

}  // namespace cluster_geometry_test
}  // namespace vela::layoutgraph
