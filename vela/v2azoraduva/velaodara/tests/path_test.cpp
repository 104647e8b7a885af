/*
 * Checks the bounding boxes computed for transformed path commands, and the conversion of an arc
 * given by its end points into centre, start angle and sweep. The bounds tests go through two
 * helpers that wrap a command list in a Path: one expects success and hands back the box, the
 * other turns the outcome into text so that refusals compare as strings. The conversion tests call
 * EndpointArcToCenter directly and look at both its result and the optional inside it.
 */
#include "vela/v2azoraduva/velaodara/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vela::velaodara {
namespace {

constexpr double kPathNaN = std::numeric_limits<double>::quiet_NaN();

// A failure is recorded but does not stop the test: the caller then gets a default Bounds, which
// the validity check in ExpectBounds reports as well.
Bounds MustBounds(PathCommands commands, Matrix m = Identity()) {
  base::Result<Bounds> b = TransformedGeometryBounds(Path{.commands = std::move(commands)}, m);
  EXPECT_TRUE(b.ok()) << b.error().Message();
  return b.ok() ? *b : Bounds();
}

std::string BoundsError(PathCommands commands, Matrix m = Identity()) {
  base::Result<Bounds> b = TransformedGeometryBounds(Path{.commands = std::move(commands)}, m);
  return b.ok() ? "ok" : b.error().Message();
}

// The ASSERT leaves only this helper, so a caller with several checks goes on to the next one
// after an invalid box.
void ExpectBounds(Bounds got, double x0, double y0, double x1, double y1) {
  ASSERT_TRUE(got.valid);
  EXPECT_NEAR(got.min.x, x0, 1e-9);
  EXPECT_NEAR(got.min.y, y0, 1e-9);
  EXPECT_NEAR(got.max.x, x1, 1e-9);
  EXPECT_NEAR(got.max.y, y1, 1e-9);
}

// A move counts once something is drawn from it: (100, 100) is replaced by (0, 0) before any line,
// so the box runs from 0 to 1 and not out to 100.
TEST(PathBounds, MovesAloneAddNothing) {
  EXPECT_FALSE(MustBounds({MoveTo({3, 3})}).valid);
  ExpectBounds(MustBounds({MoveTo({100, 100}), MoveTo({0, 0}), LineTo({1, 0})}), 0, 0, 1, 0);
}

// The index in each message counts from 0. A NaN line with no move before it reports the point,
// not the missing move, and an infinite matrix is refused even when there are no commands.
TEST(PathBounds, CommandsBeforeMoveAreRefusedByIndex) {
  EXPECT_EQ(BoundsError({LineTo({1, 1})}), "velaodara: path command 0: line before move");
  EXPECT_EQ(BoundsError({ClosePath()}), "velaodara: path command 0: close before move");
  EXPECT_EQ(BoundsError({CubicTo({}, {}, {})}), "velaodara: path command 0: cubic before move");
  EXPECT_EQ(BoundsError({LineTo({kPathNaN, 1})}), "velaodara: path command 0: non-finite point");
  PathCommand unknown;
  unknown.kind = static_cast<PathCommandKind>(9);
  EXPECT_EQ(BoundsError({MoveTo({}), unknown}), "velaodara: path command 1: unknown kind 9");
  EXPECT_EQ(BoundsError({}, Matrix{std::numeric_limits<double>::infinity(), 0, 0, 1, 0, 0}),
            "velaodara: non-finite path transform");
}

// Control points must not widen the box. The quadratic's y is 20t(1-t), which peaks at 5 for t =
// 0.5 though its control point is at 10; the cubic's is 30t(1-t), peaking at 7.5.
TEST(PathBounds, CurveExtremaAreExact) {
  ExpectBounds(MustBounds({MoveTo({0, 0}), QuadraticTo({5, 10}, {10, 0})}), 0, 0, 10, 5);
  ExpectBounds(MustBounds({MoveTo({0, 0}), CubicTo({0, 10}, {10, 10}, {10, 0})}), 0, 0, 10, 7.5);
}

// Rotating the corners of the untransformed box by 45 degrees would give about 7.07 on each side,
// so a result of 5 needs the extrema of the transformed arcs themselves.
TEST(PathBounds, RotatedCircleOfArcsStaysTight) {
  PathCommands circle = {MoveTo({-5, 0}), ArcTo(5, 5, 0, false, true, {5, 0}),
                         ArcTo(5, 5, 0, false, true, {-5, 0}), ClosePath()};
  ExpectBounds(MustBounds(circle, Rotate(kPi / 4)), -5, -5, 5, 5);
}

TEST(PathBounds, HalfCircleArcs) {
  ExpectBounds(MustBounds({MoveTo({0, 0}), ArcTo(5, 5, 0, false, true, {10, 0})}), 0, -5, 10, 0);
  ExpectBounds(MustBounds({MoveTo({0, 0}), ArcTo(5, 5, 0, false, false, {10, 0})}), 0, 0, 10, 5);
  // Radius 1 cannot span a chord of 10, so it is scaled up to 5 and gives the same box as the
  // first case.
  ExpectBounds(MustBounds({MoveTo({0, 0}), ArcTo(1, 1, 0, false, true, {10, 0})}), 0, -5, 10, 0);
  // A zero radius is the chord; equal end points are a point.
  ExpectBounds(MustBounds({MoveTo({0, 0}), ArcTo(0, 5, 0, false, true, {10, 3})}), 0, 0, 10, 3);
  ExpectBounds(MustBounds({MoveTo({2, 2}), ArcTo(5, 5, 0, false, true, {2, 2})}), 2, 2, 2, 2);
}

TEST(EndpointArcToCenter, ConvertsTheSpecifiedArcs) {
  struct Case {
    double rx;
    bool large, sweep;
    Point center;
    double start, delta;
  };
  // With radius 10 and a chord of 10, the centre lies sqrt(100 - 25) = 8.66 from the chord; the
  // large flag moves it to the other side and turns a sweep of 60 degrees into 300. A false sweep
  // flag makes delta negative.
  for (const Case& c : std::initializer_list<Case>{
           {5, false, true, {5, 0}, kPi, kPi},
           {5, false, false, {5, 0}, kPi, -kPi},
           {1, false, true, {5, 0}, kPi, kPi},
           {10, false, true, {5, 8.660254037844386}, -2 * kPi / 3, kPi / 3},
           {10, true, true, {5, -8.660254037844386}, 2 * kPi / 3, 5 * kPi / 3},
       }) {
    SCOPED_TRACE(c.rx * 100 + c.large * 10 + c.sweep);
    auto arc = EndpointArcToCenter({0, 0}, ArcTo(c.rx, c.rx, 0, c.large, c.sweep, {10, 0}));
    ASSERT_TRUE(arc.ok()) << arc.error().Message();
    ASSERT_TRUE(arc->has_value());
    const CenterArc& a = **arc;
    EXPECT_NEAR(a.center.x, c.center.x, 1e-9);
    EXPECT_NEAR(a.center.y, c.center.y, 1e-9);
    EXPECT_NEAR(a.start, c.start, 1e-9);
    EXPECT_NEAR(a.delta, c.delta, 1e-9);
  }
}

// The end points are 2e308 apart, more than a double can hold, so subtracting them directly would
// give infinity. Radius 1e308 just spans the chord and 1e-300 must be scaled up to it, so both
// give the same half circle. The 1e295 tolerance is tiny beside coordinates of 1e308.
TEST(EndpointArcToCenter, HugeCoordinatesConvertWithoutOverflow) {
  for (double r : {1e308, 1e-300}) {
    SCOPED_TRACE(r);
    auto arc = EndpointArcToCenter({-1e308, 0}, ArcTo(r, r, 0, false, true, {1e308, 0}));
    ASSERT_TRUE(arc.ok()) << arc.error().Message();
    ASSERT_TRUE(arc->has_value());
    const CenterArc& a = **arc;
    EXPECT_NEAR(a.center.x, 0, 1e295);
    EXPECT_NEAR(a.center.y, 0, 1e295);
    EXPECT_NEAR(a.axis_x.x / 1e308, 1, 1e-12);
    EXPECT_NEAR(a.start, kPi, 1e-9);
    EXPECT_NEAR(a.delta, kPi, 1e-9);
  }
}

// Equal end points or a zero radius are a success with an empty optional, which callers must tell
// apart from the errors given for a non-arc command or non-finite input.
TEST(EndpointArcToCenter, DegenerateArcsHaveNoCentreForm) {
  EXPECT_FALSE(EndpointArcToCenter({1, 1}, ArcTo(5, 5, 0, 0, 1, {1, 1}))->has_value());
  EXPECT_FALSE(EndpointArcToCenter({1, 1}, ArcTo(0, 5, 0, 0, 1, {4, 1}))->has_value());
  EXPECT_EQ(EndpointArcToCenter({1, 1}, LineTo({2, 2})).error().Message(),
            "endpoint arc conversion requires an arc command");
  EXPECT_EQ(EndpointArcToCenter({kPathNaN, 1}, ArcTo(1, 1, 0, 0, 1, {2, 2})).error().Message(),
            "non-finite arc start");
  EXPECT_EQ(EndpointArcToCenter({1, 1}, ArcTo(kPathNaN, 1, 0, 0, 1, {2, 2})).error().Message(),
            "non-finite arc");
}

}  // namespace
}  // namespace vela::velaodara
