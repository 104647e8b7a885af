/*
 * Checks that an engine layout is carried back into the board it came from, and that a refused or
 * cancelled write-back leaves that board as it was. The tests fill a small board, translate it
 * with TranslateGraph, change the engine graph by hand or at random, and then build a patch and
 * commit it. Building pairs engine nodes and edges with board ones through the IDs in the
 * Translation; committing consumes the patch and moves its values in. The order matters: board
 * first, translation next, engine changes after that, write-back last. DumpBoard texts taken
 * before and after show whether the board changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "vela/velaast/node.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"
#include "vela/velalayouts/velaostrellayout/translation_internal.h"
#include "vela/velalayouts/velaostrellayout/write_back_internal.h"

namespace vela::velaostrellayout {
namespace {

using testing::Board;
using testing::DumpBoard;
using testing::Value;
using velagraph::Edge;
using velagraph::Object;

// A board translated for a layout, with the engine graph "laid out" by
// hand: every node placed in a row and every edge given a straight route.
struct LaidOut {
  // The maps in t are keyed by the addresses of this board's objects and edges, so board, engine
  // and t only work as a set.
  Board board;
  layoutgraph::Graph engine;
  Translation t;

  // Call this once, when the board is complete: TranslateGraph appends to engine, and an object or
  // edge added later has no ID in t.
  void Translate() {
    base::Context ctx;
    t = *TranslateGraph(&ctx, board.graph.get(), &engine, false);
    // Each left edge is the sum of the widths before it plus 40 per node: widths of 100 and 80
    // give x = 0 and x = 140.
    double x = 0;
    for (layoutgraph::Node* n : engine.nodes) {
      n->SetTopLeft(engine.arena().NewPoint(x, 10));
      x += n->box.width + 40;
    }
    // Routes run between the left edges of both nodes at y = 30. A loop would get two equal
    // points, the kind of route that the "collapsed route" case expects to be refused.
    for (layoutgraph::Edge* e : engine.edges) {
      e->points = {engine.arena().NewPoint(e->from->box.top_left->x, 30),
                   engine.arena().NewPoint(e->to->box.top_left->x, 30)};
    }
  }
  // Goes from board object to engine node by ID. An object without an ID in t makes at() throw; an
  // ID that no engine node carries gives nullptr.
  layoutgraph::Node* Node(const Object* o) {
    for (layoutgraph::Node* n : engine.nodes) {
      if (n->id == t.object_ids.at(o)) return n;
    }
    return nullptr;
  }
  layoutgraph::Edge* EngineEdge(const Edge* e) {
    for (layoutgraph::Edge* x : engine.edges) {
      if (x->id == t.edge_ids.at(e)) return x;
    }
    return nullptr;
  }
  // Builds and commits; "" on success.
  std::string WriteBack(const SequenceEdgeSet& sequence_edges = {}) {
    base::Context ctx;
    base::Result<VelaPatch> patch =
        BuildLayoutPatch(&ctx, board.graph.get(), &engine, t, sequence_edges);
    // A failed build ends here, so its message is returned and nothing is committed.
    if (!patch.ok()) return patch.error().Message();
    // The commit takes the patch by move, so one patch serves for one commit.
    base::Result<void> done = CommitLayoutPatch(&ctx, std::move(*patch));
    return done.ok() ? "" : done.error().Message();
  }
};

TEST(WriteBack, BoxesLabelsAndRoutes) {
  LaidOut l;
  Object* a = l.board.Add("a", nullptr, 100, 40);
  Object* b = l.board.Add("b", nullptr, 80, 30);
  Edge* e = l.board.Connect(a, b);
  e->MutableAttributes().label.value = "go";
  l.Translate();
  layoutgraph::Node* na = l.Node(a);
  na->label->position = label::kInsideMiddleCenter;
  // The fractions show that label sizes are cut off, not rounded: 40.9 must arrive as 40, where
  // rounding would give 41.
  na->label->width = 40.9;
  na->label->height = 12.2;
  layoutgraph::Edge* ee = l.EngineEdge(e);
  ee->label->position = label::kOutsideTopCenter;
  ee->label->width = 40.9;
  ee->label->height = 12.2;
  ee->label_percentage = 0.25;
  ASSERT_EQ(l.WriteBack(), "");
  ASSERT_NE(a->box()->top_left, nullptr);
  EXPECT_EQ(a->box()->top_left->x, 0);
  // Node a is 100 wide and the gap is 40, so b starts at 0 + 100 + 40 = 140.
  EXPECT_EQ(b->box()->top_left->x, 140);
  EXPECT_EQ(a->label_position(), "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(a->attributes().label_dimensions.width, 40);
  EXPECT_EQ(a->attributes().label_dimensions.height, 12);
  EXPECT_EQ(e->label_position(), "OUTSIDE_TOP_CENTER");
  EXPECT_EQ(e->label_percentage, 0.25);
  EXPECT_EQ(e->attributes().label_dimensions.width, 40);
  EXPECT_EQ(e->attributes().label_dimensions.height, 12);
  ASSERT_EQ(e->route().size(), 2u);
  EXPECT_EQ(e->route()[1]->x, 140);
  // The patch copies points: the engine's stay its own.
  EXPECT_NE(a->box()->top_left.get(), na->box.top_left.get());
}

TEST(WriteBack, ReversedEdgeRouteAndLabel) {
  LaidOut l;
  Object* a = l.board.Add("a");
  Object* b = l.board.Add("b");
  // An arrow at the source alone makes the translator swap the ends, so the engine sees this edge
  // as running from b to a.
  Edge* e = l.board.Connect(a, b, /*src_arrow=*/true, /*dst_arrow=*/false);
  e->MutableAttributes().label.value = "back";
  l.Translate();
  layoutgraph::Edge* ee = l.EngineEdge(e);
  ASSERT_EQ(ee->from, l.Node(b));
  // The route is in engine order, starting at b (x = 140) and ending at a (x = 0). The write-back
  // has to turn it round for the board.
  ee->points = {l.engine.arena().NewPoint(140, 30), l.engine.arena().NewPoint(70, 30),
                l.engine.arena().NewPoint(70, 0), l.engine.arena().NewPoint(0, 0)};
  // Seen from the other end, above becomes below and left becomes right, so the top left position
  // must come back as bottom right, and 0.3 along the edge as 1 - 0.3 = 0.7.
  ee->label->position = label::kOutsideTopLeft;
  ee->label_percentage = 0.3;
  ASSERT_EQ(l.WriteBack(), "");
  ASSERT_EQ(e->route().size(), 4u);
  EXPECT_EQ(e->route()[0]->x, 0);  // from the board's source again
  EXPECT_EQ(e->route()[3]->x, 140);
  EXPECT_EQ(e->label_position(), "OUTSIDE_BOTTOM_RIGHT");
  // The value comes from a floating-point subtraction, so this check allows for rounding in the
  // last bits.
  EXPECT_DOUBLE_EQ(*e->label_percentage, 0.7);
}

TEST(WriteBack, RepeatedPointsDroppedUnlessCurved) {
  for (bool curve : {false, true}) {
    SCOPED_TRACE(curve);
    LaidOut l;
    Object* a = l.board.Add("a");
    Object* b = l.board.Add("b");
    Edge* e = l.board.Connect(a, b);
    l.Translate();
    layoutgraph::Edge* ee = l.EngineEdge(e);
    layoutgraph::Arena& arena = l.engine.arena();
    // Five points with two repeated neighbours: (0,0) and (50,0) each appear twice in a row. A
    // straight route keeps (0,0), (50,0), (50,20); a curved one keeps all five.
    ee->points = {arena.NewPoint(0, 0), arena.NewPoint(0, 0), arena.NewPoint(50, 0),
                  arena.NewPoint(50, 0), arena.NewPoint(50, 20)};
    ee->is_curve = curve;
    ASSERT_EQ(l.WriteBack(), "");
    EXPECT_EQ(e->route().size(), curve ? 5u : 3u);
    EXPECT_EQ(e->is_curve, curve);
  }
}

TEST(WriteBack, FailuresLeaveTheBoardUntouched) {
  struct Case {
    std::string name;
    // Runs after the translation, so it can damage the engine graph, the bindings or the board
    // itself.
    std::function<void(LaidOut&, Edge&)> spoil;
    // An empty text marks the cases whose message contains a computed ID; the loop fills those in.
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"collapsed route",
            [](LaidOut&l, Edge&e) {
              layoutgraph::Edge* ee = l.EngineEdge(&e);
              // IDs are normally derived from identity texts. Setting 7 on both the edge and its
              // binding keeps the pair matched, so the route is what fails, and makes the message
              // predictable.
              ee->id = 7;
              l.t.edge_ids[&e] = 7;
              ee->points = {l.engine.arena().NewPoint(5, 5), l.engine.arena().NewPoint(5, 5)};
            },
            "edge 7 has no non-zero route segment"},
           {"unbound object",
            [](LaidOut&l, Edge&) { l.t.object_ids.erase(l.board.graph->objects[1]); },
            "could not reassociate graph object \"b\""},
           {"node gone", [](LaidOut&l, Edge&) { l.engine.nodes.pop_back(); },
            ""},  // filled in below: names the node's ID
           {"unplaced node", [](LaidOut&l, Edge&) { l.engine.nodes[0]->SetTopLeft(nullptr); },
            "node a reconnected with no position"},
           {"duplicate node", [](LaidOut&l, Edge&) { l.engine.nodes.push_back(l.engine.nodes[0]); },
            ""},
           {"nil edge", [](LaidOut&l, Edge&) { l.engine.edges.push_back(nullptr); },
            "ostrel result contains a nil edge"},
           {"unbound edge", [](LaidOut&l, Edge&e) { l.t.edge_ids.erase(&e); },
            "could not reassociate Vela edge \"(a -> b)[0]\""},
           {"edge gone",
            [](LaidOut&l, Edge&e) {
              // The binding survives while the edge is gone from the result, and the ID 99 gives
              // the message a fixed number.
              l.engine.edges.clear();
              l.t.edge_ids[&e] = 99;
            },
            "could not reassociate graph edge 99"},
           {"no box", [](LaidOut&l, Edge&) { l.board.graph->objects[0]->SetBox(nullptr); },
            "Vela object \"a\" has no box"},
       }) {
    SCOPED_TRACE(c.name);
    LaidOut l;
    Object* a = l.board.Add("a");
    Object* b = l.board.Add("b");
    Edge* e = l.board.Connect(a, b);
    l.Translate();
    std::string want = c.want;
    // Nodes are in the order the objects were added here, so pop_back removes b, while the
    // "duplicate node" case repeats a.
    if (c.name == "node gone") {
      want =
          base::Sprintf("could not reassociate graph node %d, object ID: b", l.t.object_ids.at(b));
    } else if (c.name == "duplicate node") {
      want = base::Sprintf("ostrel result contains duplicate node ID %d", l.t.object_ids.at(a));
    }
    c.spoil(l, *e);
    // The snapshot comes after spoil because the "no box" case changes the board itself. Taken
    // earlier, it would blame the write-back for that change.
    std::string before = DumpBoard(*l.board.graph);
    EXPECT_EQ(l.WriteBack(), want);
    EXPECT_EQ(DumpBoard(*l.board.graph), before);
  }
}

TEST(WriteBack, AbsorbedSequenceEdgesLeaveTheEdgeList) {
  LaidOut l;
  Object* a = l.board.Add("a");
  Object* b = l.board.Add("b");
  Object* c = l.board.Add("c");
  Edge* ab = l.board.Connect(a, b);
  Edge* bc = l.board.Connect(b, c);
  Edge* ca = l.board.Connect(c, a);
  l.Translate();
  // This ID is what tells the write-back that bc is missing on purpose. Without it, a bound edge
  // with no engine edge is an error, as in the "edge gone" case.
  int64_t absorbed = l.t.edge_ids.at(bc);
  // Engine edges follow the board's edge order, so index 1 is bc.
  l.engine.edges.erase(l.engine.edges.begin() + 1);  // gone from the result
  ASSERT_EQ(l.WriteBack({absorbed}), "");
  ASSERT_EQ(l.board.graph->edges.size(), 2u);
  // The remaining edges keep their order: ab, bc, ca becomes ab, ca.
  EXPECT_EQ(l.board.graph->edges[0], ab);
  EXPECT_EQ(l.board.graph->edges[1], ca);
  EXPECT_TRUE(bc->route().empty());
}

TEST(WriteBack, FontSizes) {
  struct Case {
    std::string name;
    std::function<void(Object&)> setup;
    int64_t layout_size;
    // The size as text, since a style scalar stores its value as a string.
    std::string want_value;
    bool want_same_key;  // the source's statement is still attached
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no scalar", [](Object&) {}, 16, "16", false},
           {"from the source: overwritten in place",
            [](Object& o) {
              o.MutableAttributes().style.font_size = Value("20");
              // A map_key ties the scalar to a statement in the source. That tie is what separates
              // a size someone wrote from one a layout installed.
              o.MutableAttributes().style.font_size->map_key = velaast::MakeNode<velaast::Key>();
            },
            14, "14", true},
           {"installed by the last layout, unchanged",
            [](Object& o) {
              o.MutableAttributes().style.font_size = Value("16");
              // Records the current scalar as the layout's own, so that HasLayoutFontSize can
              // recognise it on the next run.
              o.MarkLayoutFontSize();
            },
            16, "16", false},
           {"installed by the last layout, changed",
            [](Object& o) {
              o.MutableAttributes().style.font_size = Value("20");
              o.MarkLayoutFontSize();
            },
            14, "14", false},
       }) {
    SCOPED_TRACE(c.name);
    LaidOut l;
    Object* a = l.board.Add("a");
    // Setup has to come before Translate, because the translator reads the font size and its
    // layout mark when it decides whether to hand a size to the engine.
    c.setup(*a);
    l.Translate();
    l.Node(a)->SetFontSize(c.layout_size);
    ASSERT_EQ(l.WriteBack(), "");
    const velagraph::OptionalScalar& size = a->attributes().style.font_size;
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->value, c.want_value);
    // A scalar from the source changes its value, for example 20 to 14, but keeps its key, while
    // an installed one has no key.
    EXPECT_EQ(size->map_key != nullptr, c.want_same_key);
    // The record is the address of the scalar inside the attributes, not a copy, so it must be set
    // again whenever the scalar moves.
    EXPECT_EQ(a->layout_font(), &*size);
    EXPECT_EQ(a->layout_font_value(), c.want_value);
    // A second write-back recognises the scalar it installed.
    EXPECT_EQ(a->HasLayoutFontSize(), !c.want_same_key);
  }
}

// Where applying will write an object's attributes that it shares with a
// copy in another board, building gives the object its own (same values),
// so applying only moves values in: the object's attributes stay where
// building put them and the copy keeps what it read.
TEST(WriteBack, BuildingMakesWhatApplyingWrites) {
  struct Case {
    std::string name;
    std::function<void(LaidOut&, Object*)> change;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"font size", [](LaidOut&l, Object*a) { l.Node(a)->SetFontSize(14); }},
           {"label size", [](LaidOut&l, Object*a) { l.Node(a)->label->width = 77; }},
       }) {
    SCOPED_TRACE(c.name);
    LaidOut l;
    Object* a = l.board.Add("a");
    l.Translate();
    // Only the engine changes here; the board learns of it at commit.
    c.change(l, a);
    // Copying an object shares its attributes until one side is written, which the address check
    // on the next line confirms.
    Object copy = *a;
    ASSERT_EQ(&copy.attributes(), &a->attributes());
    // A copy by value, kept apart from the shared attributes so that a write through them would
    // show up at the end.
    const velagraph::Attributes read = copy.attributes();
    std::string before = DumpBoard(*l.board.graph);
    base::Context ctx;
    base::Result<VelaPatch> patch = BuildLayoutPatch(&ctx, l.board.graph.get(), &l.engine, l.t, {});
    ASSERT_TRUE(patch.ok()) << patch.error().Message();
    // Building may move the attributes to a new address but must not change a value, so the dump
    // stays equal while the address differs.
    EXPECT_EQ(DumpBoard(*l.board.graph), before);
    const velagraph::Attributes* own = &a->attributes();
    EXPECT_NE(own, &copy.attributes());
    ASSERT_TRUE(CommitLayoutPatch(&ctx, std::move(*patch)).ok());
    // If the address changed here, the commit would have made a new attributes object instead of
    // filling the one prepared by the build.
    EXPECT_EQ(&a->attributes(), own);
    // Guards the test itself: a commit that wrote nothing would pass the other checks.
    EXPECT_NE(DumpBoard(*l.board.graph), before);
    EXPECT_EQ(copy.attributes().style.font_size.has_value(), read.style.font_size.has_value());
    EXPECT_EQ(copy.attributes().label_dimensions, read.label_dimensions);
  }
}

TEST(WriteBack, CancelBeforeCommitLeavesTheBoard) {
  LaidOut l;
  Object* a = l.board.Add("a");
  Object* b = l.board.Add("b");
  l.board.Connect(a, b);
  l.Translate();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The patch is built while the context is still live, so the cancellation can only be noticed by
  // the commit.
  base::Result<VelaPatch> patch = BuildLayoutPatch(&ctx, l.board.graph.get(), &l.engine, l.t, {});
  ASSERT_TRUE(patch.ok());
  std::string before = DumpBoard(*l.board.graph);
  cancel();
  base::Result<void> done = CommitLayoutPatch(&ctx, std::move(*patch));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().Message(), "ostrel layout stopped before commit: context canceled");
  // The message has a prefix, and Is looks through the wrapping to the cancellation beneath it.
  EXPECT_TRUE(base::Is(done.error(), base::ErrCanceled));
  EXPECT_EQ(DumpBoard(*l.board.graph), before);
}

TEST(WriteBack, RoutePatchKeepsEveryEdge) {
  LaidOut l;
  Object* a = l.board.AddAt("a", 0, 0);
  Object* b = l.board.AddAt("b", 200, 0);
  Edge* ab = l.board.Connect(a, b);
  Edge* ba = l.board.Connect(b, a);
  // Both edges have a route on the board before the patch, so an edge left out of the selection
  // has something to lose.
  ab->MutableRoute() = testing::Route({{100, 20}, {200, 20}});
  ba->MutableRoute() = testing::Route({{200, 30}, {100, 30}});
  l.Translate();
  layoutgraph::Edge* routed = l.EngineEdge(ab);
  routed->points = {l.engine.arena().NewPoint(100, 10), l.engine.arena().NewPoint(150, 10),
                    l.engine.arena().NewPoint(200, 10)};
  base::Context ctx;
  // A route patch covers only the edges handed to it, whereas a layout patch expects the whole
  // engine graph.
  std::vector<layoutgraph::Edge*> selection{routed};
  base::Result<VelaPatch> patch = BuildRoutePatch(&ctx, l.board.graph.get(), l.t, selection);
  ASSERT_TRUE(patch.ok()) << patch.error().Message();
  EXPECT_TRUE(patch->objects.empty());
  ASSERT_TRUE(CommitRoutePatch(&ctx, std::move(*patch)).ok());
  EXPECT_EQ(l.board.graph->edges.size(), 2u);
  EXPECT_EQ(ab->route().size(), 3u);
  EXPECT_EQ(ba->route()[0]->y, 30);  // not routed: unchanged
  EXPECT_EQ(a->box()->top_left->x, 0);
  // A routed edge the board does not know.
  layoutgraph::Edge* stray = l.engine.arena().NewEdge();
  // No edge in t is bound to this ID. The route borrowed from the first edge is valid, so the ID
  // is the only thing that can fail.
  stray->id = 12345;
  stray->points = routed->points;
  std::vector<layoutgraph::Edge*> with_stray{routed, stray};
  EXPECT_EQ(BuildRoutePatch(&ctx, l.board.graph.get(), l.t, with_stray).error().Message(),
            "could not reassociate 1 routed edges");
  // The same edge given twice is refused, even though both entries carry the same route.
  std::vector<layoutgraph::Edge*> twice{routed, routed};
  EXPECT_EQ(BuildRoutePatch(&ctx, l.board.graph.get(), l.t, twice).error().Message(),
            base::Sprintf("ostrel route result contains duplicate edge ID %d", routed->id));
}

// A second write-back rewrites points only the board holds; one that
// something else holds too keeps its value, and the board gets a new one.
TEST(WriteBack, PointsHeldElsewhereKeepTheirValues) {
  LaidOut l;
  Object* a = l.board.Add("a");
  Object* b = l.board.Add("b");
  Edge* e = l.board.Connect(a, b);
  l.Translate();
  layoutgraph::Arena& arena = l.engine.arena();
  l.EngineEdge(e)->points = {arena.NewPoint(0, 30), arena.NewPoint(70, 30),
                             arena.NewPoint(140, 30)};
  ASSERT_EQ(l.WriteBack(), "");
  // A second reference to a's corner. It makes the point shared, so the next write-back has to
  // give the board a new one.
  geo::PointRef held_corner = a->box()->top_left;
  geo::PointRef held_end = e->route()[2];
  // Plain addresses do not count as holders. Taking a PointRef here would turn b's corner into the
  // shared case.
  const geo::Point* own_corner = b->box()->top_left.get();
  const geo::Point* own_start = e->route()[0].get();
  l.Node(a)->SetTopLeft(arena.NewPoint(300, 310));
  l.Node(b)->SetTopLeft(arena.NewPoint(400, 410));
  l.EngineEdge(e)->points = {arena.NewPoint(1, 2), arena.NewPoint(3, 4), arena.NewPoint(5, 6)};
  ASSERT_EQ(l.WriteBack(), "");
  EXPECT_EQ(held_corner->x, 0);
  EXPECT_EQ(held_corner->y, 10);
  EXPECT_EQ(held_end->x, 140);
  EXPECT_EQ(held_end->y, 30);
  EXPECT_EQ(a->box()->top_left->x, 300);
  EXPECT_NE(a->box()->top_left, held_corner);
  EXPECT_EQ(b->box()->top_left.get(), own_corner);
  EXPECT_EQ(b->box()->top_left->y, 410);
  ASSERT_EQ(e->route().size(), 3u);
  // The start point is held by the route alone and is rewritten in place; the end point is also
  // held by held_end and is replaced.
  EXPECT_EQ(e->route()[0].get(), own_start);
  EXPECT_NE(e->route()[2], held_end);
  for (size_t k = 0; k < 3; ++k) {
    // For k = 0, 1, 2 this gives x = 1, 3, 5 and y = 2, 4, 6, the points set above.
    EXPECT_EQ(e->route()[k]->x, 1 + 2.0 * static_cast<double>(k));
    EXPECT_EQ(e->route()[k]->y, 2 + 2.0 * static_cast<double>(k));
  }
}

// A layout drawn from `seed`: every node placed, labelled and sized, a
// third with icons, and every edge routed through 2 to 6 points (repeats among
// them, the ends apart), straight or curved, its label placed anywhere.
// Position names run from none to the longest.
void LayOutAtRandom(layoutgraph::Graph& engine, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // Gives 0 to n - 1. The plain remainder ties the numbers to the seed, whereas the standard
  // distributions may differ between library implementations.
  auto draw = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  layoutgraph::Arena& arena = engine.arena();
  constexpr int64_t kSizes[] = {13, 14, 16, 20};
  for (layoutgraph::Node* n : engine.nodes) {
    n->SetTopLeft(arena.NewPoint(draw(500), draw(500)));
    n->SetWidth(10 + draw(90));
    if (n->label != nullptr) {
      n->label->position = static_cast<label::Position>(draw(37));
      n->label->width = draw(60) + 0.5;
    }
    // Which nodes have icons is the node's, not the layout's.
    if (n->id % 3 == 0 && !n->icon.has_value()) n->InitIcon();
    // Drawn for nodes without an icon too, so the draws that follow do not depend on which nodes
    // have one.
    label::Position icon = static_cast<label::Position>(draw(37));
    if (n->icon.has_value()) n->icon->position = icon;
    n->SetFontSize(kSizes[draw(4)]);
  }
  for (layoutgraph::Edge* e : engine.edges) {
    int count = 2 + draw(5);
    // The function is run again on an engine that already has routes, so the old points must go
    // first.
    e->points.clear();
    for (int k = 0; k < count; ++k) {
      // Every point but the last has x = 0 or 10 and the last has x = 1000, so at least one
      // segment has length and no route collapses.
      double x = k == count - 1 ? 1000 : draw(2) * 10;  // repeats likely, the ends apart
      e->points.push_back(arena.NewPoint(x, draw(2) * 10));
    }
    e->is_curve = draw(4) == 0;
    if (e->label != nullptr) {
      e->label->position = static_cast<label::Position>(draw(37));
      e->label_percentage = draw(5) / 4.0;
    }
  }
}

// A thread's patches share one store: a write-back into a board that has
// been written before, after a failed build and a dropped patch elsewhere,
// leaves the board exactly as one write-back into a fresh copy does, and the
// boards of the failed and dropped patches stay as they were.
TEST(WriteBack, RepeatedWriteBacksMatchAFreshOneAndLeaveNothingStale) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // The outer seed fixes the board and the argument fixes the layout, so two calls with the same
    // argument give equal but separate copies.
    auto laid_out = [&](uint64_t geometry) {
      auto l = std::make_unique<LaidOut>();
      l->board = testing::RandomBoard(seed, 16, /*placed=*/seed % 2 == 0);
      l->Translate();
      LayOutAtRandom(l->engine, geometry);
      return l;
    };
    std::unique_ptr<LaidOut> again = laid_out(seed * 3);
    ASSERT_EQ(again->WriteBack(), "");
    // A build that fails at the last edge, its store filled up to there.
    std::unique_ptr<LaidOut> failed = laid_out(seed * 3 + 1);
    if (!failed->engine.edges.empty()) {
      layoutgraph::Edge* last = failed->engine.edges.back();
      last->points = {failed->engine.arena().NewPoint(5, 5), failed->engine.arena().NewPoint(5, 5)};
      // The random layout may have made this edge a curve, and curves keep repeated points, so the
      // flag is cleared to get the collapsed straight route.
      last->is_curve = false;
      std::string failed_before = DumpBoard(*failed->board.graph);
      EXPECT_NE(failed->WriteBack(), "");
      EXPECT_EQ(DumpBoard(*failed->board.graph), failed_before);
    }
    // A patch built and dropped.
    std::unique_ptr<LaidOut> dropped = laid_out(seed * 3 + 2);
    std::string dropped_before = DumpBoard(*dropped->board.graph);
    {
      // The patch dies at the end of this block without being committed.
      base::Context ctx;
      base::Result<VelaPatch> patch =
          BuildLayoutPatch(&ctx, dropped->board.graph.get(), &dropped->engine, dropped->t, {});
      ASSERT_TRUE(patch.ok()) << patch.error().Message();
    }
    // The second write-back, and one into a fresh copy, while another
    // patch is alive on the thread.
    LayOutAtRandom(again->engine, seed * 5);
    ASSERT_EQ(again->WriteBack(), "");
    std::unique_ptr<LaidOut> fresh = laid_out(seed * 5);
    {
      base::Context ctx;
      // Stays alive through the fresh write-back, so two patches exist on the thread at the same
      // time.
      base::Result<VelaPatch> alive =
          BuildLayoutPatch(&ctx, dropped->board.graph.get(), &dropped->engine, dropped->t, {});
      ASSERT_TRUE(alive.ok());
      ASSERT_EQ(fresh->WriteBack(), "");
    }
    EXPECT_EQ(DumpBoard(*again->board.graph), DumpBoard(*fresh->board.graph));
    EXPECT_EQ(DumpBoard(*dropped->board.graph), dropped_before);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout

namespace vela::velaostrellayout {
namespace {

TEST(WriteBack, ApplySeedResult) {
  struct Case {
    std::string name;
    // Receives the cancel function as well, so a case can stop the context instead of damaging the
    // result.
    std::function<void(SeedResult&, base::CancelFunc&)> spoil;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"applied", [](SeedResult&, base::CancelFunc&) {}, ""},
           {"no graph", [](SeedResult&r, base::CancelFunc&) { r.graph = nullptr; },
            "OSTREL evaluated seed is empty"},
           {"no bindings", [](SeedResult&r, base::CancelFunc&) { r.bindings = nullptr; },
            "OSTREL evaluated seed has no Vela bindings"},
           {"cancelled", [](SeedResult&, base::CancelFunc&cancel) { cancel(); },
            "OSTREL layout canceled before apply: context canceled"},
       }) {
    SCOPED_TRACE(c.name);
    Board board;
    Object* a = board.Add("a");
    Object* b = board.Add("b");
    Edge* ab = board.Connect(a, b);
    Edge* ba = board.Connect(b, a);
    base::Context background;
    auto engine = std::make_shared<layoutgraph::Graph>();
    auto bindings = std::make_shared<Translation>(
        *TranslateGraph(&background, board.graph.get(), engine.get(), false));
    for (layoutgraph::Node* n : engine->nodes) {
      n->SetTopLeft(engine->arena().NewPoint(static_cast<double>(n->id % 1000), 0));
    }
    for (layoutgraph::Edge* e : engine->edges) {
      // Every edge gets a valid route, including the one listed as absorbed, so no case fails
      // because of its routes.
      e->points = {engine->arena().NewPoint(0, 0), engine->arena().NewPoint(10, 0)};
    }
    SeedResult result;
    result.graph = engine;
    result.bindings = bindings;
    // Here ba is named as absorbed while it is still in the engine graph. It must leave the
    // board's edge list all the same.
    result.sequence_edges = {bindings->edge_ids.at(ba)};
    auto [ctx, cancel] = base::WithCancel(base::Background());
    c.spoil(result, cancel);
    std::string before = DumpBoard(*board.graph);
    base::Result<void> applied = ApplySeedResult(&ctx, board.graph.get(), result);
    EXPECT_EQ(applied.ok() ? "" : applied.error().Message(), c.want);
    if (!c.want.empty()) {
      EXPECT_EQ(DumpBoard(*board.graph), before);
      // The refused cases end here; the checks below describe an applied result.
      continue;
    }
    EXPECT_EQ(board.graph->edges, std::vector<Edge*>{ab});  // the absorbed edge is gone
    EXPECT_EQ(ab->route().size(), 2u);
    EXPECT_NE(a->box()->top_left, nullptr);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
