/*
 * Holds the plain-number intersection tests to the results of the geo library's own point and box
 * types, with fixed cases and with seeded random segments. Coordinates are compared for exact
 * equality, so a difference in rounding alone fails too.
 */
#include "vela/internal/geomath/geomath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "vela/lib/geo/box.h"

namespace vela::geomath {
namespace {

TEST(Geomath, SegmentIntersectionRoundsLikeIntersectionPoint) {
  // At x = 1 the first segment is at y = 1/3, and the expected y is 0.
  Crossing crossing = SegmentIntersection(0, 0, 3, 1, 1, 0, 1, 5);
  ASSERT_TRUE(crossing.found);
  EXPECT_EQ(crossing.x, 1);
  EXPECT_EQ(crossing.y, 0);
  // Segments on one line count as not crossing, even though these two overlap from x = 5 to x =
  // 10.
  EXPECT_FALSE(SegmentIntersection(0, 0, 10, 0, 5, 0, 15, 0).found);
}

TEST(Geomath, SegmentIntersectionAgreesWithIntersectionPoint) {
  // The fixed seed gives the same segments on the next run, so a failure can be repeated.
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  for (int i = 0; i < 2000; ++i) {
    double v[8];
    for (double& value : v) value = coordinate(random);
    Crossing crossing = SegmentIntersection(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    geo::PointRef point =
        geo::IntersectionPoint({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]});
    ASSERT_EQ(crossing.found, point != nullptr);
    if (point == nullptr) continue;
    EXPECT_EQ(crossing.x, point->x);
    EXPECT_EQ(crossing.y, point->y);
  }
}

TEST(Geomath, FirstBoxIntersectionTakesSidesInOrder) {
  // Enters through the left side, leaves through the right: right comes first.
  Crossing crossing = FirstBoxIntersection(0, 0, 100, 50, -10, 25, 110, 25);
  ASSERT_TRUE(crossing.found);
  EXPECT_EQ(crossing.x, 100);
  EXPECT_EQ(crossing.y, 25);
  // Both ends lie inside the box, so the segment meets no side.
  EXPECT_FALSE(FirstBoxIntersection(0, 0, 100, 50, 10, 10, 20, 20).found);
}

TEST(Geomath, FirstBoxIntersectionAgreesWithBoxIntersections) {
  std::mt19937_64 random(4);
  // The range reaches past the box, which spans 10 to 70 across and 20 to 60 down, so both hits
  // and misses can occur.
  std::uniform_real_distribution<double> coordinate(-50, 150);
  for (int i = 0; i < 2000; ++i) {
    double ax = coordinate(random), ay = coordinate(random);
    double bx = coordinate(random), by = coordinate(random);
    Crossing crossing = FirstBoxIntersection(10, 20, 60, 40, ax, ay, bx, by);
    geo::Points all =
        geo::NewBox(geo::NewPoint(10, 20), 60, 40)
            ->Intersections(geo::Segment(geo::NewPoint(ax, ay), geo::NewPoint(bx, by)));
    ASSERT_EQ(crossing.found, !all.empty());
    if (all.empty()) continue;
    EXPECT_EQ(crossing.x, all[0]->x);
    EXPECT_EQ(crossing.y, all[0]->y);
  }
}

TEST(Geomath, FirstBoxIntersectionWithNaNSidesFallsBackToTheBox) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  Crossing crossing = FirstBoxIntersection(0, 0, nan, 50, -10, 25, 110, 25);
  geo::Points all =
      geo::NewBox(geo::NewPoint(0, 0), nan, 50)
          ->Intersections(geo::Segment(geo::NewPoint(-10, 25), geo::NewPoint(110, 25)));
  // Only hit or miss is compared: the test leaves it to the box which of the two a NaN width
  // gives.
  EXPECT_EQ(crossing.found, !all.empty());
}

}  // namespace
}  // namespace vela::geomath
