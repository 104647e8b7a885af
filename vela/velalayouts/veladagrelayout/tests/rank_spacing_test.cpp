#include <gtest/gtest.h>

#include "vela/velalayouts/veladagrelayout/rank_spacing_internal.h"
#include "vela/velalayouts/veladagrelayout/tests/hand_board.h"

namespace vela::veladagrelayout::internal {
namespace rank_spacing_test {

using hand_board::HandBoard;
using hand_board::Place;

std::string RouteText(const velagraph::Edge* e) {
  std::string out;
  for (const auto& p : e->route()) out += p->ToString();
  return out;
}

TEST(DagreRankSpacing, BoardWithoutLeavesIsLeftAlone) {
  HandBoard b;
  ObjectIndex& ix = b.Index();
  AdjustRankSpacingWith(*b.g, ix, false, 100);
  EXPECT_TRUE(b.g->objects.empty());
}

TEST(DagreRankSpacing, LeavesShareARankByTheirRoundedUpCentre) {
  HandBoard b;
  velagraph::Object* c = b.Add("c", 0, 0, 300, 100);
  velagraph::Object* first = b.Add("first", 200, 0, 10, 20.4, c);  // centre 10.2
  velagraph::Object* second = b.Add("second", 0, 0, 10, 21.8, c);  // centre 10.9
  velagraph::Object* later = b.Add("later", 0, 50, 10, 10, c);     // centre 55
  ObjectIndex& ix = b.Index();
  ObjectRanks r = GetRanks(*b.g, ix, false);
  ASSERT_EQ(r.ranks.size(), 2u);
  auto index = [&](velagraph::Object* o) { return ix.Lookup(o).first; };
  EXPECT_EQ(std::vector<int32_t>(r.ranks[0].begin(), r.ranks[0].end()),
            (std::vector<int32_t>{index(first), index(second)}));
  EXPECT_EQ(r.rank_of[index(later)], 1);
  EXPECT_EQ(r.rank_of[index(c)], -1);
  EXPECT_EQ(r.first_rank[index(c)], 0);
  EXPECT_EQ(r.last_rank[index(c)], 1);
  // A level that is not a number: the map order, numbered ranks first.
  later->box()->height = std::nan("");
  r = GetRanks(*b.g, ix, false);
  ASSERT_EQ(r.ranks.size(), 2u);
  EXPECT_EQ(r.ranks[1].size(), 0u);
  EXPECT_EQ(r.rank_of[index(later)], -1);
  EXPECT_EQ(r.last_rank[index(c)], 0);
}

// A container c from y 100 to 300 with an inside top label needing 30 of
// padding, a child x inside it and an object z above it elsewhere.
struct GrowBoard {
  HandBoard b;
  velagraph::Object* c = b.Add("c", 0, 100, 200, 200, nullptr, "c");
  velagraph::Object* x;
  velagraph::Object* z = b.Add("z", 300, 0, 50, 50);
  explicit GrowBoard(double x_top) {
    c->SetLabelPosition("INSIDE_TOP_CENTER");
    c->MutableAttributes().label_dimensions = {10, 20};
    x = b.Add("x", 50, x_top, 50, 50, c);
  }
};

TEST(DagreRankSpacing, ContentThatKeepsItsRoomDoesNotGrowTheContainer) {
  GrowBoard g(140);  // 40 below the top: more than the padding of 30
  AdjustRankSpacingWith(*g.b.g, g.b.Index(), false, 100);
  EXPECT_EQ(Place(g.c), "(0, 100) 200x200");
  EXPECT_EQ(Place(g.z), "(300, 0) 50x50");
}

TEST(DagreRankSpacing, GrowingAtTheTopMovesWhatLiesAboveUp) {
  GrowBoard g(110);  // 10 below the top: 20 short of the padding
  AdjustRankSpacingWith(*g.b.g, g.b.Index(), false, 100);
  EXPECT_EQ(Place(g.c), "(0, 80) 200x220");  // the bottom stays at 300
  EXPECT_EQ(Place(g.x), "(50, 110) 50x50");
  EXPECT_EQ(Place(g.z), "(300, -20) 50x50");
}

TEST(DagreRankSpacing, ShiftDownKeepsEndsOnSidesAcrossTheLine) {
  HandBoard b;
  velagraph::Object* s = b.Add("s", 0, 0, 50, 50);
  velagraph::Object* t = b.Add("t", 0, 100, 50, 50);
  velagraph::Edge* e = b.Connect(s, t, {{25, 50}, {25, 75}, {25, 100}});
  ShiftDown(*b.g, false, 30, 10);
  // The first point lies on the bottom of s, whose box reaches across 30.
  EXPECT_EQ(RouteText(e), "(25, 50)(25, 85)(25, 110)");
  EXPECT_EQ(Place(s), "(0, 0) 50x50");
  EXPECT_EQ(Place(t), "(0, 110) 50x50");
}

TEST(DagreRankSpacing, ShiftUpMovesTheLastPointVerticallyButNotAcross) {
  HandBoard b;
  velagraph::Object* s = b.Add("s", 0, 0, 50, 50);
  velagraph::Object* t = b.Add("t", 0, 100, 50, 50);
  velagraph::Edge* e = b.Connect(s, t, {{25, 50}, {25, 75}, {25, 100}});
  ShiftUp(*b.g, false, 120, 10);
  // Vertically the last point moves although it lies on t's top.
  EXPECT_EQ(RouteText(e), "(25, 40)(25, 65)(25, 90)");
  EXPECT_EQ(Place(t), "(0, 90) 50x50");

  HandBoard h;
  velagraph::Object* l = h.Add("l", 0, 0, 50, 50);
  velagraph::Object* r = h.Add("r", 100, 0, 50, 50);
  velagraph::Edge* across = h.Connect(l, r, {{50, 25}, {75, 25}, {100, 25}});
  ShiftUp(*h.g, true, 120, 10);
  // Horizontally the end on r's near side stays, r's box reaching across.
  EXPECT_EQ(RouteText(across), "(40, 25)(65, 25)(100, 25)");
}

}  // namespace rank_spacing_test
}  // namespace vela::veladagrelayout::internal
