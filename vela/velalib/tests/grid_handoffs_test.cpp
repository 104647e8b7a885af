// A grid cell replaced in place keeps its body and rolls its label.
#include <gtest/gtest.h>

#include "vela/velalib/grid_motion_internal.h"
#include "vela/velalib/tests/grid_test_support.h"

namespace vela::velalib::internal {
namespace grid_handoffs_test {

using grid_test_support::Board;
using grid_test_support::Cell;
using grid_test_support::Tree;
using grid_test_support::Wire;

// A cell of 100 by 61 at y 0 that can take part in a roll. The mono font with two label bytes in
// 20 units gives 10 units a byte, which fixes where the rolling digit starts.
v2irizoz::Shape Counter(std::string id, std::string label, int64_t x = 110) {
  v2irizoz::Shape s = Cell(std::move(id), x, 0, 100, 61);
  s.label = std::move(label);
  s.font_family = "mono";
  s.label_width = 20;
  return s;
}

// g.a gives way to g.n in the same slot, with the same size and connection route, and the label
// goes from 41 to 42. g.k stays where it is on both boards; detection needs such a still cell, as
// the first row of the NoPair test shows.
struct Replacement {
  v2irizoz::Diagram before =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Counter("g.a", "41")},
            {Wire("g.k", "g.a", {{100, 30}, {110, 30}})});
  v2irizoz::Diagram after =
      Board({Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Counter("g.n", "42")},
            {Wire("g.k", "g.n", {{100, 30}, {110, 30}})});
  std::shared_ptr<velagraph::Graph> prev = Tree({"g", "g.k", "g.a"}, {"g"});
  std::shared_ptr<velagraph::Graph> next = Tree({"g", "g.k", "g.n"}, {"g"});
};

// The pointers go into the vector passed in, so it must outlive them and not grow in the meantime.
std::vector<const v2irizoz::Shape*> Texts(const std::vector<v2irizoz::Shape>& shapes) {
  std::vector<const v2irizoz::Shape*> texts;
  for (const v2irizoz::Shape& s : shapes) {
    if (s.type == "text") texts.push_back(&s);
  }
  return texts;
}

TEST(VelaGridHandoffs, CounterRollsItsLastDigit) {
  Replacement r;
  auto plan =
      DetectGridHandoffs(*GridNodes(r.before, r.prev.get()), *GridNodes(r.after, r.next.get()));
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->pairs.size(), 1u);
  const GridHandoff& pair = plan->pairs[0];
  EXPECT_EQ(pair.prefix, 1);
  EXPECT_EQ(pair.text_ids[0], "g.n.__handoff_prefix");
  EXPECT_EQ(pair.text_ids[1], "g.n.__handoff_out");
  EXPECT_EQ(pair.text_ids[2], "g.n.__handoff_in");
  struct Case {
    // The old digit fades over 0.18 to 0.70 and the new one over 0.30 to 0.82, so both are drawn
    // at 0.4 but just one at 0.18 and at 0.70. The shared 4 is drawn in each row.
    double p;
    std::vector<std::string> texts;  // labels of the text shapes
  } cases[] = {
      {0.1, {"4", "1"}}, {0.18, {"4", "1"}}, {0.4, {"4", "1", "2"}},
      {0.7, {"4", "2"}}, {0.82, {"4", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    std::vector<v2irizoz::Shape> out;
    pair.Sample(out, c.p);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].label, "");  // the body without its label
    EXPECT_EQ(out[0].id, c.p < 0.5 ? "g.a" : "g.n");
    std::vector<std::string> labels;
    for (const v2irizoz::Shape* t : Texts(out)) labels.push_back(t->label);
    EXPECT_EQ(labels, c.texts);
  }
  // The still 4 and the rolling digit: per-byte width 10, label centred.
  std::vector<v2irizoz::Shape> out;
  pair.Sample(out, 0.4);
  std::vector<const v2irizoz::Shape*> t = Texts(out);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->pos, (v2irizoz::Point{150, 20}));  // (2*110 + 100 - 20 + 10 - 10) / 2
  EXPECT_EQ(t[0]->width, 10);
  EXPECT_EQ(t[0]->height, 21);  // 61 - 21 is even; odd would add 1
  EXPECT_EQ(t[1]->pos.x, 160);
  // travel = min(21, 20) = 20: out at -0.4 * 20, in at +0.6 * 20.
  EXPECT_EQ(t[1]->pos.y, 20 - 8);
  EXPECT_EQ(t[2]->pos.y, 20 + 12);
  // Both fades last 0.52 but start apart: the old digit is 0.22 / 0.52, about 0.42, through its
  // fade and the new one 0.10 / 0.52, about 0.19, both before easing. The vertical travel above
  // follows p directly.
  EXPECT_DOUBLE_EQ(t[1]->opacity, 1 - GridEase((0.4 - 0.18) / 0.52));
  EXPECT_DOUBLE_EQ(t[2]->opacity, GridEase((0.4 - 0.30) / 0.52));
}

// In each row a counter is replaced in place by a compatible one, and one fact about the rest of
// the grid forbids the handoff: nothing stands still, a bystander moves, or two cells are swapped
// at once.
TEST(VelaGridHandoffs, NoPair) {
  struct Case {
    const char* name;
    std::vector<v2irizoz::Shape> before;
    std::vector<v2irizoz::Shape> after;
    std::vector<std::string> prev_ids;
    std::vector<std::string> next_ids;
  } cases[] = {
      {"no cell keeps its slot",
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Counter("g.a", "41")},
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 20), Counter("g.n", "42")},
       {"g", "g.k", "g.a"},
       {"g", "g.k", "g.n"}},
      {"another cell moves",
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Cell("g.m", 0, 200), Counter("g.a", "41")},
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Cell("g.m", 0, 230), Counter("g.n", "42")},
       {"g", "g.k", "g.m", "g.a"},
       {"g", "g.k", "g.m", "g.n"}},
      {"two go, two come",
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Counter("g.a", "41"),
        Counter("g.b", "1", 220)},
       {Cell("g", 0, 0, 300, 100), Cell("g.k", 0, 0), Counter("g.n", "42"),
        Counter("g.o", "2", 220)},
       {"g", "g.k", "g.a", "g.b"},
       {"g", "g.k", "g.n", "g.o"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2irizoz::Diagram before = Board(c.before);
    v2irizoz::Diagram after = Board(c.after);
    auto prev = Tree(c.prev_ids, {"g"});
    auto next = Tree(c.next_ids, {"g"});
    EXPECT_EQ(DetectGridHandoffs(*GridNodes(before, prev.get()), *GridNodes(after, next.get())),
              nullptr);
  }
}

TEST(VelaGridHandoffs, Compatibility) {
  v2irizoz::Shape from = Counter("a", "41");
  struct Case {
    const char* name;
    void (*change)(v2irizoz::Shape&);
    bool compatible;
    // Checked for compatible rows alone. A prefix counts when both labels have the same length and
    // hold no space: 420 shares its 4 with 41 and still gives 0, while an unchanged 41 gives 2.
    int64_t prefix;
  } cases[] = {
      {"mono counter", [](v2irizoz::Shape&) {}, true, 1},
      {"line break", [](v2irizoz::Shape& s) { s.label = "4\n2"; }, false, 0},
      {"tab", [](v2irizoz::Shape& s) { s.label = "4\t2"; }, false, 0},
      {"label fill", [](v2irizoz::Shape& s) { s.label_fill = "red"; }, false, 0},
      {"label position", [](v2irizoz::Shape& s) { s.label_position = "INSIDE_TOP_LEFT"; }, false,
       0},
      {"icon", [](v2irizoz::Shape& s) { s.icon.emplace(); }, false, 0},
      {"link", [](v2irizoz::Shape& s) { s.link = "https://x"; }, false, 0},
      {"oval", [](v2irizoz::Shape& s) { s.type = "oval"; }, false, 0},
      {"other fill", [](v2irizoz::Shape& s) { s.fill = "red"; }, false, 0},
      {"other slot", [](v2irizoz::Shape& s) { s.pos.x += 1; }, false, 0},
      {"longer label", [](v2irizoz::Shape& s) { s.label = "420"; }, true, 0},
      {"same label", [](v2irizoz::Shape& s) { s.label = "41"; }, true, 2},
      {"space", [](v2irizoz::Shape& s) { s.label = "4 "; }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v2irizoz::Shape to = Counter("b", "42");
    c.change(to);
    EXPECT_EQ(HandoffCompatible(from, to), c.compatible);
    if (c.compatible) {
      EXPECT_EQ(HandoffPrefix(from, to), c.prefix);
    }
  }
  v2irizoz::Shape plain = from;
  // The same pair without the mono font has no prefix: a shared start keeps its place by counting
  // equal byte widths, which needs a fixed-width font.
  plain.font_family = "";
  EXPECT_EQ(HandoffPrefix(plain, Counter("b", "42")), 0);
}

TEST(VelaGridHandoffs, WindowAndConnectionSwitch) {
  Replacement r;
  auto m = NewGridMotion(r.before, r.after, r.prev.get(), r.next.get());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->has_handoffs);
  EXPECT_EQ(m->handoff_pairs, 1);
  struct Case {
    // In these rows the handoff takes the whole motion up to a limit of 420 ms: with d = 300 it
    // runs to 300, with d = 2000 it ends at 420. The connections switch at half of that, 150 and
    // 210.
    int64_t d;
    int64_t t;
    std::string dst;
    bool texts;
  } cases[] = {
      {300, 149, "g.a", true},  {300, 150, "g.n", true},  {300, 300, "g.n", false},
      {2000, 209, "g.a", true}, {2000, 210, "g.n", true}, {2000, 420, "g.n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t << " of " << c.d);
    v2irizoz::Diagram frame = SampleGridMotion(*m, r.after, c.t, c.d);
    // The old connection fading out and the new one fading in.
    ASSERT_FALSE(frame.connections->empty());
    // A connection must end at the cell whose body is drawn at that moment; with the old id after
    // the switch it would name a cell that is gone from the frame.
    for (const v2irizoz::Connection& w : *frame.connections) EXPECT_EQ(w.dst, c.dst);
    EXPECT_EQ(!Texts(*frame.shapes).empty(), c.texts);
  }
}

TEST(VelaGridHandoffs, TextIDsAvoidTakenNames) {
  Replacement r;
  // One name is taken on the old board and its first alternative on the new one, so an id has to
  // be free on both; underscores are added until it is. The id for the incoming text keeps its
  // plain name.
  r.before.shapes->push_back(Cell("g.n.__handoff_out", 0, 300));
  r.after.shapes->push_back(Cell("g.n.__handoff_out_", 0, 300));
  auto plan =
      DetectGridHandoffs(*GridNodes(r.before, r.prev.get()), *GridNodes(r.after, r.next.get()));
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->pairs[0].text_ids[1], "g.n.__handoff_out__");
  EXPECT_EQ(plan->pairs[0].text_ids[2], "g.n.__handoff_in");
}

TEST(VelaGridHandoffs, HiddenConnectionsOfAHandoffCellAreDropped) {
  Replacement r;
  auto plan =
      DetectGridHandoffs(*GridNodes(r.before, r.prev.get()), *GridNodes(r.after, r.next.get()));
  ASSERT_NE(plan, nullptr);
  std::vector<v2irizoz::Connection> wires{Wire("g.k", "g.n", {{100, 30}, {110, 30}}),
                                          Wire("g.k", "g.x", {{100, 30}, {110, 30}})};
  // Both connections are invisible, so what tells them apart is the end: g.n is the incoming cell
  // of the pair, while g.x is in no pair and its connection passes through.
  wires[0].opacity = 0;
  wires[1].opacity = 0;
  std::vector<v2irizoz::Connection> out = plan->BindEdges(wires, 100, 1000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].dst, "g.x");
}

}  // namespace grid_handoffs_test
}  // namespace vela::velalib::internal
