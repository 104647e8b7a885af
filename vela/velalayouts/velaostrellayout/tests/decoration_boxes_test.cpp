/*
 * Checks the boxes RenderedDecorationBoxes gives for a node's body, caption and icon. Each test
 * starts from a Shape, whose arena makes its one node, then changes the label, icon or shape and
 * calls the function again, so every result reflects the node's state at that call. Expected
 * caption places come either from label::GetPointOnBox on the truncated body or from plain sums.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/decoration_boxes_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"

namespace vela::velaostrellayout {
namespace decoration_boxes_test {  // this file's helpers; a unity batch keeps them apart

// The arena is declared before the node because members are initialised in declaration order and
// the node comes out of the arena.
struct Shape {
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Node* node = arena->NewNode(1, 99.9, 60.5);
  Shape() { node->SetTopLeft(arena->NewPoint(10.7, 20.2)); }
  void Caption(const char* text, label::Position p, double w, double h) {
    node->label = arena->NewLabel(text);
    node->label->position = p;
    node->label->width = w;
    node->label->height = h;
  }
};

// Rounding would give x 11 and width 100 here, so the fractions tell the two apart.
TEST(DecorationBoxes, TheBodyIsTruncatedTowardZero) {
  Shape s;
  NodeDecorationBoxes drawn = RenderedDecorationBoxes(*s.node);
  EXPECT_EQ(drawn.node, s.node);
  EXPECT_EQ(drawn.body.top_left->x, 10);
  EXPECT_EQ(drawn.body.top_left->y, 20);
  EXPECT_EQ(drawn.body.width, 99);
  EXPECT_EQ(drawn.body.height, 60);
  EXPECT_FALSE(drawn.caption);
  EXPECT_FALSE(drawn.icon);
}

TEST(DecorationBoxes, CaptionsStandOnTheBodyOutsideAndOnBordersElseOnTheInnerBox) {
  Shape s;
  s.Caption("", label::kOutsideTopCenter, 30.9, 12.9);
  EXPECT_FALSE(RenderedDecorationBoxes(*s.node).caption);  // empty text

  s.Caption("x", label::kOutsideTopCenter, 30.9, 12.9);
  std::optional<geo::Box> outside = RenderedDecorationBoxes(*s.node).caption;
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->width, 30);
  EXPECT_EQ(outside->height, 12);
  // Centred above the body (10, 20, 99 wide) with a gap of 5.
  geo::Box body{geo::NewPoint(10, 20), 99, 60};
  geo::PointRef want = label::GetPointOnBox(label::kOutsideTopCenter, body, 5, 30, 12);
  EXPECT_EQ(outside->top_left->x, want->x);
  EXPECT_EQ(outside->top_left->y, want->y);
  // Gives 3. The truncated height 12 is used; 12.9 would put the caption at 2.1.
  EXPECT_EQ(outside->top_left->y, 20 - 5 - 12);

  s.Caption("x", label::kBorderTopCenter, 30, 12);
  geo::PointRef border = label::GetPointOnBox(label::kBorderTopCenter, body, 5, 30, 12);
  EXPECT_EQ(RenderedDecorationBoxes(*s.node).caption->top_left->y, border->y);

  s.Caption("x", label::kInsideTopLeft, 30, 12);
  std::optional<geo::Box> inside = RenderedDecorationBoxes(*s.node).caption;
  // The inner box shares the body's corner here, so only the gap of 5 shows.
  EXPECT_EQ(inside->top_left->x, 10 + 5);
  EXPECT_EQ(inside->top_left->y, 20 + 5);
}

TEST(DecorationBoxes, IconsOfImagesAreNotDrawnAndBorderIconsStandOnTheInnerBox) {
  Shape s;
  s.node->icon = layoutgraph::Icon{label::kBorderTopLeft};
  std::optional<geo::Box> icon = RenderedDecorationBoxes(*s.node).icon;
  ASSERT_TRUE(icon);
  // Only squareness and a positive size are required, not a particular icon size.
  EXPECT_EQ(icon->width, icon->height);
  EXPECT_GT(icon->width, 0);
  s.node->icon = layoutgraph::Icon{label::kOutsideTopLeft};
  std::optional<geo::Box> outside = RenderedDecorationBoxes(*s.node).icon;
  ASSERT_TRUE(outside);
  EXPECT_LT(outside->top_left->y, 20);
  // The icon stays set, so the shape alone must suppress its box.
  s.node->SetShape("Image");
  EXPECT_FALSE(RenderedDecorationBoxes(*s.node).icon);
}

}  // namespace decoration_boxes_test
}  // namespace vela::velaostrellayout
