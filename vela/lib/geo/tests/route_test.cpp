#include "vela/lib/geo/route.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vela::geo {
namespace {

TEST(Route, LengthSumsTheSegments) {
  EXPECT_EQ(Route({NewPoint(0, 0), NewPoint(3, 4), NewPoint(3, 10)}).Length(), 11);
  EXPECT_EQ(Route({NewPoint(0, 0)}).Length(), 0);
}

TEST(Route, GetPointAtDistanceWalksTheSegments) {
  Route route{NewPoint(0, 0), NewPoint(10, 0), NewPoint(10, 10)};
  auto [point, index] = route.GetPointAtDistance(15);
  EXPECT_TRUE(point->Equals(Point{10, 5}));
  EXPECT_EQ(index, 1);
  auto [start, first] = route.GetPointAtDistance(0);
  EXPECT_TRUE(start->Equals(Point{0, 0}));
  EXPECT_EQ(first, 0);
}

TEST(Route, GetPointAtDistancePastTheEndExtendsTheLastSegment) {
  Route route{NewPoint(0, 0), NewPoint(10, 0)};
  auto [point, index] = route.GetPointAtDistance(15);
  EXPECT_TRUE(point->Equals(Point{15, 0}));
  EXPECT_EQ(index, 0);
}

TEST(Route, GetBoundingBox) {
  auto [top_left, bottom_right] =
      Route({NewPoint(5, -1), NewPoint(-2, 7), NewPoint(3, 3)}).GetBoundingBox();
  EXPECT_TRUE(top_left->Equals(Point{-2, -1}));
  EXPECT_TRUE(bottom_right->Equals(Point{5, 7}));
  auto [empty_min, empty_max] = Route().GetBoundingBox();
  EXPECT_TRUE(std::isinf(empty_min->x) && empty_min->x > 0);
  EXPECT_TRUE(std::isinf(empty_max->y) && empty_max->y < 0);
}

}  // namespace
}  // namespace vela::geo
