/*
 * Builds small graphs with a fixture and checks the metered measuring functions against
 * hand-worked corners, against the node list's own bounds and against exact error texts. Steps go
 * to a plain counter, except in one case that uses a real guard with a budget of one. Results that
 * should succeed are dereferenced directly, while expected failures keep the Result so that its
 * error can be read.
 */
#include "vela/velalayouts/velaostrellayout/internal/graphbounds/graph_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/work_stepping.h"
#include "vela/velalayouts/velaostrellayout/internal/limits/work_guard.h"

namespace vela::graphbounds {
namespace {

using geo::Point;
using layoutgraph::fixture::GraphFixture;

TEST(GraphBounds, EmptyAndDecorated) {
  layoutgraph::UnitCounter steps;
  // An empty list is a success with an infinite box, not an error, so code that does arithmetic on
  // the corners has to handle it first.
  Corners empty = *BoundingBox(Nodes{}, steps);
  EXPECT_EQ(empty.top_left->x, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(empty.bottom_right->y, std::numeric_limits<double>::infinity());
  GraphFixture f;
  Node* hex = f.Add(1, 0, 0, 100, 50);
  hex->SetShape("Hexagon");
  hex->is_3d = true;
  Corners box = *BoundingBox(Nodes{hex}, steps);
  // The 3D outline of the hexagon reaches 7 above and 15 to the right of its body, so the body
  // from (0, 0) to (100, 50) gives a box from (0, -7) to (115, 50).
  EXPECT_EQ(*box.top_left, (Point{0, -7}));
  EXPECT_EQ(*box.bottom_right, (Point{115, 50}));
}

// The metered bounds agree with the node list's own footprint bounds.
TEST(GraphBounds, MatchesTheNodeListBounds) {
  GraphFixture f;
  Node* a = f.Add(1, 100, 100, 20, 20);
  a->label = f.NewLabel(label::kOutsideLeftMiddle, 40, 10, false);
  Node* b = f.Add(2, 300, 90.6, 30.4, 10);
  b->is_multiple = true;
  b->loop_offsets[geo::Orientation::kBottom] = 12;
  Node* c = f.Add(3, 200, 300, 40, 40);
  c->InitIcon();
  c->icon->position = label::kOutsideTopRight;
  // Plain boxes with far edges on halves: rounded away from zero.
  Node* d = f.Add(4, 400.2, 500.1, 30.3, 0.4);
  // The far edges fall at -6.5 and -2.5, which round away from zero to -7 and -3; rounding halves
  // upward would give -6 and -2.
  Node* e = f.Add(5, -7.7, -3.2, 1.2, 0.7);
  // Nodes recur in several lists because outside captions and icons are measured against the
  // list's other bodies, so a node's footprint can change with its company.
  for (const Nodes& list : {Nodes{a}, Nodes{a, b}, Nodes{a, b, c}, Nodes{c, b}, Nodes{d}, Nodes{e},
                            Nodes{d, e}, Nodes{a, d, b, e, c}}) {
    SCOPED_TRACE(list.DebugID());
    layoutgraph::UnitCounter steps;
    Corners metered = *BoundingBox(list, steps);
    Corners plain = list.BoundingBox(true);
    EXPECT_EQ(*metered.top_left, *plain.top_left);
    EXPECT_EQ(*metered.bottom_right, *plain.bottom_right);
  }
}

TEST(GraphBounds, CaptionRoomDependsOnBodiesBeyond) {
  GraphFixture f;
  Node* n = f.Add(1, 100, 100, 20, 20);
  n->label = f.NewLabel(label::kOutsideLeftMiddle, 40, 10, false);
  geo::PointRef p = n->LabelTopLeft(label::kOutsideLeftMiddle, 40, 10);
  layoutgraph::UnitCounter steps;
  EXPECT_EQ(BoundingBox(Nodes{n}, steps)->top_left->x, std::floor(p->x - 5));
  Node* far_left = f.Add(2, 0, 100, 5, 5);
  Corners both = *BoundingBox(Nodes{n, far_left}, steps);
  // The second body starts at x 0, further left than the caption's room, so it sets the box's
  // edge.
  EXPECT_EQ(both.top_left->x, 0);
  BodyExtrema extrema;
  Extent alone = *NodeBounds(n, nullptr, extrema, steps);
  EXPECT_EQ(alone.left, 100);  // no list: the caption is not measured
  EXPECT_FALSE(extrema.measured);
  Nodes list{n, far_left};
  // With a body further left in the list, the caption keeps 10 of room instead of the 5 it had
  // alone. The extrema are filled here and then kept, so one BodyExtrema must serve one list only.
  Extent measured = *NodeBounds(n, &list, extrema, steps);
  EXPECT_TRUE(extrema.measured);
  EXPECT_EQ(measured.left, std::floor(p->x - 10));
}

TEST(GraphBounds, UnplacedNodesAndBudgets) {
  GraphFixture f;
  Node* placed = f.Add(1, 0, 0, 10, 10);
  Node* unplaced = f.arena->NewNode(2, 10, 10);
  layoutgraph::UnitCounter steps;
  // BodyExtrema skips unplaced nodes, but the box itself must not: leaving one out would quietly
  // give a box that is too small.
  base::Result<Corners> r = BoundingBox(Nodes{placed, unplaced}, steps);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "layout invariant violated: BinPack bounding box contains an unplaced node");
  base::Context ctx = base::Background();
  limits::WorkGuard guard = *limits::WorkGuard::New(&ctx, "Pack", 1);
  // Naming the same node twice still costs more than the single step allowed, and the error
  // carries the name given to the guard.
  base::Result<Corners> over = BoundingBox(Nodes{placed, placed}, guard);
  EXPECT_EQ(over.error().Message(), "OSTREL Pack work exceeds limit 1");
}

TEST(GraphBounds, FixedOriginAnchorsTheBox) {
  GraphFixture f;
  Node* pinned = f.Add(1, 120, 80, 10, 10);
  pinned->fixed_top_left = f.arena->NewPoint(100, 50);
  f.Add(2, 200, 200, 10, 10);
  layoutgraph::UnitCounter steps;
  Corners box = *FixedBoundingBox(f.graph.nodes, steps);
  // The pinned node lies at (120, 80) and its fixed coordinates are (100, 50), so the origin is
  // (20, 30). That replaces the top-left of the nodes, while the bottom-right still comes from the
  // second node, 200 + 10 on both axes.
  EXPECT_EQ(*box.top_left, (Point{20, 30}));
  EXPECT_EQ(*box.bottom_right, (Point{210, 210}));
  EXPECT_FALSE(*FixedOrigin(Nodes{f.graph.nodes[1]}, steps));
  // Inside a container the origin comes from the least nested owner.
  Node* outer = f.Add(3, 0, 0, 500, 500);
  Node* inner = f.Add(4, 300, 300, 10, 10, outer);
  inner->fixed_top_left = f.arena->NewPoint(5, 5);
  // The node lies at (300, 300) with fixed coordinates (5, 5), which puts the origin at 300 - 5 =
  // 295 on both axes.
  EXPECT_EQ(**FixedOrigin(Nodes{inner}, steps), (Point{295, 295}));
}

TEST(GraphBounds, ContainerLevels) {
  GraphFixture f;
  Node* outer = f.Add(1, 0, 0, 100, 100);
  Node* inner = f.Add(2, 0, 0, 10, 10, outer);
  layoutgraph::UnitCounter steps;
  EXPECT_EQ(*ContainerLevel(inner, steps), 2);
  EXPECT_EQ(*ContainerLevel(nullptr, steps), 0);
  // Closing the loop by hand makes inner and outer own each other; a walk up the owners would
  // never end unless it noticed the repeat.
  outer->container = inner;
  base::Result<int64_t> cycle = ContainerLevel(inner, steps);
  ASSERT_FALSE(cycle.ok());
  EXPECT_EQ(cycle.error().Message(),
            "layout invariant violated: BinPack found a cycle in container ancestry");
}

}  // namespace
}  // namespace vela::graphbounds
