/*
 * Checks how scene paths, rounded rectangles and ellipses are turned into lists of points,
 * including where subpaths begin and end, how closely curves are followed and which errors are
 * reported. A counting callback stands in for the segment limit, so tests can also tell how often
 * work was charged. Two helpers run the flattener, one for paths that must succeed and one that
 * returns the error text.
 */
#include "vela/v2azoraduva/r2avovur/flatten.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vela::r2avovur {
namespace {

using namespace velaodara;

struct Counted {
  int charges = 0;
  // The callback captures this, so the counter must stay alive and in place while the flattener
  // may call it. It always succeeds and thus never stops the work.
  SegmentCallback Callback() {
    return [this] {
      charges++;
      return base::Result<void>();
    };
  }
};

std::vector<Subpath> Flatten(PathCommands commands, Counted& counter, Matrix m = Identity()) {
  base::Result<std::vector<Subpath>> r = FlattenScenePath(
      base::Background(), Path{.commands = std::move(commands)}, m, counter.Callback());
  // A failure is recorded without leaving the helper, since ASSERT cannot be used in a function
  // that returns a value; the caller then gets an empty list.
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::vector<Subpath>();
}

std::string FlattenError(PathCommands commands) {
  Counted counter;
  auto r = FlattenScenePath(base::Background(), Path{.commands = std::move(commands)}, Identity(),
                            counter.Callback());
  return r.ok() ? "ok" : r.error().Message();
}

// Tolerance shrinks as the transform enlarges: at scale 4 it is 0.25 / 4 = 0.0625 in path units. A
// zero matrix and an infinite one give the largest and the smallest positive double, which avoids
// infinity and zero.
TEST(Flatten, ToleranceIsAQuarterDevicePixel) {
  EXPECT_EQ(FlattenTolerance(Identity()), 0.25);
  EXPECT_EQ(FlattenTolerance(Scale(4, 4)), 0.0625);
  EXPECT_EQ(FlattenTolerance(Matrix{}), std::numeric_limits<double>::max());
  EXPECT_EQ(FlattenTolerance(Scale(std::numeric_limits<double>::infinity(), 1)),
            std::numeric_limits<double>::denorm_min());
}

// After a close the pen is back at the subpath's start, so the following line opens a new subpath
// there, at (0, 0) and not at (4, 3).
TEST(Flatten, SubpathsFollowMovesAndCloses) {
  Counted counter;
  std::vector<Subpath> s = Flatten(
      {MoveTo({0, 0}), LineTo({4, 0}), LineTo({4, 3}), ClosePath(), LineTo({1, 1})}, counter);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].closed);
  EXPECT_EQ(s[0].points, (std::vector<Point>{{0, 0}, {4, 0}, {4, 3}}));
  EXPECT_FALSE(s[1].closed);
  EXPECT_EQ(s[1].points, (std::vector<Point>{{0, 0}, {1, 1}}));
  EXPECT_EQ(counter.charges, 5);  // move, two lines, close, line

  Counted again;
  s = Flatten({MoveTo({0, 0}), LineTo({2, 0}), ClosePath(), ClosePath(), LineTo({2, 0})}, again);
  EXPECT_EQ(s.size(), 2u);  // the second close adds no subpath but is charged
  EXPECT_EQ(again.charges, 5);

  Counted same;
  s = Flatten({MoveTo({1, 1}), LineTo({1, 1}), MoveTo({2, 2})}, same);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].points.size(), 1u);  // the line to the pen is charged, adds no point
  EXPECT_EQ(same.charges, 3);
}

TEST(Flatten, CurvesAndArcsWithinTolerance) {
  Counted flat;
  // Control points on the chord between its ends need no subdivision, so just the two end points
  // remain.
  std::vector<Subpath> s = Flatten({MoveTo({0, 0}), CubicTo({3, 0}, {6, 0}, {9, 0})}, flat);
  EXPECT_EQ(s[0].points.size(), 2u);
  Counted beyond;
  s = Flatten({MoveTo({0, 0}), CubicTo({3, 0}, {12, 0}, {9, 0})}, beyond);
  EXPECT_GT(s[0].points.size(), 2u);  // on the chord's line but past its end
  Counted arc;
  // Radius 5 across a distance of 10 makes a half circle around (5, 0). The end point is compared
  // exactly, so it must be the given one and not a computed neighbour.
  s = Flatten({MoveTo({0, 0}), ArcTo(5, 5, 0, false, true, {10, 0})}, arc);
  for (const Point& p : s[0].points) EXPECT_NEAR(std::hypot(p.x - 5, p.y), 5, 1e-9);
  EXPECT_EQ(s[0].points.back(), (Point{10, 0}));
  Counted point;
  s = Flatten({MoveTo({2, 2}), ArcTo(5, 5, 0, false, true, {2, 2})}, point);
  EXPECT_EQ(s[0].points, (std::vector<Point>{{2, 2}}));
  // A zero radius turns the arc into a straight line to its end.
  Counted chord;
  s = Flatten({MoveTo({0, 0}), ArcTo(0, 5, 0, false, true, {3, 4})}, chord);
  EXPECT_EQ(s[0].points, (std::vector<Point>{{0, 0}, {3, 4}}));
}

TEST(Flatten, ErrorsCarryTheCommandIndex) {
  EXPECT_EQ(FlattenError({LineTo({1, 1})}), "command 0: line before move");
  EXPECT_EQ(FlattenError({MoveTo({0, 0}), LineTo({std::nan(""), 1})}),
            "command 1: non-finite point");
  EXPECT_EQ(FlattenError({MoveTo({0, 0}), CubicTo({std::nan(""), 0}, {}, {})}),
            "command 1: non-finite point");
  PathCommand odd;
  odd.kind = static_cast<PathCommandKind>(7);
  EXPECT_EQ(FlattenError({MoveTo({0, 0}), odd}), "command 1: unknown kind 7");
  // An error from the callback also gets the index of the command being charged as a prefix.
  auto failing = [] { return base::Result<void>(base::Error::New("limit")); };
  auto r =
      FlattenScenePath(base::Background(), Path{.commands = {MoveTo({0, 0})}}, Identity(), failing);
  EXPECT_EQ(r.error().Message(), "command 0: limit");
}

TEST(Flatten, RoundedRectanglesAndEllipses) {
  Counted counter;
  auto clamp = RoundedRectSubpaths(base::Background(),
                                   Rect{.box = {0, 0, 10, 10}, .radius_x = 20, .radius_y = 20},
                                   0.25, counter.Callback());
  ASSERT_TRUE(clamp.ok());
  ASSERT_EQ(clamp->size(), 1u);
  // The points lie on the curve itself, so they may be held to 0.01 even though the tolerance is
  // 0.25.
  for (const Point& p : (*clamp)[0].points) {
    EXPECT_NEAR(std::hypot(p.x - 5, p.y - 5), 5, 0.01);  // radius clamped to 5: a circle
  }
  // With radius_y left at zero the corners are square, despite radius_x being 3: four points, four
  // charges.
  Counted plain;
  auto square = RoundedRectSubpaths(base::Background(), Rect{.box = {0, 0, 10, 4}, .radius_x = 3},
                                    0.25, plain.Callback());
  ASSERT_TRUE(square.ok());
  EXPECT_EQ((*square)[0].points.size(), 4u);
  EXPECT_EQ(plain.charges, 4);
  auto empty =
      RoundedRectSubpaths(base::Background(), Rect{.box = {0, 0, 0, 4}}, 0.25, plain.Callback());
  EXPECT_TRUE(empty->empty());
  auto ellipse =
      EllipseSubpaths(base::Background(), Ellipse{.center = {5, 5}, .radius_x = 4, .radius_y = 2},
                      0.25, plain.Callback());
  ASSERT_EQ(ellipse->size(), 1u);
  EXPECT_TRUE((*ellipse)[0].closed);
  EXPECT_EQ((*ellipse)[0].points.front(), (*ellipse)[0].points.back());
}

// Repeated neighbours are merged, and a last point equal to the first is dropped only for closed
// paths; in an open path it is a real end and stays.
TEST(Flatten, CleanPoints) {
  EXPECT_EQ(CleanPoints({{0, 0}, {1, 0}, {1, 0}, {0, 0}}, true),
            (std::vector<Point>{{0, 0}, {1, 0}}));
  EXPECT_EQ(CleanPoints({{0, 0}, {1, 0}, {0, 0}}, false),
            (std::vector<Point>{{0, 0}, {1, 0}, {0, 0}}));
  EXPECT_EQ(CleanPoints({{0, 0}, {1, 0}, {0, 0}}, true), (std::vector<Point>{{0, 0}, {1, 0}}));
}

}  // namespace
}  // namespace vela::r2avovur
