/*
 * Pins the numbers ContainerPadding returns, starting from a base of 60 on each side and varying
 * shape, icon, labels, child margins and authored width. Most cases build a small graph, set one
 * feature and read the Spacing back. Where a case passes both values of the boolean argument, true
 * brings the children's margins and icons into the result and false leaves them out. The last case
 * covers ComputeNodeSpacing, which fills in node margins.
 */
#include <gtest/gtest.h>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/graph.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/tests/fixture.h"

namespace vela::layoutgraph {
namespace {

using fixture::GraphFixture;

Spacing All(double v) { return {v, v, v, v}; }

TEST(ContainerPadding, Defaults) {
  GraphFixture f;
  EXPECT_EQ(f.graph.ContainerPadding(nullptr, true), All(60));
  Node* plain = f.Add(1, 0, 0, 400, 400);
  EXPECT_EQ(f.graph.ContainerPadding(plain, true), All(60));
  Node* circle = f.Add(2, 0, 0, 400, 400);
  circle->SetShape("Circle");
  // A circle takes a quarter of the base: 60 / 4 = 15.
  EXPECT_EQ(f.graph.ContainerPadding(circle, true), All(15));
  circle->InitIcon();  // placed by the engine: the least padding applies after the quarter
  EXPECT_EQ(f.graph.ContainerPadding(circle, true), All(74));
  circle->icon->position = label::kOutsideTopLeft;
  circle->icon->FixPosition();  // an author-fixed outside icon needs no room inside
  EXPECT_EQ(f.graph.ContainerPadding(circle, true), All(15));
}

TEST(ContainerPadding, InsideLabels) {
  GraphFixture f;
  Node* narrow = f.Add(1, 0, 0, 100, 400);
  narrow->label = f.NewLabel(label::kInsideTopCenter, 200, 20, false);
  // The label is 200 wide in a container 100 wide, so left and right grow by the same amount. Its
  // height of 20 asks for no more than the base at the top.
  Spacing s = f.graph.ContainerPadding(narrow, false);
  EXPECT_EQ(s.top, 60);
  EXPECT_EQ(s.left, 115);
  EXPECT_EQ(s.right, 115);
  Node* low = f.Add(2, 0, 0, 400, 100);
  low->label = f.NewLabel(label::kInsideMiddleCenter, 20, 50, false);
  EXPECT_EQ(f.graph.ContainerPadding(low, false), All(60));  // raised to 40: stays 60
  Node* left = f.Add(3, 0, 0, 400, 400);
  left->label = f.NewLabel(label::kInsideMiddleLeft, 90, 10, false);
  // The label's 90 already exceeds the base of 60, so this side follows the label and ends up 10
  // wider than it.
  EXPECT_EQ(f.graph.ContainerPadding(left, false).left, 100);
  Node* outside = f.Add(4, 0, 0, 10, 10);
  outside->label = f.NewLabel(label::kOutsideTopCenter, 900, 900, false);
  EXPECT_EQ(f.graph.ContainerPadding(outside, false), All(60));
}

TEST(ContainerPadding, ChildMargins) {
  GraphFixture f;
  Node* c = f.Add(1, 0, 0, 400, 400);
  c->padding.left = 30;
  Node* child = f.Add(2, 100, 100, 50, 50, c);
  child->margin.left = 40;
  // The container's own 30 and the child's margin of 40 add up to 70, which beats the base.
  // Without child margins the 30 alone is below 60, so the base stands.
  EXPECT_EQ(f.graph.ContainerPadding(c, true).left, 70);
  EXPECT_EQ(f.graph.ContainerPadding(c, false).left, 60);
  f.Add(3, 200, 200, 50, 50, c)->InitIcon();  // a child icon the engine places
  EXPECT_EQ(f.graph.ContainerPadding(c, true).top, 74);
  EXPECT_EQ(f.graph.ContainerPadding(c, false).top, 60);
}

TEST(ContainerPadding, AuthoredGutters) {
  struct Case {
    double width;
    double want;
  };
  // The gutter is half of what the child leaves free, held between 20 and 60: (150 - 100) / 2 =
  // 25, (120 - 100) / 2 = 10 raised to 20, and (300 - 100) / 2 = 100 cut to 60.
  for (const Case& c : std::initializer_list<Case>{{150, 25}, {120, 20}, {300, 60}}) {
    SCOPED_TRACE(c.width);
    GraphFixture f;
    Node* container = f.Add(1, 0, 0, c.width, 300);
    container->SetDesiredWidth(c.width);
    f.Add(2, 0, 0, 100, 50, container);
    Spacing s = f.graph.ContainerPadding(container, true);
    EXPECT_EQ(s.left, c.want);
    EXPECT_EQ(s.right, c.want);
    // Only a width was authored, so the vertical padding keeps the base.
    EXPECT_EQ(s.top, 60);
  }
  // No gutters for an outline that is not rectangular or is kept square.
  for (const char* kind : {"Oval", "RealSquare"}) {
    SCOPED_TRACE(kind);
    GraphFixture f;
    Node* container = f.Add(1, 0, 0, 150, 150);
    container->SetShape(kind);
    // The same sizes give 25 in the loop above; only the shape differs here.
    container->SetDesiredWidth(150);
    f.Add(2, 0, 0, 100, 50, container);
    EXPECT_EQ(f.graph.ContainerPadding(container, true).left, 60);
  }
  // Nor when the child is connected.
  GraphFixture f;
  Node* container = f.Add(1, 0, 0, 150, 150);
  container->SetDesiredWidth(150);
  Node* child = f.Add(2, 0, 0, 100, 50, container);
  f.graph.Connect(child, f.Add(3, 500, 0, 10, 10));
  EXPECT_EQ(f.graph.ContainerPadding(container, true).left, 60);
}

TEST(ContainerPadding, CenteredTitleMovesTheChildBelow) {
  GraphFixture f;
  Node* c = f.Add(1, 0, 0, 200, 200);
  c->label = f.NewLabel(label::kInsideMiddleCenter, 80, 20, true);
  f.Add(2, 0, 0, 100, 60, c);
  // With the base padding the child would span y 60..120 and cover the title, so the top padding
  // has to push it down.
  Spacing s = f.graph.ContainerPadding(c, true);
  // Fitted size 220 x 180 centres the title at y 80..100; without siblings
  // the container grows: top = max(60 + 60 + 20 + 10, ceil(80 + 20 + 5)).
  EXPECT_EQ(s.top, 150);
  EXPECT_EQ(s.bottom, 60);
}

TEST(ContainerPadding, NodeSpacingForEveryNode) {
  GraphFixture f;
  Node* a = f.Add(1, 0, 0, 10, 10);
  Node* b = f.Add(2, 0, 0, 10, 10);
  a->is_3d = true;
  b->is_multiple = true;
  // Writes into each node's margin in place, so the results are read from the nodes and not from a
  // return value.
  f.graph.ComputeNodeSpacing();
  EXPECT_EQ(a->margin.top, 15);
  EXPECT_EQ(b->margin.right, 10);
}

}  // namespace
}  // namespace vela::layoutgraph
