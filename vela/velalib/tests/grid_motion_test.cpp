// Grid cells slide, pop in and out about their subtree's centre, and the
// containers around them follow.
#include <gtest/gtest.h>

#include "vela/velalib/grid_motion_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace grid_motion_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;

// Returns a pointer into d, or null when the id is not drawn; the tests use null to tell that a
// cell has not come in or is already gone. d must outlive the result.
const v2irizoz::Shape* Find(const v2irizoz::Diagram& d, std::string_view id) {
  for (const v2irizoz::Shape& s : *d.shapes) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::vector<std::string> Order(const v2irizoz::Diagram& d) {
  std::vector<std::string> ids;
  for (const v2irizoz::Shape& s : *d.shapes) ids.push_back(s.id);
  return ids;
}

// A plan needs a grid on at least one board and a difference between the boards. The rows take
// away one of these at a time, and the last check runs the same moved board with grid trees to
// show that the boards themselves would give a plan.
TEST(VelaGridMotion, NoPlan) {
  auto grid = Tree({"g", "g.a", "g.b"}, {"g"});
  auto plain = Tree({"g", "g.a", "g.b"}, {});
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 10, 10), Cell("g.b", 150, 10)});
  v2irizoz::Diagram moved =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 150, 10), Cell("g.b", 10, 10)});
  struct Case {
    const char* name;
    const velagraph::Graph* previous;
    const velagraph::Graph* next;
    const v2irizoz::Diagram* to;
  } cases[] = {
      {"no grid on either board", plain.get(), plain.get(), &moved},
      {"no graphs", nullptr, nullptr, &moved},
      {"nothing changed", grid.get(), grid.get(), &before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NewGridMotion(before, *c.to, c.previous, c.next), nullptr);
  }
  EXPECT_NE(NewGridMotion(before, moved, grid.get(), grid.get()), nullptr);
}

// It is enough that g is a grid on the next board: g.a, an ordinary child before, still slides
// from x 200 to 10.
TEST(VelaGridMotion, OnlyTheNextBoardGridded) {
  auto plain = Tree({"g", "g.a"}, {});
  auto grid = Tree({"g", "g.a", "g.c"}, {"g"});
  v2irizoz::Diagram before = Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 200, 10)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 10, 10), Cell("g.c", 150, 10)});
  auto m = NewGridMotion(before, after, plain.get(), grid.get());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->moves);
  EXPECT_TRUE(m->has_enter);
  EXPECT_FALSE(m->has_exit);
  const GridMotionItem& a = m->detail->items.at("g.a");
  EXPECT_EQ(a.from->pos.x, 200);
  EXPECT_EQ(a.to->pos.x, 10);
  EXPECT_EQ(m->detail->items.at("g.c").from, nullptr);
  // The grid itself keeps its box: no item.
  EXPECT_FALSE(m->detail->items.contains("g"));
}

TEST(VelaGridMotion, PopWindows) {
  auto grid = Tree({"g", "g.a", "g.b", "g.c"}, {"g"});
  // g.b vanishes and g.c comes in elsewhere; nothing else moves.
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 400, 100), Cell("g.a", 10, 10), Cell("g.b", 120, 10)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 400, 100), Cell("g.a", 10, 10), Cell("g.c", 230, 10, 90, 60)});
  auto m = NewGridMotion(before, after, grid.get(), grid.get());
  ASSERT_NE(m, nullptr);
  // With nothing sliding, the pops can start early; when the grid moves, as in the last test, an
  // incoming cell waits until 500 of 1000.
  EXPECT_FALSE(m->moves);
  EXPECT_TRUE(m->has_enter && m->has_exit);
  struct Case {
    int64_t d;
    // The exit takes half of d, at most 160. The entry starts at three quarters of the exit,
    // rounded down (50 gives 37), and lasts 220 unless d ends first: 120 + 220 = 340, but 75 + 220
    // is cut to 200.
    int64_t f, e, end;
  } cases[] = {{100, 50, 37, 100}, {200, 100, 75, 200}, {1000, 160, 120, 340}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    GridMotion::PopWindows w = m->Windows(c.d);
    EXPECT_EQ(w.exit_end, c.f);
    EXPECT_EQ(w.enter_start, c.e);
    EXPECT_EQ(w.enter_end, c.end);
  }
}

TEST(VelaGridMotion, StatesAtTheStartAndTheEnd) {
  auto grid = Tree({"g", "g.a", "g.b", "g.c"}, {"g"});
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 400, 100), Cell("g.a", 10, 10), Cell("g.b", 120, 10)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 400, 100), Cell("g.a", 120, 10), Cell("g.c", 230, 10, 90, 60)});
  auto m = NewGridMotion(before, after, grid.get(), grid.get());
  ASSERT_NE(m, nullptr);
  v2irizoz::Diagram start = SampleGridMotion(*m, after, 0, 1000);
  EXPECT_EQ(Find(start, "g.a")->pos.x, 10);          // at its previous box
  EXPECT_EQ(Find(start, "g.c"), nullptr);            // not visible yet
  const v2irizoz::Shape* gone = Find(start, "g.b");  // full size and opacity
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->width, 100);
  EXPECT_EQ(gone->opacity, 1);
  v2irizoz::Diagram mid = SampleGridMotion(*m, after, 500, 1000);
  EXPECT_EQ(Find(mid, "g.a")->pos.x, 65);  // eased half way
  EXPECT_EQ(Find(mid, "g.b"), nullptr);    // popped out over 0-160 ms
  v2irizoz::Diagram last = SampleGridMotion(*m, after, 1000, 1000);
  EXPECT_EQ(Find(last, "g.a")->pos.x, 120);
  // The whole shape is compared, so the last frame may not keep a leftover of the pop, such as a
  // scale or a rounded size.
  EXPECT_EQ(*Find(last, "g.c"), after.shapes->at(2));
  EXPECT_TRUE(start.steps.empty() && start.tween_frames.empty());
}

TEST(VelaGridMotion, ScaledShapes) {
  struct Case {
    int64_t width;
    double scale;
    // A positive size is kept at 1 or more, so 1 * 0.4 gives 1, but a size of 0 stays 0. Halves
    // round up: 5 * 0.5 = 2.5 gives 3.
    int64_t want;
  } cases[] = {{1, 0.4, 1}, {0, 0.4, 0}, {100, 0.4, 40}, {5, 0.5, 3}, {100, 1, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    v2irizoz::Shape s = Cell("a", 0, 0, c.width, c.width);
    EXPECT_EQ(ScaleMotionShape(0, 0, c.scale, 1, s).width, c.want);
  }
  v2irizoz::Shape tex = Cell("m", 0, 0);
  tex.language = "latex";
  tex.stroke_width = 3;
  tex.stroke_width_offset = 0.5;
  // 10.5 and -2.5 become 11 and -3, so halves round away from zero. The stroke is 3 + 0.5 = 3.5
  // wide and scales to 1.4, kept as a whole width of 1 with the 0.4 in the offset.
  v2irizoz::Shape scaled = ScaleMotionShape(10.5, -2.5, 0.4, 0.5, tex);
  EXPECT_EQ(scaled.motion_scale, 0.4);
  EXPECT_EQ(scaled.pos, (v2irizoz::Point{11, -3}));
  EXPECT_EQ(scaled.stroke_width, 1);
  EXPECT_DOUBLE_EQ(scaled.stroke_width + scaled.stroke_width_offset, 3.5 * 0.4);
  EXPECT_EQ(scaled.opacity, 0.5);
  EXPECT_EQ(ScaleMotionShape(0, 0, 1, 1, tex).motion_scale, 0);
}

// The cells trade places in the shape list as well as on the board. The list order is the paint
// order, and the old one must hold until the last frame, where the result has to match the next
// board.
TEST(VelaGridMotion, PaintOrderSwitchesAtTheLastFrame) {
  auto grid = Tree({"g", "g.a", "g.b"}, {"g"});
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 10, 10), Cell("g.b", 150, 10)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.b", 10, 10), Cell("g.a", 150, 10)});
  auto m = NewGridMotion(before, after, grid.get(), grid.get());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->detail->paint_order.has_value());
  std::vector<std::string> old_order{"g", "g.a", "g.b"};
  std::vector<std::string> new_order{"g", "g.b", "g.a"};
  EXPECT_EQ(Order(SampleGridMotion(*m, after, 0, 1000)), old_order);
  EXPECT_EQ(Order(SampleGridMotion(*m, after, 999, 1000)), old_order);
  EXPECT_EQ(Order(SampleGridMotion(*m, after, 1000, 1000)), new_order);
}

TEST(VelaGridMotion, NewContainerPopsAboutItsCentreAndRidesWithItsParent) {
  auto before_tree = Tree({"g", "g.a"}, {"g"});
  auto after_tree = Tree({"g", "g.a", "g.box", "g.box.c"}, {"g"});
  // The grid grows and moves right; a new container with a child comes in.
  v2irizoz::Diagram before = Board({Cell("g", 0, 0, 200, 100), Cell("g.a", 10, 10)});
  v2irizoz::Diagram after = Board({Cell("g", 100, 0, 400, 200), Cell("g.a", 110, 10),
                                   Cell("g.box", 300, 10, 180, 160), Cell("g.box.c", 340, 60)});
  auto m = NewGridMotion(before, after, before_tree.get(), after_tree.get());
  ASSERT_NE(m, nullptr);
  const GridMotionItem& box = m->detail->items.at("g.box");
  const GridMotionItem& c = m->detail->items.at("g.box.c");
  EXPECT_EQ(box.pivot->id, "g.box");
  // The child pops about the container, not about itself, so the two scale as one around the box's
  // centre: (300 + 180 / 2, 10 + 160 / 2) = (390, 90).
  EXPECT_EQ(c.pivot->id, "g.box");
  // Both ride with the item of the pivot's parent, the moving grid.
  EXPECT_EQ(c.parent, &m->detail->items.at("g"));
  EXPECT_EQ(box.parent, &m->detail->items.at("g"));
  // At 610 ms of 1000 the pop (500-720 ms) is half way: p = 0.5.
  int64_t t = 610;
  v2irizoz::Diagram frame = SampleGridMotion(*m, after, t, 1000);
  // 0.25 is what remains of the pop at p = 0.5, which gives a scale of 0.85. The ride below is
  // eased on the whole motion's 0.61 instead, as it belongs to the grid's slide.
  double scale = 1 - 0.6 * 0.25;
  double l = GridEase(0.61);
  // The box rides with the moving grid: its offset from the grid's final
  // place is the grid's current offset.
  double ride = static_cast<double>(GridLerpInt(0, 100, l) - 100);
  const v2irizoz::Shape* fc = Find(frame, "g.box.c");
  ASSERT_NE(fc, nullptr);
  // The child's offset from the centre is -50, so it stands at 390 - 42.5 = 347.5 before the ride
  // is added. The y check has no ride because the grid stays at y 0.
  EXPECT_EQ(fc->pos.x, GridNearest(390 + (340 - 390) * scale + ride));
  EXPECT_EQ(fc->pos.y, GridNearest(90 + (60 - 90) * scale));
  EXPECT_EQ(fc->width, GridNearest(100 * scale));
  const v2irizoz::Shape* fb = Find(frame, "g.box");
  EXPECT_EQ(fb->pos.x, GridNearest(390 + (300 - 390) * scale + ride));
}

}  // namespace grid_motion_test
}  // namespace vela::velalib::internal
