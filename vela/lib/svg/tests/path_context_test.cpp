/*
 * Checks that a path context keeps its views of one drawing in step. A command such as L or C adds
 * SVG text, a typed command and a geometry piece, then moves the pen. Absolute coordinates are
 * scaled and added to the origin, relative ones are scaled and added to the pen, and results are
 * reduced to whole numbers. StartAt has to come first, as it sets the start that Z returns to.
 */
#include "vela/lib/svg/path_context.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vela/lib/geo/bezier.h"
#include "vela/lib/geo/segment.h"

namespace vela::svg {
namespace {

TEST(SvgPathContext, DrawsTextTypedCommandsAndPiecesAtOnce) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{10, 20}, 100, 50);
  ctx.StartAt(ctx.Absolute(0, 0));
  ctx.L(false, 1, 0);
  ctx.L(false, 1, 1);
  ctx.Z();
  EXPECT_EQ(ctx.PathData(), "M 10 20 L 110 20 L 110 70 Z");
  // The move draws nothing, so there are four commands but three pieces. Z adds a real segment
  // from (110, 70) back to the start.
  ASSERT_EQ(ctx.path.size(), 3u);
  auto* last = dynamic_cast<geo::Segment*>(ctx.path[2].get());
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->start->Equals(geo::Point{110, 70}));
  EXPECT_TRUE(last->end->Equals(geo::Point{10, 20}));
  std::vector<PathCommand> commands = ctx.PathCommands();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].kind, PathCommandKind::kMoveTo);
  EXPECT_EQ(commands[1].kind, PathCommandKind::kLineTo);
  EXPECT_TRUE(commands[1].end.Equals(geo::Point{110, 20}));
  EXPECT_EQ(commands[3].kind, PathCommandKind::kClose);
  // The close command carries a default point, not the start, so a reader of the commands must
  // remember the last move to know where the pen ends.
  EXPECT_TRUE(commands[3].end.Equals(geo::Point{}));
}

TEST(SvgPathContext, CoordinatesReduceToWholeNumbersHalvesAway) {
  // 9 times 0.25 is 2.25 and gives 2, while 5 times 0.5 is 2.5 and gives 3.
  EXPECT_EQ(NewSVGPathContext(geo::Point{0, 0}, 9, 1).Absolute(0.25, 0)->x, 2);
  EXPECT_EQ(NewSVGPathContext(geo::Point{0, 0}, 5, 1).Absolute(0.5, 0)->x, 3);
  EXPECT_EQ(ReducePathCoordinate(-2.5), -3);
  double zero = ReducePathCoordinate(-0.3);
  EXPECT_EQ(zero, 0);
  // Zero compares equal to negative zero, so the sign bit is checked separately. A kept sign would
  // show up in the path text as -0.
  EXPECT_FALSE(std::signbit(zero));
  SvgPathContext ctx = NewSVGPathContext(geo::Point{0, 0}, 1, 1);
  ctx.StartAt(ctx.Absolute(-0.2, 0));
  EXPECT_EQ(ctx.PathData(), "M 0 0");
}

TEST(SvgPathContext, RelativeCommandsReadFromThePen) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{0, 0}, 2, 2);
  // StartAt takes a finished point and does not scale it. The scale of 2 applies from the next
  // call: 10 + 5 * 2 = 20.
  ctx.StartAt(geo::NewPoint(10, 10));
  ctx.L(true, 5, 0);
  EXPECT_EQ(ctx.commands.back(), "L 20 10");
  ctx.C(true, 1, 0, 2, 1, 3, 3);  // all from (20, 10)
  EXPECT_EQ(ctx.commands.back(), "C 22 10 24 12 26 16");
  auto* curve = dynamic_cast<geo::BezierCurve*>(ctx.path.back().get());
  ASSERT_NE(curve, nullptr);
  EXPECT_TRUE(curve->ControlPoints()[0]->Equals(geo::Point{20, 10}));
  EXPECT_TRUE(ctx.current->Equals(geo::Point{26, 16}));
}

TEST(SvgPathContext, HorizontalAndVerticalLines) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{100, 100}, 1, 1);
  ctx.StartAt(ctx.Absolute(0, 7));
  ctx.H(false, 30);  // keeps y = 107
  EXPECT_EQ(ctx.commands.back(), "H 130");
  EXPECT_TRUE(ctx.current->Equals(geo::Point{130, 107}));
  ctx.V(true, 2.5);  // 109.5 reduced
  EXPECT_EQ(ctx.commands.back(), "V 110");
  ctx.V(false, 0);  // keeps x = 130
  EXPECT_TRUE(ctx.current->Equals(geo::Point{130, 100}));
  // A relative step leaves the origin out, since the pen already includes it: 130 - 10 = 120.
  ctx.H(true, -10);
  EXPECT_TRUE(ctx.current->Equals(geo::Point{120, 100}));
}

// Path text may use an exponent, which SVG path syntax allows, unlike FormatFloat, which writes
// 1e20 in full.
TEST(SvgPathContext, LargeCoordinatesUseExponentForm) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{0, 0}, 1, 1);
  ctx.StartAt(ctx.Absolute(1500000, 3));
  EXPECT_EQ(ctx.PathData(), "M 1.5e+06 3");
}

TEST(SvgPathContext, StartKeepsTheGivenPointAndCurrentIsFresh) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{0, 0}, 1, 1);
  geo::PointRef start = geo::NewPoint(1, 1);
  ctx.StartAt(start);
  EXPECT_EQ(ctx.start, start);
  // The references are compared by identity here. The pen is a point of its own, and commands
  // replace it instead of changing it, so neither the start nor a pen saved earlier moves.
  EXPECT_NE(ctx.current, start);
  ctx.L(false, 5, 5);
  geo::PointRef pen = ctx.current;
  ctx.Z();
  EXPECT_NE(ctx.current, ctx.start);
  EXPECT_TRUE(ctx.current->Equals(*start));
  EXPECT_TRUE(pen->Equals(geo::Point{5, 5}));
}

TEST(SvgPathContext, EmptyContextHasNoCommands) {
  SvgPathContext ctx = NewSVGPathContext(geo::Point{0, 0}, 1, 1);
  EXPECT_TRUE(ctx.PathCommands().empty());
  EXPECT_EQ(ctx.PathData(), "");
}

}  // namespace
}  // namespace vela::svg
