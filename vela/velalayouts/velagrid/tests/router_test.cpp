#include <gtest/gtest.h>

#include <string>

#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velagrid/grid.h"

namespace vela::velagrid {
namespace router_test {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

void Place(velagraph::Object* o, double x, double y, double w, double h) {
  o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
}

std::string Text(const geo::Route& route) {
  std::string out;
  for (const auto& p : route) out += p->ToString();
  return out;
}

// Parallel edges between far boxes run in lanes, shifted sideways.
TEST(VelaGridRouter, Lanes) {
  auto g = SizedBoard("a -> b\na -> b\na -> b\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 50);
  Place(Find(*g, {"b"}), 0, 300, 100, 50);
  ASSERT_FALSE(RouteEdges(base::Context(), *g, g->edges));
  // min(30, 0.7 * 100 / 2) = 30.
  EXPECT_EQ(Text(g->edges[0]->route()), "(20, 50)(20, 300)");
  EXPECT_EQ(Text(g->edges[1]->route()), "(50, 50)(50, 300)");
  EXPECT_EQ(Text(g->edges[2]->route()), "(80, 50)(80, 300)");
  EXPECT_FALSE(g->edges[0]->is_curve);
}

// Self-loops run on the right, 24 and then 40 out, a quarter of the
// height above and below the centre.
TEST(VelaGridRouter, SelfLoops) {
  auto g = SizedBoard("a -> a\na -> a\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 80);
  ASSERT_FALSE(RouteEdges(base::Context(), *g, g->edges));
  EXPECT_EQ(Text(g->edges[0]->route()), "(100, 20)(124, 20)(124, 60)(100, 60)");
  EXPECT_EQ(Text(g->edges[1]->route()), "(100, 20)(140, 20)(140, 60)(100, 60)");
}

// Boxes that share a face: edges leave above and below alternately.
TEST(VelaGridRouter, TouchingBoxes) {
  auto g = SizedBoard("a -> b\na -> b\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 100);
  Place(Find(*g, {"b"}), 100, 0, 100, 100);
  ASSERT_FALSE(RouteEdges(base::Context(), *g, g->edges));
  EXPECT_EQ(Text(g->edges[0]->route()), "(50, 0)(50, -24)(150, -24)(150, 0)");
  EXPECT_EQ(Text(g->edges[1]->route()), "(50, 100)(50, 124)(150, 124)(150, 100)");
}

// Two labelled edges whose middle labels collide go to either side: for
// edges running opposite ways, "above" of each is a different side, so the
// first choice that keeps them apart is above both.
TEST(VelaGridRouter, PairCaptions) {
  auto g = SizedBoard("a -> b: hello {style.font-size: 40}\nb -> a: world {style.font-size: 40}\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 100);
  Place(Find(*g, {"b"}), 300, 0, 100, 100);
  ASSERT_FALSE(RouteEdges(base::Context(), *g, g->edges));
  EXPECT_EQ(g->edges[0]->label_position(), std::optional<std::string>("OUTSIDE_TOP_CENTER"));
  EXPECT_EQ(g->edges[1]->label_position(), std::optional<std::string>("OUTSIDE_TOP_CENTER"));
}

// Three labelled edges in lanes too narrow for their labels get a bent
// route and an unlocked label.
TEST(VelaGridRouter, NarrowLaneCaptions) {
  auto g = SizedBoard(
      "a -> b: long {style.font-size: 30}\na -> b: long {style.font-size: 30}\n"
      "a -> b: long {style.font-size: 30}\n");
  Place(Find(*g, {"a"}), 0, 0, 100, 100);
  Place(Find(*g, {"b"}), 400, 0, 100, 100);
  ASSERT_FALSE(RouteEdges(base::Context(), *g, g->edges));
  EXPECT_EQ(g->edges[0]->route().size(), 5u);
  EXPECT_EQ(g->edges[0]->label_position(), std::optional<std::string>("UNLOCKED_MIDDLE"));
  ASSERT_TRUE(g->edges[0]->label_percentage.has_value());
  EXPECT_GT(*g->edges[0]->label_percentage, 0);
  EXPECT_LT(*g->edges[0]->label_percentage, 1);
}

// A cancelled context stops before the next edge.
TEST(VelaGridRouter, Cancelled) {
  auto g = SizedBoard("a -> b\n");
  Place(Find(*g, {"a"}), 0, 0, 10, 10);
  Place(Find(*g, {"b"}), 100, 0, 10, 10);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  base::Error err = RouteEdges(ctx, *g, g->edges);
  ASSERT_TRUE(err);
  EXPECT_TRUE(g->edges[0]->route().empty());
}

}  // namespace router_test
}  // namespace vela::velagrid
