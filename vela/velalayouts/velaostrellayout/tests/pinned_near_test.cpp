/*
 * Tests TightenPinnedNear on three squares: a pinned anchor, a square placed near it and a third
 * that gives the spacing to compare with. The fixture holds the board; Lay translates it into a
 * layout graph and then sets the positions by hand, and Mover runs the pass and reads back where
 * the near square ended up. Board changes must therefore come before Lay, and Mover after it. A
 * refused case shows the near square at its starting x.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/velalayouts/velaostrellayout/pinned_near_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"

namespace vela::velaostrellayout {
namespace pinned_near_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Node;

// Squares p (pinned), m (near p) and t, 100 × 100 unless changed.
struct Squares {
  testing::Board board;
  velagraph::Object* p = nullptr;
  velagraph::Object* m = nullptr;
  velagraph::Object* t = nullptr;
  std::shared_ptr<layoutgraph::Graph> graph = std::make_shared<layoutgraph::Graph>();
  std::shared_ptr<Translation> bindings;

  Squares() {
    for (velagraph::Object** o : {&p, &m, &t}) {
      *o = board.Add(o == &p ? "p" : o == &m ? "m" : "t", nullptr, 100, 100);
      (*o)->SetLabelPosition("INSIDE_MIDDLE_CENTER");
      (*o)->MutableAttributes().label_dimensions = {10, 10};
    }
    // A fixed top and left are what make p the pinned anchor; translation turns them into the
    // node's fixed_top_left, which the first test checks before relying on it.
    p->MutableAttributes().top = testing::Value("0");
    p->MutableAttributes().left = testing::Value("300");
    m->MutableAttributes().near_key = *velaparser::ParseKey("p");
  }

  // Finds the layout node through the id recorded by the translation, so it can only be used once
  // Lay has set the bindings.
  Node* NodeOf(const velagraph::Object* o) const {
    for (Node* n : graph->nodes) {
      if (n->id == bindings->object_ids.at(o)) return n;
    }
    return nullptr;
  }

  // Translates and places p at (300, 0), m at (mx, my) and t at (tx, ty).
  void Lay(double mx, double my, double tx, double ty) {
    base::Context ctx = base::Background();
    bindings =
        std::make_shared<Translation>(*TranslateGraph(&ctx, board.graph.get(), graph.get(), false));
    NodeOf(p)->SetTopLeft(graph->arena().NewPoint(300, 0));
    NodeOf(m)->SetTopLeft(graph->arena().NewPoint(mx, my));
    NodeOf(t)->SetTopLeft(graph->arena().NewPoint(tx, ty));
  }

  geo::Point Mover() {
    // The result shares the fixture's graph pointer, so a move made through this temporary is
    // visible in the node read next.
    TightenPinnedNear(*board.graph, SeedResult{.bindings = bindings, .graph = graph});
    return NodeOf(m)->Corner();
  }
};

TEST(PinnedNear, TheNearSquareSlidesToTwentyFromItsAnchor) {
  Squares squares;
  squares.Lay(100, 0, 300, 130);  // m 100 left of p; t 30 below p
  ASSERT_NE(squares.NodeOf(squares.p)->fixed_top_left, nullptr);
  geo::Point moved = squares.Mover();
  // m's right edge starts at 200, 100 short of p at 300. At x 180 it ends at 280, leaving the gap
  // of 20.
  EXPECT_EQ(moved.x, 180);
  EXPECT_EQ(moved.y, 0);
}

TEST(PinnedNear, NothingMovesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Squares&)> change;  // before the translation
    double mx, my, tx, ty;
    double want_x;
  };
  // The third square must be at least 20 from the anchor but closer than the mover: p ends at y
  // 100, so y 120 passes, y 115 leaves 15 and fails, and y 250 leaves 150 against the mover's 100.
  // With t at x 20, a width of 260 puts its centre at 150, the same as m's, and blocks the slide;
  // 258 gives 149 and does not.
  const std::vector<Case> cases = {
      {"the third square 20 from the anchor", nullptr, 100, 0, 300, 120, 180},
      {"the third square 15 from the anchor", nullptr, 100, 0, 300, 115, 100},
      {"no other square closer than the mover", nullptr, 100, 0, 300, 250, 100},
      {"diagonal to the anchor", nullptr, 100, 200, 300, 130, 100},
      {"the third square's centre aligned with the mover's",
       [](Squares& s) { s.t->box()->width = 260; }, 100, 0, 20, 130, 100},
      {"the third square's centre one off the mover's", [](Squares& s) { s.t->box()->width = 258; },
       100, 0, 20, 130, 180},
      {"an edge", [](Squares& s) { s.board.Connect(s.t, s.p); }, 100, 0, 300, 130, 100},
      {"a fractional coordinate", nullptr, 100.5, 0, 300, 130, 100.5},
      {"a second near reference",
       [](Squares& s) { s.t->MutableAttributes().near_key = *velaparser::ParseKey("p"); }, 100, 0,
       300, 130, 100},
      {"a second pinned square",
       [](Squares& s) {
         // The pin repeats the position Lay gives t, so only the extra pin differs from the case
         // that moves.
         s.t->MutableAttributes().top = testing::Value("130");
         s.t->MutableAttributes().left = testing::Value("300");
       },
       100, 0, 300, 130, 100},
      {"a styled square",
       [](Squares& s) { s.t->MutableAttributes().style.fill = testing::Value("red"); }, 100, 0, 300,
       130, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Squares squares;
    if (c.change) c.change(squares);
    squares.Lay(c.mx, c.my, c.tx, c.ty);
    EXPECT_EQ(squares.Mover().x, c.want_x);
  }
}

}  // namespace pinned_near_test
}  // namespace vela::velaostrellayout
