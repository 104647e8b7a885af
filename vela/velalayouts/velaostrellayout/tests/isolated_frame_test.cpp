/*
 * Checks when and how far ClearIsolatedFrameDecoration moves the one shape inside a frame away
 * from captions, and the containment test FrameContains. Framed builds the same two shapes twice,
 * as a board and as a layout graph. Cases adjust either side, then Inner runs the pass and returns
 * the shape's corner.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/isolated_frame_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace isolated_frame_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Node;

// A 300 × 300 frame f at the origin holding a 100 × 50 rectangle r.
struct Framed {
  testing::Board board;
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  Node* f = nullptr;
  Node* r = nullptr;

  // The position goes to the layout node alone; the board's r stays unplaced. On both sides f is
  // added before r, since r needs it as its container, and the board's objects are therefore f at
  // index 0 and r at index 1.
  Framed(double rx, double ry) {
    velagraph::Object* vf = board.Add("f", nullptr, 300, 300);
    board.Add("r", vf);
    f = arena->NewNode(1, 300, 300);
    f->SetTopLeft(arena->NewPoint(0, 0));
    graph.AddNewNodeToContainer(nullptr, f);
    r = arena->NewNode(2, 100, 50);
    r->SetTopLeft(arena->NewPoint(rx, ry));
    graph.AddNewNodeToContainer(f, r);
  }
  // The frame's caption, 60 × 20.
  void Caption(label::Position p, bool fixed = true) {
    f->label = arena->NewLabel("frame");
    f->label->position = p;
    f->label->width = 60;
    f->label->height = 20;
    if (fixed) f->label->FixPosition();
  }
  // This moves r as a side effect, so the captions and other changes must be made first.
  geo::Point Inner() {
    ClearIsolatedFrameDecoration(*board.graph, graph);
    return r->Corner();
  }
};

TEST(IsolatedFrame, TheInnerShapeClearsTheFramesCaptionByTheShorterMove) {
  struct Case {
    std::string name;
    label::Position caption;
    double ry;
    double want_y;
  };
  // Going up, r must end 5 above the caption: 140 - 5 - 50 = 85. From y 120 that is a move of 35
  // against 45 down to 165; from 130 it is 45 against 35.
  const std::vector<Case> cases = {
      // The caption stands at y 5 to 25: 5 below it is y 30.
      {"down below a top caption", label::kInsideTopCenter, 10, 30},
      // A middle caption (y 140 to 160) overlapping r at y 125: 40 either way.
      {"a tie goes below", label::kInsideMiddleCenter, 125, 165},
      {"up is shorter", label::kInsideMiddleCenter, 120, 85},
      {"down is shorter", label::kInsideMiddleCenter, 130, 165},
      {"no overlap", label::kInsideTopCenter, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framed framed(100, c.ry);
    framed.Caption(c.caption);
    geo::Point at = framed.Inner();
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, c.want_y);
  }
}

TEST(IsolatedFrame, NothingMovesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Framed&)> change;
  };
  const std::vector<Case> cases = {
      {"an outside caption and no icon", [](Framed& f) { f.Caption(label::kOutsideTopCenter); }},
      {"an inside caption not fixed", [](Framed& f) { f.Caption(label::kInsideTopCenter, false); }},
      {"a connection",
       [](Framed& f) {
         f.Caption(label::kInsideTopCenter);
         // Connections and styles are read from the board, while captions and sizes come from the
         // layout graph.
         f.board.Connect(f.board.graph->objects[0], f.board.graph->objects[1]);
       }},
      {"a styled object",
       [](Framed& f) {
         f.Caption(label::kInsideTopCenter);
         f.board.graph->objects[1]->MutableAttributes().style.fill = testing::Value("red");
       }},
      {"no room below or above",
       [](Framed& f) {
         f.Caption(label::kInsideTopCenter);
         // Below the caption r would stand at y 30 and end at 80, 19 short of the frame's bottom,
         // and that counts as no room.
         f.f->SetHeight(99);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framed framed(100, 10);
    c.change(framed);
    geo::Point at = framed.Inner();
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 10);
  }
}

TEST(IsolatedFrame, AnInnerCaptionClippedByACircleIsRecentredXFirst) {
  struct Case {
    double rx, ry;
    double want_x, want_y;
  };
  // The centred corner is ((300 - 100) / 2, (300 - 50) / 2) = (100, 125). In the first case the
  // caption's corner (0, 140) is about 150.3 from the circle's centre, just beyond the radius of
  // 150.
  for (const Case& c :
       {Case{-20, 125, 100, 125}, Case{0, 20, 100, 125}, Case{100, 125, 100, 125}}) {
    SCOPED_TRACE(::testing::Message() << c.rx << " " << c.ry);
    Framed framed(c.rx, c.ry);
    framed.f->SetShape("Circle");
    framed.r->label = framed.arena->NewLabel("inner");
    framed.r->label->position = label::kInsideMiddleCenter;
    framed.r->label->width = 60;
    framed.r->label->height = 20;
    framed.r->label->FixPosition();
    geo::Point at = framed.Inner();
    EXPECT_EQ(at.x, c.want_x);
    EXPECT_EQ(at.y, c.want_y);
  }
}

TEST(IsolatedFrame, ContainmentInTheBoxOrTheInscribedEllipse) {
  geo::Box frame{geo::NewPoint(0, 0), 200, 100};
  geo::Point content{50, 25};
  // The content leaves 50 free at each side and 25 above and below. The last argument is a gap,
  // and the two before it add to it across and down: 25 + 25 = 50 fits, 26 + 25 = 51 does not.
  EXPECT_TRUE(FrameContains(frame, content, false, 100, 50, 0, 0, 25));
  EXPECT_FALSE(FrameContains(frame, content, false, 100, 50, 0, 0, 26));
  EXPECT_FALSE(FrameContains(frame, content, false, 100, 50, 0, 1, 25));
  EXPECT_TRUE(FrameContains(frame, content, false, 100, 50, 25, 0, 25));
  EXPECT_FALSE(FrameContains(frame, content, false, 100, 50, 26, 0, 25));
  // The corner of a 100 × 50 box sits on the ellipse at (±70.7, ±35.4).
  EXPECT_TRUE(FrameContains(frame, content, true, 100, 50, 0, 0, 0));
  // The box would fit the rectangle, but its far corner is (100, 45) from the centre, and 1 + 0.81
  // exceeds 1 in the ellipse's equation.
  EXPECT_FALSE(FrameContains(frame, content, true, 150, 70, 0, 0, 0));
}

}  // namespace isolated_frame_test
}  // namespace vela::velaostrellayout
