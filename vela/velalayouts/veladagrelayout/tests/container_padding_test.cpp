#include <gtest/gtest.h>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/veladagrelayout/container_padding_internal.h"
#include "vela/velalayouts/veladagrelayout/tests/hand_board.h"

namespace vela::veladagrelayout::internal {
namespace container_padding_test {

using hand_board::HandBoard;
using hand_board::Place;

// A container c over (0, 0)-(450, 450) holding one 50 x 50 child x at
// (200, 200): 200 of room on every side.
struct RoomyBoard {
  HandBoard b;
  velagraph::Object* c = b.Add("c", 0, 0, 450, 450, nullptr, "c");
  velagraph::Object* x = b.Add("x", 200, 200, 50, 50, c);

  void Fit() {
    ObjectIndex& ix = b.Index();
    FitContainerPadding(layout_test_support::QuietContext(), *b.g, ix);
  }
};

TEST(DagreContainerPadding, RectangleShrinksToItsContentWithGaps) {
  RoomyBoard r;
  r.x->MutableAttributes().label.value = "x";
  r.x->SetLabelPosition("OUTSIDE_BOTTOM_CENTER");
  r.x->MutableAttributes().label_dimensions = {10, 30};  // a bottom margin of 40
  r.Fit();
  EXPECT_EQ(Place(r.c), "(170, 170) 110x120");
  EXPECT_EQ(Place(r.x), "(200, 200) 50x50");
}

TEST(DagreContainerPadding, OnlyRectanglesShrinkAndNothingInsideOthers) {
  for (std::string shape : {"cloud", "square", "circle"}) {
    SCOPED_TRACE(shape);
    RoomyBoard r;
    r.c->MutableAttributes().shape.value = shape;
    // A roomy rectangle inside it stays as it is too.
    velagraph::Object* inner = r.b.Add("inner", 10, 10, 300, 150, r.c);
    r.b.Add("k", 20, 20, 10, 10, inner);
    r.Fit();
    EXPECT_EQ(Place(r.c), "(0, 0) 450x450");
    EXPECT_EQ(Place(inner), "(10, 10) 300x150");
  }
  RoomyBoard upper;
  upper.c->MutableAttributes().shape.value = "Rectangle";  // shape names ignore case
  upper.Fit();
  EXPECT_EQ(Place(upper.c), "(170, 170) 110x110");
}

TEST(DagreContainerPadding, EdgeEndsOnAMovingSideMoveWithIt) {
  RoomyBoard r;
  velagraph::Object* out = r.b.Add("out", 200, 600, 50, 50);
  velagraph::Edge* e = r.b.Connect(r.c, out, {{225, 450}, {225, 600}});
  r.Fit();
  EXPECT_EQ(Place(r.c), "(170, 170) 110x110");
  EXPECT_EQ(e->route().front()->ToString(), "(225, 280)");  // still on the bottom
}

TEST(DagreContainerPadding, EdgeEndOnACrossSideLimitsTheShrink) {
  struct Case {
    double end_y;
    double want_top;
  };
  for (const Case& c : std::initializer_list<Case>{{40, 10}, {20, 0}, {300, 170}}) {
    SCOPED_TRACE(c.end_y);
    RoomyBoard r;
    velagraph::Object* in = r.b.Add("in", -200, 0, 50, 50);
    velagraph::Edge* e = r.b.Connect(in, r.c, {{-150, c.end_y}, {0, c.end_y}});
    r.Fit();
    EXPECT_EQ(r.c->box()->top_left->y, c.want_top);
    // The end moved with the left side, whose shrink it does not limit.
    EXPECT_EQ(e->route().back()->x, 170);
  }
}

TEST(DagreContainerPadding, OwnInsideLabelStopsShortOfAChildsOutsideLabel) {
  for (bool child_label : {false, true}) {
    SCOPED_TRACE(child_label);
    RoomyBoard r;
    r.c->SetLabelPosition("INSIDE_TOP_CENTER");
    r.c->MutableAttributes().label_dimensions = {100, 20};
    if (child_label) {
      r.x->MutableAttributes().label.value = "x";
      r.x->SetLabelPosition("OUTSIDE_TOP_CENTER");
      r.x->MutableAttributes().label_dimensions = {50, 20};
    }
    r.Fit();
    // The moved label (175, 175)-(285, 195) would overlap the child's label
    // (200, 175)-(250, 195) by 20: the top keeps 20 + 10 more.
    EXPECT_EQ(r.c->box()->top_left->y, child_label ? 140 : 170);
  }
}

TEST(DagreContainerPadding, EdgeLabelsInsideCountWithTheirSize) {
  HandBoard b;
  velagraph::Object* c = b.Add("c", 0, 0, 450, 600, nullptr, "c");
  velagraph::Object* a = b.Add("a", 200, 100, 50, 50, c);
  velagraph::Object* z = b.Add("z", 200, 400, 50, 50, c);
  velagraph::Edge* e = b.Connect(a, z, {{225, 150}, {225, 400}});
  e->MutableAttributes().label.value = "wide";
  e->MutableAttributes().label_dimensions = {200, 20};
  ObjectIndex& ix = b.Index();
  FitContainerPadding(layout_test_support::QuietContext(), *b.g, ix);
  auto [p, segment] = label::GetPointOnRoute(label::kInsideMiddleCenter, e->route(), 2, 0, 200, 20);
  ASSERT_TRUE(p);
  EXPECT_EQ(c->box()->top_left->x, p->x - 30);
  EXPECT_EQ(c->box()->top_left->x + c->box()->width, p->x + 200 + 30);
  EXPECT_EQ(c->box()->top_left->y, 70);
}

TEST(DagreContainerPadding, DeltaForEdgesTable) {
  RoomyBoard r;
  velagraph::Object* in = r.b.Add("in", -200, 0, 50, 50);
  r.b.Connect(in, r.c, {{-150, 100}, {0, 100}});  // on the left side, y 100
  struct Case {
    bool horizontal;
    double side, delta, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {false, 0, 170, 70},      // top moving down: stops 30 before y 100
           {false, 0, 50, 50},       // the strip ends at 60: the end does not count
           {false, 450, -400, 320},  // bottom moving up: stops 30 below y 100
           {false, 450, -300, 300},  // the strip starts at 140
           {true, 0, 170, 170},      // the end lies on the moving side itself
       }) {
    SCOPED_TRACE(testing::Message() << c.side << " " << c.delta);
    EXPECT_EQ(AdjustDeltaForEdges(*r.c, c.horizontal, c.side, c.delta), c.want);
  }
}

}  // namespace container_padding_test
}  // namespace vela::veladagrelayout::internal
