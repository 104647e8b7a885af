#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vela/velalayouts/velaostrellayout/route_refinements_internal.h"
#include "vela/velalayouts/velaostrellayout/tests/board_fixture.h"

namespace vela::velaostrellayout {
namespace {

using testing::Board;
using testing::Value;
using velagraph::Edge;
using velagraph::Object;

TEST(RouteRefinements, SwitchTable) {
  struct Case {
    std::string name;
    std::function<void(Board&, Object&, Edge&)> edit;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain", [](Board&, Object&, Edge&) {}, true},
           {"no edges", [](Board&b, Object&, Edge&) { b.graph->edges.clear(); }, false},
           {"256 edges",
            [](Board&b, Object&o, Edge&) {
              while (b.graph->edges.size() < 256) b.Connect(&o, &o);
            },
            true},
           {"257 edges",
            [](Board&b, Object&o, Edge&) {
              while (b.graph->edges.size() < 257) b.Connect(&o, &o);
            },
            false},
           {"256 objects",
            [](Board&b, Object&, Edge&) {
              while (b.graph->objects.size() < 256)
                b.Add("o" + std::to_string(b.graph->objects.size()));
            },
            true},
           {"257 objects",
            [](Board&b, Object&, Edge&) {
              while (b.graph->objects.size() < 257)
                b.Add("o" + std::to_string(b.graph->objects.size()));
            },
            false},
           {"edge stroke-width 2",
            [](Board&, Object&, Edge&e) { e.attributes.style.stroke_width = Value("2"); }, true},
           {"edge stroke-width 2.0",
            [](Board&, Object&, Edge&e) { e.attributes.style.stroke_width = Value("2.0"); }, false},
           {"edge stroke-width 3",
            [](Board&, Object&, Edge&e) { e.attributes.style.stroke_width = Value("3"); }, false},
           {"edge z-index", [](Board&, Object&, Edge&e) { e.z_index = 1; }, false},
           {"edge tooltip", [](Board&, Object&, Edge&e) { e.attributes.tooltip = Value("t"); },
            false},
           {"edge shadow",
            [](Board&, Object&, Edge&e) { e.attributes.style.shadow = Value("true"); }, false},
           {"edge stroke colour",
            [](Board&, Object&, Edge&e) { e.attributes.style.stroke = Value("red"); }, true},
           {"object link", [](Board&, Object&o, Edge&) { o.attributes.link = Value("x"); }, false},
           {"object stroke-width 2",
            [](Board&, Object&o, Edge&) { o.attributes.style.stroke_width = Value("2"); }, false},
           {"object 3d false",
            [](Board&, Object&o, Edge&) { o.attributes.style.three_dee = Value("false"); }, false},
           {"object border radius",
            [](Board&, Object&o, Edge&) { o.attributes.style.border_radius = Value("4"); }, false},
           {"object fill", [](Board&, Object&o, Edge&) { o.attributes.style.fill = Value("red"); },
            true},
       }) {
    SCOPED_TRACE(c.name);
    Board b;
    Object* x = b.Add("x");
    Object* y = b.Add("y");
    Edge* e = b.Connect(x, y);
    c.edit(b, *x, *e);
    EXPECT_EQ(SupportsRouteRefinements(*b.graph), c.want);
  }
}

}  // namespace
}  // namespace vela::velaostrellayout
