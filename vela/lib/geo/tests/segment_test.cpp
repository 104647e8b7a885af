/*
 * Checks segments against small figures that can be worked out by hand: crossings, overlap of
 * extents, nearest neighbours across the axis, length, text and the sharing of end points.
 */
#include "vela/lib/geo/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace vela::geo {
namespace {

Segment Make(double x1, double y1, double x2, double y2) {
  return NewSegment(NewPoint(x1, y1), NewPoint(x2, y2));
}

TEST(Segment, IntersectionsGiveTheOneCrossing) {
  // The diagonals of a 10 by 10 square meet at its centre, (5, 5); the segment starting at x = 20
  // lies wholly outside and gives an empty list.
  Segment a = Make(0, 0, 10, 10);
  EXPECT_TRUE(a.Intersects(Make(0, 10, 10, 0)));
  Points crossings = a.Intersections(Make(0, 10, 10, 0));
  ASSERT_EQ(crossings.size(), 1u);
  EXPECT_TRUE(crossings[0]->Equals(Point{5, 5}));
  EXPECT_FALSE(a.Intersects(Make(20, 0, 30, 0)));
  EXPECT_TRUE(a.Intersections(Make(20, 0, 30, 0)).empty());
}

TEST(Segment, OverlapsComparesExtentsWithABuffer) {
  struct Case {
    Segment s, t;
    bool horizontal;
    double buffer;
    bool want;
  };
  // With `horizontal` the y extents are compared, otherwise the x extents. In these cases the
  // overlap plus the buffer must be above 0, a gap counting as negative: a gap of 3 passes with
  // buffer 5 (2) but not with 3 (0), and with buffer -2 an overlap of 3 passes (1) while one of 2
  // does not (0).
  for (const Case& c : std::initializer_list<Case>{
           {Make(0, 0, 10, 0), Make(0, 3, 10, 3), true, 5, true},
           {Make(0, 0, 10, 0), Make(0, 3, 10, 3), true, 3, false},
           {Make(0, 0, 10, 0), Make(5, 3, 20, 3), false, 0, true},
           {Make(0, 0, 10, 0), Make(10, 3, 20, 3), false, 0, false},  // touching
           {Make(0, 0, 10, 0), Make(8, 3, 20, 3), false, -2, false},  // overlap of 2 only
           {Make(0, 0, 10, 0), Make(7, 3, 20, 3), false, -2, true}}) {
    EXPECT_EQ(c.s.Overlaps(c.t, c.horizontal, c.buffer), c.want)
        << c.s.ToString() << " / " << c.t.ToString() << " buffer " << c.buffer;
  }
}

TEST(Segment, GetBoundsFindsTheNearestNeighboursAcrossTheAxis) {
  // The last segment, at y = 1, would be the nearest above, but its x range 50 to 60 misses 2 to
  // 8, so the ceiling is 4.
  std::vector<Segment> others{Make(0, -5, 10, -5), Make(0, -2, 10, -2), Make(0, 7, 10, 7),
                              Make(0, 4, 10, 4), Make(50, 1, 60, 1)};
  auto [floor, ceiling] = Make(2, 0, 8, 0).GetBounds(others, 0);
  EXPECT_EQ(floor, -2);
  EXPECT_EQ(ceiling, 4);
  // A vertical segment looks at x.
  std::vector<Segment> columns{Make(-3, 0, -3, 10), Make(6, 2, 6, 9)};
  auto [left, right] = Make(0, 1, 0, 5).GetBounds(columns, 0);
  EXPECT_EQ(left, -3);
  EXPECT_EQ(right, 6);
  // A point has no axis.
  auto [low, high] = Make(1, 1, 1, 1).GetBounds(others, 0);
  EXPECT_TRUE(std::isinf(low) && low < 0);
  EXPECT_TRUE(std::isinf(high) && high > 0);
}

TEST(Segment, LengthVectorAndText) {
  Segment s = Make(1, 1, 4, 5);
  EXPECT_EQ(s.Length(), 5);
  EXPECT_EQ(s.ToVector(), (Vector{3, 4}));
  EXPECT_EQ(s.ToString(), "(1, 1) -> (4, 5)");
  // A null end prints as empty text and is not dereferenced.
  EXPECT_EQ(Segment(nullptr, NewPoint(1, 2)).ToString(), " -> (1, 2)");
}

TEST(Segment, CopiesShareTheirPoints) {
  Segment s = Make(0, 0, 1, 1);
  Segment copy = s;
  copy.end->x = 7;
  EXPECT_EQ(s.end->x, 7);
}

}  // namespace
}  // namespace vela::geo
