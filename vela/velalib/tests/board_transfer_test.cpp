// A moved subtree glides to its new parent while the rest of the board
// stays; wires it passes fade out and back in.
#include <gtest/gtest.h>

#include "vela/velalib/structural_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace board_transfer_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;
using grid_test_support::Wire;

// Checks NewBoardTransfer, which plans the move of one subtree to another parent, and
// SampleBoardTransfer, which turns that plan into a frame for a given fraction of the transition.
// Move describes the boards before and after as plain lists; tests alter these lists and then call
// Build, which makes the graphs and diagrams from them. The plan combines three things: the glide
// of the moved box, the fading of wires in its way, and captions for labels that change place.
// Separate tests cover the geometry of boxes and wires that cross.
v2irizoz::Shape Labelled(std::string id, std::string label, int64_t x, int64_t y, int64_t w = 100,
                         int64_t h = 60) {
  v2irizoz::Shape s = Cell(std::move(id), x, y, w, h);
  s.label = std::move(label);
  return s;
}

// Linear search by absolute ID. It gives null when there is no match, so Connect needs IDs that
// are already in the graph.
velagraph::Object* Object(velagraph::Graph& g, std::string_view id) {
  for (velagraph::Object* o : g.objects) {
    if (o->AbsID() == id) return o;
  }
  return nullptr;
}

// Adds the same connection to the graph and to the diagram, so that the two can be matched by ID.
// The strings are moved into Wire last, since the lookups above it still need them.
void Connect(velagraph::Graph& g, v2irizoz::Diagram& d, std::string src, std::string dst,
             std::vector<std::pair<double, double>> route) {
  velagraph::Edge* e = g.MakeEdge();
  e->SetSrc(Object(g, src));
  e->SetDst(Object(g, dst));
  e->dst_arrow = true;
  g.edges.push_back(e);
  v2irizoz::Connection c = Wire(std::move(src), std::move(dst), std::move(route));
  // Replaces the ID from Wire with the one of the graph's edge, of the form (x -> y)[0], by which
  // the tests look wires up.
  c.id = e->AbsID();
  d.connections->push_back(std::move(c));
}

// x.a moves into y; x -> y is passed by it, z1 -> z2 is not.
struct Move {
  std::vector<std::string> old_ids{"x", "x.a", "y", "z1", "z2"};
  std::vector<std::string> new_ids{"x", "y", "y.a", "z1", "z2"};
  std::vector<v2irizoz::Shape> old_shapes{
      Labelled("x", "x", 0, 0, 200, 200), Labelled("x.a", "a", 50, 50),
      Labelled("y", "y", 300, 0, 200, 200), Labelled("z1", "z1", 0, 400),
      Labelled("z2", "z2", 300, 400)};
  std::vector<v2irizoz::Shape> new_shapes{
      Labelled("x", "x", 0, 0, 200, 200), Labelled("y", "y", 300, 0, 200, 200),
      Labelled("y.a", "a", 350, 50), Labelled("z1", "z1", 0, 400), Labelled("z2", "z2", 300, 400)};
  // Unmoved shapes added to the five above, and wires added to the two that Build makes, to reach
  // the size limits: 35 fillers give 40 shapes and 46 extra wires give 48 connections.
  int fillers = 0;
  int extra_wires = 0;

  struct Built {
    std::shared_ptr<velagraph::Graph> old_graph, new_graph;
    v2irizoz::Diagram before, after;
  };
  // Works on copies of the lists, so a Move can be built without being changed. Both sides get the
  // same wires in the same order, and the fillers stand far below the rest at equal places, so
  // neither adds a difference between the boards.
  Built Build() const {
    Built b;
    std::vector<std::string> oi = old_ids, ni = new_ids;
    std::vector<v2irizoz::Shape> os = old_shapes, ns = new_shapes;
    for (int i = 0; i < fillers; ++i) {
      std::string id = "f" + std::to_string(i);
      oi.push_back(id);
      ni.push_back(id);
      os.push_back(Labelled(id, id, 1000 + 120 * i, 1000));
      ns.push_back(Labelled(id, id, 1000 + 120 * i, 1000));
    }
    b.old_graph = Tree(oi, {});
    b.new_graph = Tree(ni, {});
    b.before = Board(os);
    b.after = Board(ns);
    b.after.layout_continuity = true;
    Connect(*b.old_graph, b.before, "x", "y", {{200, 100}, {300, 100}});
    Connect(*b.new_graph, b.after, "x", "y", {{200, 100}, {300, 100}});
    Connect(*b.old_graph, b.before, "z1", "z2", {{100, 430}, {300, 430}});
    Connect(*b.new_graph, b.after, "z1", "z2", {{100, 430}, {300, 430}});
    for (int i = 0; i < extra_wires; ++i) {
      Connect(*b.old_graph, b.before, "z1", "z2", {{100, 430}, {300, 430}});
      Connect(*b.new_graph, b.after, "z1", "z2", {{100, 430}, {300, 430}});
    }
    return b;
  }
};

TEST(VelaBoardTransfer, MovedSubtreeGlides) {
  Move m;
  Move::Built b = m.Build();
  auto plan = NewBoardTransfer(b.before, b.after, b.old_graph.get(), b.new_graph.get());
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->moved, (std::set<std::string, std::less<>>{"y.a"}));
  // Entries are keyed by the new ID and lead to the shape as it was before, which still has the
  // old ID.
  EXPECT_EQ(plan->shapes.at("y.a")->id, "x.a");
  EXPECT_TRUE(plan->stays.contains("(z1 -> z2)[0]"));
  // The wire runs at y = 100 from x = 200 to 300. The box spans y from 50 to 110 and travels from
  // x = 50 to 350, right across it.
  EXPECT_FALSE(plan->stays.contains("(x -> y)[0]"));  // y.a sweeps over it
  EXPECT_DOUBLE_EQ(plan->reconnect, TransferReconnect(300));
  // At 7 % the previous board, its fading wires at 1 - glide(0.5).
  v2irizoz::Diagram early = SampleBoardTransfer(*plan, b.after, 0.07);
  EXPECT_EQ(early.shapes->at(1).id, "x.a");
  for (const v2irizoz::Connection& c : *early.connections) {
    EXPECT_DOUBLE_EQ(c.opacity, c.id == "(x -> y)[0]" ? 0.2265625 : 1);
  }
  // Gliding, then in place from 84 %; the fading wire is back only at the end.
  v2irizoz::Diagram mid = SampleBoardTransfer(*plan, b.after, 0.49);
  // The glide lasts from 0.14 to 0.84, which makes 0.49 its middle. BoardGlide(0.5) is 0.7734375,
  // and 300 times that is about 232, so x is 282.
  int64_t x = mid.shapes->at(2).pos.x;
  EXPECT_GT(x, 50);
  EXPECT_LT(x, 350);
  EXPECT_EQ(x, 50 + GridNearest(300 * BoardGlide(0.5)));
  for (double t : {0.84, 0.9, 0.999}) {
    SCOPED_TRACE(t);
    v2irizoz::Diagram late = SampleBoardTransfer(*plan, b.after, t);
    EXPECT_EQ(late.shapes->at(2).pos, (v2irizoz::Point{350, 50}));
    // Starting from 0 means that a wire left out of the frame counts as fully faded.
    double fading = 0;
    for (const v2irizoz::Connection& c : *late.connections) {
      if (c.id == "(x -> y)[0]") fading = c.opacity;
      if (c.id == "(z1 -> z2)[0]") {
        EXPECT_EQ(c.opacity, 1);
      }
    }
    EXPECT_LT(fading, 1);
  }
}

TEST(VelaBoardTransfer, MovedLabelsTravelAsCaptions) {
  Move m;
  // The shape stays in place and only its label goes elsewhere. The label cannot glide with the
  // box, so it fades out and in again as a separate caption.
  m.new_shapes[3].label_position = "INSIDE_TOP_LEFT";  // z1's label moves
  m.old_ids.push_back("z1.__handoff_title");           // the caption ID is taken once
  m.new_ids.push_back("z1.__handoff_title");
  m.old_shapes.push_back(Labelled("z1.__handoff_title", "t", 900, 900, 10, 10));
  m.new_shapes.push_back(Labelled("z1.__handoff_title", "t", 900, 900, 10, 10));
  Move::Built b = m.Build();
  auto plan = NewBoardTransfer(b.before, b.after, b.old_graph.get(), b.new_graph.get());
  ASSERT_NE(plan, nullptr);
  // The usual ID belongs to a real shape on the board, so an underscore is appended to keep the
  // caption's ID unique.
  EXPECT_EQ(plan->caption_ids.at("z1"), "z1.__handoff_title_");
  for (double x : {0.0, 0.07, 0.5, 0.95}) {
    SCOPED_TRACE(x);
    v2irizoz::Diagram frame = SampleBoardTransfer(*plan, b.after, x);
    const v2irizoz::Shape& last = frame.shapes->back();
    // The formula below would give an opacity of 1 here, but the first frame has to be the
    // previous board, in which the shape still shows its own label.
    if (x == 0) {
      EXPECT_NE(last.id, "z1.__handoff_title_");  // never at the start
      continue;
    }
    // The caption fades out over the first 0.14 and comes back between reconnect and 1. In between
    // its opacity is 0 and the frame must not contain it at all.
    double a = x < 0.14 ? 1 - BoardGlide(x / 0.14) : BoardGlide(GridPhase(x, plan->reconnect, 1));
    if (a == 0) {
      EXPECT_NE(last.id, "z1.__handoff_title_");
      continue;
    }
    // Above every shape, with no paint of its own; the shape itself loses its label.
    EXPECT_EQ(last.id, "z1.__handoff_title_");
    EXPECT_EQ(last.fill, "transparent");
    EXPECT_EQ(last.stroke, "transparent");
    EXPECT_DOUBLE_EQ(last.opacity, a);
    EXPECT_EQ(last.label, "z1");
    // If the shape kept its label, the text would appear twice while the caption is shown.
    for (const v2irizoz::Shape& s : *frame.shapes) {
      if (s.id == "z1") {
        EXPECT_EQ(s.label, "");
      }
    }
  }
}

TEST(VelaBoardTransfer, Reconnect) {
  // The results grow with the distance and stay below 0.84, where the glide ends. They lie on
  // steps of 1/1024 of the glide's window: 0.14 + 0.7 * 373 / 1024 is the first value, and 817 and
  // 897 take the place of 373 in the others.
  EXPECT_DOUBLE_EQ(TransferReconnect(1), 0.39498046875);
  EXPECT_DOUBLE_EQ(TransferReconnect(100), 0.69849609375);
  EXPECT_DOUBLE_EQ(TransferReconnect(1000), 0.75318359375);
}

TEST(VelaBoardTransfer, NoPlan) {
  struct Case {
    const char* name;
    void (*change)(Move&);
  } cases[] = {
      {"renamed rather than moved",
       [](Move& m) {
         m.new_ids[2] = "y.b";
         m.new_shapes[2].id = "y.b";
       }},
      {"another object of that name ignoring case",
       [](Move& m) {
         // z1.A is the same on both boards, yet its name equals that of the moved object except
         // for case, and that is enough to refuse.
         m.old_ids.push_back("z1.A");
         m.new_ids.push_back("z1.A");
         m.old_shapes.push_back(Labelled("z1.A", "A", 10, 410, 20, 20));
         m.new_shapes.push_back(Labelled("z1.A", "A", 10, 410, 20, 20));
       }},
      {"unmoved box",
       [](Move& m) {
         // The parent changes from x to y but the box keeps its old place, which leaves nothing to
         // glide.
         m.new_shapes[2].pos = {50, 50};
       }},
      {"two moves",
       [](Move& m) {
         m.old_ids.push_back("x.b");
         m.new_ids.push_back("y.b");
         m.old_shapes.push_back(Labelled("x.b", "b", 50, 130, 100, 20));
         m.new_shapes.push_back(Labelled("y.b", "b", 350, 130, 100, 20));
       }},
      {"an icon",
       [](Move& m) {
         // The icon is on z1, which does not move, and is there before and after. Its mere
         // presence rules the plan out.
         m.old_shapes[3].icon.emplace();
         m.new_shapes[3].icon.emplace();
       }},
      {"a colour change", [](Move& m) { m.new_shapes[4].fill = "red"; }},
      {"41 shapes", [](Move& m) { m.fillers = 36; }},
      {"49 connections", [](Move& m) { m.extra_wires = 47; }},
      {"motions sweep through each other",
       [](Move& m) {
         // z1 now travels left from 600 to 250 at nearly the same height as the moved box, which
         // travels right from 50 to 350, so they would meet on the way.
         m.old_shapes[3].pos = {600, 60};
         m.new_shapes[3].pos = {250, 60};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh Move, and the change has to come before Build, which reads the
    // lists.
    Move m;
    c.change(m);
    Move::Built b = m.Build();
    EXPECT_EQ(NewBoardTransfer(b.before, b.after, b.old_graph.get(), b.new_graph.get()), nullptr);
  }
  // The limits themselves are fine.
  for (auto [fillers, wires] : {std::pair{35, 0}, {0, 46}}) {
    Move m;
    m.fillers = fillers;
    m.extra_wires = wires;
    Move::Built b = m.Build();
    EXPECT_NE(NewBoardTransfer(b.before, b.after, b.old_graph.get(), b.new_graph.get()), nullptr);
  }
}

TEST(VelaBoardTransfer, MotionBoxesCross) {
  // The box moves right by 100 at y from 0 to 10. The rows give the start and end of a second box
  // moving at the same time, so what counts is whether they overlap at the same moment and not
  // whether their paths do: a box 20 ahead at equal speed is never reached.
  v2irizoz::Shape a0 = Cell("a", 0, 0, 10, 10);
  v2irizoz::Shape a1 = Cell("a", 100, 0, 10, 10);
  struct Case {
    const char* name;
    v2irizoz::Shape b0, b1;
    bool cross;
  } cases[] = {
      {"standing in the way", Cell("b", 50, 0, 10, 10), Cell("b", 50, 0, 10, 10), true},
      {"touching edge to edge", Cell("b", 0, 10, 110, 10), Cell("b", 0, 10, 110, 10), false},
      {"moving alongside", Cell("b", 0, 20, 10, 10), Cell("b", 100, 20, 10, 10), false},
      {"swapping places", Cell("b", 100, 0, 10, 10), Cell("b", 0, 0, 10, 10), true},
      {"ahead at the same speed", Cell("b", 20, 0, 10, 10), Cell("b", 120, 0, 10, 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MotionBoxesCross(a0, a1, c.b0, c.b1), c.cross);
  }
}

TEST(VelaBoardTransfer, WireCrossing) {
  v2irizoz::Connection flat = Wire("p", "q", {{0, 100}, {200, 100}});
  v2irizoz::Connection slanted = Wire("p", "q", {{0, 0}, {200, 200}});
  struct Case {
    const char* name;
    const v2irizoz::Connection* wire;
    v2irizoz::Shape start, end;
    // The wire's own travel during the move. With dy = 300 it keeps pace with a box that also goes
    // down by 300, so the two do not meet although both change place.
    int64_t dx, dy;
    bool cross;
  } cases[] = {
      {"box moves across", &flat, Cell("s", 50, 0, 20, 20), Cell("s", 50, 200, 20, 20), 0, 0, true},
      {"box stays above", &flat, Cell("s", 50, 0, 20, 20), Cell("s", 150, 0, 20, 20), 0, 0, false},
      {"box rides with the wire", &flat, Cell("s", 50, 0, 20, 20), Cell("s", 50, 300, 20, 20), 0,
       300, false},
      {"box within the clearance", &flat, Cell("s", 50, 78, 20, 20), Cell("s", 150, 78, 20, 20), 0,
       0, true},
      {"box beside a slanted wire", &slanted, Cell("s", 150, 0, 20, 20), Cell("s", 180, 0, 20, 20),
       0, 0, false},
      {"box across a slanted wire", &slanted, Cell("s", 150, 0, 20, 20), Cell("s", 0, 150, 20, 20),
       0, 0, true},
  };
  // Two rows mark the limits of the test. A gap of 2, from the box's bottom at 98 to the wire at
  // 100, already counts as crossing. The box beside the slanted wire lies inside that wire's
  // bounding rectangle but far from the line, and does not count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransferWireCrosses(*c.wire, c.dx, c.dy, c.start, c.end), c.cross);
  }
}

}  // namespace board_transfer_test
}  // namespace vela::velalib::internal
