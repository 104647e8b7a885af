/*
 * Checks ClearPinnedFrameNeighbor, which reads the board beside its engine graph and changes the
 * engine graph in place: the pair inside the frame is stacked, its connection redrawn and the
 * frame narrowed. Frame builds both graphs in a state that meets every condition. The first test
 * checks the exact result, and the second applies one change at a time to a fresh Frame to see
 * whether the move still happens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vela/velalayouts/velaostrellayout/frame_neighbor_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace frame_neighbor_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Node;

// A pinned frame f (0, 0, 400 × 500, its height fixed) holding a (20, 100)
// and b (260, 100), 100 × 50, joined left to right; the pinned neighbour n
// at (380, 0) overlaps the frame.
struct Frame {
  testing::Board board;
  // Must stand before the graph, which is built on this arena.
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  Node* f = nullptr;
  Node* a = nullptr;
  Node* b = nullptr;
  Node* n = nullptr;
  layoutgraph::Edge* edge = nullptr;

  Frame() {
    velagraph::Object* vf = board.Add("f", nullptr, 400, 500);
    velagraph::Object* va = board.Add("a", vf);
    velagraph::Object* vb = board.Add("b", vf);
    board.Add("n");
    board.Connect(va, vb);
    f = Add(nullptr, 1, 0, 0, 400, 500);
    f->SetDesiredHeight(500);
    f->fixed_top_left = arena->NewPoint(0, 0);
    a = Add(f, 2, 20, 100, 100, 50);
    b = Add(f, 3, 260, 100, 100, 50);
    n = Add(nullptr, 4, 380, 0, 100, 100);
    n->fixed_top_left = arena->NewPoint(380, 0);
    edge = graph.Connect(a, b);
    edge->id = 10;
    // Comes last because it reads the corners and sizes of a and b.
    Reroute();
  }
  Node* Add(Node* container, int64_t id, double x, double y, double w, double h) {
    Node* node = arena->NewNode(id, w, h);
    node->SetTopLeft(arena->NewPoint(x, y));
    graph.AddNewNodeToContainer(container, node);
    return node;
  }
  // From a's right middle to b's left middle.
  void Reroute() {
    // As built this runs from (120, 125) to (260, 125), a length of 140.
    edge->points = {
        arena->NewPoint(a->Corner().x + a->box.width, a->Corner().y + a->box.height / 2),
        arena->NewPoint(b->Corner().x, b->Corner().y + b->box.height / 2)};
  }
};

TEST(FrameNeighbor, ThePairRestacksAndTheFrameNarrowsClearOfTheNeighbour) {
  Frame frame;
  ClearPinnedFrameNeighbor(*frame.board.graph, frame.graph);
  // b moves left by 260 − 20 = 240 and the frame loses the same 240. The 40 units to the right of
  // b are thus kept: 20 + 100 + 40.
  EXPECT_EQ(frame.f->box.width, 160);
  EXPECT_EQ(frame.a->Corner().x, 20);
  EXPECT_EQ(frame.a->Corner().y, 100);
  EXPECT_EQ(frame.b->Corner().x, 20);
  EXPECT_EQ(frame.b->Corner().y, 290);  // 100 + 50 + the old length 140
  ASSERT_EQ(frame.edge->points.size(), 2u);
  // The middle of both shapes, 20 + 100 / 2. The connection now runs down from a's bottom to b's
  // top and is still 140 long.
  EXPECT_EQ(frame.edge->points[0]->x, 70);
  EXPECT_EQ(frame.edge->points[0]->y, 150);
  EXPECT_EQ(frame.edge->points[1]->x, 70);
  EXPECT_EQ(frame.edge->points[1]->y, 290);
}

TEST(FrameNeighbor, NothingChangesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Frame&)> change;
    bool moves;
  };
  // The frame would narrow to 160, so a neighbour at 180 leaves exactly 20 and passes, while one
  // at 179 leaves 19 and is refused.
  const std::vector<Case> cases = {
      {"as built", [](Frame&) {}, true},
      {"a frame with a desired width", [](Frame& f) { f.f->SetDesiredWidth(400); }, false},
      {"an unpinned neighbour", [](Frame& f) { f.n->fixed_top_left = nullptr; }, false},
      {"a curved connection", [](Frame& f) { f.edge->is_curve = true; }, false},
      {"a labelled connection", [](Frame& f) { f.edge->label = f.arena->NewLabel(); }, false},
      {"a neighbour 20 past the narrowed frame",
       [](Frame& f) { f.n->SetTopLeft(f.arena->NewPoint(180, 0)); }, true},
      {"a neighbour 19 past it", [](Frame& f) { f.n->SetTopLeft(f.arena->NewPoint(179, 0)); },
       false},
      {"a half-unit centring",
       [](Frame& f) {
         // Puts a's middle at 20 + 50.5 = 70.5. Rerouting keeps the connection on a's new right
         // side, so a detached end is not what stops the move.
         f.a->SetWidth(101);
         f.Reroute();
       },
       false},
      {"a frame label at the top left",
       [](Frame& f) {
         f.f->label = f.arena->NewLabel("frame");
         f.f->label->position = label::kInsideTopLeft;
         f.f->label->width = 40;
         f.f->label->height = 20;
       },
       false},
      {"a frame label at the top centre",
       [](Frame& f) {
         // The same label size as in the case above; only the position differs, and here the move
         // goes ahead.
         f.f->label = f.arena->NewLabel("frame");
         f.f->label->position = label::kInsideTopCenter;
         f.f->label->width = 40;
         f.f->label->height = 20;
       },
       true},
      {"a stack that does not fit",
       [](Frame& f) {
         // The stack would end at 290 + 50 = 340. A height of 440 leaves 100 below it, as much as
         // there is above a; 439 leaves one too few.
         f.f->SetHeight(439);
         f.f->SetDesiredHeight(439);
       },
       false},
      {"a stack that just fits",
       [](Frame& f) {
         f.f->SetHeight(440);
         f.f->SetDesiredHeight(440);
       },
       true},
      {"a styled connection",
       [](Frame& f) {
         // Set on the board's edge alone, so the function has to look at the board as well as the
         // engine graph.
         f.board.graph->edges[0]->MutableAttributes().style.stroke = testing::Value("red");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame;
    c.change(frame);
    ClearPinnedFrameNeighbor(*frame.board.graph, frame.graph);
    // a and b start at x 20 and 260, so equal corners mean that the pair was stacked. Checking the
    // width too rules out a half-done move.
    EXPECT_EQ(frame.b->Corner().x == frame.a->Corner().x, c.moves);
    EXPECT_EQ(frame.f->box.width != 400, c.moves);
  }
  Frame third;
  // A third shape inside the frame, clear of the other two, is enough to stop the move.
  third.Add(third.f, 5, 200, 400, 10, 10);
  ClearPinnedFrameNeighbor(*third.board.graph, third.graph);
  EXPECT_EQ(third.f->box.width, 400);
}

}  // namespace frame_neighbor_test
}  // namespace vela::velaostrellayout
