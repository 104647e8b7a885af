/*
 * Tests the dagre adapter at three depths. Some tests compile a text with SizedBoard, run LayOut,
 * and measure the boxes and routes it wrote into the graph. Others call the internal steps
 * directly, such as building the engine's input or choosing label positions, and check their
 * results without the engine. The last group uses HandBoard with made-up engine answers or routes,
 * so the expected points can be worked out by hand. LayOut changes the graph it is given, so
 * places are read after it returns.
 */
#include "vela/velalayouts/veladagrelayout/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/veladagrelayout/layout_internal.h"
#include "vela/velalayouts/veladagrelayout/tests/hand_board.h"

namespace vela::veladagrelayout {
namespace layout_test {

using layout_test_support::Find;
using layout_test_support::QuietContext;
using layout_test_support::SizedBoard;
using velagraph::Edge;
using velagraph::Graph;
using velagraph::Object;

base::Error LayOut(Graph& g) { return DefaultLayout(QuietContext(), g); }

// y grows downwards, so Bottom(a) < Top(b) means that a lies wholly above b with a gap between
// them. These helpers read the box unchecked, so the object must have one.
double Top(const Object* o) { return o->box()->top_left->y; }
double Left(const Object* o) { return o->box()->top_left->x; }
double Bottom(const Object* o) { return Top(o) + o->box()->height; }
double Right(const Object* o) { return Left(o) + o->box()->width; }

// The root board's edge joining the objects at these key paths.
Edge* FindEdge(const Graph& g, std::string_view src, std::string_view dst, int nth = 0) {
  // nth is counted down only on a match, since && stops at the first false part: nth = 1 skips one
  // matching edge and returns the second. With no match left, the test is marked failed and null
  // is returned.
  for (Edge* e : g.edges) {
    if (e->src()->AbsID() == src && e->dst()->AbsID() == dst && nth-- == 0) return e;
  }
  ADD_FAILURE() << "no edge " << src << " -> " << dst;
  return nullptr;
}

TEST(DagreLayout, ChainRunsDownwards) {
  auto g = SizedBoard("a -> b -> c");
  ASSERT_TRUE(g);
  base::Error err = LayOut(*g);
  ASSERT_FALSE(err) << err.Message();
  Object* a = Find(*g, {"a"});
  Object* b = Find(*g, {"b"});
  Object* c = Find(*g, {"c"});
  EXPECT_LT(Bottom(a), Top(b));
  EXPECT_LT(Bottom(b), Top(c));
  // Routes end on the boxes they join and are curves.
  Edge* ab = FindEdge(*g, "a", "b");
  ASSERT_GE(ab->route().size(), 2u);
  EXPECT_NEAR(ab->route().front()->y, Bottom(a), 0.5);
  EXPECT_NEAR(ab->route().back()->y, Top(b), 0.5);
  EXPECT_TRUE(ab->is_curve);
}

// The direction is matched by its exact text: "up" puts b above a, while "UP" lays out downwards
// just as an empty direction does.
TEST(DagreLayout, DirectionsCompareExactly) {
  struct Case {
    std::string direction;
    bool b_below, b_above, b_right, b_left;
  };
  for (const Case& c : std::initializer_list<Case>{{"", true, false, false, false},
                                                   {"down", true, false, false, false},
                                                   {"UP", true, false, false, false},
                                                   {"up", false, true, false, false},
                                                   {"right", false, false, true, false},
                                                   {"left", false, false, false, true}}) {
    SCOPED_TRACE(c.direction);
    auto g = SizedBoard("a -> b");
    ASSERT_TRUE(g);
    g->root->MutableAttributes().MutableDirection().value =
        c.direction;  // as given, whatever the compiler allows
    ASSERT_FALSE(LayOut(*g));
    Object* a = Find(*g, {"a"});
    Object* b = Find(*g, {"b"});
    // The four relations are checked for each direction, so "right" must put b to the right and
    // also leave it neither above nor below a.
    EXPECT_EQ(Top(b) > Bottom(a), c.b_below);
    EXPECT_EQ(Bottom(b) < Top(a), c.b_above);
    EXPECT_EQ(Left(b) > Right(a), c.b_right);
    EXPECT_EQ(Right(b) < Left(a), c.b_left);
  }
}

// A setting may be a number or text, but must come to a whole number of zero or more. 60.0 and
// "+80" give 60 and 80; 60.5, "-1", empty text, a bool and an empty Any are refused.
TEST(DagreLayout, SpacingSettingsOfTheGraphData) {
  struct Case {
    base::Any value;
    int64_t want;  // -1: refused
  };
  const std::vector<Case> cases = {
      {base::Any(60.0), 60},
      {base::Any(60.5), -1},
      {base::Any(std::string("-1")), -1},
      {base::Any(std::string("x")), -1},
      {base::Any(true), -1},
      {base::Any(std::string("+80")), 80},
      {base::Any(int64_t{7}), 7},
      {base::Any(int{0}), 0},
      {base::Any(float{12}), 12},
      {base::Any(std::string("")), -1},
      {base::Any(), -1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    std::map<std::string, base::Any> data{{"dagre-nodesep", cases[i].value}};
    auto got = internal::DiagramSpacing(data, "dagre-nodesep", 60);
    if (cases[i].want < 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), "dagre-nodesep must be a non-negative integer");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, cases[i].want);
    }
  }
  // Without an entry for the key the default is returned, here 33. An entry that holds an empty
  // Any is a different case and is refused above.
  EXPECT_EQ(*internal::DiagramSpacing({}, "dagre-nodesep", 33), 33);
}

TEST(DagreLayout, ErrorsAreWrappedAndNamed) {
  auto g = SizedBoard("a -> b");
  ASSERT_TRUE(g);
  g->data["dagre-edgesep"] = base::Any(std::string("wide"));
  base::Error err = LayOut(*g);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to dagre layout: dagre-edgesep must be a non-negative integer");
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_EQ(err.Causes()[0].Message(), "dagre-edgesep must be a non-negative integer");

  // The node separation is read first.
  g->data["dagre-nodesep"] = base::Any(-3);
  // Both settings are bad now, as dagre-edgesep still holds "wide"; the name in the message shows
  // which one was checked first.
  err = LayOut(*g);
  EXPECT_EQ(err.Message(), "failed to dagre layout: dagre-nodesep must be a non-negative integer");
}

TEST(DagreLayout, RefusalBeforeTheIndexKeepsThePooledScratch) {
  std::unique_ptr<internal::LayoutScratch> s = internal::GetScratch();
  // Kept for comparing addresses and not dereferenced, since PutScratch takes over the record in
  // the next step.
  internal::LayoutScratch* kept = s.get();
  internal::PutScratch(std::move(s));
  auto g = SizedBoard("a -> b");
  ASSERT_TRUE(g);
  g->data["dagre-nodesep"] = base::Any(std::string("x"));
  ASSERT_TRUE(LayOut(*g));
  s = internal::GetScratch();
  EXPECT_EQ(s.get(), kept);
  internal::PutScratch(std::move(s));
}

TEST(DagreLayout, OversizedBoardIsRefusedByTheGuard) {
  std::string text;
  for (int i = 0; i < 1025; ++i) text += "o" + std::to_string(i) + "\n";
  auto g = SizedBoard(text);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->objects.size(), 1025u);
  base::Error err = LayOut(*g);
  EXPECT_EQ(err.Message(),
            "failed to dagre layout: dagre layout object count 1025 exceeds safe limit of 1024");
  // A cancelled context beats the size error.
  auto [ctx, cancel] = base::WithCancel(QuietContext());
  // The graph is still too large, so both reasons to fail are present and the reported cause shows
  // which one is looked at first.
  cancel();
  err = DefaultLayout(ctx, *g);
  ASSERT_TRUE(err);
  ASSERT_EQ(err.Causes().size(), 1u);
  EXPECT_TRUE(err.Causes()[0].SameAs(ctx.Err()) ||
              err.Causes()[0].Message() == ctx.Err().Message());
}

// Two edges between the same pair, even in opposite directions, get 20 more label room across the
// flow: in width when the board runs up or down, in height when it runs right. With "UP" neither
// grows, although the edges are the same.
TEST(DagreLayout, EngineInputNamesParallelEdgesAndWidensTheirLabels) {
  struct Case {
    std::string text;
    bool widened_width;
    bool widened_height;
    std::string direction = "";  // set on the graph when not empty
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a -> b: x\nb -> a: y", true, false},
           {"direction: up\na -> b: x\nb -> a: y", true, false},
           {"direction: right\na -> b: x\nb -> a: y", false, true},
           {"a -> b: x\nb -> a: y", false, false, "UP"},
       }) {
    SCOPED_TRACE(c.text + c.direction);
    auto g = SizedBoard(c.text);
    ASSERT_TRUE(g);
    if (!c.direction.empty()) g->root->MutableAttributes().MutableDirection().value = c.direction;
    auto in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
    ASSERT_TRUE(in.ok()) << in.error().Message();
    ASSERT_EQ(in->edges.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const auto& dims = g->edges[i]->attributes().label_dimensions;
      EXPECT_EQ(in->edges[i].name, "");  // one each way: no names
      EXPECT_EQ(in->edges[i].label_width, dims.width + (c.widened_width ? 20 : 0));
      EXPECT_EQ(in->edges[i].label_height, dims.height + (c.widened_height ? 20 : 0));
    }
  }
  // Edges that run the same way between the same two nodes need names to tell them apart; the
  // opposite pair above had none. c has no edge but still gets a node, and node ids are list
  // positions in decimal.
  auto g = SizedBoard("a -> b\na -> b\nc");
  ASSERT_TRUE(g);
  auto in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
  ASSERT_TRUE(in.ok());
  ASSERT_EQ(in->nodes.size(), 3u);
  EXPECT_EQ(in->nodes[0].id, "0");
  EXPECT_EQ(in->nodes[2].id, "2");
  EXPECT_EQ(in->edges[0].name, "(a -> b)[0]");
  EXPECT_EQ(in->edges[1].name, "(a -> b)[1]");
  EXPECT_EQ(in->node_sep, 60);
  EXPECT_EQ(in->edge_sep, 20);
  EXPECT_EQ(in->rank_sep, 100);
  EXPECT_EQ(in->edges[0].label_position, "c");
  EXPECT_EQ(in->edges[0].label_offset, 10);
}

// The gap between ranks must hold the label's size along the flow plus 40: its height of 90 gives
// 130 downwards, its width of 300 gives 340 to the right. The unlabelled board above has 100.
TEST(DagreLayout, RankSeparationMakesRoomForEdgeLabels) {
  auto g = SizedBoard("a -> b: " + std::string(20, 'x'));
  ASSERT_TRUE(g);
  g->edges[0]->MutableAttributes().label_dimensions = {300, 90};
  auto in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->rank_sep, 130);  // 90 + 40
  g->root->MutableAttributes().MutableDirection().value = "right";
  in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->rank_sep, 340);
  EXPECT_EQ(in->rank_dir, RankDir::kLeftRight);
}

// With an arrow at the source end alone, the engine gets the edge turned round, so a ranks above
// b. The route is turned back afterwards: it starts at b, the lower box, because b stays the
// edge's source.
TEST(DagreLayout, ReversedEdgeGoesAlongItsArrowAndKeepsItsRouteFromSource) {
  auto g = SizedBoard("b <- a");
  ASSERT_TRUE(g);
  Edge* e = g->edges[0];
  ASSERT_EQ(e->src()->AbsID(), "b");
  auto in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
  ASSERT_TRUE(in.ok());
  const int b = g->objects[0]->AbsID() == "b" ? 0 : 1;
  EXPECT_EQ(in->edges[0].source, 1 - b);  // a
  EXPECT_EQ(in->edges[0].target, b);
  ASSERT_FALSE(LayOut(*g));
  Object* bo = Find(*g, {"b"});
  Object* ao = Find(*g, {"a"});
  EXPECT_LT(Bottom(ao), Top(bo));  // ranked a first
  EXPECT_NEAR(e->route().front()->y, Top(bo), 0.5);
  EXPECT_NEAR(e->route().back()->y, Bottom(ao), 0.5);
}

TEST(DagreLayout, ContainerEndsAreRedirectedInside) {
  // A chain x -> y: edges into c end at x, edges out of c start at y.
  auto g = SizedBoard("c: {x -> y}\nin -> c\nc -> out");
  ASSERT_TRUE(g);
  auto in = internal::EngineInputFor(base::Context(), *g, kDefaultOpts);
  ASSERT_TRUE(in.ok());
  // Engine nodes are numbered by their object's position in g->objects, so this gives the number
  // to expect. An unknown id gives -1, which must not be used as a subscript.
  auto node = [&](std::string_view id) {
    for (size_t p = 0; p < g->objects.size(); ++p) {
      if (g->objects[p]->AbsID() == id) return static_cast<int>(p);
    }
    return -1;
  };
  for (size_t i = 0; i < g->edges.size(); ++i) {
    const Edge* e = g->edges[i];
    if (e->src()->AbsID() == "in") {
      EXPECT_EQ(in->edges[i].target, node("c.x"));
    }
    if (e->dst()->AbsID() == "out") {
      EXPECT_EQ(in->edges[i].source, node("c.y"));
    }
  }
  // Children x, y, z with x -> y and x -> z: head x, tail z.
  auto h = SizedBoard("c: {x; y; z; x -> y; x -> z}");
  ASSERT_TRUE(h);
  Object* c = Find(*h, {"c"});
  // Both y and z are one edge away from x; the later of the two is taken as the tail.
  auto ends = internal::GetLongestEdgeChainEndpoints(*h, c);
  EXPECT_EQ(ends.head, Find(*h, {"c", "x"}));
  EXPECT_EQ(ends.tail, Find(*h, {"c", "z"}));
  // Parents are the containers' nodes.
  EXPECT_EQ(in->nodes[node("c.x")].parent, node("c"));
  EXPECT_EQ(in->nodes[node("c")].parent, -1);
}

// An icon shares the room with the label: a container's label moves from top centre to top right,
// and a leaf's from the middle to the inside top. Text and class shapes get no label position, and
// "-" stands for an unset one.
TEST(DagreLayout, DefaultLabelAndIconPositions) {
  struct Case {
    std::string text;
    std::vector<std::string> id;
    std::string label, icon;  // "-" for none
  };
  for (const Case& c : std::initializer_list<Case>{
           {"c: {icon: https://x.test/i.png; k}", {"c"}, "OUTSIDE_TOP_RIGHT", "OUTSIDE_TOP_LEFT"},
           {"c: {k}", {"c"}, "OUTSIDE_TOP_CENTER", "-"},
           {"p: {shape: person}", {"p"}, "OUTSIDE_BOTTOM_CENTER", "-"},
           {"i: {shape: image; icon: https://x.test/i.png}",
            {"i"},
            "OUTSIDE_BOTTOM_CENTER",
            "INSIDE_MIDDLE_CENTER"},
           {"a: {icon: https://x.test/i.png}", {"a"}, "INSIDE_TOP_CENTER", "INSIDE_MIDDLE_CENTER"},
           {"a", {"a"}, "INSIDE_MIDDLE_CENTER", "-"},
           {"t: {shape: text}", {"t"}, "-", "-"},
           {"k: {shape: class; icon: https://x.test/i.png; +f: int}",
            {"k"},
            "-",
            "OUTSIDE_TOP_LEFT"},
       }) {
    SCOPED_TRACE(c.text);
    auto g = SizedBoard(c.text);
    ASSERT_TRUE(g);
    Object* o = Find(*g, c.id);
    ASSERT_NE(o, nullptr);
    internal::PositionLabelsIcons(*o);
    EXPECT_EQ(o->label_position().value_or("-"), c.label);
    EXPECT_EQ(o->icon_position().value_or("-"), c.icon);
  }
  // A container with an icon and a label position keeps that position.
  auto c = SizedBoard("c: {icon: https://x.test/i.png; k}");
  ASSERT_TRUE(c);
  Object* co = Find(*c, {"c"});
  co->SetLabelPosition("INSIDE_TOP_LEFT");
  internal::PositionLabelsIcons(*co);
  EXPECT_EQ(co->label_position().value_or("-"), "INSIDE_TOP_LEFT");
  EXPECT_EQ(co->icon_position().value_or("-"), "OUTSIDE_TOP_LEFT");
  // A label larger than its box goes outside.
  auto g = SizedBoard("a\nc: {k}");
  ASSERT_TRUE(g);
  Object* a = Find(*g, {"a"});
  // The cast drops a fraction and the added 1 more than makes up for it: a box 53.7 wide gives a
  // label width of 54. The label is thus wider than its box, by no more than 1.
  a->MutableAttributes().label_dimensions.width = static_cast<int>(a->box()->width) + 1;
  internal::PositionLabelsIcons(*a);
  EXPECT_EQ(a->label_position().value_or("-"), "OUTSIDE_BOTTOM_CENTER");
}

// The position asked for in the text is overridden on a labelled edge, while an edge without a
// label is left with no position at all.
TEST(DagreLayout, LabelledEdgesEndInTheMiddle) {
  auto g = SizedBoard("a -> b: hi {label.near: outside-top-left}\nb -> c");
  ASSERT_TRUE(g);
  ASSERT_FALSE(LayOut(*g));
  EXPECT_EQ(g->edges[0]->label_position().value_or("-"), "INSIDE_MIDDLE_CENTER");
  EXPECT_FALSE(g->edges[1]->label_position().has_value());
}

// Both styles draw a shifted copy of the box, so a loop on the right side must start beyond the
// box itself: 15 further out for 3d, 10 for multiple.
TEST(DagreLayout, DecoratedSelfLoopKeepsItsObjectInPlace) {
  for (std::string style : {"3d", "multiple"}) {
    SCOPED_TRACE(style);
    auto g = SizedBoard("a: {style." + style + ": true}\na -> a\na -> b");
    ASSERT_TRUE(g);
    ASSERT_FALSE(LayOut(*g));
    Object* a = Find(*g, {"a"});
    Edge* loop = FindEdge(*g, "a", "a");
    // The loop leaves the decorated copy's right side and comes back to it.
    double dx = style == "3d" ? 15 : 10;
    EXPECT_NEAR(loop->route().front()->x, Right(a) + dx, 0.5);
    EXPECT_NEAR(loop->route().back()->x, Right(a) + dx, 0.5);
    // Layout again from the laid-out graph: the box is where it was.
    geo::Point before = *a->box()->top_left;
    // The old corner was copied by value, so it stays as it was even if this layout writes to the
    // same point. A decoration offset that was added but not taken back would show here as a
    // drift.
    ASSERT_FALSE(LayOut(*g));
    EXPECT_EQ(*a->box()->top_left, before);
  }
}

TEST(DagreLayout, ThreadsLayOutDifferentGraphsAtOnce) {
  const std::vector<std::string> texts = {
      "a -> b -> c\nc -> a",
      "c: {x -> y}\nc -> z\nz -> z",
      "direction: right\np: {q -> r: label}\np.r -> s",
      "o: {style.3d: true}\nm: {style.multiple: true}\no -> m -> o",
  };
  std::vector<std::string> want(texts.size());
  auto place = [](const Graph& g) {
    std::string out;
    for (const Object* o : g.objects) out += o->AbsID() + o->box()->top_left->ToString() + ";";
    for (const Edge* e : g.edges) {
      for (const auto& p : e->route()) out += p->ToString();
    }
    return out;
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    auto g = SizedBoard(texts[i]);
    ASSERT_TRUE(g);
    ASSERT_FALSE(LayOut(*g));
    want[i] = place(*g);
  }
  std::vector<std::shared_ptr<Graph>> graphs;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& t : texts) graphs.push_back(SizedBoard(t));
  }
  std::vector<std::string> got(graphs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < texts.size(); ++t) {
    // t is captured by value because the loop changes it while the thread runs. Thread 1 takes
    // graphs 1, 5 and 9, which come from text 1. No two threads share a graph or an element of
    // got, so no lock is needed.
    threads.emplace_back([&, t] {
      for (size_t k = t; k < graphs.size(); k += texts.size()) {
        base::Error err = LayOut(*graphs[k]);
        got[k] = err ? err.Message() : place(*graphs[k]);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (size_t k = 0; k < graphs.size(); ++k) EXPECT_EQ(got[k], want[k % texts.size()]) << k;
}

// A board of two objects a, b (and a self-loop on a) read back from a
// made-up engine answer.
struct ReadBackBoard {
  // Must stay ahead of a and c, whose initialisers call b.Add: members are initialised in the
  // order they are declared.
  hand_board::HandBoard b;
  Object* a = b.Add("a", 0, 0, 0, 0);
  Object* c = b.Add("c", 0, 0, 0, 0);
  internal::PointArena arena{2};

  // Puts the given values where the engine's answer belongs and runs the read-back. Nodes follow
  // the order of Add, a then c, and routes the order of Connect. The index is built here, so edges
  // must be connected before the call.
  base::Result<void> Read(std::vector<EngineBox> nodes,
                          std::vector<std::vector<EnginePoint>> edges) {
    b.sc->BuildIndex(*b.g);
    b.sc->out.nodes = std::move(nodes);
    b.sc->out.edges = std::move(edges);
    return internal::ReadBack(*b.g, *b.sc, arena.Take(2));
  }
};

std::string RouteText(const Edge* e) {
  std::string out;
  for (const auto& p : e->route()) out += p->ToString();
  return out;
}

// Engine boxes are given by their centre: 10.5 - 2.5 = 8 and 20 - 2 = 18. The width 5.2 goes up to
// 6, but the left side 7.9 is rounded to the nearest whole number, 8.
TEST(DagreReadBack, BoxesAreRoundedOutward) {
  ReadBackBoard r;
  ASSERT_TRUE(r.Read({{10.5, 20, 5, 4}, {10.5, 20, 5.2, 4}}, {}).ok());
  EXPECT_EQ(hand_board::Place(r.a), "(8, 18) 5x4");
  EXPECT_EQ(r.c->box()->top_left->ToString(), "(8, 18)");  // round(10.5 - 2.6)
  EXPECT_EQ(r.c->box()->width, 6);
  EXPECT_EQ(r.b.sc->ix.top_lefts[0], r.a->box()->top_left);
}

TEST(DagreReadBack, RoutesRunFromSourceCutToTheBoxes) {
  ReadBackBoard r;
  Edge* ac = r.b.Connect(r.a, r.c, {});
  Edge* reversed = r.b.Connect(r.a, r.c, {});
  reversed->src_arrow = true;
  reversed->dst_arrow = false;
  Edge* loop = r.b.Connect(r.a, r.a, {});
  // a spans (0, 0)-(20, 20), c spans (0, 100)-(20, 120).
  std::vector<EngineBox> nodes = {{10, 10, 20, 20}, {10, 110, 20, 20}};
  std::vector<EnginePoint> down = {{10, 10}, {10, 10}, {10, 60}, {10, 110}};
  std::vector<EnginePoint> up(down.rbegin(), down.rend());
  // The answers belong to ac, reversed and loop in that order. In the first, the line from (10,
  // 10) to (10, 60) leaves a at y = 20, and the line on to (10, 110) meets c at y = 100.
  ASSERT_TRUE(r.Read(nodes, {down, up, {{25, 5}, {30, 10}, {25, 15}}}).ok());
  // Repeats dropped, cut where the route leaves a and enters c.
  EXPECT_EQ(RouteText(ac), "(10, 20)(10, 60)(10, 100)");
  // The engine saw c -> a; the route still starts at a.
  EXPECT_EQ(RouteText(reversed), "(10, 20)(10, 60)(10, 100)");
  // A self-loop starts and ends at its object's centre.
  EXPECT_EQ(RouteText(loop), "(10, 10)(25, 5)(30, 10)(25, 15)(10, 10)");
  // Both ends have the coordinates (10, 10), so this compares the references: were they one shared
  // point, moving one end would drag the other along.
  EXPECT_NE(loop->route().front(), loop->route().back());
}

TEST(DagreReadBack, EdgeWithoutUsableRouteFails) {
  ReadBackBoard r;
  Edge* e = r.b.Connect(r.a, r.c, {});
  (void)e;
  // The two equal points collapse into one, which is too few for a route.
  auto read = r.Read({{10, 10, 20, 20}, {10, 110, 20, 20}}, {{{3, 3}, {3, 3}}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message(),
            "dagre layout edge \"(a -> c)[0]\" came back without a usable route");
  EXPECT_EQ(hand_board::Place(r.a), "(0, 0) 20x20");  // boxes stay written
}

TEST(DagreFinalRoutes, CurvesHaveNoSegmentOfNoLength) {
  // Routes as the engine may answer them: a repeated point, and one that
  // runs out and straight back.
  hand_board::HandBoard b;
  Object* a = b.Add("a", 0, 0, 50, 50);
  Object* z = b.Add("z", 0, 200, 50, 50);
  Edge* repeated = b.Connect(a, z, {{25, 50}, {25, 100}, {25, 100}, {40, 150}, {25, 200}});
  Edge* spike =
      b.Connect(a, z, {{25, 50}, {25, 80}, {25, 100}, {60, 120}, {25, 100}, {25, 150}, {25, 200}});
  std::vector<geo::PointRef> work;
  internal::FinishRoutes(*b.g, work);
  for (const Edge* e : {repeated, spike}) {
    SCOPED_TRACE(RouteText(e));
    ASSERT_GE(e->route().size(), 2u);
    // Compares neighbours alone, so a place may come back later in a route, as (25, 100) does in
    // the input of spike.
    for (size_t k = 1; k < e->route().size(); ++k) {
      EXPECT_FALSE(e->route()[k]->Equals(*e->route()[k - 1])) << k;
    }
    EXPECT_EQ(e->route().front()->y, 50);
    EXPECT_EQ(e->route().back()->y, 200);
    EXPECT_TRUE(e->is_curve);
  }
}

}  // namespace layout_test
}  // namespace vela::veladagrelayout
