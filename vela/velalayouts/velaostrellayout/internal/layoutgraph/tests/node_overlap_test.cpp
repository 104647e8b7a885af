/*
 * Pins down the geometry that node placement rests on: overlap with a gap, containment, distance,
 * line of sight, and segments against boxes and other segments. Every fixture-based case builds
 * its own GraphFixture and adds nodes as id, x, y, width, height and, for nested ones, a
 * container. Much of the work lies at the boundaries, where touching counts for some predicates
 * and not for others. Expected numbers follow from the coordinates, so moving a node means
 * recomputing them.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "vela/lib/panic/panic.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Point;

TEST(NodeOverlap, GapsAreOpenIntervals) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* touching = f.Add(2, 10, 0, 10, 10);
  Node* inside = f.Add(3, 9, 0, 10, 10);
  // The nodes share the edge x = 10, which is no overlap at gap 0. A gap of 1 widens the test past
  // it.
  EXPECT_FALSE(a->DoesOverlapCalc(*touching, 0));
  EXPECT_TRUE(a->DoesOverlapCalc(*touching, 1));
  EXPECT_TRUE(a->DoesOverlapCalc(*inside, 0));
  // The overlap is 1 wide (9 to 10). Taking 1.5 off leaves nothing.
  EXPECT_FALSE(a->DoesOverlapCalc(*inside, -1.5));  // a negative gap shrinks the test
  EXPECT_FALSE(a->DoesOverlapExact(*touching));
  EXPECT_TRUE(a->LabelBoxesOverlap(*touching, 1));
}

TEST(NodeOverlap, RequiredSpacingDecidesDoesOverlap) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 30, 0, 10, 10);  // 20 apart: exactly the spacing
  // Unjoined plain nodes require 20. The test is strict, so a distance of exactly 20 passes and
  // the 19 left after the move does not.
  EXPECT_FALSE(a->DoesOverlap(*b));
  b->MutableCorner().x = 29;
  EXPECT_TRUE(a->DoesOverlap(*b));
  // Judges a as if its corner were at the given point: at x = -1 its right edge is 9, which is 20
  // from b's 29.
  EXPECT_FALSE(a->DoesOverlapAt(*b, Point{-1, 0}));
  EXPECT_TRUE(a->DoesOverlapAt(*b, Point{0, 0}));
  Nodes list{a, b};
  EXPECT_EQ(a->NodeOverlapCount(list, 0), 1);  // a overlaps itself
  // b is 19 away, so a gap of 20 reaches it and the count is a itself plus b.
  EXPECT_EQ(a->NodeOverlapCount(list, 20), 2);
}

TEST(NodeOverlap, AreaContainmentAndSpill) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 5, 5, 10, 10);
  Node* far = f.Add(3, 20, 0, 10, 10);
  EXPECT_EQ(a->OverlapArea(*b), 25);
  // A positive result therefore does not prove an overlap: the boxes are 10 apart and 10 high in
  // common, giving 100.
  EXPECT_EQ(a->OverlapArea(*far), 100);  // gap times common height
  EXPECT_EQ(a->LabelOverlapArea(*b), 25);
  EXPECT_TRUE(a->Covers(*a));
  EXPECT_FALSE(Surrounds(a, *a, 0));
  // A null outer node surrounds everything, while a node does not surround itself.
  EXPECT_TRUE(Surrounds(nullptr, *a, 0));
  Node* big = f.Add(4, -10, -10, 100, 100);
  EXPECT_TRUE(Surrounds(big, *a, 5));
  // The clearance at the left and top is exactly 10, and the margin must be exceeded, not just
  // met.
  EXPECT_FALSE(Surrounds(big, *a, 10));
  EXPECT_FALSE(a->SpillsOutOf(*big));
  EXPECT_TRUE(b->SpillsOutOf(*a));
  // Spilling needs an overlap first; a node wholly outside does not spill.
  EXPECT_FALSE(far->SpillsOutOf(*a));
}

TEST(NodeOverlap, Distances) {
  GraphFixture f;
  // The gaps are 13 - 10 = 3 and 14 - 10 = 4, hence 5.
  EXPECT_EQ(DistanceBetweenBoxes({0, 0}, {13, 14}, 10, 10, 7, 6), 5);
  EXPECT_EQ(DistanceBetweenBoxes({0, 0}, {10, 0}, 10, 10, 10, 10), 0);
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 20, 0, 10, 10);
  EXPECT_EQ(a->Distance(*b, true), 10);
  b->MutableCorner().y = 5;
  // The sideways shift of 5 adds a small 0.0125 to the gap of 10, so a shifted node ranks just
  // behind an aligned one.
  EXPECT_DOUBLE_EQ(a->Distance(*b, true), 10.0125);
  // With false the whole offset counts, 20 across and 5 down, instead of the gap between the
  // edges.
  EXPECT_EQ(a->DistanceTo(*b, false), std::sqrt(20.0 * 20 + 5 * 5));
  // The graph's cell size is the limit for adjacency. A gap of 10 still passes at 10, although
  // Distance reports 10.0125 here.
  f.graph.cell_size = 10;
  EXPECT_TRUE(a->IsAdjacentTo(*b, true));
  f.graph.cell_size = 9.5;
  EXPECT_FALSE(a->IsAdjacentTo(*b, true));
  EXPECT_EQ(a->OrthogonalDistanceTo(*b), (std::pair<double, double>{10, 0}));
  Node* c = f.Add(3, 0.5, 0.5, 1, 1);
  EXPECT_TRUE(a->IsAdjacentTo(*c, false));
}

TEST(NodeOverlap, AxisAndVisibilityTests) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 50, 10, 10, 10);  // touches a's y range at 10
  EXPECT_TRUE(a->OverlapsAlongDimension(*b, true, true));
  // The last flag decides whether ranges that merely touch count. The first picks the axis: true
  // compares y ranges, false x ranges.
  EXPECT_FALSE(a->OverlapsAlongDimension(*b, true, false));
  EXPECT_FALSE(a->OverlapsAlongDimension(*b, false, true));
  EXPECT_TRUE(a->VisibilityGraphCandidate(true, true, true, *b, 0));
  EXPECT_FALSE(b->VisibilityGraphCandidate(true, true, true, *a, 0));  // not ordered
  Node* c = f.Add(3, 50, 15, 10, 10);
  // The y ranges end at 10 and start at 15, so a slack of 5 just bridges them and 4 does not.
  EXPECT_FALSE(a->VisibilityGraphCandidate(true, false, true, *c, 4));
  EXPECT_TRUE(a->VisibilityGraphCandidate(true, false, true, *c, 5));
  // A blocker between two nodes that face each other within its height.
  Node* left = f.Add(4, 0, 100, 10, 10);
  Node* right = f.Add(5, 100, 100, 10, 10);
  // Spans y 90 to 130 and x 50 to 60, which covers the facing rows 100 to 110 between the two
  // nodes.
  Node* wall = f.Add(6, 50, 90, 10, 40);
  EXPECT_TRUE(wall->IsBlocked(*left, *right, true, true));
  // Now x 5 to 15 overlaps left itself, so the wall no longer stands between the two.
  wall->MutableCorner().x = 5;
  EXPECT_FALSE(wall->IsBlocked(*left, *right, true, true));
  Nodes list{a, b, c};
  EXPECT_TRUE(list.Leftmost(*a));
  EXPECT_FALSE(list.Leftmost(*b));
  EXPECT_TRUE(list.Topmost(*a));
  // b and c both end at x = 60; a tie still counts as rightmost.
  EXPECT_TRUE(list.Rightmost(*b));
  EXPECT_TRUE(list.Bottommost(*c));
  Node* twin = f.Add(7, 0, 0, 5, 5);
  Nodes tied{a, twin};
  EXPECT_TRUE(tied.Leftmost(*a));
}

TEST(NodeOverlap, SegmentsAndBoxes) {
  geo::Box box{geo::NewPoint(0, 0), 10, 10};
  struct Case {
    Point p, q;
    bool want;
  };
  // Touching with an end or along an edge counts, but passing a corner midway does not. The last
  // segment has both ends outside and cuts through (5, 10) and (10, 5).
  for (const Case& c :
       std::initializer_list<Case>{{{-5, 0}, {15, 0}, true},   // along the top edge
                                   {{-5, -5}, {0, 0}, true},   // an end on the corner
                                   {{-5, 5}, {5, -5}, false},  // grazes the corner
                                   {{-5, 5}, {15, 5}, true},
                                   {{-5, -1}, {15, -1}, false},
                                   {{5, 5}, {6, 6}, true},
                                   {{-5, 20}, {20, -5}, true}}) {
    SCOPED_TRACE(c.p.ToString() + " " + c.q.ToString());
    EXPECT_EQ(SegmentIntersectsBox(&c.p, &c.q, &box), c.want);
  }
  Point p{0, 0};
  // Missing or NaN input answers false here instead of raising a fault.
  EXPECT_FALSE(SegmentIntersectsBox(nullptr, &p, &box));
  geo::Box unplaced{nullptr, 10, 10};
  EXPECT_FALSE(SegmentIntersectsBox(&p, &p, &unplaced));
  geo::Box nan_box{geo::NewPoint(std::nan(""), 0), 10, 10};
  EXPECT_FALSE(SegmentIntersectsBox(&p, &p, &nan_box));
  // An extent of -10 from (10, 10) reaches back to (0, 0), where the segment starts.
  geo::Box negative{geo::NewPoint(10, 10), -10, -10};
  Point q{5, 5};
  EXPECT_TRUE(SegmentIntersectsBox(&p, &q, &negative));
}

TEST(NodeOverlap, SegmentIntersections) {
  struct Case {
    Point a1, a2, b1, b2;
    bool want;
  };
  // Shared ends and collinear overlap count as meeting. In the last case the second segment stops
  // at y = 1, short of the first.
  for (const Case& c : std::initializer_list<Case>{{{0, 0}, {10, 0}, {10, 0}, {20, 5}, true},
                                                   {{0, 0}, {5, 0}, {6, 0}, {9, 0}, false},
                                                   {{0, 0}, {5, 0}, {4, 0}, {9, 0}, true},
                                                   {{0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
                                                   {{0, 0}, {10, 0}, {0, 1}, {10, 1}, false},
                                                   {{0, 0}, {10, 0}, {5, 1}, {5, 3}, false}}) {
    SCOPED_TRACE(c.a1.ToString() + c.a2.ToString() + c.b1.ToString() + c.b2.ToString());
    EXPECT_EQ(Intersects(c.a1, c.a2, c.b1, c.b2), c.want);
  }
  EXPECT_TRUE(ClosedIntervalsOverlap(0, 5, 5, 9));
  EXPECT_FALSE(ClosedIntervalsOverlap(0, 5, 6, 9));
}

TEST(NodeOverlap, LinesThroughNodes) {
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 10, 10);
  Point p{-100, -3}, q{100, -3};  // parallel to the top, 3 away
  // The last argument is a tolerance around the box: 5 covers the distance of 3, 2 does not.
  EXPECT_TRUE(n->OverlapsLine(p, q, 5));
  EXPECT_FALSE(n->OverlapsLine(p, q, 2));
  Point inside{5, 5};
  EXPECT_TRUE(n->OverlapsLine(inside, q, 0));
  EXPECT_TRUE(n->PassesThrough(&p, &inside));
  // An edge leaving a container never counts the container as crossed.
  Node* container = f.Add(2, 100, 100, 100, 100);
  Node* from = f.Add(3, 120, 120, 10, 10, container);
  Node* to = f.Add(4, 400, 120, 10, 10);
  // Covers y 100 to 150 at x 300 to 320, so the route along y = 125 must cross it.
  Node* between = f.Add(5, 300, 100, 20, 50);
  Edge* e = f.graph.Connect(from, to);
  f.Route(e, {{125, 125}, {405, 125}});
  EXPECT_FALSE((Nodes{container, from, to}).IntersectsNode(*e));
  EXPECT_TRUE((Nodes{container, between}).IntersectsNode(*e));
  // A route of one point has no segment that could cross anything.
  f.Route(e, {{125, 125}});
  EXPECT_FALSE((Nodes{between}).IntersectsNode(*e));
}

TEST(NodeOverlap, UnplacedNodesAreInternalFaults) {
  GraphFixture f;
  Node* placed = f.Add(1, 0, 0, 10, 10);
  // Made straight from the arena, so its box has no corner. Node methods that need a position
  // throw, whichever operand lacks it.
  Node* unplaced = f.arena->NewNode(2, 10, 10);
  EXPECT_THROW(placed->DoesOverlapCalc(*unplaced, 0), panic::InvariantViolation);
  EXPECT_THROW(unplaced->OverlapArea(*placed), panic::InvariantViolation);
  EXPECT_THROW(unplaced->Ports(), panic::InvariantViolation);
  EXPECT_THROW(unplaced->BoundingBoxValues(nullptr, true), panic::InvariantViolation);
  EXPECT_THROW(unplaced->Mirror(true, false), panic::InvariantViolation);
  EXPECT_THROW(unplaced->Center(), panic::InvariantViolation);
  EXPECT_THROW(unplaced->InsidePlacement(1, 1, 0, 0, 0, 0), panic::InvariantViolation);
  EXPECT_THROW(unplaced->LabelTopLeft(label::kInsideTopLeft, 1, 1), panic::InvariantViolation);
  EXPECT_FALSE((Nodes{placed, unplaced}).BoundingBox(true).top_left);  // a list answers "absent"
  unplaced->Translate(5, 5);                                           // nothing to move
  EXPECT_FALSE(unplaced->box.top_left);
}

}  // namespace
}  // namespace vela::layoutgraph
