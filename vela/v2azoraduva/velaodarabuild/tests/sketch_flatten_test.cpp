/*
 * Checks how curves and SVG paths are flattened into point lists, from the bottom up.
 * FlattenSketchCubic and the flatness test it depends on are tried alone, then FlattenSketchPath,
 * which splits a path into subpaths, and last SketchTypedPointLists, which derives its point limit
 * from what the builder has left. The lower two take their limit as an argument and need no
 * builder. Errors gain context on the way up: the cubic's bare text gets a command index, then the
 * shape and path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace sketch_flatten_test {

using testing::BuilderFixture;
using testing::Rectangle;

// The fields are the kind, two control points and the end point, so a move or a line leaves both
// controls empty.
svg::PathCommand Move(double x, double y) {
  return {svg::PathCommandKind::kMoveTo, {}, {}, geo::Point{x, y}};
}
svg::PathCommand Line(double x, double y) {
  return {svg::PathCommandKind::kLineTo, {}, {}, geo::Point{x, y}};
}
svg::PathCommand Cubic(double x1, double y1, double x2, double y2, double x, double y) {
  return {svg::PathCommandKind::kCubicTo, geo::Point{x1, y1}, geo::Point{x2, y2}, geo::Point{x, y}};
}
// A close has no point of its own; the flattener returns to the start of the subpath.
svg::PathCommand Close() { return {svg::PathCommandKind::kClose, {}, {}, {}}; }

std::string ErrorOf(const base::Result<std::vector<FlattenedSketchPath>>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

TEST(SketchFlatten, CubicPointCounts) {
  base::Context ctx = base::Background();
  struct Case {
    std::string_view name;
    velaodara::Point c1, c2;
    size_t want;
  };
  // The wanted size leaves out the start point. A flat curve adds only its end, 1 point, while a
  // curve that is never flat is halved eight times, giving 2^8 = 256 pieces with one end point
  // each.
  for (const Case& c : std::initializer_list<Case>{
           {"controls on the chord", {25, 0}, {75, 0}, 1},
           {"controls within 0.35 of it", {25, 0.35}, {75, -0.35}, 1},
           {"never flat stops at depth 8", {1e6, 0}, {1e6, 1e6}, 256},
       }) {
    SCOPED_TRACE(c.name);
    // The flat cases are measured against the chord from (0, 0) to (100, 0); the deep case needs
    // an end as far off as its controls.
    velaodara::Point end = c.want == 256 ? velaodara::Point{0, 1e6} : velaodara::Point{100, 0};
    base::Result<std::vector<velaodara::Point>> points =
        FlattenSketchCubic(ctx, 1000, {0, 0}, c.c1, c.c2, end);
    // Stops here on failure, because the next lines dereference the result.
    ASSERT_TRUE(points.ok()) << points.error().Message();
    EXPECT_EQ(points->size(), c.want);
    // The last point must equal the given end exactly, or the next segment would start from a
    // slightly different place.
    EXPECT_EQ(points->back(), end);
  }
  // A bent curve ends its first piece at its middle point.
  auto bent = *FlattenSketchCubic(ctx, 1000, {0, 0}, {0, 40}, {100, 40}, {100, 0});
  // One halving would give 2 points, so more than 2 shows that the halves were split again.
  EXPECT_GT(bent.size(), 2u);
  // This is the curve that needs 256 points, so a limit of 255 falls short by one.
  EXPECT_EQ(FlattenSketchCubic(ctx, 255, {0, 0}, {1e6, 0}, {1e6, 1e6}, {0, 1e6}).error().Message(),
            "flattened point count exceeds limit");
  // Even a curve whose controls sit on its start needs one point for its end, so a limit of 0 can
  // hold no curve.
  EXPECT_EQ(FlattenSketchCubic(ctx, 0, {0, 0}, {0, 0}, {0, 0}, {1, 1}).error().Message(),
            "flattened point count exceeds limit");
}

TEST(SketchFlatten, Distances) {
  // Degenerate line: the distance to its point.
  EXPECT_EQ(SketchPointLineDistanceSquared(3, 4, 0, 0, 0, 0), 25);
  EXPECT_EQ(SketchPointLineDistanceSquared(5, 2, 0, 0, 10, 0), 4);
  // Distances stay squared. For (0, 5) and the diagonal, the cross product is 10 * 5 - 10 * 0 = 50
  // and the squared length is 200, so the result is 50 * 50 / 200 = 12.5.
  EXPECT_EQ(SketchPointLineDistanceSquared(0, 5, 0, 0, 10, 10), 12.5);
  // The comparison includes the bound itself.
  EXPECT_TRUE(CubicSketchFlatEnough({0, 0}, {10, 0.35}, {20, 0}, {30, 0}));
  EXPECT_FALSE(CubicSketchFlatEnough({0, 0}, {10, 0.36}, {20, 0}, {30, 0}));
}

TEST(SketchFlatten, Subpaths) {
  base::Context ctx = base::Background();
  // Move, line back to the start, close: one closed list of one point.
  auto back = *FlattenSketchPath(ctx, {Move(1, 2), Line(1, 2), Close()}, 10);
  ASSERT_EQ(back.size(), 1u);
  // The line ends where the pen already is and adds no point, and the close sets the flag instead
  // of repeating the start.
  EXPECT_EQ(back[0].points.size(), 1u);
  EXPECT_TRUE(back[0].closed);
  // Two moves in a row finish a list of one point.
  auto moves = *FlattenSketchPath(ctx, {Move(0, 0), Move(5, 5), Line(9, 9)}, 10);
  ASSERT_EQ(moves.size(), 2u);
  // The second move ends the first list, which is kept although it holds a single point.
  EXPECT_EQ(moves[0].points.size(), 1u);
  EXPECT_FALSE(moves[0].closed);
  EXPECT_EQ(moves[1].points, (std::vector<velaodara::Point>{{5, 5}, {9, 9}}));
  // After a close the pen is at the start; a later line continues the list.
  auto reopened = *FlattenSketchPath(ctx, {Move(0, 0), Line(4, 0), Close(), Line(0, 4)}, 10);
  ASSERT_EQ(reopened.size(), 1u);
  // The later line does not clear the closed flag, and (0, 4) follows (4, 0) with no second copy
  // of the start between them.
  EXPECT_TRUE(reopened[0].closed);
  EXPECT_EQ(reopened[0].points, (std::vector<velaodara::Point>{{0, 0}, {4, 0}, {0, 4}}));
  // A cubic adds its flat pieces' ends.
  auto curve = *FlattenSketchPath(ctx, {Move(0, 0), Cubic(25, 0, 75, 0, 100, 0)}, 10);
  // Both controls lie on the chord, so the cubic is one flat piece and adds just its end.
  EXPECT_EQ(curve[0].points, (std::vector<velaodara::Point>{{0, 0}, {100, 0}}));
}

TEST(SketchFlatten, PathErrors) {
  base::Context ctx = base::Background();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<svg::PathCommand> commands;
    int64_t limit;
    std::string want;
  };
  // The first path has one point, which a limit of 1 could hold, yet that limit is refused before
  // any command is read. In the line case the move and the first line use up the limit of 2, so
  // command 2 fails. In the last cubic case the move leaves 99 points for a curve that needs 256.
  for (const Case& c : std::vector<Case>{
           {{Move(0, 0)}, 1, "flattened point limit must exceed one"},
           {{Line(1, 1)}, 10, "command 0 line has no current point"},
           {{Cubic(0, 0, 1, 1, 2, 2)}, 10, "command 0 cubic has no current point"},
           {{Close()}, 10, "command 0 close has no current point"},
           {{Move(0, 0), {static_cast<svg::PathCommandKind>(9), {}, {}, {}}},
            10,
            "command 1 has unsupported kind 9"},
           {{Move(0, 0), Line(nan, 1)}, 10, "command 1: non-finite typed point"},
           {{Move(0, 0), Line(1, 0), Line(2, 0)},
            2,
            "command 2: flattened point count exceeds limit 2"},
           {{Move(0, 0), Cubic(1e6, 0, 1e6, 1e6, 0, 1e6)},
            100,
            "command 1: flattened point count exceeds limit"},
           {{}, 10, "typed path is empty"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ErrorOf(FlattenSketchPath(ctx, c.commands, c.limit)), c.want);
  }
}

TEST(SketchFlatten, CancelledContextStopsFlattening) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(
      base::Is(FlattenSketchPath(ctx, {Move(0, 0), Line(1, 1)}, 10).error(), base::ErrCanceled));
}

TEST(SketchFlatten, TypedPointBudget) {
  struct Case {
    std::string type;
    int64_t commands;
    std::string want;
  };
  const std::string name = "shape \"d\"";
  // Integer division decides the two tight cases: 48 commands give 2 points, which passes the
  // first check and then fails inside the path, while 47 give (47 - 32) / 8 = 1, too few to begin
  // flattening. The rectangle fails for its type, with plenty of budget.
  for (const Case& c : std::vector<Case>{
           // 48 left: (48 - 32) / 8 = 2 points, too few for a diamond.
           {"diamond", 48,
            "scene: shape \"d\" typed sketch path 0: command 2: flattened point count exceeds "
            "limit 2"},
           {"diamond", 47,
            "scene: shape \"d\" sketch typed-path expansion exceeds remaining "
            "operation budget"},
           {"diamond", 1000000, "ok"},
           {"rectangle", 1000000,
            "scene: shape \"d\" uses unsupported typed sketch geometry for "
            "rectangle"},
       }) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.commands));
    Options options;
    options.sketch = true;
    options.sketch_budget = {100, 1000000, c.commands};
    BuilderFixture f({}, options);
    v2irizoz::Shape shape = Rectangle("d", 10, 20, 100, 60);
    shape.type = c.type;
    EXPECT_EQ(ErrorOf(SketchTypedPointLists(f.builder, name, shape)), c.want);
  }
  // The operations left bound the budget as well.
  Options options;
  options.sketch = true;
  // Here 47 is the operation limit and commands are plentiful, so the smaller of the two must set
  // the budget.
  options.sketch_budget = {100, 47, 1000000};
  BuilderFixture f({}, options);
  v2irizoz::Shape shape = Rectangle("d", 0, 0);
  shape.type = "diamond";
  EXPECT_EQ(ErrorOf(SketchTypedPointLists(f.builder, name, shape)),
            "scene: shape \"d\" sketch typed-path expansion exceeds remaining operation budget");
}

TEST(SketchFlatten, DiamondOutlineIsAbsoluteAndClosed) {
  Options options;
  options.sketch = true;
  options.sketch_budget = {100, 1000000, 1000000};
  BuilderFixture f({}, options);
  v2irizoz::Shape shape = Rectangle("d", 10, 20, 100, 60);
  shape.type = "diamond";
  auto lists = *SketchTypedPointLists(f.builder, "shape \"d\"", shape);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].closed);
  // A diamond has four corners, and the closed flag stands for the last edge.
  EXPECT_GE(lists[0].points.size(), 4u);
  // The shape spans x 10 to 110 and y 20 to 80, and the bounds allow one unit more on each side.
  // Points relative to the shape would begin near 0 and fail.
  for (const velaodara::Point& p : lists[0].points) {
    EXPECT_GE(p.x, 9);
    EXPECT_LE(p.x, 111);
    EXPECT_GE(p.y, 19);
    EXPECT_LE(p.y, 81);
  }
  // Nothing is charged by flattening alone.
  EXPECT_EQ(f.builder.Sketch().commands_used, 0);
}

}  // namespace sketch_flatten_test
}  // namespace vela::velaodarabuild
