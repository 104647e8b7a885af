/*
 * Builds boards that hold one connection and checks the path, arrowheads, animation and gradients
 * made from it. The tests edit a plain line, put it on a board, give the board to a BuilderFixture
 * and then call the builder with that same connection, so edits have to come before the fixture is
 * made. ConnectionPath turns the route into a path with matching segments, and the split for
 * animated lines takes the two together. Where a line has a single head, child 0 is the path and
 * child 1 the head.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vela/r2ezeziv/z2udaduzudizeza/catalogue.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace connection_test {

using testing::Board;
using testing::BuilderFixture;
using testing::Line;
using testing::Rectangle;

// Direct children alone, in their stored order, so that comparing the whole vector pins the order
// of the nodes as well as their names.
std::vector<std::string> ChildIDs(const NodePtr& node) {
  std::vector<std::string> ids;
  for (const NodePtr& child : node->children) ids.push_back(child->id.str());
  return ids;
}

TEST(SceneConnection, StraightPathAndArrowheads) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  c.dst_arrow = "arrow";
  BuilderFixture f(Board({}, {c}));
  NodePtr node = *f.builder.BuildConnection(nullptr, c);
  EXPECT_EQ(ChildIDs(node), (std::vector<std::string>{"c:path", "c:dst-arrowhead"}));
  const auto& path = std::get<velaodara::Path>(node->children[0]->primitive);
  EXPECT_EQ(path.stroke->cap, velaodara::LineCap::kCapRound);
  // S = 2: W = H = 12, anchor o = 9; the tip (12, 6) lands 3 past the path end.
  const velaodara::Matrix& m = node->children[1]->Transform();
  // The tangent points right, so the head is moved but not turned: the anchor's 9 falls on the
  // path end and 12 - 9 = 3 is left over. The tip's y of 6 is half of H, which keeps it level with
  // the line.
  velaodara::Point end = path.commands.back().p1;
  velaodara::Point tip = m.Point({12, 6});
  EXPECT_NEAR(tip.x, end.x + 3, 1e-9);
  EXPECT_NEAR(tip.y, end.y, 1e-9);
}

TEST(SceneConnection, RouteSegments) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {10, 0}, {20, 10}, {30, 0}});
  c.is_curve = true;
  base::Result<ConnectionRoute> route = ConnectionPath({}, {}, c);
  ASSERT_TRUE(route.ok());
  // The opening move has no segment of its own, hence one command more than there are segments.
  EXPECT_EQ(route->path.commands.size(), route->segments.size() + 1);
  EXPECT_EQ(route->path.commands[0].kind, velaodara::PathCommandKind::kPathMove);
  for (const ConnectionPathSegment& s : route->segments) {
    EXPECT_EQ(s.kind, ConnectionPathProvenance::kCurve);
  }
  EXPECT_EQ(route->segments[0].start, route->start);
}

// Ends that are alike, both bare or both with a head, split the line into a reverse and a forward
// half; a single head leaves one path. With two heads, each half is followed by its own head. The
// dash offset turns positive when the source alone has a head.
TEST(SceneConnection, AnimatedHalvesAndDirections) {
  struct Case {
    std::string src, dst;
    std::vector<std::string> ids;
    double sign;  // of the dash offset, in periods
  };
  for (const Case& k : std::vector<Case>{
           {"none", "none", {"c:path:reverse", "c:path:forward"}, -10},
           {"arrow",
            "arrow",
            {"c:path:reverse", "c:src-arrowhead", "c:path:forward", "c:dst-arrowhead"},
            -10},
           {"none", "arrow", {"c:path", "c:dst-arrowhead"}, -10},
           {"arrow", "none", {"c:path", "c:src-arrowhead"}, 10}}) {
    v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}, {100, 100}});
    c.animated = true;
    c.src_arrow = k.src;
    c.dst_arrow = k.dst;
    BuilderFixture f(Board({}, {c}));
    base::Result<NodePtr> node = f.builder.BuildConnection(nullptr, c);
    ASSERT_TRUE(node.ok()) << node.error().Message();
    EXPECT_EQ(ChildIDs(*node), k.ids);
    // Child 0 is the reverse half when the line is split and the whole path otherwise.
    const auto& path = std::get<velaodara::Path>((*node)->children[0]->primitive);
    ASSERT_EQ(path.stroke->dashes.size(), 2u);
    EXPECT_EQ(path.stroke->dashes[0], 10);  // dash 5 at width 2
    // One period is a dash and its gap, so an offset of ten periods is a whole number of repeats.
    double period = path.stroke->dashes[0] + path.stroke->dashes[1];
    EXPECT_NEAR(path.stroke->dash_offset, k.sign * period, 1e-9);
    EXPECT_EQ((*node)->children[0]->Animations().size(), 1u);
  }
}

TEST(SceneConnection, SplitAtHalfLength) {
  // Two lines of 100 make 200 in all, so half the length is exactly the corner at (100, 0).
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}, {100, 100}});
  BuilderFixture f(Board({}, {c}));
  ConnectionRoute route = *ConnectionPath({}, {}, c);
  auto halves = f.builder.SplitAnimatedConnectionPath(route.path, route.segments);
  ASSERT_TRUE(halves.ok()) << halves.error().Message();
  // The halfway point falls on the end of the first line: cut at t = 1.
  // The second half then holds a move, a zero-length line, the (square)
  // corner and the last line.
  EXPECT_EQ(halves->first.commands.size(), 2u);
  // The count is asserted, not just expected, because the checks below index into the commands.
  ASSERT_EQ(halves->second.commands.size(), 4u);
  EXPECT_EQ(halves->second.commands[0].kind, velaodara::PathCommandKind::kPathMove);
  EXPECT_EQ(halves->second.commands[0].p1, (velaodara::Point{100, 0}));
  EXPECT_EQ(halves->second.commands[1].p1, (velaodara::Point{100, 0}));
}

TEST(SceneConnection, AnimationTiming) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  c.animated = true;
  // Validation lets an animated line of width 0 pass; timing is asked for once the width is 2
  // again.
  c.stroke_width = 0;
  EXPECT_FALSE(ValidateAnimatedConnection("connection \"c\"", c));
  c.stroke_width = 2;
  base::Result<AnimationTiming> timing = AnimatedConnectionTiming(c);
  ASSERT_TRUE(timing.ok());
  EXPECT_GT(timing->duration_ns, 0);
  // A stroke of "none" leaves the children without animations although animated is still set.
  c.stroke = "none";
  BuilderFixture f(Board({}, {c}));
  NodePtr node = *f.builder.BuildConnection(nullptr, c);
  for (const NodePtr& child : node->children) EXPECT_TRUE(child->Animations().empty());
}

TEST(SceneConnection, GradientStrokeFollowsArrowheads) {
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  c.stroke = "linear-gradient(to right, red, blue)";
  c.dst_arrow = "triangle";
  BuilderFixture f(Board({}, {c}));
  NodePtr node = *f.builder.BuildConnection(nullptr, c);
  const auto& path = std::get<velaodara::Path>(node->children[0]->primitive);
  const auto& gradient = velaodara::PaintAs<velaodara::LinearGradient>(path.stroke->paint);
  // User space gives the path and the head one shared gradient. Measured by the box of each node
  // instead, the head would run through the full red to blue by itself.
  EXPECT_EQ(gradient.units, velaodara::PaintUnits::kUnitsUserSpaceOnUse);
  const auto& head = std::get<velaodara::Path>(node->children[1]->primitive);
  const auto& head_gradient = velaodara::PaintAs<velaodara::LinearGradient>(head.fill);
  // The arrowhead's gradient, mapped through its own transform, lines up
  // with the path's.
  velaodara::Point unit{0.5, 0.5};
  velaodara::Point on_path = gradient.transform.Point(unit);
  // The order matters: the gradient's matrix leads into the head's own coordinates, and the head's
  // transform leads from there to the board.
  velaodara::Point on_head =
      node->children[1]->Transform().Point(head_gradient.transform.Point(unit));
  EXPECT_NEAR(on_path.x, on_head.x, 1e-9);
  EXPECT_NEAR(on_path.y, on_head.y, 1e-9);
}

TEST(SceneArrowhead, Kinds) {
  for (std::string kind : {"arrow", "triangle", "unfilled-triangle", "diamond", "filled-diamond",
                           "circle", "filled-circle", "box", "filled-box", "cross", "line",
                           "cf-one", "cf-many", "cf-one-required", "cf-many-required"}) {
    v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
    BuilderFixture f(Board({}, {c}));
    base::Result<NodePtr> head =
        f.builder.Arrowhead(kind, true, {1, 0}, Paint{velaodara::SolidPaint{}}, 100, 0, c);
    ASSERT_TRUE(head.ok()) << kind << ": " << head.error().Message();
    // The id tells the end, not the kind: passing true gives the dst head whatever its form.
    EXPECT_EQ((*head)->id, "c:dst-arrowhead");
    // The cross and the cf- kinds are made of two parts and so have two children; the other kinds
    // are one node without children.
    bool group = kind == "cross" || kind.starts_with("cf-");
    EXPECT_EQ((*head)->children.size(), group ? 2u : 0u) << kind;
  }
  v2irizoz::Connection c = Line("c", {{0, 0}, {100, 0}});
  BuilderFixture f(Board({}, {c}));
  // The kind is put into the message as it stands, so an empty one leaves a space at the end.
  EXPECT_EQ(f.builder.Arrowhead("", true, {1, 0}, Paint{}, 0, 0, c).error().Message(),
            "scene: connection \"c\" uses unsupported arrowhead ");
  // A tangent of {0, 0} gives no direction to turn the head to, so even a known kind fails.
  EXPECT_EQ(f.builder.Arrowhead("arrow", true, {0, 0}, Paint{}, 0, 0, c).error().Message(),
            "scene: connection \"c\" has zero-length arrowhead tangent");
}

}  // namespace connection_test
}  // namespace vela::velaodarabuild
