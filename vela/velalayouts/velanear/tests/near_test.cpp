#include "vela/velalayouts/velanear/near.h"

#include <gtest/gtest.h>

#include "vela/velalayouts/tests/layout_test_support.h"

namespace vela::velanear {
namespace near_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

void Place(velagraph::Object* o, double x, double y, double w, double h) {
  o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
}

// Cuts the near object out as the dispatcher does: its own graph with it
// as the root's only child.
velagraph::Graph* CutOut(velagraph::Graph& g, velagraph::Object* o) {
  velagraph::Graph* nested = g.ExtractAsNestedGraph(o);
  return nested;
}

// A 40 x 20 object near top-left of a diagram spanning 0..100 sits 20 away
// from both sides; outside labels towards the diagram push it further.
TEST(VelaNear, PlacesAroundTheDiagram) {
  struct Case {
    std::string near, label_position;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"top-left", "", "(-60, -40)"},
           {"top-left", "OUTSIDE_BOTTOM_CENTER", "(-60, -50)"},
           {"top-left", "INSIDE_MIDDLE_CENTER", "(-60, -40)"},
           {"top-center", "", "(30, -40)"},
           {"top-right", "", "(120, -40)"},
           {"center-left", "", "(-60, 40)"},
           {"center-right", "OUTSIDE_LEFT_MIDDLE", "(150, 40)"},
           {"bottom-left", "", "(-60, 120)"},
           {"bottom-center", "", "(30, 120)"},
           {"bottom-right", "", "(120, 120)"},
       }) {
    SCOPED_TRACE(c.near + " " + c.label_position);
    auto g = SizedBoard("a\nn: {near: " + c.near + "}\n");
    velagraph::Object* a = Find(*g, {"a"});
    velagraph::Object* n = Find(*g, {"n"});
    Place(a, 0, 0, 100, 100);
    Place(n, 500, 500, 40, 20);
    n->MutableAttributes().label_dimensions = {30, 10};
    if (!c.label_position.empty()) n->SetLabelPosition(c.label_position);
    velagraph::Graph* ng = CutOut(*g, n);
    ASSERT_FALSE(Layout(base::Context(), *g, {ng}));
    EXPECT_EQ(n->box()->top_left->ToString(), c.want);
    EXPECT_EQ(n->parent(), g->root);
    EXPECT_EQ(g->objects.back(), n);
    EXPECT_EQ(n->graph(), g.get());
  }
}

// A wide top-center object is merged before the corners are placed, so
// they move outwards; its contents and inner routes move with it.
TEST(VelaNear, GroupsPlaceInOrder) {
  auto g = SizedBoard("a\nt: {near: top-center; x -> y}\nl: {near: top-left}\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 100);
  velagraph::Object* t = Find(*g, {"t"});
  velagraph::Object* x = Find(*g, {"t", "x"});
  Place(t, 0, 0, 300, 20);
  Place(x, 10, 5, 5, 5);
  Place(Find(*g, {"t", "y"}), 100, 5, 5, 5);
  g->edges[0]->MutableRoute() = {geo::NewPoint(15, 7), geo::NewPoint(100, 7)};
  velagraph::Object* l = Find(*g, {"l"});
  Place(l, 0, 0, 40, 20);
  velagraph::Graph* tg = CutOut(*g, t);
  velagraph::Graph* lg = CutOut(*g, l);
  ASSERT_FALSE(Layout(base::Context(), *g, {lg, tg}));
  // t: centred over 0..100, 20 above.
  EXPECT_EQ(t->box()->top_left->ToString(), "(-100, -40)");
  EXPECT_EQ(x->box()->top_left->ToString(), "(-90, -35)");
  EXPECT_EQ(g->edges.back()->route().front()->ToString(), "(-85, -33)");
  // l: left of t's extent, which now counts horizontally.
  EXPECT_EQ(l->box()->top_left->ToString(), "(-160, -40)");
}

// The extent counts outside labels of ordinary objects, not what lies in
// near objects, and degenerates to 0 on an axis nothing covers.
TEST(VelaNear, BoundingBox) {
  auto g = SizedBoard("a\nb\nn: {near: top-left; c}\na -> b\nn.c -> a\n");
  Place(Find(*g, {"a"}), 0, 0, 10, 10);
  velagraph::Object* b = Find(*g, {"b"});
  Place(b, 20, 0, 10, 10);
  b->MutableAttributes().label_dimensions = {10, 10};
  b->SetLabelPosition("OUTSIDE_BOTTOM_CENTER");
  Place(Find(*g, {"n"}), -500, -500, 10, 10);
  Place(Find(*g, {"n", "c"}), 900, 900, 10, 10);
  g->edges[0]->MutableRoute() = {geo::NewPoint(5, 5), geo::NewPoint(25, 50)};
  g->edges[1]->MutableRoute() = {geo::NewPoint(900, 900), geo::NewPoint(5, 5)};
  auto [tl, br] = BoundingBox(*g);
  EXPECT_EQ(tl.ToString(), "(0, 0)");
  EXPECT_EQ(br.ToString(), "(30, 50)");
  auto only = SizedBoard("n: {near: center-left}\n");
  Place(Find(*only, {"n"}), 7, 3, 10, 10);
  auto [otl, obr] = BoundingBox(*only);
  EXPECT_EQ(otl.ToString(), "(0, 3)");
  EXPECT_EQ(obr.ToString(), "(0, 13)");
}

}  // namespace near_test
}  // namespace vela::velanear
