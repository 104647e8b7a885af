/*
 * Exercises Graph and its node list Nodes: adding and removing nodes and edges, the container and
 * cluster maps, grid cell size, bounding boxes, sorted orders and the walk over descendants. Most
 * tests build a small graph through GraphFixture and compare results with numbers worked out by
 * hand. Two conventions run through them: a null node key stands for the top level, and an absent
 * corner means that some node has no position yet. An empty list is a different case, with a box
 * that is infinite on all sides.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Point;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Graph, NewGraphHasEmptyListsAndMaps) {
  Graph graph;
  EXPECT_TRUE(graph.nodes.empty());
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_TRUE(graph.containers && graph.containers->empty());
  EXPECT_TRUE(graph.clusters && graph.trees && graph.hubs && graph.sequences && graph.directions);
  // These two start out absent, unlike the maps above, which exist from the start and are merely
  // empty.
  EXPECT_FALSE(graph.node_to_tree);
  EXPECT_FALSE(graph.common_uncle_siblings);
  EXPECT_EQ(graph.cell_size, 0);
  EXPECT_EQ(graph.snapshot_size_hint, 0);
  EXPECT_FALSE(graph.shared_input);
  graph.MarkSharedInput();
  EXPECT_TRUE(graph.shared_input);
  EXPECT_EQ(graph.EdgeLengthCacheEntries(), 0u);
}

// The match goes by top-left corner alone: both nodes sit at (10, 20), while their IDs and sizes
// differ. Callers must go on with the returned node, since the one they passed may not have been
// added.
TEST(Graph, AddNodeReturnsTheNodeAlreadyThere) {
  GraphFixture f;
  Node* a = f.Add(1, 10, 20, 5, 5);
  Node* same_place = f.arena->NewNode(2, 9, 9);
  same_place->SetTopLeft(f.arena->NewPoint(10, 20));
  EXPECT_EQ(f.graph.AddNode(same_place), a);
  EXPECT_EQ(f.graph.nodes.size(), 1u);
  Node* unplaced = f.arena->NewNode(3, 9, 9);
  EXPECT_EQ(f.graph.AddNode(unplaced), unplaced);
  EXPECT_EQ(unplaced->graph, &f.graph);
  EXPECT_EQ(f.graph.nodes.size(), 2u);
  Node* unplaced_again = f.arena->NewNode(4, 9, 9);
  EXPECT_EQ(f.graph.AddNode(unplaced_again), unplaced_again);  // never matches
  f.graph.RemoveNode(a);
  EXPECT_EQ(f.graph.nodes, (Nodes{unplaced, unplaced_again}));
  // Three nodes were listed before, so a capacity of 2 shows that removal also gives up the spare
  // room.
  EXPECT_EQ(f.graph.nodes.capacity(), 2u);
}

TEST(Graph, ContainersAndDirections) {
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* inner = f.Add(2, 0, 0, 10, 10, outer);
  EXPECT_TRUE(outer->is_container);
  EXPECT_EQ(inner->container, outer);
  // Top-level nodes are listed under the null key, and a nested node only under its container.
  EXPECT_EQ(f.graph.containers->at(nullptr), (Nodes{outer}));
  EXPECT_EQ(f.graph.containers->at(outer), (Nodes{inner}));
  // A node without an entry in the map reads as kNone.
  EXPECT_EQ(f.graph.Direction(outer), geo::Orientation::kNone);
  (*f.graph.directions)[outer] = geo::Orientation::kRight;
  EXPECT_EQ(f.graph.Direction(outer), geo::Orientation::kRight);
  EXPECT_FALSE(f.graph.ForcesHierarchy(nullptr));
  f.graph.is_root_hierarchy = true;
  EXPECT_TRUE(f.graph.ForcesHierarchy(nullptr));
  // The root flag speaks for the null container only and does not pass down to nested nodes.
  EXPECT_FALSE(f.graph.ForcesHierarchy(inner));
  // A sub-graph shares the structure maps.
  Graph sub(f.arena);
  sub.CopyEntitiesFrom(f.graph);
  // The maps themselves are the same objects, so a change made through either graph shows in both.
  EXPECT_EQ(sub.containers, f.graph.containers);
  EXPECT_TRUE(sub.is_root_hierarchy);
  EXPECT_FALSE(f.graph.HasFixedNode());
  inner->fixed_top_left = f.arena->NewPoint(0, 0);
  EXPECT_TRUE(f.graph.HasFixedNode());
}

TEST(Graph, ConnectAndDisconnect) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 0, 10, 10);
  Edge* ab = f.graph.Connect(a, b);
  Edge* loop = f.graph.Connect(a, a);
  EXPECT_TRUE(ab->points.empty());
  EXPECT_EQ(a->edges, (std::vector<Edge*>{ab, loop}));  // a loop is listed once
  EXPECT_TRUE(IsLoop(loop));
  // Adding an edge that is already listed changes nothing.
  f.graph.AddEdge(ab);
  EXPECT_EQ(f.graph.edges.size(), 2u);
  f.graph.Disconnect(loop);
  EXPECT_EQ(a->edges, (std::vector<Edge*>{ab}));
  EXPECT_EQ(f.graph.edges, (std::vector<Edge*>{ab}));
  // Replacing the edge list rebuilds the incident lists; a loop twice.
  Edge* other_loop = f.arena->NewEdge();
  other_loop->from = b;
  other_loop->to = b;
  f.graph.ReplaceEdgesUnchecked({other_loop});
  EXPECT_TRUE(a->edges.empty());
  // One entry is made for each end here, whereas Connect lists a loop once. Code that walks a
  // node's edges must cope with both.
  EXPECT_EQ(b->edges, (std::vector<Edge*>{other_loop, other_loop}));
}

// Among nodes of similar size the longest side is expected: 50 beside a shortest side of 20. When
// sizes lie far apart it is one and a half times the shortest side: 20 beside 100 gives 30. A 4 by
// 4 node and an empty graph both give 10.
TEST(Graph, CellSize) {
  struct Case {
    std::vector<std::pair<double, double>> sizes;
    double want;
  };
  for (const Case& c : std::initializer_list<Case>{{{{20, 40}, {100, 100}}, 30},
                                                   {{{20, 40}, {50, 50}}, 50},
                                                   {{{4, 4}}, 10},
                                                   {{{33.2, 50}, {40, 40}}, 50},
                                                   {{}, 10}}) {
    GraphFixture f;
    int64_t id = 1;
    for (auto [w, h] : c.sizes) f.Add(id++, 0, 0, w, h);
    f.graph.ComputeCellSize();
    EXPECT_EQ(f.graph.cell_size, c.want) << c.sizes.size();
  }
}

TEST(Graph, BoundsAndArea) {
  Graph empty;
  // The area of an empty graph is 0 even though its box is infinite, so it cannot simply be width
  // times height.
  EXPECT_EQ(empty.Area(), 0);
  Corners infinite = empty.BoundingBox();
  EXPECT_EQ(infinite.top_left->x, -kInf);
  EXPECT_EQ(infinite.bottom_right->y, kInf);

  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10.4, 10);
  Node* b = f.Add(2, 50, 20, 10, 10);
  Edge* e = f.graph.Connect(a, b);
  // The route runs below both nodes, which end at y = 30, so the bottom edge comes from 80.6
  // rounded to 81. The right edge is still the second node's, 50 + 10 = 60, as the route only
  // reaches 55.
  f.Route(e, {{5, 5}, {5, 80.6}, {55, 80.6}});
  Corners bounds = f.graph.BoundingBox();
  EXPECT_EQ(*bounds.top_left, (Point{0, 0}));
  EXPECT_EQ(*bounds.bottom_right, (Point{60, 81}));
  EXPECT_DOUBLE_EQ(f.graph.Area(), 60 * 81);  // the route box is rounded already
  Node* unplaced = f.arena->NewNode(3, 1, 1);
  f.graph.AddNodeUnchecked(unplaced);
  // One node without a position makes the whole box absent; it is not skipped.
  EXPECT_FALSE(f.graph.BoundingBox().top_left);
}

TEST(Graph, PinnedNodesMoveTheBoundsOrigin) {
  GraphFixture f;
  Node* pinned = f.Add(1, 120, 80, 10, 10);
  // The node sits at (120, 80) but is pinned to (100, 50), so the origin that pinned positions
  // count from lies at (120 - 100, 80 - 50) = (20, 30). That becomes the top-left corner of the
  // bounds, while the far side still comes from the nodes: 200 + 10 = 210.
  pinned->fixed_top_left = f.arena->NewPoint(100, 50);
  f.Add(2, 200, 200, 10, 10);
  Corners bounds = f.graph.nodes.FixedBoundingBox();
  EXPECT_EQ(*bounds.top_left, (Point{20, 30}));
  EXPECT_EQ(*f.graph.ContainerFixedOrigin(nullptr), (Point{20, 30}));
  FixedBounds values = f.graph.nodes.FixedBoundsValues();
  EXPECT_TRUE(values.ok);
  EXPECT_EQ(values.extent.left, 20);
  EXPECT_EQ(values.extent.right, 210);
}

TEST(Graph, NodeListBounds) {
  Nodes empty;
  Corners infinite = empty.BoundingBox(true);
  EXPECT_EQ(infinite.top_left->x, -kInf);
  geo::PointRef center = empty.Center();
  // The middle between minus and plus infinity is not a number, so callers must check for an empty
  // list before using the centre.
  EXPECT_TRUE(std::isnan(center->x) && std::isnan(center->y));
  FixedBounds empty_values = empty.FixedBoundsValues();
  // An empty list counts as a valid answer with infinite sides; ok turns false for an unplaced
  // node, as the end of this test shows.
  EXPECT_TRUE(empty_values.ok);
  EXPECT_EQ(empty_values.extent.right, kInf);

  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 30, 40, 10, 10);
  Nodes list{a, b};
  // The box spans (0, 0) to (40, 50), which puts its centre at (20, 25).
  EXPECT_EQ(*list.Center(), (Point{20, 25}));
  base::Context ctx = base::Background();
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Bounds", 100);
  Corners guarded = *list.BoundsWithWorkGuard(&guard);
  EXPECT_EQ(*guarded.bottom_right, (Point{40, 50}));
  EXPECT_EQ(guard.Used(), 2);
  b->label = f.NewLabel(label::kOutsideTopCenter, 5, 5, false);
  ASSERT_TRUE(list.BoundsWithWorkGuard(&guard).ok());
  EXPECT_EQ(guard.Used(), 2 + 2 + 4);  // one step each and 2 x 2 for the caption
  EXPECT_EQ(list.BoundsWithWorkGuard(nullptr).error().Message(),
            "OSTREL BoundingBox requires a work guard");
  EXPECT_EQ(list.CenterWithWorkGuard(nullptr).error().Message(),
            "OSTREL Center requires a work guard");
  // Two nodes need two steps, so a limit of 1 must end in an error.
  limits::WorkGuard small = *limits::WorkGuard::New(&ctx, "Bounds", 1);
  EXPECT_FALSE(list.CenterWithWorkGuard(&small).ok());
  Node* unplaced = f.arena->NewNode(3, 1, 1);
  Nodes with_unplaced{a, unplaced};
  EXPECT_FALSE(with_unplaced.BoundingBox(true).top_left);
  // An unplaced node is not an error here: the call succeeds and the corners are absent. A caller
  // has to check both the result and the corner.
  base::Result<Corners> absent = with_unplaced.BoundsWithWorkGuard(&guard);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->top_left);
  EXPECT_FALSE(with_unplaced.FixedBoundsValues().ok);
}

TEST(Graph, OrdersSortByID) {
  GraphFixture f;
  Node* late = f.Add(9, 0, 0, 1, 1);
  Node* early = f.Add(2, 0, 0, 1, 1);
  (*f.graph.clusters)[late] = f.arena->NewCluster();
  (*f.graph.clusters)[early] = f.arena->NewCluster();
  // The node with ID 9 went in first, so the order follows the IDs and not the insertions.
  EXPECT_EQ(f.graph.ClusterOrder(), (Nodes{early, late}));
  (*f.graph.trees)[late];
  (*f.graph.trees)[nullptr];
  // A null key is allowed and sorts ahead of every node.
  EXPECT_EQ(f.graph.TreeOrder(), (Nodes{nullptr, late}));
  EXPECT_TRUE(f.graph.SequenceOrder().empty());
  std::vector<Node*> list{late, nullptr, early};
  SortNodesByID(list);
  EXPECT_EQ(list, (std::vector<Node*>{nullptr, early, late}));
}

TEST(Graph, DescendantsIncludeGroupMembers) {
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* vessel = f.Add(2, 0, 0, 50, 50, outer);
  Cluster* cluster = f.arena->NewCluster();
  cluster->vessel = vessel;
  vessel->SetClusterVessel(true);
  // This member has no container, so the walk from outer can reach it only through the vessel's
  // cluster.
  Node* member = f.Add(3, 0, 0, 10, 10);
  Node* inside_member = f.Add(4, 1, 1, 2, 2, member);
  cluster->nodes = {member};
  member->cluster = cluster;
  (*f.graph.clusters)[vessel] = cluster;
  std::vector<Node*> with, without;
  f.graph.ForEachDescendant(outer, true, [&](Node* n) { with.push_back(n); });
  f.graph.ForEachDescendant(outer, false, [&](Node* n) { without.push_back(n); });
  EXPECT_EQ(with, (std::vector<Node*>{vessel, member, inside_member}));
  // The flag decides only whether the member itself is reported. The walk passes through it either
  // way, so the node inside it still turns up.
  EXPECT_EQ(without, (std::vector<Node*>{vessel, inside_member}));
}

}  // namespace
}  // namespace vela::layoutgraph
