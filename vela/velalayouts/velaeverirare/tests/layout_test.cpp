#include "vela/velalayouts/velaeverirare/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/tests/layout_test_support.h"
#include "vela/velalayouts/velaeverirare/internal.h"
#include "vela/velalib/resolver.h"

namespace vela::velaeverirare {
namespace {

using layout_test_support::Find;
using layout_test_support::SizedBoard;

// The JSON graph the last layout on this thread gave the engine.
nlohmann::json LastRequest() {
  const internal::ElkScratch* s = internal::PeekIdleScratch().last;
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return {};
  return nlohmann::json::parse(s->request.last_json());
}

const nlohmann::json* NodeById(const nlohmann::json& parent, std::string_view id) {
  if (!parent.contains("children")) return nullptr;
  for (const nlohmann::json& child : parent["children"]) {
    if (child["id"] == id) return &child;
    if (const nlohmann::json* found = NodeById(child, id)) return found;
  }
  return nullptr;
}

bool OnBorder(const velagraph::Object* o, const geo::Point& p) {
  const geo::Box& b = *o->box;
  double x0 = b.top_left->x, y0 = b.top_left->y, x1 = x0 + b.width, y1 = y0 + b.height;
  bool inside = p.x >= x0 - 0.5 && p.x <= x1 + 0.5 && p.y >= y0 - 0.5 && p.y <= y1 + 0.5;
  bool edge = std::abs(p.x - x0) < 0.5 || std::abs(p.x - x1) < 0.5 || std::abs(p.y - y0) < 0.5 ||
              std::abs(p.y - y1) < 0.5;
  return inside && edge;
}

TEST(ElkLayout, LaysOutABoardWithContainersAndLabels) {
  auto g = SizedBoard("a -> b: hi\nc: {x -> y}\nb -> c.x\n");
  ASSERT_NE(g, nullptr);
  base::Error err = DefaultLayout(base::Background(), *g);
  ASSERT_FALSE(err) << err.Message();
  for (const velagraph::Object* o : g->objects) {
    ASSERT_TRUE(o->box && o->box->top_left) << o->AbsID();
    EXPECT_GT(o->box->width, 0) << o->AbsID();
  }
  const velagraph::Object* c = Find(*g, {"c"});
  const velagraph::Object* x = Find(*g, {"c", "x"});
  EXPECT_GT(x->box->top_left->x, c->box->top_left->x);
  EXPECT_LT(x->box->top_left->x + x->box->width, c->box->top_left->x + c->box->width);
  for (const velagraph::Edge* e : g->edges) {
    ASSERT_GE(e->route.size(), 2u) << e->AbsID();
    EXPECT_TRUE(OnBorder(e->src, *e->route.front()))
        << e->AbsID() << " starts at " << e->route.front()->ToString();
    EXPECT_TRUE(OnBorder(e->dst, *e->route.back())) << e->AbsID();
  }
  EXPECT_EQ(g->edges[0]->label_position, "INSIDE_MIDDLE_CENTER");
}

}  // namespace
}  // namespace vela::velaeverirare

namespace vela::velaeverirare {
namespace {

TEST(ElkLayout, TheResolverPicksItForEveryNameButDagreAndOstrel) {
  for (std::string_view name : {"elk", "ELK", "anything"}) {
    base::Result<velalayouts::LayoutFunc> layout = velalib::DefaultLayoutResolver(name);
    ASSERT_TRUE(layout.ok()) << name;
    auto g = layout_test_support::SizedBoard("a -> b\n");
    base::Error err = (*layout)(base::Background(), *g);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_GT(g->objects[1]->box->top_left->y, g->objects[0]->box->top_left->y) << name;
  }
  for (std::string_view name : {"dagre", "Ostrel"}) {
    base::Result<velalayouts::LayoutFunc> layout = velalib::DefaultLayoutResolver(name);
    if (layout.ok()) continue;  // that engine's own adapter
    EXPECT_EQ(layout.error().Message().find("(elk)"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vela::velaeverirare
