// New leaves pop in when the connections drawn towards them arrive; removed
// ones shrink away and their connections retract.
#include <gtest/gtest.h>

#include "vela/velalib/structural_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace board_reveal_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;
using grid_test_support::Wire;

// Checks the plans of BuildBoardReveal and of its counterpart PlanBoardDeparture on a short row of
// shapes a, b and c. A reveal plan holds births for shapes and traces for connections, timed in
// waves on a clock that runs up to the plan's end. Apply takes a fraction of that end instead and
// edits the given frame in place, so tests convert between the two. A null plan means that the
// boards differ in a way it does not cover. Arrow clears the source arrowhead because the
// arrowheads decide from which end a connection is drawn.
v2irizoz::Connection Arrow(std::string src, std::string dst,
                           std::vector<std::pair<double, double>> route) {
  v2irizoz::Connection c = Wire(std::move(src), std::move(dst), std::move(route));
  c.src_arrow = "none";
  return c;
}

// a, b, c in a row, wired a -> b -> c.
v2irizoz::Shape A() { return Cell("a", 0, 0); }
v2irizoz::Shape B() { return Cell("b", 200, 0); }
v2irizoz::Shape C() { return Cell("c", 400, 0); }
v2irizoz::Connection AB() { return Arrow("a", "b", {{100, 30}, {200, 30}}); }
v2irizoz::Connection BC() { return Arrow("b", "c", {{300, 30}, {400, 30}}); }

TEST(VelaBoardReveal, FirstContent) {
  auto tree = Tree({"a", "b"}, {});
  v2irizoz::Diagram before = Board({});
  v2irizoz::Diagram after = Board({A(), B()}, {AB()});
  auto reveal = BuildBoardReveal(before, after, tree.get(), false);
  ASSERT_NE(reveal, nullptr);
  // The shapes pop for 0.5 wave and the connection then takes 0.8, as it is not drawn before both
  // its ends are there.
  EXPECT_DOUBLE_EQ(reveal->end, 1.3);
  for (const char* id : {"a", "b"}) {
    const BoardBirth& birth = reveal->nodes.at(id);
    EXPECT_EQ(birth.end, 0.5);
    EXPECT_EQ(birth.contact, 0);
  }
  // No connection leads the pop here, so the pivot is the centre of the shape: b covers x from 200
  // to 300 and y from 0 to 60.
  EXPECT_EQ(reveal->nodes.at("b").pivot, (geo::Point{250, 30}));
  const BoardTrace& trace = reveal->wires.at(AB().id);
  EXPECT_DOUBLE_EQ(trace.start, 0.5);
  EXPECT_DOUBLE_EQ(trace.end, 1.3);
  // Shapes pop during the first 0.5 / 1.3, then the connection is drawn.
  v2irizoz::Diagram frame = after;
  // This is 0.05 * 1.3 = 0.065 waves, early in the pop and well before the connection's start at
  // 0.5.
  reveal->Apply(frame, 0.05);
  EXPECT_TRUE(frame.connections->empty());
  EXPECT_LT(frame.shapes->at(0).width, 100);
  // Nothing stands in the way, so the pops overshoot a little.
  EXPECT_GT(reveal->nodes.at("a").rebound, 0);
  v2irizoz::Diagram popping = after;
  // At 0.3 * 1.3 = 0.39 waves the pop is 78 % through its 0.5, and the width is past its final
  // 100.
  reveal->Apply(popping, 0.3);
  EXPECT_GT(popping.shapes->at(0).width, 100);
  v2irizoz::Diagram later = after;
  // At 0.7 * 1.3 = 0.91 waves the pops are over and the connection has used (0.91 - 0.5) / 0.8,
  // about half, of its time.
  reveal->Apply(later, 0.7);
  EXPECT_EQ(later.shapes->at(0), A());
  ASSERT_EQ(later.connections->size(), 1u);
  EXPECT_EQ(later.connections->at(0).motion_tip, "destination");
  EXPECT_LT(later.connections->at(0).route.back()->x, 200);
  // Without connections it lasts half a wave.
  v2irizoz::Diagram bare = Board({A(), B()});
  EXPECT_DOUBLE_EQ(BuildBoardReveal(before, bare, tree.get(), false)->end, 0.5);
}

TEST(VelaBoardReveal, SecondWave) {
  auto tree = Tree({"a", "b", "c"}, {});
  // Just a is there already. The connection to c leaves from b, which is new itself, so it has to
  // wait until a full wave has passed.
  v2irizoz::Diagram before = Board({A()});
  v2irizoz::Diagram after = Board({A(), B(), C()}, {AB(), BC()});
  auto reveal = BuildBoardReveal(before, after, tree.get(), false);
  ASSERT_NE(reveal, nullptr);
  const BoardTrace& bc = reveal->wires.at(BC().id);
  EXPECT_EQ(bc.start, 1);
  EXPECT_EQ(bc.end, 1.5);
  EXPECT_FALSE(bc.backwards);
  const BoardBirth& c = reveal->nodes.at("c");
  EXPECT_EQ(c.end, 2);
  EXPECT_EQ(c.contact, 1.5);
  // c grows out of the point where the connection touches its left edge, not out of its centre at
  // (450, 30).
  EXPECT_EQ(c.pivot, (geo::Point{400, 30}));
  // Growth starts once 94 of the 100 units are drawn.
  EXPECT_GT(c.start, 1);
  EXPECT_LT(c.start, 1.5);
  // Converts c.start to the connection's own time, which runs from 0 to 1 over the half wave
  // between 1 and 1.5.
  EXPECT_NEAR(bc.Travel((c.start - 1) / 0.5) * 100, 94, 1e-3);
  // Three fixed points of the growth: 0 at the start, 0.24 when the connection arrives and 1 at
  // the end. The shape is therefore partly grown by the time it is touched.
  EXPECT_DOUBLE_EQ(c.Progress(1.5), 0.24);
  EXPECT_EQ(c.Progress(c.start), 0);
  EXPECT_EQ(c.Progress(2), 1);
  EXPECT_DOUBLE_EQ(reveal->end, 2);
}

TEST(VelaBoardReveal, SourceArrowOnlyIsDrawnBackwards) {
  auto tree = Tree({"a", "b"}, {});
  v2irizoz::Connection back = AB();
  // Source and destination stay as they are; moving the arrowhead to the other end is enough to
  // reverse the drawing.
  back.src_arrow = "triangle";
  back.dst_arrow = "none";
  auto reveal = BuildBoardReveal(Board({A(), B()}), Board({A(), B()}, {back}), tree.get(), false);
  ASSERT_NE(reveal, nullptr);
  const BoardTrace& trace = reveal->wires.at(back.id);
  EXPECT_TRUE(trace.backwards);
  // Both shapes exist beforehand, so no pop comes first: the connection runs from 0 to 0.8 instead
  // of from 0.5 to 1.3 as in FirstContent.
  EXPECT_EQ(trace.start, 0);
  EXPECT_DOUBLE_EQ(trace.end, 0.8);
  // The points are kept in drawing order, here from b back to a, whereas Prefix returns its part
  // in route order. Half of the 100 units, drawn from x = 200, reaches 150, so the result runs
  // from 150 to 200.
  EXPECT_EQ(trace.points.front(), (geo::Point{200, 30}));
  std::vector<geo::Point> half = trace.Prefix(0.5);  // in the connection's own direction
  ASSERT_EQ(half.size(), 2u);
  EXPECT_EQ(half[0], (geo::Point{150, 30}));
  EXPECT_EQ(half[1], (geo::Point{200, 30}));
}

TEST(VelaBoardReveal, Refusals) {
  auto tree = Tree({"a", "b", "c"}, {});
  v2irizoz::Connection curved = AB();
  curved.is_curve = true;
  v2irizoz::Connection rerouted = AB();
  rerouted.route[1] = geo::NewPoint(200, 40);
  v2irizoz::Connection dangling = Arrow("a", "x", {{100, 30}, {200, 30}});
  v2irizoz::Connection repeated = Arrow("a", "b", {{100, 30}, {100, 30}, {200, 30}});
  v2irizoz::Shape moved = A();
  moved.pos.x = 5;
  v2irizoz::Shape retyped = A();
  retyped.type = "oval";
  struct Case {
    const char* name;
    // Apart from the last row, after also contains something new, such as b, c or a connection.
    // Without it, a refusal could come from having nothing to reveal and would not show that the
    // named difference matters.
    v2irizoz::Diagram before, after;
  } cases[] = {
      {"moved shape", Board({A()}), Board({moved, B()})},
      {"retyped shape", Board({A()}), Board({retyped, B()})},
      {"changed route", Board({A(), B()}, {AB()}), Board({A(), B(), C()}, {rerouted})},
      {"new curved connection", Board({A(), B()}), Board({A(), B()}, {curved})},
      {"missing end", Board({A(), B()}), Board({A(), B()}, {dangling})},
      {"repeated point", Board({A(), B()}), Board({A(), B()}, {repeated})},
      {"lost connection", Board({A(), B()}, {AB()}), Board({A(), B(), C()})},
      {"nothing new", Board({A(), B()}), Board({A(), B()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildBoardReveal(c.before, c.after, tree.get(), false), nullptr);
  }
  // A new container is no ordinary leaf.
  auto nested = Tree({"a", "box", "box.c"}, {});
  v2irizoz::Diagram before = Board({A()});
  v2irizoz::Diagram after = Board({A(), Cell("box", 300, 0, 200, 200), Cell("box.c", 350, 50)});
  // BuildBoardReveal itself accepts these boards. It is OrdinaryLeaves, given the finished plan,
  // that turns the container down.
  auto reveal = BuildBoardReveal(before, after, nested.get(), false);
  ASSERT_NE(reveal, nullptr);
  EXPECT_EQ(OrdinaryLeaves(reveal.get(), before, after, nested.get()), nullptr);
}

TEST(VelaBoardReveal, PopCurves) {
  BoardBirth birth;
  birth.end = 1;
  auto [scale, fade] = birth.Pop(0);
  EXPECT_DOUBLE_EQ(scale, 0.32);
  EXPECT_EQ(fade, 0);
  EXPECT_DOUBLE_EQ(birth.Pop(1).first, 1);
  birth.rebound = 0.045;
  // The rebound is the height of the overshoot: the scale peaks at 1 + 0.045, then settles at
  // exactly 1. The initial 0.32 is not affected.
  EXPECT_DOUBLE_EQ(birth.Pop(0.59).first, 1.045);
  EXPECT_DOUBLE_EQ(birth.Pop(1).first, 1);
  EXPECT_DOUBLE_EQ(birth.Pop(0).first, 0.32);
  // A text shape is faded, never scaled: visible from p = 0.16.
  v2irizoz::Shape text = Cell("t", 10, 10);
  text.type = "text";
  BoardBirth plain;
  plain.end = 1;
  EXPECT_EQ(plain.SampleShape(0.15, text).opacity, 0);
  // Equality with the whole shape means that the text is already fully opaque at this point, and
  // at its final size.
  EXPECT_EQ(plain.SampleShape(0.16, text), text);
  // Other shapes grow about the pivot and keep their label size.
  plain.pivot = {60, 40};
  // The shape is 100 by 60 about (60, 40). At scale 0.32 it is 32 wide, so its left edge is at 60
  // - 16 = 44, and its top is at 40 - 9.6 = 30.4, which becomes 30.
  v2irizoz::Shape grown = plain.SampleShape(0, Cell("r", 10, 10));
  EXPECT_EQ(grown.width, 32);
  EXPECT_EQ(grown.pos, (v2irizoz::Point{44, 30}));
  EXPECT_EQ(grown.font_size, 16);
  EXPECT_EQ(grown.label, "");  // hidden until it fits
}

TEST(VelaBoardReveal, Departures) {
  auto tree = Tree({"a", "b", "c"}, {});
  v2irizoz::Diagram previous = Board({A(), B(), C()}, {AB(), BC()});
  v2irizoz::Diagram next = Board({A(), B()}, {AB()});
  auto departure = PlanBoardDeparture(previous, next, tree.get());
  ASSERT_NE(departure, nullptr);
  EXPECT_TRUE(departure->departing);
  EXPECT_DOUBLE_EQ(departure->end, 1);
  // At x = 0 the previous board, unchanged.
  v2irizoz::Diagram start = previous;
  departure->Apply(start, 0);
  EXPECT_EQ(*start.shapes, *previous.shapes);
  EXPECT_EQ(start.connections->size(), 2u);
  // Then c shrinks away first, its connection retracting towards b.
  v2irizoz::Diagram mid = previous;
  departure->Apply(mid, 0.3);
  EXPECT_LT(mid.shapes->at(2).width, 100);
  v2irizoz::Diagram late = previous;
  departure->Apply(late, 0.8);
  ASSERT_EQ(late.connections->size(), 2u);
  // Index 1 is the connection from b to c. Its front stays on b's edge at 300 while its back has
  // left c's edge at 400, and the tip remains marked at the end that moves.
  const v2irizoz::Connection& going = late.connections->at(1);
  EXPECT_EQ(going.route.front()->x, 300);
  EXPECT_LT(going.route.back()->x, 400);
  EXPECT_EQ(going.motion_tip, "destination");
  // Removing only a connection: a retraction over 0.8 wave.
  v2irizoz::Diagram wired = Board({A(), B()}, {AB()});
  v2irizoz::Diagram bare = Board({A(), B()});
  auto retract = PlanBoardDeparture(wired, bare, tree.get());
  ASSERT_NE(retract, nullptr);
  // No shape has to shrink, so the plan is as short as the drawing of a single connection between
  // existing shapes.
  EXPECT_DOUBLE_EQ(retract->end, 0.8);
  v2irizoz::Diagram half = wired;
  retract->Apply(half, 0.5);
  ASSERT_EQ(half.connections->size(), 1u);
  const v2irizoz::Connection& c = half.connections->at(0);
  EXPECT_EQ(c.route.front()->x, 100);  // towards its source
  EXPECT_DOUBLE_EQ(c.route.back()->x, 100 + 100 * retract->wires.at(AB().id).Travel(0.5));
  // A changed survivor is no departure.
  v2irizoz::Diagram changed = Board({A(), Cell("b", 200, 0, 100, 70)});
  // The connection is gone here too, so there would be something to retract; it is b, now 70 high
  // instead of 60, that rules the plan out.
  EXPECT_EQ(PlanBoardDeparture(wired, changed, tree.get()), nullptr);
}

}  // namespace board_reveal_test
}  // namespace vela::velalib::internal
