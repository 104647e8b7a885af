/*
 * Checks the box type on small boxes with known corners: containment, overlap, copying, crossings
 * with a segment and the text form. The tests also fix behaviour that callers can come to depend
 * on, such as the order of crossings, a corner being reported twice, and how an absent box is
 * handled.
 */
#include "vela/lib/geo/box.h"

#include <gtest/gtest.h>

namespace vela::geo {
namespace {

Segment Make(double x1, double y1, double x2, double y2) {
  return NewSegment(NewPoint(x1, y1), NewPoint(x2, y2));
}

TEST(Box, ContainsIncludesTheBorder) {
  BoxRef box = NewBox(NewPoint(10, 20), 100, 50);
  EXPECT_TRUE(box->Contains(Point{10, 20}));
  // The far corner is (10 + 100, 20 + 50) = (110, 70), and it still counts as inside.
  EXPECT_TRUE(box->Contains(Point{110, 70}));
  EXPECT_FALSE(box->Contains(Point{110.5, 70}));
}

TEST(Box, OverlapsIsStrict) {
  BoxRef a = NewBox(NewPoint(0, 0), 10, 10);
  EXPECT_FALSE(a->Overlaps(*NewBox(NewPoint(10, 0), 10, 10)));  // shares an edge
  EXPECT_TRUE(a->Overlaps(*NewBox(NewPoint(9, 9), 10, 10)));
}

TEST(Box, CenterAndCopy) {
  BoxRef box = NewBox(NewPoint(10, 20), 100, 50);
  EXPECT_TRUE(box->Center()->Equals(Point{60, 45}));
  BoxRef copy = box->Copy();
  // The corner is a reference, so a copy that shared it would move the original box too.
  copy->top_left->x = 0;
  EXPECT_EQ(box->top_left->x, 10);
  EXPECT_EQ(Copy(BoxRef()), nullptr);
}

TEST(Box, IntersectionsListSidesInOrderAndCornersTwice) {
  BoxRef box = NewBox(NewPoint(0, 0), 100, 50);
  Points crossings = box->Intersections(Make(-10, 25, 110, 25));
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_TRUE(crossings[0]->Equals(Point{100, 25}));  // right side first
  EXPECT_TRUE(crossings[1]->Equals(Point{0, 25}));
  // Through the top-left corner: met by the top side and by the left side.
  Points corner = box->Intersections(Make(-10, -5, 10, 5));
  ASSERT_EQ(corner.size(), 2u);
  // The top side reports its crossing before the left side, and equal points are not merged.
  EXPECT_TRUE(corner[0]->Equals(Point{0, 0}));
  EXPECT_TRUE(corner[1]->Equals(Point{0, 0}));
}

TEST(Box, IntersectsGrowsTheBoxByTheBuffer) {
  BoxRef box = NewBox(NewPoint(0, 0), 100, 50);
  Segment near = Make(-20, -3, 120, -3);
  // The segment runs 3 units above the box. A buffer of 5 moves the top edge to y = -5, and the
  // segment then cuts through.
  EXPECT_FALSE(box->Intersects(near, 0));
  EXPECT_TRUE(box->Intersects(near, 5));
}

TEST(Box, TextForm) {
  // The corner keeps its decimals while width and height are rounded to whole numbers.
  EXPECT_EQ(NewBox(NewPoint(1.5, 2), 10.4, 20.6)->ToString(),
            "{TopLeft: (1.5, 2), Width: 10, Height: 21}");
  EXPECT_EQ(ToString(BoxRef()), "");
}

}  // namespace
}  // namespace vela::geo
