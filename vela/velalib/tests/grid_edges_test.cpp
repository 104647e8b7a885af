// Connections between moving grid cells are re-routed in every frame.
#include <gtest/gtest.h>

#include "vela/velalib/grid_motion_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace grid_edges_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;
using grid_test_support::Wire;

// Moves grid cells between two boards and checks the connections in the sampled frames.
// NewGridMotion pairs the routes of both boards by connection id in detail->edges, and
// SampleGridMotion uses the pairs to route each frame from the places its shapes have reached.
// Straight lines get new ports, bent routes are blended, and table rows may take a lane through
// the gap. The lookup helpers return pointers into a frame, so the frame must outlive them.
const v2irizoz::Shape* FindShape(const v2irizoz::Diagram& d, std::string_view id) {
  for (const v2irizoz::Shape& s : *d.shapes) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Null is an ordinary result here: a wire that is hidden in a frame is missing from its list.
const v2irizoz::Connection* FindWire(const v2irizoz::Diagram& d, std::string_view id) {
  for (const v2irizoz::Connection& c : *d.connections) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The comparisons are strict, so shapes that merely touch do not overlap, as when one ends at x
// 100 and the next starts there.
bool Overlap(const v2irizoz::Shape& a, const v2irizoz::Shape& b) {
  return a.pos.x < b.pos.x + b.width && b.pos.x < a.pos.x + a.width &&
         a.pos.y < b.pos.y + b.height && b.pos.y < a.pos.y + a.height;
}

TEST(VelaGridMotionEdges, UntouchedConnectionsShareTheBoardList) {
  auto tree = Tree({"g", "g.a", "g.b", "x", "y"}, {"g"});
  std::vector<v2irizoz::Connection> wires{Wire("x", "y", {{50, 260}, {150, 260}})};
  v2irizoz::Diagram before = Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 10, 10),
                                    Cell("g.b", 150, 10), Cell("x", 0, 230), Cell("y", 150, 230)},
                                   wires);
  v2irizoz::Diagram after = Board({Cell("g", 0, 0, 300, 100), Cell("g.a", 150, 10),
                                   Cell("g.b", 10, 10), Cell("x", 0, 230), Cell("y", 150, 230)},
                                  wires);
  auto m = NewGridMotion(before, after, tree.get(), tree.get());
  ASSERT_NE(m, nullptr);
  // g.a and g.b change places, but the wire runs between x and y, which stay where they are. No
  // pair is made, and the frame can share the later board's list instead of copying it.
  EXPECT_TRUE(m->detail->edges->pairs.empty());
  v2irizoz::Diagram frame = SampleGridMotion(*m, after, 300, 1000);
  EXPECT_TRUE(frame.connections.SharesWith(after.connections));
}

TEST(VelaGridMotionEdges, StraightLinesStayStraightAndHideWhileCellsOverlap) {
  auto tree = Tree({"g", "g.a", "g.b"}, {"g"});
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 10, 10), Cell("g.b", 150, 10)},
            {Wire("g.a", "g.b", {{110, 40}, {150, 40}})});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 150, 100), Cell("g.b", 150, 10)},
            {Wire("g.a", "g.b", {{200, 100}, {200, 70}})});
  // g.b stays at (150, 10) while g.a goes from (10, 10) to (150, 100). The cells are 100 by 60, so
  // they overlap from the moment g.a passes x 50 until it reaches y 70. Hidden frames therefore
  // lie in the middle of the run, with visible ones on both sides.
  auto m = NewGridMotion(before, after, tree.get(), tree.get());
  ASSERT_NE(m, nullptr);
  const GridEdgePair& pair = m->detail->edges->pairs.at("(g.a -> g.b)[0]");
  EXPECT_TRUE(pair.before.straight);
  EXPECT_TRUE(pair.after.straight);
  int hidden = 0;
  int shown = 0;
  for (int64_t t = 0; t <= 1000; t += 20) {
    SCOPED_TRACE(t);
    v2irizoz::Diagram frame = SampleGridMotion(*m, after, t, 1000);
    const v2irizoz::Shape& a = *FindShape(frame, "g.a");
    const v2irizoz::Shape& b = *FindShape(frame, "g.b");
    const v2irizoz::Connection* c = FindWire(frame, "(g.a -> g.b)[0]");
    if (c == nullptr) {
      EXPECT_TRUE(Overlap(a, b));
      ++hidden;
      continue;
    }
    ++shown;
    ASSERT_EQ(c->route.size(), 2u);
    // The expected ports come from the frame's own shapes, whose positions are already rounded to
    // whole numbers. A line computed from unrounded positions would miss the borders by a
    // fraction.
    auto ports = StraightGridPorts(a, b, -1, -1);
    ASSERT_TRUE(ports.has_value());
    EXPECT_EQ(*c->route[0], ports->first);
    EXPECT_EQ(*c->route[1], ports->second);
  }
  EXPECT_GT(hidden, 0);
  EXPECT_GT(shown, hidden);
}

TEST(VelaGridMotionEdges, BentRoutesAreBlendedWithTheEndsRidingOnTheirShapes) {
  auto tree = Tree({"g", "g.a", "g.b"}, {"g"});
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 10, 10), Cell("g.b", 150, 100)},
            {Wire("g.a", "g.b", {{110, 40}, {200, 40}, {200, 100}})});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 150, 100), Cell("g.b", 10, 10)},
            {Wire("g.a", "g.b", {{200, 100}, {200, 40}, {110, 40}})});
  auto m = NewGridMotion(before, after, tree.get(), tree.get());
  ASSERT_NE(m, nullptr);
  // l = 0.15625 at 250 ms: g.a stands at (32, 24), g.b at (128, 86).
  v2irizoz::Diagram frame = SampleGridMotion(*m, after, 250, 1000);
  EXPECT_EQ(FindShape(frame, "g.a")->pos, (v2irizoz::Point{32, 24}));
  const v2irizoz::Connection* c = FindWire(frame, "(g.a -> g.b)[0]");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->route.size(), 3u);
  // The end keeps a relative place on g.a that is blended between the boards: (1, 0.5) of the 100
  // by 60 cell before and (0.5, 0) after. At l = 0.15625 that is (0.921875, 0.421875), so x = 32 +
  // 92.1875 and y = 24 + 25.3125.
  EXPECT_DOUBLE_EQ(c->route[0]->x, 124.1875);
  EXPECT_DOUBLE_EQ(c->route[0]->y, 49.3125);
  EXPECT_DOUBLE_EQ(c->route[2]->x, 185.8125);
  EXPECT_DOUBLE_EQ(c->route[2]->y, 90.6875);
  // The ends: each board's own route.
  EXPECT_EQ(*SampleGridMotion(*m, after, 0, 1000).connections->at(0).route[0],
            (geo::Point{110, 40}));
  // The frame is kept in a variable because last refers into it; a temporary would be gone by the
  // next statement.
  v2irizoz::Diagram end = SampleGridMotion(*m, after, 1000, 1000);
  const v2irizoz::Connection& last = end.connections->at(0);
  EXPECT_EQ(last.route, after.connections->at(0).route);  // the same points
}

TEST(VelaGridMotionEdges, TableRowsTakeALaneThroughTheGapWhenStacked) {
  auto tree = Tree({"g", "g.t1", "g.t2"}, {"g"});
  velagraph::Edge* e = tree->MakeEdge();
  // The objects stand in the order of the ids given to Tree, so 1 and 2 are the tables and 0 is
  // the grid.
  e->SetSrc(tree->objects[1]);
  e->SetDst(tree->objects[2]);
  e->dst_arrow = true;
  e->src_table_column_index = 0;
  e->dst_table_column_index = 1;
  tree->edges.push_back(e);
  v2irizoz::Connection side_by_side = Wire("g.t1", "g.t2", {{200, 45}, {300, 75}});
  v2irizoz::Connection stacked =
      Wire("g.t1", "g.t2", {{200, 45}, {220, 45}, {220, 275}, {200, 275}});
  // Both connections take the id of the graph edge. The column indexes are set on the edge, so the
  // id is what ties them to the drawn connection.
  side_by_side.id = stacked.id = e->AbsID();
  v2irizoz::Shape t1 = Cell("g.t1", 0, 0, 200, 90);
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 600, 400), t1, Cell("g.t2", 300, 0, 200, 90)}, {side_by_side});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 600, 400), t1, Cell("g.t2", 0, 200, 200, 90)}, {stacked});
  auto m = NewGridMotion(before, after, tree.get(), tree.get());
  ASSERT_NE(m, nullptr);
  const GridEdgePair& pair = m->detail->edges->pairs.at(e->AbsID());
  // The wire leaves at y 45 of a table that is 90 high: 45 / 90 = 0.5.
  EXPECT_DOUBLE_EQ(pair.before.src_row, 0.5);
  EXPECT_TRUE(pair.before.straight);
  // At 800 ms g.t2 stands at (31, 179), below g.t1 with a gap of 89.
  v2irizoz::Diagram frame = SampleGridMotion(*m, after, 800, 1000);
  const v2irizoz::Connection& c = frame.connections->at(0);
  // The lane runs 12 beside each table, at 200 + 12 = 212 and 31 - 12 = 19, and crosses in the
  // middle of the gap, at 90 + 89 / 2 = 134.5. It ends at the row of g.t2, 179 + 75 = 254.
  std::vector<std::pair<double, double>> want{{200, 45},   {212, 45}, {212, 134.5},
                                              {19, 134.5}, {19, 254}, {31, 254}};
  ASSERT_EQ(c.route.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(c.route[i]->x, want[i].first, 1e-9);
    EXPECT_NEAR(c.route[i]->y, want[i].second, 1e-9);
  }
  // Side by side at the start: straight.
  EXPECT_EQ(SampleGridMotion(*m, after, 0, 1000).connections->at(0).route.size(), 2u);
}

// The wire is on the later board alone, so it comes in with the enter opacity. An end that is
// fainter holds it back: 0.3 and 0.2 give 0.2, and an end without an entry sets no limit.
TEST(VelaGridMotionEdges, FadeFactors) {
  auto tree = Tree({"g", "g.a", "g.n"}, {"g"});
  v2irizoz::Diagram before = Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 10, 10)});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 400, 300), Cell("g.a", 150, 10), Cell("g.n", 10, 100)},
            {Wire("g.n", "g.a", {{60, 100}, {200, 70}})});
  auto m = NewGridMotion(before, after, tree.get(), tree.get());
  ASSERT_NE(m, nullptr);
  GridShapeIndex index;
  // The index points at the shapes inside after, so that list must stay unchanged while Sample
  // runs.
  for (const v2irizoz::Shape& s : *after.shapes) index[s.id] = &s;
  struct Case {
    std::vector<std::pair<std::string, double>> map;
    double want;
  } cases[] = {
      {{{"g.n", 0.3}}, 0.3},
      {{{"g.n", 0.3}, {"g.a", 0.2}}, 0.2},
      {{{"g.a", 0.6}}, 0.6},
      {{}, 0.9},  // the enter opacity
  };
  for (const Case& c : cases) {
    GridOpacityMap map;
    for (const auto& [id, v] : c.map) map[id] = v;
    auto out = m->detail->edges->Sample(after.connections, index, &map, 1, 0.9, 1);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_DOUBLE_EQ(out->at(0).opacity, c.want);
  }
}

// One clip for both ends is handed on to the connection, and the opacity stays 1. Otherwise the
// connection fades with the distance of its end from the clip's edge: with the edge at x 50, an
// end at 40 gives 1, one at 47.5 gives 0.5, and one at 60 is outside and hides the wire.
TEST(VelaGridMotionEdges, ClipsAreCarriedOrFadeTheEnds) {
  v2irizoz::MotionClip clip{{0, 0}, 100, 100};
  v2irizoz::MotionClip other{{0, 0}, 50, 100};
  struct Case {
    const char* name;
    const v2irizoz::MotionClip* src;
    const v2irizoz::MotionClip* dst;
    double end_x;
    bool visible;
    double opacity;
    bool carried;
  } cases[] = {
      {"no clips", nullptr, nullptr, 40, true, 1, false},
      {"one clip for both ends", &clip, &clip, 40, true, 1, true},
      {"end deep inside", nullptr, &other, 40, true, 1, false},
      {"end 2.5 inside the edge", nullptr, &other, 47.5, true, 0.5, false},
      {"end outside", nullptr, &other, 60, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GridEdgeRevealed changes the connection it is given, so each case builds its own.
    v2irizoz::Connection w = Wire("a", "b", {{10, 50}, {c.end_x, 50}});
    EXPECT_EQ(GridEdgeRevealed(w, c.src, c.dst), c.visible);
    EXPECT_DOUBLE_EQ(w.opacity, c.opacity);
    EXPECT_EQ(w.motion_clip.has_value(), c.carried);
  }
}

}  // namespace grid_edges_test
}  // namespace vela::velalib::internal
