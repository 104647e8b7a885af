/*
 * Checks the cross-rank pass, which makes room for margins such as those of outside labels, on
 * small boards with hand-set boxes and routes. Most tests add objects and edges to a HandBoard,
 * give some of them a label on the right and call Pass, which indexes the board and shifts what
 * lies beyond each margin. Boxes and routes are then compared as text. One test drives
 * CrossRankShifter directly to tell margins from padding, another checks which indexes count as
 * regular, and the last runs both search modes on the same seeded boards and expects equal
 * results.
 */
#include <gtest/gtest.h>

#include <random>

#include "vela/velalayouts/veladagrelayout/cross_rank_internal.h"
#include "vela/velalayouts/veladagrelayout/tests/hand_board.h"

namespace vela::veladagrelayout::internal {
namespace cross_rank_test {

using hand_board::HandBoard;
using hand_board::Place;

// Points are joined without a separator; the parentheses that ToString puts around each point keep
// them apart, as in "(145, 40)(95, 125)".
std::string RouteText(const velagraph::Edge* e) {
  std::string out;
  for (const auto& p : e->route()) out += p->ToString();
  return out;
}

// An outside label on the right: a right margin of width + 10.
void RightLabel(velagraph::Object* o, int width) {
  o->MutableAttributes().label.value = o->id();
  o->SetLabelPosition("OUTSIDE_RIGHT_MIDDLE");
  o->MutableAttributes().label_dimensions = {width, 10};
}

// The index is taken here, so a test must add its objects, labels and edges before it calls this.
// The tests in this file use true for the flag, and the moves they expect are along x.
void Pass(HandBoard& b, AxisSearch search = AxisSearch::kWhenRegular) {
  ObjectIndex& ix = b.Index();
  AdjustCrossRankSpacingWith(*b.g, ix, true, search);
}

TEST(DagreCrossRank, MarginPushesWhatLiesBeyondAndLeavesTheRest) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 50, 100);
  RightLabel(a, 10);                                        // a right margin of 20
  velagraph::Object* near = b.Add("near", 100, 0, 30, 40);  // 50 beyond a
  // linked starts at y 300, well below a's span of 0 to 100, so only the edge from near can bring
  // the 20 to it.
  velagraph::Object* linked = b.Add("linked", 100, 300, 30, 40);
  // far shares y 60 to 100 with a but nothing with near, which ends at y 40, so near's move does
  // not carry it along either.
  velagraph::Object* far = b.Add("far", 200, 60, 30, 40);  // 150 beyond, beside a only
  b.Connect(near, linked, {{115, 40}, {115, 300}});
  Pass(b);
  EXPECT_EQ(Place(a), "(0, 0) 50x100");
  EXPECT_EQ(Place(near), "(120, 0) 30x40");
  EXPECT_EQ(Place(linked), "(120, 300) 30x40");  // reached through the edge
  EXPECT_EQ(Place(far), "(200, 60) 30x40");
}

TEST(DagreCrossRank, MarginAlreadyGainedIsNotMadeTwice) {
  struct Case {
    int label_width;  // b's right margin is this + 10
    double want_c;
  };
  // b's margins are 15 and 30, and a's shift has already gained 20. The first needs no more, so c
  // ends at 180 + 20 = 200; the second still lacks 10, so c ends at 210.
  for (const Case& c : std::initializer_list<Case>{{5, 200}, {20, 210}}) {
    SCOPED_TRACE(c.label_width);
    HandBoard hb;
    velagraph::Object* a = hb.Add("a", 0, 0, 50, 100);
    RightLabel(a, 10);
    velagraph::Object* b = hb.Add("b", 100, 0, 30, 40);
    RightLabel(b, c.label_width);
    velagraph::Object* after = hb.Add("c", 180, 0, 30, 40);
    Pass(hb);
    // a's shift moves b and c by 20; b gained 20 of its own margin.
    EXPECT_EQ(b->box()->top_left->x, 120);
    EXPECT_EQ(after->box()->top_left->x, c.want_c);
  }
}

TEST(DagreCrossRank, ObjectOnTheLineMovesForMarginNotForPadding) {
  for (bool is_margin : {true, false}) {
    SCOPED_TRACE(is_margin);
    HandBoard b;
    velagraph::Object* k = b.Add("k", 0, 0, 200, 100);
    velagraph::Object* x = b.Add("x", 50, 10, 50, 50, k);
    ObjectIndex& ix = b.Index();
    CrossRankState state;
    CrossRankShifter shifter(*b.g, ix, true, state);
    // The line at 50 is exactly x's left edge. For a margin an object on the line counts as beyond
    // it and moves by 10 to 60; for padding it stays at 50.
    shifter.Shift(ix.Lookup(k).first, is_margin, 50, 10);
    EXPECT_EQ(x->box()->top_left->x, is_margin ? 60 : 50);
  }
}

TEST(DagreCrossRank, ContainersAcrossTheLineGrow) {
  HandBoard b;
  velagraph::Object* p = b.Add("p", 0, 0, 400, 200);
  velagraph::Object* k = b.Add("k", 10, 10, 300, 100, p);
  velagraph::Object* a = b.Add("a", 20, 20, 50, 50, k);
  RightLabel(a, 10);
  velagraph::Object* x = b.Add("x", 100, 20, 50, 50, k);
  // The line at a's right edge, 70, runs through both k and p. Their left edges stay and each
  // widens by the 20 that x moves, once per container: 300 to 320 and 400 to 420.
  Pass(b);
  EXPECT_EQ(Place(x), "(120, 20) 50x50");
  EXPECT_EQ(Place(k), "(10, 10) 320x100");
  EXPECT_EQ(Place(p), "(0, 0) 420x200");
}

TEST(DagreCrossRank, RoutesBendAndPullTheirFarEnd) {
  struct Case {
    double s_x;
    double end_x;
    std::string want_route;
    double want_s;
  };
  for (const Case& c : std::initializer_list<Case>{
           // The end stays short of s's far edge: s stays, the end stays.
           {0, 25, "(145, 40)(95, 125)(25, 200)", 0},
           // The end would pass beyond s's far edge (60): s moves along.
           {30, 55, "(145, 40)(110, 125)(75, 200)", 50},
       }) {
    SCOPED_TRACE(c.s_x);
    HandBoard b;
    velagraph::Object* a = b.Add("a", 0, 0, 50, 50);
    RightLabel(a, 10);
    velagraph::Object* m = b.Add("m", 100, 0, 50, 40);
    velagraph::Object* s = b.Add("s", c.s_x, 200, 30, 50);
    // The middle point is halfway between the ends, at x 75 or 90. Both values lie past a's right
    // edge at 50 and move by 20 to 95 and 110. The end at 25 lies before that line and stays,
    // while the end at 55 lies past it and goes to 75.
    velagraph::Edge* e = b.Connect(m, s, {{125, 40}, {(125 + c.end_x) / 2, 125}, {c.end_x, 200}});
    Pass(b);
    EXPECT_EQ(m->box()->top_left->x, 120);
    EXPECT_EQ(RouteText(e), c.want_route);
    EXPECT_EQ(s->box()->top_left->x, c.want_s);
  }
}

TEST(DagreCrossRank, GridsMakeNoRoomButAreMoved) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 50, 50);
  RightLabel(a, 10);
  velagraph::Object* g = b.Add("g", 100, 0, 50, 50);
  RightLabel(g, 40);
  g->MutableAttributes().grid_columns = velagraph::Scalar{"2"};
  velagraph::Object* after = b.Add("after", 180, 0, 50, 50);
  Pass(b);
  EXPECT_EQ(g->box()->top_left->x, 120);
  EXPECT_EQ(after->box()->top_left->x, 200);  // a's 20 only, none of g's 50
}

TEST(DagreCrossRank, SelfLoopMovesWholeOncePerShift) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 50, 50);
  RightLabel(a, 10);
  velagraph::Object* m = b.Add("m", 100, 0, 50, 40);
  // Both ends of this edge are m, so handling each end by itself would move the points by 40
  // instead of 20.
  velagraph::Edge* loop = b.Connect(m, m, {{150, 10}, {170, 20}, {150, 30}});
  Pass(b);
  EXPECT_EQ(RouteText(loop), "(170, 10)(190, 20)(170, 30)");
}

TEST(DagreCrossRank, AxisIsUsedOnlyForRegularIndexes) {
  HandBoard b;
  velagraph::Object* a = b.Add("a", 0, 0, 50, 50);
  b.Add("c", 100, 0, 50, 50);
  EXPECT_TRUE(RegularForAxisOrder(b.Index()));
  b.g->objects.push_back(a);  // listed twice
  EXPECT_FALSE(RegularForAxisOrder(b.Index()));
  // The duplicate is removed first, so that the edge to the root is the sole cause of the next
  // refusal.
  b.g->objects.pop_back();
  b.Connect(a, b.g->root, {{0, 0}, {1, 1}});
  EXPECT_FALSE(RegularForAxisOrder(b.Index()));
}

// Seeded boards: containers with children, outside labels, 3d objects and
// edges; the window search over the sorted axis order must move exactly
// what the scan over every object moves.
TEST(DagreCrossRank, AxisSearchMatchesTheScan) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::string results[2];
    for (int run = 0; run < 2; ++run) {
      // Both runs start from the same seed and make the same draws, so they build the same board
      // and differ only in the search mode. A draw made in one run alone would make the results
      // incomparable.
      std::mt19937 random(seed);
      auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
      HandBoard b;
      std::vector<velagraph::Object*> objects;
      const int count = 5 + below(60);
      for (int i = 0; i < count; ++i) {
        velagraph::Object* parent = nullptr;
        // Parents come from the objects made so far, so no parent cycle can arise.
        if (!objects.empty() && below(3) == 0) parent = objects[below(objects.size())];
        // A child starts up to 99 right of and below its parent's corner and has a size of its
        // own, so it may stick out of the parent.
        double x = parent ? parent->box()->top_left->x + below(100) : below(1500);
        double y = parent ? parent->box()->top_left->y + below(100) : below(600);
        velagraph::Object* o =
            b.Add("o" + std::to_string(i), x, y, 20 + below(80), 20 + below(60), parent);
        if (below(3) == 0) RightLabel(o, below(40));
        if (below(5) == 0) o->MutableAttributes().style.three_dee = velagraph::Scalar{"true"};
        objects.push_back(o);
      }
      for (int e = 0; e < count; ++e) {
        // The two ends are drawn independently, so self-loops and parallel edges can occur too.
        velagraph::Object* s = objects[below(count)];
        velagraph::Object* t = objects[below(count)];
        double sx = s->box()->top_left->x + s->box()->width / 2;
        double tx = t->box()->top_left->x + t->box()->width / 2;
        b.Connect(s, t,
                  {{sx, s->box()->top_left->y}, {(sx + tx) / 2, 0}, {tx, t->box()->top_left->y}});
      }
      // No object is listed twice and no edge ends at the root, so neither cause of irregularity
      // tested above keeps the first run from the axis order.
      Pass(b, run == 0 ? AxisSearch::kWhenRegular : AxisSearch::kNever);
      for (velagraph::Object* o : objects) results[run] += Place(o) + ";";
      for (velagraph::Edge* e : b.g->edges) results[run] += RouteText(e) + ";";
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

}  // namespace cross_rank_test
}  // namespace vela::veladagrelayout::internal
