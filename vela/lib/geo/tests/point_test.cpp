/*
 * Checks points and point lists: comparison, relative position, text and JSON forms, distances,
 * in-place changes, medians, filtering and the crossing of two segments. Points are handled both
 * as plain values and through references that may be absent, and the tests fix what an absent one
 * does. Tables of worked cases cover the branches of orientation, distance and crossing.
 */
#include "vela/lib/geo/point.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

#include "base/json/codec.h"

namespace vela::geo {
namespace {

TEST(Point, EqualsIsExactAndHandlesAbsentPoints) {
  // There is no tolerance here: a difference of 1e-7 already makes two points unequal.
  EXPECT_FALSE(Equals(NewPoint(1, 2), NewPoint(1.0000001, 2)));
  EXPECT_TRUE(Equals(NewPoint(1, 2), NewPoint(1, 2)));
  EXPECT_TRUE(Equals(nullptr, nullptr));
  EXPECT_FALSE(Equals(NewPoint(0, 0), nullptr));
}

TEST(Point, CompareOrdersByXThenY) {
  // x decides alone when it differs, so the larger y of the first point does not matter.
  EXPECT_EQ((Point{1, 5}).Compare(Point{2, 0}), -1);
  EXPECT_EQ((Point{1, 5}).Compare(Point{1, 0}), 1);
  EXPECT_EQ((Point{1, 5}).Compare(Point{1, 5}), 0);
}

TEST(Point, GetOrientationTellsWhereThePointLies) {
  struct Case {
    Point p;
    Orientation want;
  };
  // The result tells where c.p lies as seen from q, with y growing downwards: (0, 0) is to the top
  // left of (5, 5).
  Point q{5, 5};
  for (const Case& c : std::initializer_list<Case>{{{0, 0}, Orientation::kTopLeft},
                                                   {{9, 0}, Orientation::kTopRight},
                                                   {{5, 0}, Orientation::kTop},
                                                   {{0, 9}, Orientation::kBottomLeft},
                                                   {{9, 9}, Orientation::kBottomRight},
                                                   {{5, 9}, Orientation::kBottom},
                                                   {{0, 5}, Orientation::kLeft},
                                                   {{9, 5}, Orientation::kRight},
                                                   {{5, 5}, Orientation::kNone}}) {
    SCOPED_TRACE(c.p.ToString());
    EXPECT_EQ(c.p.GetOrientation(q), c.want);
  }
  EXPECT_EQ(ToString(q.GetOrientation(q)), "");
}

TEST(Point, TextForms) {
  EXPECT_EQ((Point{1.5, -3}).ToString(), "(1.5, -3)");
  EXPECT_EQ((Point{1e6, 0.1}).ToString(), "(1e+06, 0.1)");
  EXPECT_EQ(ToString(PointRef()), "");
  // The fractions are cut toward zero, so -3.9 gives -3 and not -4.
  EXPECT_EQ((Point{-3.9, 7.9}).FormattedCoordinates(), "-3,7");
}

TEST(Point, DistanceToLineMeasuresToTheSegment) {
  struct Case {
    Point p, a, b;
    double want;
  };
  // Beyond either end the nearest point is that end, not the foot of the perpendicular: (-3, 4) is
  // 3 across and 4 up from (0, 0), hence 5. For a degenerate segment the distance to its one point
  // remains.
  for (const Case& c :
       std::initializer_list<Case>{{{5, 3}, {0, 0}, {10, 0}, 3},    // above the middle
                                   {{-3, 4}, {0, 0}, {10, 0}, 5},   // before the start: to a
                                   {{13, 4}, {0, 0}, {10, 0}, 5},   // past the end: to b
                                   {{3, 4}, {0, 0}, {0, 0}, 5}}) {  // a degenerate segment
    SCOPED_TRACE(c.p.ToString());
    EXPECT_EQ(c.p.DistanceToLine(c.a, c.b), c.want);
  }
}

TEST(Point, SmallOperations) {
  Point p{1, 2};
  EXPECT_TRUE(p.AddVector(Vector{2, 3})->Equals(Point{3, 5}));
  EXPECT_EQ(p.VectorTo(Point{4, 6}), (Vector{3, 4}));
  EXPECT_EQ(p.ToVector(), (Vector{1, 2}));
  EXPECT_TRUE(p.Interpolate(Point{3, 6}, 0.5)->Equals(Point{2, 4}));
  // The point is the segment's own end at (1, 2), and ends count. The second segment spans x from
  // 0 to 0.5 and never reaches x = 1.
  EXPECT_TRUE(p.OnOrthogonalSegment(Point{1, 0}, Point{1, 2}));
  EXPECT_FALSE(p.OnOrthogonalSegment(Point{0, 0}, Point{0.5, 5}));
  PointRef copy = p.Copy();
  copy->x = 9;
  EXPECT_EQ(p.x, 1);
}

TEST(Point, InPlaceOperationsChangeThePoint) {
  // One point goes through all three changes, so each step starts from the result of the one
  // before: after the swap it is y that loses its decimals, from 1.23456 to 1.234.
  PointRef p = NewPoint(1.23456, 0.1);
  p->Transpose();
  EXPECT_TRUE(p->Equals(Point{0.1, 1.23456}));
  p->TruncateDecimals();
  EXPECT_TRUE(p->Equals(Point{0.1, 1.234}));
  p->TruncateFloat32();
  EXPECT_EQ(p->x, static_cast<double>(0.1f));
  EXPECT_EQ(p->y, static_cast<double>(1.234f));
  Transpose(nullptr);  // an absent point is left alone
}

TEST(Point, JsonUsesTheKeysXAndY) {
  EXPECT_EQ(*base::EncodeJson(Point{1, -2.5}), R"({"x":1,"y":-2.5})");
  EXPECT_EQ(*base::EncodeJson(Points{NewPoint(0.1, 1e21), nullptr}),
            R"([{"x":0.1,"y":1e+21},null])");
  // Starting from 7 shows that decoding overwrites both fields. The keys may come in any order and
  // the unknown key z is ignored, but a number written as a string is an error.
  Point back{7, 7};
  ASSERT_TRUE(base::DecodeJson(R"({"y":3,"x":0.5,"z":1})", &back).ok());
  EXPECT_EQ(back, (Point{0.5, 3}));
  EXPECT_FALSE(base::DecodeJson(R"({"x":"1"})", &back).ok());
}

TEST(Points, GetMedianPairsTheMedianCoordinates) {
  // The x values 0, 2, 5 have the median 2 and the y values 1, 4, 9 the median 4.
  EXPECT_TRUE(
      Points({NewPoint(0, 9), NewPoint(5, 1), NewPoint(2, 4)}).GetMedian()->Equals(Point{2, 4}));
  // With an even count the two middle values are averaged: (0 + 4) / 2 = 2 and (0 + 2) / 2 = 1.
  EXPECT_TRUE(Points({NewPoint(0, 0), NewPoint(4, 2)}).GetMedian()->Equals(Point{2, 1}));
  EXPECT_TRUE(Points({NewPoint(7, 8)}).GetMedian()->Equals(Point{7, 8}));
}

TEST(Points, RemovePointsKeepsUnflaggedInOrder) {
  Points points{NewPoint(0, 0), NewPoint(1, 1), NewPoint(2, 2)};
  // The flags run parallel to the points, and true means drop.
  Points kept = RemovePoints(points, {false, true, false});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], points[0]);  // the same references
  EXPECT_EQ(kept[1], points[2]);
}

TEST(IntersectionPoint, WorkedValues) {
  struct Case {
    const char* name;
    Point a1, a2, b1, b2;
    std::optional<Point> want;
  };
  // The offset from a1 to the crossing is rounded to whole units, halves away from zero. In the
  // second row the lines meet at (1, 1/3), and the y offset 1/3 becomes 0. In the third the offset
  // (0.5, 0.5) becomes (1, 1), which lies past the end of the first segment. Parallel segments
  // have no result even when they overlap. In the last row the endless lines meet at (5, 5), but
  // the first segment stops at (1, 1).
  for (const Case& c : std::initializer_list<Case>{
           {"crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, Point{5, 5}},
           {"y offset rounds to zero", {0, 0}, {3, 1}, {1, 0}, {1, 5}, Point{1, 0}},
           {"end offset rounded", {0, 0}, {0.5, 0.5}, {0.5, 0.5}, {1, 0}, Point{1, 1}},
           {"shared end point", {0, 0}, {4, 4}, {4, 4}, {8, 0}, Point{4, 4}},
           {"collinear overlapping", {0, 0}, {10, 0}, {5, 0}, {15, 0}, std::nullopt},
           {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, std::nullopt},
           {"beyond the end", {0, 0}, {1, 1}, {0, 10}, {10, 0}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    PointRef got = IntersectionPoint(c.a1, c.a2, c.b1, c.b2);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    // Stops the test on an absent result, which the next line would otherwise dereference.
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->Equals(*c.want)) << got->ToString();
  }
}

}  // namespace
}  // namespace vela::geo
