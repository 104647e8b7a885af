#include "vela/velalayouts/layout_nested.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vela/velalayouts/rowlayout/row_layout.h"
#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::velalayouts {
namespace layout_nested_test {

using layout_test_support::Find;
using layout_test_support::QuietContext;
using layout_test_support::SizedBoard;
using layout_test_support::TopLeft;

base::Error LayOut(velagraph::Graph& g, const LayoutFunc& layout = rowlayout::Layout,
                   const RouterFunc& router = DefaultRouter) {
  return LayoutNested(QuietContext(), g, NestedGraphInfo(*g.root), layout, router);
}

// A graph without objects calls neither the layout nor the router.
TEST(VelaLayoutNested, EmptyGraph) {
  auto g = velagraph::NewGraph();
  int calls = 0;
  auto records = std::make_shared<layout_test_support::Records>();
  base::Error err = LayoutNested(
      layout_test_support::LoggingContext(records), *g, NestedGraphInfo(*g->root),
      [&calls](const base::Context&, velagraph::Graph&) {
        ++calls;
        return base::Error();
      },
      [&calls](const base::Context&, velagraph::Graph&, const std::vector<velagraph::Edge*>&) {
        ++calls;
        return base::Error();
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(records->Has("msg=done"));
}

// The layout sees a partial board only when parts were cut out; the flag
// is put back afterwards.
TEST(VelaLayoutNested, PartialLayoutFlag) {
  for (bool with_part : {false, true}) {
    SCOPED_TRACE(with_part);
    auto g =
        SizedBoard(with_part ? "a -> s.x\ns: {shape: sequence_diagram; x -> y}\n" : "a -> b\n");
    std::vector<bool> seen;
    base::Error err = LayOut(*g, [&seen](const base::Context& ctx, velagraph::Graph& board) {
      if (board.root_level == 0) seen.push_back(board.is_partial_layout);
      return rowlayout::Layout(ctx, board);
    });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(seen, std::vector<bool>{with_part});
    EXPECT_FALSE(g->is_partial_layout);
  }
}

// A sequence diagram inside a board is laid out on its own and placed as
// one box; the edge into it is routed across, and the lists keep their
// order.
TEST(VelaLayoutNested, SequenceDiagramContainer) {
  auto g = SizedBoard("a -> s.x\ns: {shape: sequence_diagram; x -> y; x -> y}\n");
  std::vector<std::string> ids_before;
  for (auto* o : g->objects) ids_before.push_back(o->AbsID());
  ASSERT_FALSE(LayOut(*g));
  std::vector<std::string> ids_after;
  for (auto* o : g->objects) ids_after.push_back(o->AbsID());
  EXPECT_EQ(ids_after, ids_before);
  velagraph::Object* s = Find(*g, {"s"});
  velagraph::Object* x = Find(*g, {"s", "x"});
  velagraph::Object* y = Find(*g, {"s", "y"});
  // Actors 100 wide stand 150 apart, inside the diagram.
  EXPECT_EQ(y->box()->top_left->x - x->box()->top_left->x, 150);
  EXPECT_GE(x->box()->top_left->x, s->box()->top_left->x);
  EXPECT_LE(y->box()->top_left->x + y->box()->width, s->box()->top_left->x + s->box()->width);
  // Lifelines were added; every edge has a route.
  EXPECT_EQ(g->edges.size(), 5u);
  for (auto* e : g->edges) EXPECT_GE(e->route().size(), 2u) << e->AbsID();
  EXPECT_EQ(g->edges[0]->AbsID(), "(a -> s.x)[0]");
}

// A nested grid of two 100 x 50 cells: 240 x 50 of cells in 360 x 170,
// the cells 60 in from the container's corner.
TEST(VelaLayoutNested, NestedGridContainer) {
  auto g = SizedBoard(
      "c: \"\" {grid-columns: 2; a: \"\" {width: 100; height: 50}; b: \"\" {width: 100; height: "
      "50}}\n");
  ASSERT_FALSE(LayOut(*g));
  velagraph::Object* c = Find(*g, {"c"});
  EXPECT_EQ(c->box()->width, 360);
  EXPECT_EQ(c->box()->height, 170);
  geo::Point at = *c->box()->top_left;
  auto relative = [&at](const velagraph::Object* o) {
    return geo::Point{o->box()->top_left->x - at.x, o->box()->top_left->y - at.y}.ToString();
  };
  EXPECT_EQ(relative(Find(*g, {"c", "a"})), "(60, 60)");
  EXPECT_EQ(relative(Find(*g, {"c", "b"})), "(200, 60)");
}

// A grid cell with contents is laid out with them, and they come back at
// the cell's final place.
TEST(VelaLayoutNested, GridCellContents) {
  auto g = SizedBoard("grid-rows: 1\np: {q -> r}\nz\n");
  ASSERT_FALSE(LayOut(*g));
  velagraph::Object* p = Find(*g, {"p"});
  velagraph::Object* q = Find(*g, {"p", "q"});
  velagraph::Object* z = Find(*g, {"z"});
  EXPECT_GE(q->box()->top_left->x, p->box()->top_left->x);
  EXPECT_LE(q->box()->top_left->x + q->box()->width, p->box()->top_left->x + p->box()->width);
  EXPECT_GE(z->box()->top_left->x, p->box()->top_left->x + p->box()->width);
  EXPECT_EQ(g->edges[0]->route().size(), 2u);
}

// Constant-near objects are placed around the rest.
TEST(VelaLayoutNested, ConstantNear) {
  auto g = SizedBoard("a\nn: {near: top-left; m}\n");
  ASSERT_FALSE(LayOut(*g));
  velagraph::Object* a = Find(*g, {"a"});
  velagraph::Object* n = Find(*g, {"n"});
  EXPECT_EQ(n->box()->top_left->x + n->box()->width + 20, a->box()->top_left->x);
  EXPECT_EQ(n->box()->top_left->y + n->box()->height + 20, a->box()->top_left->y);
  EXPECT_NE(n->attributes().near_key, nullptr);
  // Only near objects: the board's layout is not called for an empty rest.
  auto alone = SizedBoard("n: {near: top-left}\n");
  int calls = 0;
  velagraph::Graph* board_itself = alone.get();
  ASSERT_FALSE(LayOut(*alone, [&](const base::Context& ctx, velagraph::Graph& board) {
    if (&board == board_itself) ++calls;
    return rowlayout::Layout(ctx, board);
  }));
  EXPECT_EQ(calls, 0);
  EXPECT_NE(TopLeft(Find(*alone, {"n"})), "none");
}

// A failing nested layout returns its error; the containers collected
// after it get their contents back.
TEST(VelaLayoutNested, FailureRollsBackLaterContainers) {
  auto g = SizedBoard("n1: {near: top-left; x}\nn2: {near: bottom-right; y}\nk\n");
  base::Error boom = base::Error::New("boom");
  base::Error err = LayOut(*g, [&boom](const base::Context& ctx, velagraph::Graph& board) {
    if (board.root->HasChild({"n1"}).second && board.root_level == 0 && board.is_partial_layout) {
      return boom;
    }
    return rowlayout::Layout(ctx, board);
  });
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.SameAs(boom));
  EXPECT_FALSE(g->root->HasChild({"n1"}).second);
  ASSERT_TRUE(g->root->HasChild({"n2", "y"}).second);
  std::string ids;
  for (auto* o : g->objects) ids += o->AbsID() + " ";
  EXPECT_EQ(ids, "n2 n2.y k ");
  EXPECT_EQ(g->root->children_array().size(), 2u);
  EXPECT_EQ(g->root->children_array().front()->id(), "n2");
}

// A layout that leaves NaN or infinite coordinates fails the board.
TEST(VelaLayoutNested, InvalidPositions) {
  struct Case {
    double x;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {std::nan(""), "object \"a\" has invalid position with NaN value: x=NaN, y=0.000000"},
           {INFINITY, "object \"a\" has invalid position with infinity value: x=+Inf, y=0.000000"},
       }) {
    auto g = SizedBoard("a\n");
    base::Error err = LayOut(*g, [&c](const base::Context& ctx, velagraph::Graph& board) {
      base::Error e = rowlayout::Layout(ctx, board);
      board.objects[0]->box()->top_left->x = c.x;
      return e;
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
  }
}

// Containers nested past the limit are refused with an error, not a crash
// (the parser stops sooner; graphs made otherwise can nest deeper).
TEST(VelaLayoutNested, NestingLimit) {
  auto g = velagraph::NewGraph();
  velagraph::Object* at = g->root;
  for (int i = 0; i < kMaxLayoutNesting + 10; ++i) {
    at = at->NewObject("g" + std::to_string(i));
    at->MutableAttributes().grid_rows = velagraph::Scalar{"1"};
    at->SetBox(geo::NewBox(nullptr, 10, 10));
  }
  base::Error err = LayOut(*g);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "containers nest deeper than 256 levels of layout");
}

TEST(VelaLayoutNested, NestedGraphInfo) {
  auto g = SizedBoard(
      "s: {shape: sequence_diagram}\ngr: {grid-rows: 2}\nn: {near: center-left}\nm: {near: s}\n"
      "sg: {shape: sequence_diagram; grid-rows: 1}\n");
  EXPECT_EQ(NestedGraphInfo(*Find(*g, {"s"})).diagram_type, kSequenceDiagram);
  EXPECT_EQ(NestedGraphInfo(*Find(*g, {"gr"})).diagram_type, kGridDiagram);
  EXPECT_TRUE(NestedGraphInfo(*Find(*g, {"n"})).is_constant_near);
  EXPECT_TRUE(NestedGraphInfo(*Find(*g, {"m"})).IsDefault());
  EXPECT_EQ(NestedGraphInfo(*Find(*g, {"sg"})).diagram_type, kSequenceDiagram);
}

}  // namespace layout_nested_test
}  // namespace vela::velalayouts
