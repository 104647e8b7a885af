// Outlines, second paths and perimeters of the shape kinds.
#include <gtest/gtest.h>

#include "vela/lib/geo/ellipse.h"
#include "vela/lib/geo/segment.h"
#include "vela/lib/shape/shape.h"

namespace vela::shape {
namespace {

geo::BoxRef Box(double x, double y, double w, double h) {
  return geo::NewBox(geo::NewPoint(x, y), w, h);
}

// Index 0 is the outline and index 1 the second path. Asking for a path the kind lacks makes at()
// throw, which fails the test instead of reading past the end.
std::string Outline(std::string_view type, double w, double h, size_t index = 0) {
  return NewShape(type, Box(0, 0, w, h)).GetSVGPathData().at(index);
}

TEST(Outline, WorkedOutlines) {
  struct Case {
    std::string_view type;
    double w, h;
    std::string_view want;
  };
  // The three steps pin the wedge width: 30 wide gives 15, half the width, while 36 and 100 wide
  // both give 35. The cylinder is 40 high, so its arcs take half the height, 20, and the straight
  // sides shrink to nothing: both V commands end where they start.
  for (const Case& c : std::initializer_list<Case>{
           {kStepType, 30, 20, "M 0 0 L 15 0 L 30 10 L 15 20 L 0 20 L 15 10 Z"},
           {kStepType, 36, 20, "M 0 0 L 1 0 L 36 10 L 1 20 L 0 20 L 35 10 Z"},
           {kStepType, 100, 20, "M 0 0 L 65 0 L 100 10 L 65 20 L 0 20 L 35 10 Z"},
           {kCalloutType, 50, 60, "M 0 0 V 30 H 25 V 60 L 50 30 H 50 V 0 H 0 Z"},
           {kParallelogramType, 100, 40, "M 26 0 L 100 0 L 74 40 L 0 40 Z"},
           {kPackageType, 200, 100, "M 0 0 L 100 0 L 100 20 L 200 20 L 200 100 L 0 100 Z"},
           {kHexagonType, 100, 60, "M 25 0 L 0 30 L 25 60 L 75 60 L 100 30 L 75 0 Z"},
           {kCylinderType, 100, 40,
            "M 0 20 C 0 0 45 0 50 0 C 55 0 100 0 100 20 V 20 C 100 40 55 40 50 40 C 45 40 0 40 0 "
            "20 V 20 Z"}}) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.w << "x" << c.h);
    EXPECT_EQ(Outline(c.type, c.w, c.h), c.want);
  }
}

// Second paths are extra strokes, and only some are closed. The cylinder's runs from side to side
// as the front rim of the lid, the queue's from top to bottom starting 24 in from the right, and
// neither ends in Z. The page's fold does.
TEST(Outline, SecondPaths) {
  EXPECT_EQ(Outline(kCylinderType, 100, 40, 1), "M 0 20 C 0 40 45 40 50 40 C 55 40 100 40 100 20");
  EXPECT_EQ(Outline(kQueueType, 100, 40, 1), "M 76 0 C 52 0 52 18 52 20 C 52 22 52 40 76 40");
  std::string fold = Outline(kPageType, 100, 80, 1);
  EXPECT_TRUE(fold.ends_with(" Z")) << fold;
  EXPECT_EQ(Outline(kC4PersonType, 100, 200, 1).find('Z'), std::string::npos);
}

// Path coordinates come out as whole numbers, so the box's 68.3 by 77.4 appears as 68 and 77.
TEST(Outline, PersonOnItsDesignGridIsOneToOne) {
  EXPECT_EQ(Outline(kPersonType, 68.3, 77.4),
            "M 68 77 H 0 V 76 C 0 63 8 51 19 45 C 13 41 9 33 9 25 C 9 11 20 0 34 0 C 48 0 59 11 "
            "59 25 C 59 33 55 41 49 45 C 61 51 68 63 68 76 V 77 H 68 Z");
}

// The fourth side has no line command of its own; the close command draws it back to the start.
TEST(Outline, ParallelogramHasThreeLinesBetweenStartAndClose) {
  std::vector<svg::PathCommand> commands =
      NewShape(kParallelogramType, Box(0, 0, 100, 40)).GetPathCommands().at(0);
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].kind, svg::PathCommandKind::kMoveTo);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(commands[i].kind, svg::PathCommandKind::kLineTo);
  EXPECT_EQ(commands[4].kind, svg::PathCommandKind::kClose);
}

// The cylinder's seven pieces are its four curves, its two sides and the closing piece from Z;
// counting the second path too would make nine.
TEST(Outline, Perimeters) {
  geo::Intersectables circle = NewShape(kCircleType, Box(10, 20, 100, 60)).Perimeter();
  ASSERT_EQ(circle.size(), 1u);
  // A borrowed pointer, valid while the vector holds the piece. The box at (10, 20) puts the
  // centre at (10 + 50, 20 + 30), and the unequal radii show that a circle kind follows its box.
  auto* ellipse = dynamic_cast<geo::Ellipse*>(circle[0].get());
  ASSERT_NE(ellipse, nullptr);
  EXPECT_TRUE(ellipse->center->Equals(geo::Point{60, 50}));
  EXPECT_EQ(ellipse->rx, 50);
  EXPECT_EQ(ellipse->ry, 30);
  // C4Person: the body's eight pieces and the head.
  geo::Intersectables c4 = NewShape(kC4PersonType, Box(0, 0, 100, 200)).Perimeter();
  ASSERT_EQ(c4.size(), 9u);
  // The head comes after the body's pieces, hence the look at the last one.
  auto* head = dynamic_cast<geo::Ellipse*>(c4.back().get());
  ASSERT_NE(head, nullptr);
  EXPECT_TRUE(head->center->Equals(geo::Point{50, 22}));
  // Outline kinds: the outline's pieces, never the second path.
  EXPECT_EQ(NewShape(kCylinderType, Box(0, 0, 100, 80)).Perimeter().size(), 7u);
  // An empty perimeter means that the box itself is the outline, so callers must handle
  // rectangular kinds separately.
  EXPECT_TRUE(NewShape(kSquareType, Box(0, 0, 1, 1)).Perimeter().empty());
}

}  // namespace
}  // namespace vela::shape
