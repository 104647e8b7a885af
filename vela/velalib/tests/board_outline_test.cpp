// New containers are outlined progressively; the objects they gather glide
// into place first.
#include <gtest/gtest.h>

#include "vela/velalib/structural_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace board_outline_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;

v2irizoz::Shape Named(std::string id, std::string label, int64_t x, int64_t y, int64_t w = 100,
                      int64_t h = 60) {
  v2irizoz::Shape s = Cell(std::move(id), x, y, w, h);
  s.label = std::move(label);
  s.stroke = "B1";
  return s;
}

// The shapes a and b carry the new IDs and places while before has the old ones, so both objects
// move by (10, 10). Change the fields first and call After() afterwards, because it builds its
// board from the fields as they are at that moment.
struct Gather {
  v2irizoz::Shape box = Named("box", "box", -10, -40, 440, 160);
  v2irizoz::Shape a = Named("box.a", "a", 10, 10);
  v2irizoz::Shape b = Named("box.b", "b", 210, 10);
  std::shared_ptr<velagraph::Graph> old_tree = Tree({"a", "b"}, {});
  std::shared_ptr<velagraph::Graph> new_tree = Tree({"box", "box.a", "box.b"}, {});
  v2irizoz::Diagram before = Board({Named("a", "a", 0, 0), Named("b", "b", 200, 0)});

  Gather() { box.label_position = "INSIDE_TOP_CENTER"; }
  v2irizoz::Diagram After() const {
    v2irizoz::Diagram d = Board({box, a, b});
    d.layout_continuity = true;
    return d;
  }
};

TEST(VelaBoardOutline, GatheredObjectsGlideThenTheOutlineIsDrawn) {
  Gather g;
  v2irizoz::Diagram after = g.After();
  auto outline = PlanBoardOutline(g.before, after, g.old_tree.get(), g.new_tree.get());
  ASSERT_NE(outline, nullptr);
  EXPECT_FALSE(outline->needs_reveal);
  // Positions are keyed by the new ID but hold the old place: box.a glides from (0, 0), where a
  // stood, to (10, 10).
  EXPECT_EQ(outline->positions.at("box.a"), (v2irizoz::Point{0, 0}));
  EXPECT_DOUBLE_EQ(outline->start.at("box"), 0.29);  // nothing crosses the border or the band
  // A label in the middle of the box could be crossed: after the gather.
  Gather middle;
  middle.box.label_position = "INSIDE_MIDDLE_CENTER";
  v2irizoz::Diagram late = middle.After();
  auto after_gather =
      PlanBoardOutline(middle.before, late, middle.old_tree.get(), middle.new_tree.get());
  ASSERT_NE(after_gather, nullptr);
  // The label position is the one difference from g, yet the start moves from 0.29 to 0.56, the
  // end of the glide.
  EXPECT_DOUBLE_EQ(after_gather->start.at("box"), 0.56);
  // Frames: gliding over [0, 0.56], the outline from its start to 0.94.
  struct Case {
    double x;
    int64_t a_x;
    // Set where the stroke is partly drawn. It is empty for frames that are checked in another
    // way: before the start at 0.29, and at 0.94 when the outline is complete.
    std::optional<double> progress;
  } cases[] = {
      {0, 0, std::nullopt},
      {0.28, GridLerpInt(0, 10, BoardGlide(0.5)), std::nullopt},
      {0.56, 10, BoardOutlineStroke((0.56 - 0.29) / 0.65, 440, 160)},
      {0.94, 10, std::nullopt},
  };
  // The middle rows follow from the two windows: x = 0.28 is half of the glide's 0.56, hence
  // BoardGlide(0.5), and x = 0.56 lies 0.27 into a stroke that lasts 0.94 - 0.29 = 0.65.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    v2irizoz::Diagram frame = after;
    outline->Apply(frame, c.x);
    EXPECT_EQ(frame.shapes->at(1).pos.x, c.a_x);
    if (c.x <= 0.29) {
      // The progress is an optional, so an empty one fails here too: a box that still waits must
      // carry an explicit 0 besides being transparent.
      EXPECT_EQ(frame.shapes->at(0).outline_progress, 0.0);
      EXPECT_EQ(frame.shapes->at(0).opacity, 0);
    } else if (c.progress) {
      ASSERT_TRUE(frame.shapes->at(0).outline_progress.has_value());
      EXPECT_NEAR(*frame.shapes->at(0).outline_progress, *c.progress, 1e-12);
    } else {
      EXPECT_EQ(frame.shapes->at(0), after.shapes->at(0));  // complete
    }
  }
}

TEST(VelaBoardOutline, NestedContainersStartLater) {
  auto old_tree = Tree({"a"}, {});
  auto new_tree = Tree({"a", "box", "box.in", "box.in.deep", "box.in.deep.c"}, {});
  v2irizoz::Diagram before = Board({Named("a", "a", 0, 0)});
  v2irizoz::Diagram after = Board({Named("a", "a", 0, 0), Named("box", "box", 200, 0, 400, 400),
                                   Named("box.in", "in", 220, 20, 360, 360),
                                   Named("box.in.deep", "deep", 240, 40, 320, 320),
                                   Named("box.in.deep.c", "c", 300, 100)});
  after.layout_continuity = true;
  auto outline = PlanBoardOutline(before, after, old_tree.get(), new_tree.get());
  ASSERT_NE(outline, nullptr);
  EXPECT_TRUE(outline->needs_reveal);  // the new leaf is the reveal's
  // a stays where it is, so there is no glide to wait for and the outermost box starts at once.
  // The two levels inside it follow in steps of 0.12.
  EXPECT_EQ(outline->start.at("box"), 0);
  EXPECT_DOUBLE_EQ(outline->start.at("box.in"), 0.12);
  EXPECT_DOUBLE_EQ(outline->start.at("box.in.deep"), 0.24);
  v2irizoz::Diagram frame = after;
  outline->Apply(frame, 0.94);
  // Index 3 is box.in.deep, the last container to start; at 0.94 its stroke is over as well and
  // the progress must be cleared.
  EXPECT_FALSE(frame.shapes->at(3).outline_progress.has_value());
}

TEST(VelaBoardOutline, NoPlan) {
  struct Case {
    const char* name;
    void (*change)(Gather&);
  } cases[] = {
      {"a survivor moves without a new parent",
       [](Gather& g) {
         // z is at the top level in both trees. It stood at (0, 300) and the loop below adds it at
         // (5, 300), so it moves without having been gathered.
         g.old_tree = Tree({"a", "b", "z"}, {});
         g.new_tree = Tree({"box", "box.a", "box.b", "z"}, {});
         g.before.shapes->push_back(Named("z", "z", 0, 300));
         g.box.id = "box";
       }},
      {"a moving gathered object with an icon", [](Gather& g) { g.a.icon.emplace(); }},
      {"a gathered object from another parent",
       [](Gather& g) {
         // a now comes out of x while b still comes from the top level.
         g.old_tree = Tree({"x", "x.a", "b"}, {});
         g.before = Board(
             {Named("x", "x", 0, 200, 200, 200), Named("x.a", "a", 0, 0), Named("b", "b", 200, 0)});
       }},
      {"a resized object", [](Gather& g) { g.b.width = 90; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gather g;
    c.change(g);
    v2irizoz::Diagram after = g.After();
    if (std::string(c.name) == "a survivor moves without a new parent") {
      after.shapes->push_back(Named("z", "z", 5, 300));
    }
    EXPECT_EQ(PlanBoardOutline(g.before, after, g.old_tree.get(), g.new_tree.get()), nullptr);
  }
  // Without layout continuity there is no outline either.
  Gather g;
  // The same pair gets a plan in the first test, so the flag alone makes the difference.
  v2irizoz::Diagram after = g.After();
  after.layout_continuity = false;
  EXPECT_EQ(PlanBoardOutline(g.before, after, g.old_tree.get(), g.new_tree.get()), nullptr);
}

TEST(VelaBoardOutline, SquareCornersSlowTheStroke) {
  // b = 0.25, window 0.1: the stroke lingers around 0.25 and 0.75.
  for (double corner : {0.25, 0.75}) {
    SCOPED_TRACE(corner);
    // Searches for the time at which the plain stroke reaches the corner. Steps of 1e-5 keep d
    // close enough for the tolerance of 1e-4 below.
    double d = 0;
    while (BoardStroke(d) < corner) d += 1e-5;
    EXPECT_NEAR(BoardOutlineStroke(d, 100, 100), corner, 1e-4);
    double before = BoardOutlineStroke(d - 0.01, 100, 100);
    double after = BoardOutlineStroke(d + 0.01, 100, 100);
    // Both curves agree at the corner itself, so the slowing shows in the slope: over the same
    // 0.02 of time the outline gains less than the plain stroke.
    EXPECT_LT(after - before, BoardStroke(d + 0.01) - BoardStroke(d - 0.01));
  }
  EXPECT_EQ(BoardOutlineStroke(0, 100, 100), 0);
  EXPECT_EQ(BoardOutlineStroke(1, 100, 100), 1);
}

}  // namespace board_outline_test
}  // namespace vela::velalib::internal
