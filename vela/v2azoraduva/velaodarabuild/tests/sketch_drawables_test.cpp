/*
 * Checks how roughgen drawables, connection routes and arrowheads become scene paths, and how each
 * conversion is charged against the limits on sets, operations and commands. The counters in
 * Sketch() belong to one builder and add up from call to call, so the order of calls inside a test
 * matters, and a second fixture is made wherever a test needs counters at zero. Outline supplies
 * drawables whose cost is known beforehand, and ErrorOf lets success and failure be compared as
 * plain strings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vela/v2azoraduva/velaodarabuild/sketch_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace sketch_drawables_test {

using testing::BuilderFixture;
using testing::Line;
using testing::SketchOptions;

// A drawable of `sets` outline sets of `ops` operations each.
roughgen::Drawable Outline(int sets, int ops) {
  roughgen::Drawable d;
  d.shape = "rectangle";
  d.options = roughgen::ResolvedOptions{};
  d.options->stroke = "#000";
  d.options->stroke_width = 1;
  for (int i = 0; i < sets; ++i) {
    roughgen::OpSet& set = d.sets.emplace_back();
    set.type = "path";
    // The move is itself the first operation, which is why j starts at 1: Outline(1, 3) holds one
    // move and two lineTo operations, to x = 1 and x = 2.
    set.ops.push_back({"move", {0, 0}});
    for (int j = 1; j < ops; ++j) set.ops.push_back({"lineTo", {double(j), 0}});
  }
  return d;
}

// Success folds to "ok", so a conversion that fails unexpectedly prints its message in the failed
// comparison.
std::string ErrorOf(const base::Result<std::vector<velasketch::ScenePath>>& r) {
  return r.ok() ? "ok" : r.error().Message();
}

TEST(SketchDrawables, OneOperationSet) {
  // The three limits are sets, operations and commands, in that order; here only the set limit is
  // tight.
  BuilderFixture f({}, SketchOptions({1, 100, 100}));
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(f.builder, "shape \"a\"", Outline(1, 3))), "ok");
  EXPECT_EQ(f.builder.Sketch().sets_used, 1);
  EXPECT_EQ(f.builder.Sketch().ops_used, 3);
  EXPECT_EQ(f.builder.Sketch().commands_used, 3);
  // Shape "a" used the only set. With none left the message names the full limit, while in the
  // next case the converter itself counts two sets against the one available and words its error
  // differently.
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(f.builder, "shape \"b\"", Outline(1, 3))),
            "scene: shape \"b\" sketch operation set count exceeds limit 1");

  BuilderFixture g({}, SketchOptions({1, 100, 100}));
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(g.builder, "shape \"a\"", Outline(2, 3))),
            "scene: shape \"a\" sketch geometry: velasketch: rough operation set count 2 exceeds "
            "limit 1");
  // A refused drawable must leave the counters as they were, or later shapes would pay for paths
  // that were never made.
  EXPECT_EQ(g.builder.Sketch().sets_used, 0);
}

TEST(SketchDrawables, ExactRemainingCommandsThenNone) {
  BuilderFixture f({}, SketchOptions({100, 100, 10}));
  // Two sets of five operations give one command per operation, 2 * 5 = 10, so a charge that meets
  // the limit exactly is accepted.
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(f.builder, "shape \"a\"", Outline(2, 5))), "ok");
  EXPECT_EQ(f.builder.Sketch().commands_used, 10);
  // With nothing left, even a drawable of a single move is refused.
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(f.builder, "shape \"b\"", Outline(1, 1))),
            "scene: shape \"b\" sketch path command count exceeds limit 10");

  // Paths that would pass what is left are refused after conversion, and
  // nothing is charged.
  BuilderFixture g({}, SketchOptions({100, 100, 9}));
  // The same ten commands are now one more than the limit of 9.
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(g.builder, "shape \"a\"", Outline(2, 5))),
            "scene: shape \"a\" sketch path command count exceeds limit 9");
  EXPECT_EQ(g.builder.Sketch().sets_used, 0);
  EXPECT_EQ(g.builder.Sketch().commands_used, 0);
}

TEST(SketchDrawables, OperationsAndEmptySetsAreCharged) {
  BuilderFixture f({}, SketchOptions({100, 8, 100}));
  // Two sets of four make 8 operations, exactly the limit. The empty set appended next raises the
  // set count to 3 but adds no operation and no path, hence two paths below.
  roughgen::Drawable d = Outline(2, 4);
  d.sets.push_back({"fillSketch", {}, {}, {}});  // converts to nothing, still a set
  std::vector<velasketch::ScenePath> paths = *CompileSketchDrawable(f.builder, "shape \"a\"", d);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(f.builder.Sketch().sets_used, 3);
  EXPECT_EQ(f.builder.Sketch().ops_used, 8);
  // Sets and commands still have room here (3 and 8 of 100 used), so the operation limit must be
  // the one reported.
  EXPECT_EQ(ErrorOf(CompileSketchDrawable(f.builder, "shape \"b\"", Outline(1, 1))),
            "scene: shape \"b\" sketch operation count exceeds limit 8");
}

TEST(SketchDrawables, HandDrawnRouteKeepsItsPaints) {
  BuilderFixture f({}, SketchOptions({100, 100000, 100000}));
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  velaodara::Path route;
  // One command of each kind the route converter is shown to accept: a move, a line and a cubic.
  route.commands = {velaodara::MoveTo({0, 0}), velaodara::LineTo({100, 0}),
                    velaodara::CubicTo({120, 0}, {130, 10}, {130, 30})};
  route.fill_rule = velaodara::FillRule::kFillEvenOdd;
  route.fill = velaodara::SolidPaint{{1, 2, 3, 4}};
  auto stroke = std::make_shared<velaodara::Stroke>();
  stroke->dashes = {6, 3};
  route.stroke = stroke;
  velaodara::Path drawn = *SketchConnectionPath(f.builder, route, c);
  EXPECT_EQ(drawn.fill_rule, velaodara::FillRule::kFillEvenOdd);
  EXPECT_EQ(std::get<velaodara::SolidPaint>(drawn.fill).color, (velaodara::Color{1, 2, 3, 4}));
  // This compares pointers, so the drawn path must carry the very same stroke object, dashes
  // included.
  EXPECT_EQ(drawn.stroke, route.stroke);
  EXPECT_GT(drawn.commands.size(), 2u);
  EXPECT_EQ(drawn.commands[0].kind, velaodara::PathCommandKind::kPathMove);
  // The charge is the size of the path that was drawn, whatever the number of commands in the
  // input route.
  EXPECT_EQ(f.builder.Sketch().commands_used, static_cast<int64_t>(drawn.commands.size()));
  EXPECT_GT(f.builder.Sketch().sets_used, 0);

  // The close becomes the fourth command, so the error names it by its zero-based index, 3.
  route.commands.push_back(velaodara::ClosePath());
  EXPECT_EQ(SketchConnectionPath(f.builder, route, c).error().Message(),
            "scene: connection \"c\" route sketch geometry: velasketch: connection path command 3 "
            "has unsupported kind 5");
  // The operation limit handed on is the smaller of the commands and
  // operations left: 7 pays for one segment.
  BuilderFixture g({}, SketchOptions({100, 100000, 7}));
  route.commands = {velaodara::MoveTo({0, 0}), velaodara::LineTo({1, 0}),
                    velaodara::LineTo({2, 0})};
  // The two segments need more than 7, and the number reported is the commands left, not the
  // 100000 operations.
  EXPECT_EQ(SketchConnectionPath(g.builder, route, c).error().Message(),
            "scene: connection \"c\" route sketch geometry: velasketch: connection input expands "
            "beyond operation limit 7");
}

TEST(SketchDrawables, ArrowheadsTurnAlongTheRoute) {
  BuilderFixture f({}, SketchOptions({1000, 100000, 100000}));
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  NodePtr dst = *SketchArrowhead(f.builder, "triangle", true, {1, 0}, 100, 0, c);
  EXPECT_EQ(dst->id, "c:dst-arrowhead");
  // A direction of (1, 0) means no turn, so only the move to (100, 0) remains. The -0.0 is the
  // negated sine; it compares equal to 0, so its sign cannot fail the test.
  EXPECT_EQ(dst->Transform(), (velaodara::Matrix{1, 0, -0.0, 1, 100, 0}));
  EXPECT_TRUE(std::holds_alternative<velaodara::Path>(dst->primitive));
  NodePtr src = *SketchArrowhead(f.builder, "triangle", false, {1, 0}, 0, 0, c);
  EXPECT_EQ(src->id, "c:src-arrowhead");
  // The source head faces back along the route, half a turn from its direction. Sine and cosine of
  // that angle are not exact in doubles, hence the small tolerance.
  EXPECT_NEAR(src->Transform().a, -1, 1e-15);
  EXPECT_NEAR(src->Transform().b, 0, 1e-15);
  EXPECT_NEAR(src->Transform().c, 0, 1e-15);
  EXPECT_NEAR(src->Transform().d, -1, 1e-15);
  // The direction has length 2, yet b comes out as 1: only the angle counts, and the head is not
  // scaled. A quarter turn gives b = 1 and c = -1.
  NodePtr down = *SketchArrowhead(f.builder, "arrow", true, {0, 2}, 5, 6, c);
  EXPECT_NEAR(down->Transform().a, 0, 1e-15);
  EXPECT_EQ(down->Transform().b, 1);
  EXPECT_EQ(down->Transform().c, -1);
  EXPECT_EQ(down->Transform().e, 5);
  EXPECT_EQ(down->Transform().f, 6);

  // Further paths are children; the circle of "cf-one" comes after its bar.
  NodePtr crow = *SketchArrowhead(f.builder, "cf-one", true, {1, 0}, 0, 0, c);
  ASSERT_FALSE(crow->children.empty());
  // The head's own node carries the first path, so its children are numbered from 1.
  EXPECT_EQ(crow->children[0]->id, "c:dst-arrowhead:rough:1");
  for (const NodePtr& child : crow->children) {
    EXPECT_TRUE(std::holds_alternative<velaodara::Path>(child->primitive));
  }
  EXPECT_EQ(SketchArrowhead(f.builder, "star", true, {1, 0}, 0, 0, c).error().Message(),
            "scene: connection \"c\" uses unsupported sketch arrowhead star");

  BuilderFixture g({}, SketchOptions({1000, 100000, 3}));
  // The error tells which end and which drawable of the head ran out, because one head can need
  // several drawables.
  EXPECT_EQ(SketchArrowhead(g.builder, "box", true, {1, 0}, 0, 0, c).error().Message(),
            "scene: connection \"c\" dst arrowhead drawable 0 sketch path command count exceeds "
            "limit 3");
}

TEST(SketchDrawables, CancelledBuildsStopAtTheGate) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  v2irizoz::Diagram board;
  Options options = SketchOptions({100, 100, 100});
  Builder builder(ctx, board, options, z2udaduzudizeza::Find(0));
  base::Result<std::vector<velasketch::ScenePath>> compiled =
      CompileSketchDrawable(builder, "shape \"a\"", Outline(1, 3));
  // The check uses Is, so the error may be wrapped, and the zero set count shows that nothing was
  // charged.
  EXPECT_TRUE(base::Is(compiled.error(), base::ErrCanceled));
  EXPECT_EQ(builder.Sketch().sets_used, 0);
  velaodara::Path route;
  route.commands = {velaodara::MoveTo({0, 0}), velaodara::LineTo({1, 0})};
  // Cancellation is passed on bare, without the "scene: connection" prefix that geometry errors
  // get.
  EXPECT_EQ(SketchConnectionPath(builder, route, Line("c", {{0, 0}, {1, 0}})).error().Message(),
            "context canceled");
}

}  // namespace sketch_drawables_test
}  // namespace vela::velaodarabuild
