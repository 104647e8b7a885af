/*
 * Checks how a node works as a container: where content goes inside its shape, how it wraps or
 * moves its children, and a few yes-or-no questions about labels, shapes and arrowheads.
 * InsidePlacement is the common base, since the wrapping and positioning tests both take their
 * expected corners from it.
 */
#include <gtest/gtest.h>

#include "vela/lib/geo/number.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;
using geo::Point;

TEST(NodeContainer, InsidePlacementSplitsThePadding) {
  GraphFixture f;
  Node* square = f.Add(1, 0, 0, 200, 200);
  auto [cx, cy] = square->InsidePlacement(100, 50, 0, 0, 10, 30);
  geo::Point shape_says = square->shape.GetInsidePlacement(100, 50, 40, 0);
  // The shape is told only the total side padding, 10 + 30 = 40, and would leave 20 on each side.
  // Moving the content left by 20 - 10 restores the requested 10 on the left.
  EXPECT_EQ(cx, geo::RoundHalfAway(shape_says.x) - (20 - 10));
  EXPECT_EQ(cy, geo::RoundHalfAway(shape_says.y));
  // A circle centres content smaller than its inner square.
  Node* circle = f.Add(2, 0, 0, 200, 200);
  circle->SetShape("Circle");
  geo::BoxRef inner = circle->shape.GetInnerBox();
  geo::Point plain = circle->shape.GetInsidePlacement(40, 40, 0, 0);
  auto [x, y] = circle->InsidePlacement(40, 40, 0, 0, 0, 0);
  // Half of the room left over in the inner box is added on each axis.
  EXPECT_EQ(x, geo::RoundHalfAway(plain.x + (inner->width - 40) * 0.5));
  EXPECT_EQ(y, geo::RoundHalfAway(plain.y + (inner->height - 40) * 0.5));
}

TEST(NodeContainer, WrapChildrenMovesOnlyTheContainer) {
  GraphFixture f;
  Node* container = f.Add(1, 0, 0, 10, 10);
  Node* a = f.Add(2, 100, 100, 100, 50, container);
  Node* b = f.Add(3, 250, 150, 50, 50, container);
  container->WrapChildren();
  // The children span (100, 100) to (300, 200), so the content is 200 by 100 before padding.
  Spacing pad = f.graph.ContainerPadding(container, false);
  auto [ix, iy] = container->InsidePlacement(200, 100, pad.top, pad.bottom, pad.left, pad.right);
  EXPECT_EQ(ix, 100);  // the inside placement point lands on the children's corner
  EXPECT_EQ(iy, 100);
  EXPECT_EQ(container->box.width, 200 + pad.left + pad.right);
  EXPECT_EQ(container->box.height, 100 + pad.top + pad.bottom);
  EXPECT_EQ(*a->box.top_left, (Point{100, 100}));
  EXPECT_EQ(*b->box.top_left, (Point{250, 150}));
  // Not a container: nothing.
  Node* plain = f.Add(4, 5, 5, 10, 10);
  plain->WrapChildren();
  EXPECT_EQ(*plain->box.top_left, (Point{5, 5}));
}

TEST(NodeContainer, PositionChildrenMovesDescendants) {
  GraphFixture f;
  Node* container = f.Add(1, 50, 40, 300, 300);
  Node* child = f.Add(2, 0, 0, 100, 100, container);
  Node* grandchild = f.Add(3, 10, 10, 20, 20, child);
  auto [ix, iy] = container->InsidePlacement(100, 100, 0, 0, 0, 0);
  container->PositionContainerChildren(false);
  EXPECT_EQ(*child->box.top_left, (Point{ix, iy}));
  // The grandchild keeps its offset of (10, 10) from the child, so whole subtrees move together.
  EXPECT_EQ(*grandchild->box.top_left, (Point{ix + 10, iy + 10}));
  EXPECT_EQ(*container->box.top_left, (Point{50, 40}));
}

TEST(NodeContainer, Predicates) {
  GraphFixture f;
  Node* n = f.Add(1, 0, 0, 50, 50);
  EXPECT_FALSE(n->NeedsCenteredLabelWidth(true));
  n->label = f.NewLabel(label::kOutsideTopCenter, 80, 10, true);
  // A label with a fixed position counts only when the argument is true; once it is not fixed, it
  // counts either way.
  EXPECT_FALSE(n->NeedsCenteredLabelWidth(false));
  EXPECT_TRUE(n->NeedsCenteredLabelWidth(true));
  n->label->position_fixed = false;
  EXPECT_TRUE(n->NeedsCenteredLabelWidth(false));
  // A label of 40 fits within the node's width of 50.
  n->label->width = 40;
  EXPECT_FALSE(n->NeedsCenteredLabelWidth(true));

  n->SetShape("Class");
  EXPECT_FALSE(n->CanContain());
  n->SetShape("Cylinder");
  EXPECT_TRUE(n->CanContain());

  Node* other = f.Add(2, 100, 0, 10, 10);
  // Makes an edge with an arrowhead at its target end only.
  auto single = [&](Node* from, Node* to) {
    Edge* e = f.graph.Connect(from, to);
    e->target_arrowhead = "triangle";
    e->source_arrowhead = "none";
    return e;
  };
  single(other, n);
  single(other, n);
  single(n, other);
  // Two edges point at n and one points away. One more outgoing edge makes it two against two, and
  // a tie is no majority.
  EXPECT_TRUE(n->IsMajorityTarget());
  single(n, other);
  EXPECT_FALSE(n->IsMajorityTarget());
  Edge* both = f.graph.Connect(other, n);
  both->source_arrowhead = "arrow";
  both->target_arrowhead = "arrow";
  // An edge with arrowheads at both ends does not break the tie.
  EXPECT_FALSE(n->IsMajorityTarget());
}

}  // namespace
}  // namespace vela::layoutgraph
