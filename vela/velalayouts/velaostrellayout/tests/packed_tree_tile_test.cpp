/*
 * Exercises moving one loose square, the tile, off an arrowhead label in a packed tree. A fixture
 * keeps a board and a hand-placed layout graph side by side; tests put the tile over the label's
 * box, grown by 5 on each side, run ClearPackedTreeTile on both graphs and compare the tile's
 * corner. Refusals matter as much as moves, so most cases start from a placement that would
 * succeed and change one thing. A last group checks which boards SupportsTreeCaptionComparison
 * admits, looking at the board alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vela/lib/label/position.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena.h"
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/edge.h"
#include "vela/velalayouts/velaostrellayout/packed_tree_tile_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velaparser/parser.h"

namespace vela::velaostrellayout {
namespace packed_tree_tile_test {  // this file's helpers; a unity batch keeps them apart

using layoutgraph::Edge;
using layoutgraph::Node;

// A tree r (0, 0) → a (0, 200) and r → b (345, 200), each 100 × 50; r → a
// runs straight down at x 50, r → b along y 25 and down at x 350 into b,
// and carries a 20 × 20 arrowhead label at b's end. The tile, a 40 × 40
// square, is placed by each test.
struct Tree {
  // The board carries the attributes and the layout graph the geometry, and ClearPackedTreeTile is
  // given both. Objects are added in the order r, a, b, t, which is why cases further down reach
  // the tile as objects[3].
  testing::Board board;
  std::shared_ptr<layoutgraph::Arena> arena = std::make_shared<layoutgraph::Arena>();
  layoutgraph::Graph graph{arena};
  Node* r = nullptr;
  Node* a = nullptr;
  Node* b = nullptr;
  Node* tile = nullptr;
  Edge* to_a = nullptr;
  Edge* to_b = nullptr;

  Tree() {
    velagraph::Object* vr = board.Add("r");
    velagraph::Object* va = board.Add("a");
    velagraph::Object* vb = board.Add("b");
    board.Add("t", nullptr, 40, 40);
    board.Connect(vr, va);
    board.Connect(vr, vb);
    // In the coordinates used here r has its top at y 300 and the children theirs at y 100, so
    // both routes end on a child's lower side at y 150.
    r = Add(1, 0, 300, 100, 50);
    a = Add(2, 0, 100, 100, 50);
    b = Add(3, 345, 100, 100, 50);
    tile = Add(4, 0, 0, 40, 40);
    to_a = Join(r, a, 10, {{50, 300}, {50, 150}});
    to_b = Join(r, b, 11, {{100, 325}, {350, 325}, {350, 150}});
    // The label needs its size set by hand, as no text is measured here. Its position is worked
    // out later from the route's end, by PackedTreeCaptionBoxes.
    to_b->target_arrowhead_label = arena->NewLabel("1");
    to_b->target_arrowhead_label->width = 20;
    to_b->target_arrowhead_label->height = 20;
  }
  Node* Add(int64_t id, double x, double y, double w, double h) {
    Node* n = arena->NewNode(id, w, h);
    n->SetTopLeft(arena->NewPoint(x, y));
    graph.AddNewNodeToContainer(nullptr, n);
    return n;
  }
  Edge* Join(Node* from, Node* to, int64_t id, std::initializer_list<geo::Point> points) {
    Edge* e = graph.Connect(from, to);
    e->id = id;
    e->target_arrowhead = "triangle";
    for (const geo::Point& p : points) e->points.push_back(arena->NewPoint(p.x, p.y));
    return e;
  }
  // Recomputes the label's box from the current routes. The empty fallback keeps a failed size
  // expectation from reading the front of an empty vector, since EXPECT does not stop the test.
  TileRect Label() const {
    TreeCaptionBoxes boxes = PackedTreeCaptionBoxes(graph);
    EXPECT_TRUE(boxes.ok);
    EXPECT_EQ(boxes.arrowhead_labels.size(), 1u);
    return boxes.arrowhead_labels.empty() ? TileRect{} : boxes.arrowhead_labels.front();
  }
  // The tile with the label's grown box `right` in from its right edge and
  // its top 5 above the grown box's.
  void PlaceTile(double right) {
    TileRect label = Label();
    // With the label at x 322 the grown box starts at 317. For `right` 30 the tile's right edge
    // lands at 347, so its left edge is 347 - 40 = 307.
    tile->MutableCorner().x = label.min_x - 5 + right - 40;
    // The first 5 is the growth of the box, the second the distance above it: 155 - 10 = 145.
    tile->MutableCorner().y = label.min_y - 5 - 5;
  }
  bool Clear() { return ClearPackedTreeTile(*board.graph, graph); }
};

TEST(PackedTreeTile, TheTileMovesLeftJustPastTheGrownLabel) {
  Tree tree;
  TileRect label = tree.Label();
  ASSERT_EQ(label.min_x, 322);  // left of the route's last segment, below b
  ASSERT_EQ(label.min_y, 155);
  tree.PlaceTile(30);  // (307, 145)
  ASSERT_TRUE(tree.Clear());
  // The tile spanned 307 to 347 and the grown label starts at 317, so the shift is 30 and the new
  // left edge 277.
  EXPECT_EQ(tree.tile->Corner().x, 277);  // its right edge at the grown label's left
  EXPECT_EQ(tree.tile->Corner().y, 145);
}

TEST(PackedTreeTile, ShiftsLongerThanTheTileOrBreakingAnAlignmentAreRefused) {
  // The 30 shift is taken by a 30 square, not by a 29 one (and nothing
  // else is clear).
  for (double side : {30.0, 29.0}) {
    SCOPED_TRACE(side);
    Tree tree;
    tree.tile->SetWidth(side);
    tree.tile->SetHeight(side);
    TileRect label = tree.Label();
    // The left edge is 317 for side 30 and 318 for side 29; the smaller square must stay at 318.
    tree.tile->MutableCorner().x = label.min_x - 5 + 30 - side;
    tree.tile->MutableCorner().y = label.min_y - 10;
    double x = tree.tile->Corner().x;
    EXPECT_EQ(tree.Clear(), side == 30);
    EXPECT_EQ(tree.tile->Corner().x, side == 30 ? x - 30 : x);
  }
  // A leaf c whose left edge lines up with the tile's: the shortest shift
  // would break it, and no other is clear.
  Tree aligned;
  aligned.board.Add("c");
  // Both left edges are at 307. Moving the tile 30 left would put it at 277 and leave c behind.
  Node* c = aligned.Add(5, 307, 400, 100, 50);
  aligned.Join(aligned.r, c, 12, {{100, 340}, {357, 340}, {357, 400}});
  aligned.PlaceTile(30);
  EXPECT_FALSE(aligned.Clear());
  EXPECT_EQ(aligned.tile->Corner().x, 307);

  struct Span {
    double a, b, c, d;
    int want;
  };
  // Equal midpoints score 2, a shared start or end 1, and neither 0. The span 5 to 5 shares the
  // midpoint 5 with 0 to 10, while 1 to 11 is centred on 6 and shares no end.
  for (const Span& s : std::vector<Span>{
           {0, 10, 5, 5, 2}, {0, 10, 0, 20, 1}, {0, 10, -5, 10, 1}, {0, 10, 1, 11, 0}}) {
    EXPECT_EQ(SpanAlignment(s.a, s.b, s.c, s.d), s.want);
  }
}

TEST(PackedTreeTile, NothingMovesUnlessEveryConditionHolds) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> change;
  };
  const std::vector<Case> cases = {
      {"no arrowhead label on the tile, an edge label on it",
       [](Tree& t) {
         t.to_a->label = t.arena->NewLabel("e");
         t.to_a->label->width = 20;
         t.to_a->label->height = 20;
         t.to_a->label->position = label::kOutsideTopCenter;
         TreeCaptionBoxes boxes = PackedTreeCaptionBoxes(t.graph);
         ASSERT_EQ(boxes.edge_labels.size(), 1u);
         // The tile starts 10 left of and above the 20 wide edge label, so it covers the label
         // completely; an overlap with an edge label alone does not trigger a move.
         t.tile->MutableCorner().x = boxes.edge_labels[0].min_x - 10;
         t.tile->MutableCorner().y = boxes.edge_labels[0].min_y - 10;
       }},
      {"two loose squares",
       [](Tree& t) {
         t.board.Add("u");
         // A second node without edges leaves no single loose square to treat as the tile.
         t.Add(6, 150, 200, 20, 20);
       }},
      {"a pinned tile", [](Tree& t) { t.tile->fixed_top_left = t.arena->NewPoint(0, 0); }},
      {"a diamond arrowhead", [](Tree& t) { t.to_a->source_arrowhead = "diamond"; }},
      {"129 route segments",
       [](Tree& t) {
         // The routes start with 1 + 2 = 3 segments and each inserted point adds one, giving 129.
         // The points stay on x 50 between y 174 and 299, so the route covers the same line as
         // before.
         for (int i = 0; i < 126; ++i) {
           t.to_a->points.insert(t.to_a->points.begin() + 1, t.arena->NewPoint(50, 299 - i));
         }
       }},
      {"a caption outside the tile",
       [](Tree& t) {
         t.tile->label = t.arena->NewLabel("t");
         t.tile->label->width = 20;
         t.tile->label->height = 10;
         t.tile->label->position = label::kOutsideTopCenter;
       }},
      {"a hexagon in the tree", [](Tree& t) { t.a->SetShape("Hexagon"); }},
      {"a tile nested in a container", [](Tree& t) { t.tile->container = t.r; }},
      {"a near key",
       [](Tree& t) {
         t.board.graph->objects[3]->MutableAttributes().near_key =
             *velaparser::ParseKey("top-left");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    tree.PlaceTile(30);
    c.change(tree);
    // Taken after the change, because the edge label case moves the tile itself.
    geo::Point before = tree.tile->Corner();
    EXPECT_FALSE(tree.Clear());
    EXPECT_EQ(tree.tile->Corner().x, before.x);
    EXPECT_EQ(tree.tile->Corner().y, before.y);
  }
  // 128 segments in all still qualify.
  Tree many;
  many.PlaceTile(30);
  // One point fewer than in the refused case: 3 + 125 = 128 segments, the highest count that still
  // qualifies.
  for (int i = 0; i < 125; ++i) {
    many.to_a->points.insert(many.to_a->points.begin() + 1, many.arena->NewPoint(50, 299 - i));
  }
  EXPECT_TRUE(many.Clear());
}

TEST(PackedTreeTile, OnlyPlainBoardsCompareTreeCaptions) {
  struct Case {
    std::string name;
    std::function<void(Tree&)> change;
    bool want;
  };
  // Several cases come in pairs that fix the boundary: a stroke width of 3 is admitted until it
  // has a tween offset, and \"1 to n\" is admitted while the same kind of label with two spaces in
  // a row is not.
  const std::vector<Case> cases = {
      {"plain", nullptr, true},
      {"a font size and a stroke width",
       [](Tree& t) {
         t.board.graph->objects[0]->MutableAttributes().style.font_size = testing::Value("20");
         t.board.graph->edges[0]->MutableAttributes().style.stroke_width = testing::Value("3");
       },
       true},
      {"a filled object",
       [](Tree& t) {
         t.board.graph->objects[0]->MutableAttributes().style.fill = testing::Value("red");
       },
       false},
      {"a sampled stroke width",
       [](Tree& t) {
         auto& style = t.board.graph->edges[0]->MutableAttributes().style;
         style.stroke_width = testing::Value("3");
         style.stroke_width->tween_offset = 0.5;
       },
       false},
      {"a plain arrowhead label",
       [](Tree& t) { t.board.graph->edges[1]->MutableDstArrowhead().label.value = "1 to n"; },
       true},
      {"an arrowhead label with a double space",
       [](Tree& t) { t.board.graph->edges[1]->MutableDstArrowhead().label.value = "1  n"; }, false},
      {"an arrowhead label of 1025 bytes",
       [](Tree& t) {
         t.board.graph->edges[1]->MutableSrcArrowhead().label.value = std::string(1025, 'n');
       },
       false},
      {"an edge in front", [](Tree& t) { t.board.graph->edges[1]->z_index = 1; }, false},
      {"the outer double border",
       [](Tree& t) {
         // The theme has to be created before a rule can be set on it.
         t.board.graph->theme.emplace();
         t.board.graph->theme->special_rules.outer_container_double_border = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    if (c.change) c.change(tree);
    EXPECT_EQ(SupportsTreeCaptionComparison(*tree.board.graph), c.want);
  }
}

}  // namespace packed_tree_tile_test
}  // namespace vela::velaostrellayout
