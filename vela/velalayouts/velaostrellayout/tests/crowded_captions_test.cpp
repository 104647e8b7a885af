/*
 * Checks that ClearCrowdedCaptions moves one of two overlapping step captions to a clear place,
 * and that it moves nothing when a condition fails. `Steps` builds the layout graph by hand and
 * adds a board object for each node, since the pass takes both graphs. The last test calls the
 * helpers RenderedDecorationBoxes and ObscuredBy directly to pin down which decorations count as
 * covering a caption.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/crowded_captions_internal.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/records.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace crowded_captions_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Node;

// Two steps of one sequence side by side, s1 (0, 0) and s2 (110, 0), 100 ×
// 50, whose 120-wide bottom-centre captions overlap; with `room`, a small
// square high above widens the bounds upwards.
struct Steps {
  testing::Board board;
  // Declared before the graph and the sequence because both are made from it during member
  // initialisation.
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  layoutgraph::Sequence* sequence = arena->NewSequence();
  Node* s1 = nullptr;
  Node* s2 = nullptr;

  explicit Steps(bool room) {
    s1 = Step(1, 0, "one");
    s2 = Step(2, 110, "two");
    // Raises the top of the bounds from 0 to -100, which leaves space for a 20-high caption above
    // a step. Without it such a caption would stick out of the bounds.
    if (room) Add(3, 0, -100, 20, 20);
  }
  Node* Add(int64_t id, double x, double y, double w, double h) {
    board.Add("n" + std::to_string(id));
    Node* n = arena->NewNode(id, w, h);
    n->SetTopLeft(arena->NewPoint(x, y));
    graph.AddNewNodeToContainer(nullptr, n);
    return n;
  }
  Node* Step(int64_t id, double x, const char* text) {
    Node* n = Add(id, x, 0, 100, 50);
    n->SetShape("Step");
    n->SetSequence(sequence);
    n->label = arena->NewLabel(text);
    n->label->position = label::kOutsideBottomCenter;
    // Wider than the step by 20, so a centred caption reaches 10 past each side: s1's spans x =
    // -10 to 110 and s2's 100 to 220, an overlap of 10.
    n->label->width = 120;
    n->label->height = 20;
    return n;
  }
  void Clear() { ClearCrowdedCaptions(*board.graph, graph); }
};

TEST(CrowdedCaptions, TheFirstCrowdedCaptionMovesToTheFirstClearPlace) {
  Steps steps(true);
  steps.Clear();
  // One move is enough: with s1's caption above its step, s2's no longer overlaps anything and
  // keeps its place.
  EXPECT_EQ(steps.s1->label->position, label::kOutsideTopCenter);
  EXPECT_EQ(steps.s2->label->position, label::kOutsideBottomCenter);

  // A fixed label is never moved: its neighbour's moves instead.
  Steps fixed(true);
  fixed.s1->label->FixPosition();
  fixed.Clear();
  EXPECT_EQ(fixed.s1->label->position, label::kOutsideBottomCenter);
  EXPECT_EQ(fixed.s2->label->position, label::kOutsideTopCenter);
}

TEST(CrowdedCaptions, NothingMovesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Steps&)> change;
  };
  // The first case has no change function and is built without the square above. The others have
  // that room, so only the condition they name can hold the captions back.
  const std::vector<Case> cases = {
      {"no room within the bounds", nullptr},
      {"a connection", [](Steps& s) { s.graph.Connect(s.s1, s.s2)->id = 9; }},
      {"seventeen shapes",
       [](Steps& s) {
         // These squares run from x = 420 to 840, 30 apart and 20 wide, at the height of the
         // existing one. They touch neither the captions nor each other and leave the room above
         // the steps open.
         for (int64_t id = 4; id <= 18; ++id) s.Add(id, 300 + 30.0 * id, -100, 20, 20);
       }},
      {"different sequences", [](Steps& s) { s.s2->SetSequence(s.arena->NewSequence()); }},
      {"a styled object",
       [](Steps& s) {
         // The style is set on the board alone, and the layout graph stays as in the case that
         // moves a caption.
         s.board.graph->objects[0]->MutableAttributes().style.fill = testing::Value("red");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps(c.change != nullptr);
    if (c.change) c.change(steps);
    steps.Clear();
    EXPECT_EQ(steps.s1->label->position, label::kOutsideBottomCenter);
    EXPECT_EQ(steps.s2->label->position, label::kOutsideBottomCenter);
  }
}

TEST(CrowdedCaptions, OnlyPinnedIconsAndSameSequenceCaptionsObscure) {
  Steps steps(false);
  // At x = 90 the captions themselves still overlap, from 80 to 110. Taking s2 out of the sequence
  // keeps that overlap from counting, so the icon decides the result.
  steps.s2->SetSequence(nullptr);
  steps.s2->SetTopLeft(steps.arena->NewPoint(90, 0));  // its icon under s1's caption
  steps.s2->icon = layoutgraph::Icon{label::kOutsideBottomLeft};
  NodeDecorationBoxes a = RenderedDecorationBoxes(*steps.s1);
  NodeDecorationBoxes b = RenderedDecorationBoxes(*steps.s2);
  ASSERT_TRUE(b.icon);
  ASSERT_TRUE(a.caption);
  // A node's own decorations never obscure its caption.
  EXPECT_FALSE(ObscuredBy(a, a));
  EXPECT_FALSE(ObscuredBy(a, b));  // the icon's place is not fixed
  steps.s2->icon->FixPosition();
  // The boxes are taken again because `b` was built while the icon was still free to move.
  EXPECT_TRUE(ObscuredBy(a, RenderedDecorationBoxes(*steps.s2)));
}

}  // namespace crowded_captions_test
}  // namespace vela::velaostrellayout
