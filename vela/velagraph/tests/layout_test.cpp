/*
 * Checks the geometry of objects and edges: margins, moves, route ends, nested graphs, and label
 * and icon points. Apart from the route-end cases, which use a bare edge, the tests compile a
 * short board, look objects up by their path of ids and give them boxes by hand. Routes are set by
 * hand too, so expected coordinates follow from the numbers in the test. Results are mostly
 * compared as text, which shows a whole route or margin in one failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "vela/lib/shape/shape.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace layout_test {

// A compile error is recorded without stopping the test, so the graph that comes back may be null.
std::shared_ptr<Graph> CompileBoard(std::string_view text) {
  auto out = velacompiler::Compile("x.vela", text, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  return out.graph;
}

// Ids are given from the root down, one per level. A miss fails the test and gives null.
Object* Find(const Graph& g, const std::vector<std::string>& ids) {
  auto [o, found] = g.root->HasChild(ids);
  EXPECT_TRUE(found);
  return found ? o : nullptr;
}

// Makes a new corner point on every call, so boxes placed this way never share one; a test that
// needs a shared corner builds its box directly.
void Place(Object* o, double x, double y, double w, double h) {
  o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
}

geo::Route RouteOf(std::initializer_list<std::pair<double, double>> points) {
  geo::Route route;
  for (auto [x, y] : points) route.push_back(geo::NewPoint(x, y));
  return route;
}

std::string Text(const geo::Route& route) {
  std::string out;
  for (const geo::PointRef& p : route) out += p->ToString();
  return out;
}

// The casts cut off fractions, so a margin of 12.5 would read as 12.
std::string MarginText(const geo::Spacing& m) {
  return std::to_string(static_cast<int>(m.top)) + "/" + std::to_string(static_cast<int>(m.right)) +
         "/" + std::to_string(static_cast<int>(m.bottom)) + "/" +
         std::to_string(static_cast<int>(m.left));
}

// Margins (top/right/bottom/left) for decorations, outside labels and
// outside icons.
TEST(VelaGraphLayout, Margins) {
  struct Case {
    std::string source;
    double width, height;
    int label_width, label_height;
    std::string label_position, icon_position;
    std::string want;
  };
  // An outside label takes its size plus 5 of padding. A label 50 wide over a box 30 wide sticks
  // out by 50 + 5 - 30 = 25: all on the right when aligned left, 13 on both sides when centred.
  // Where decorations or an icon and a label share a side, the larger wins and they are not added:
  // 80 + 5 = 85 for the wide label, but 69 for the icon beside a label of 40.
  for (const Case& c : std::initializer_list<Case>{
           {"a: \"\" {shape: hexagon; style.3d: true}", 100, 100, 0, 0, "", "", "7/15/0/0"},
           {"a: \"\" {style.3d: true}", 100, 100, 0, 0, "", "", "15/15/0/0"},
           {"a: \"\" {style.multiple: true}", 100, 100, 0, 0, "", "", "10/10/0/0"},
           {"a: \"\" {style.multiple: true; style.3d: true}", 100, 100, 0, 0, "", "", "15/15/0/0"},
           {"a", 30, 100, 50, 20, "OUTSIDE_TOP_CENTER", "", "25/13/0/13"},
           {"a", 30, 100, 50, 20, "OUTSIDE_TOP_LEFT", "", "25/25/0/0"},
           {"a", 100, 10, 50, 20, "OUTSIDE_LEFT_TOP", "", "0/0/15/55"},
           {"a", 100, 10, 50, 20, "OUTSIDE_RIGHT_MIDDLE", "", "8/55/8/0"},
           {"a", 100, 100, 50, 20, "INSIDE_TOP_LEFT", "", "0/0/0/0"},
           {"a: {shape: text}", 100, 100, 50, 20, "OUTSIDE_TOP_CENTER", "", "0/0/0/0"},
           {"a: {icon: https://x.test/i.png}", 100, 100, 80, 20, "OUTSIDE_RIGHT_TOP",
            "OUTSIDE_RIGHT_MIDDLE", "0/85/0/0"},
           {"a: {icon: https://x.test/i.png}", 100, 100, 40, 20, "OUTSIDE_RIGHT_TOP",
            "OUTSIDE_RIGHT_MIDDLE", "0/69/0/0"},
           {"a: {shape: code; icon: https://x.test/i.png}", 100, 100, 40, 20, "OUTSIDE_TOP_LEFT",
            "BORDER_LEFT_TOP", "0/0/0/32"},
           {"a: {shape: image; icon: https://x.test/i.png}", 100, 100, 40, 20, "",
            "OUTSIDE_TOP_LEFT", "0/0/0/0"},
           // A border label straddles the top side: half of it (and its
           // padding) above the box.
           {"a", 100, 100, 40, 20, "BORDER_TOP_CENTER", "", "12/0/0/0"},
       }) {
    SCOPED_TRACE(c.source + " " + c.label_position);
    auto g = CompileBoard(c.source);
    ASSERT_NE(g, nullptr);
    Object* a = Find(*g, {"a"});
    Place(a, 0, 0, c.width, c.height);
    // The label size comes from the row, so the margins don't depend on measured text.
    a->MutableAttributes().label_dimensions = {c.label_width, c.label_height};
    if (!c.label_position.empty()) a->SetLabelPosition(c.label_position);
    if (!c.icon_position.empty()) a->SetIconPosition(c.icon_position);
    EXPECT_EQ(MarginText(a->GetMargin()), c.want);
  }
}

// ShiftStart and ShiftEnd move one end along an axis and drop the bends
// it passes on the same line; the other end always stays.
TEST(VelaGraphLayout, ShiftRouteEnds) {
  struct Case {
    geo::Route route;
    bool at_start;
    double distance;
    Edge::Axis axis;
    std::string want;
  };
  using A = Edge::Axis;
  // In the first row the start moves from 0 to 15, passing the bend at 10, which goes, but not the
  // one at 20. A route of two points keeps both even when one end passes the other, as in the
  // shift by 30. Distances are signed coordinates, not lengths along the route, so a negative one
  // moves an end left.
  for (Case& c : std::vector<Case>{
           {RouteOf({{0, 0}, {10, 0}, {20, 0}, {20, 10}}), true, 15, A::kHorizontal,
            "(15, 0)(20, 0)(20, 10)"},
           {RouteOf({{0, 0}, {10, 0}}), true, -5, A::kHorizontal, "(-5, 0)(10, 0)"},
           {RouteOf({{0, 0}, {10, 0}}), true, 30, A::kHorizontal, "(30, 0)(10, 0)"},
           {RouteOf({{0, 0}, {0, 10}, {0, 20}, {5, 20}}), true, 25, A::kVertical, "(0, 25)(5, 20)"},
           {RouteOf({{20, 10}, {20, 0}, {10, 0}, {0, 0}}), false, 15, A::kHorizontal,
            "(20, 10)(20, 0)(15, 0)"},
           {RouteOf({{0, 0}, {10, 0}, {20, 0}}), false, -15, A::kHorizontal, "(0, 0)(5, 0)"},
           {RouteOf({{0, 0}, {10, 0}}), false, -30, A::kHorizontal, "(0, 0)(-20, 0)"},
           {RouteOf({{0, 0}, {10, 0}}), false, 5, A::kHorizontal, "(0, 0)(15, 0)"},
       }) {
    SCOPED_TRACE(Text(c.route));
    Edge e;
    e.MutableRoute() = c.route;
    c.at_start ? e.ShiftStart(c.distance, c.axis) : e.ShiftEnd(c.distance, c.axis);
    EXPECT_EQ(Text(e.route()), c.want);
  }
}

// Moving a container moves everything inside it; a point shared by two
// boxes moves once.
TEST(VelaGraphLayout, MoveWithDescendants) {
  auto g = CompileBoard("a.b.c\nd\n");
  Object* a = Find(*g, {"a"});
  Object* b = Find(*g, {"a", "b"});
  Object* c = Find(*g, {"a", "b", "c"});
  Object* d = Find(*g, {"d"});
  Place(a, 10, 10, 100, 100);
  Place(b, 20, 20, 50, 50);
  c->SetBox(geo::NewBox(b->box()->top_left, 10, 10));  // shares b's corner
  Place(d, 300, 0, 10, 10);
  // b's corner goes from (20, 20) to (25, 15); were the point it shares with c moved once per box,
  // it would end at (30, 10).
  a->MoveWithDescendants(5, -5);
  EXPECT_EQ(a->box()->top_left->ToString(), "(15, 5)");
  EXPECT_EQ(b->box()->top_left->ToString(), "(25, 15)");
  EXPECT_EQ(d->box()->top_left->ToString(), "(300, 0)");
  // The target is a position, not an offset: a stands at (15, 5), so everything inside shifts by
  // (-15, -5), and c goes from (25, 15) to (10, 10).
  a->MoveWithDescendantsTo(0, 0);
  EXPECT_EQ(a->box()->top_left->ToString(), "(0, 0)");
  EXPECT_EQ(c->box()->top_left->ToString(), "(10, 10)");
}

// ShiftDescendants moves the inside of a container and keeps edges
// attached: inner routes move whole, leaving routes move their end.
TEST(VelaGraphLayout, ShiftDescendants) {
  auto g = CompileBoard("a: {b -> c}\na.b -> d\n");
  Object* a = Find(*g, {"a"});
  Place(a, 0, 0, 200, 100);
  Place(Find(*g, {"a", "b"}), 10, 10, 20, 20);
  Place(Find(*g, {"a", "c"}), 100, 10, 20, 20);
  Place(Find(*g, {"d"}), 400, 10, 20, 20);
  // The edges are indexed below in source order, b -> c first, so the count must hold before going
  // on.
  ASSERT_EQ(g->edges.size(), 2u);
  g->edges[0]->MutableRoute() = RouteOf({{30, 20}, {100, 20}});
  g->edges[1]->MutableRoute() = RouteOf({{30, 20}, {200, 20}, {400, 20}});
  // The container's own box stays put. On the edge to d only the first point moves, from 30 to 80,
  // since its other end lies outside a.
  a->ShiftDescendants(50, 0);
  EXPECT_EQ(a->box()->top_left->ToString(), "(0, 0)");
  EXPECT_EQ(Find(*g, {"a", "b"})->box()->top_left->ToString(), "(60, 10)");
  EXPECT_EQ(Text(g->edges[0]->route()), "(80, 20)(150, 20)");
  EXPECT_EQ(Text(g->edges[1]->route()), "(80, 20)(200, 20)(400, 20)");
  // Shifts add up: the start goes from (80, 20) to (90, 30), while the bend at (200, 20) stays,
  // leaving the first segment slanted.
  a->ShiftDescendants(10, 10);
  EXPECT_EQ(Text(g->edges[1]->route()), "(90, 30)(200, 20)(400, 20)");
}

// A container cut out with its contents and inner edges comes back at the
// origin under its new parent, its routes moved with it.
TEST(VelaGraphLayout, ExtractAndInject) {
  auto g = CompileBoard("x: {a: {b -> c}}\na2 -> x.a.b\n");
  Object* a = Find(*g, {"x", "a"});
  Object* x = Find(*g, {"x"});
  for (Object* o : g->objects) Place(o, 0, 0, 10, 10);
  Place(a, 40, 30, 100, 100);
  Place(Find(*g, {"x", "a", "b"}), 50, 40, 10, 10);
  g->edges[0]->MutableRoute() = RouteOf({{55, 45}, {80, 45}});
  size_t objects_before = g->objects.size();

  // The nested root takes the level of x, 1, so a keeps level 2 while it is cut out. Only b -> c
  // goes along, because both of its ends are inside a.
  Graph* nested = g->ExtractAsNestedGraph(a);
  EXPECT_TRUE(nested->is_partial_layout);
  EXPECT_EQ(nested->root_level, 1);
  EXPECT_EQ(a->Level(), 2);
  EXPECT_EQ(nested->objects.size(), 3u);
  EXPECT_EQ(nested->edges.size(), 1u);
  EXPECT_EQ(g->objects.size(), objects_before - 3);
  EXPECT_EQ(g->edges.size(), 1u);  // a2 -> x.a.b crosses out
  EXPECT_TRUE(x->children_array().empty());
  EXPECT_EQ(a->parent(), nested->root);
  EXPECT_EQ(a->graph(), nested);

  Object* root = g->root;
  // Bringing a from (40, 30) to the origin is a shift of (-40, -30), which b and the route share:
  // (55, 45) becomes (15, 15). The object and its edge are appended, so they are found at the back
  // of the lists.
  g->InjectNestedGraph(nested, root);
  EXPECT_EQ(a->parent(), root);
  EXPECT_EQ(a->graph(), g.get());
  EXPECT_EQ(a->box()->top_left->ToString(), "(0, 0)");
  EXPECT_EQ(Find(*g, {"a", "b"})->box()->top_left->ToString(), "(10, 10)");
  EXPECT_EQ(Text(g->edges.back()->route()), "(15, 15)(40, 15)");
  EXPECT_EQ(g->objects.size(), objects_before);
  EXPECT_EQ(root->children_array().back(), a);
}

// Label and icon points are placed on the outline's box for outside
// positions and on its inner box otherwise.
TEST(VelaGraphLayout, LabelAndIconTopLeft) {
  auto g = CompileBoard("a: {icon: https://x.test/i.png}\n");
  Object* a = Find(*g, {"a"});
  Place(a, 100, 100, 200, 100);
  a->MutableAttributes().label_dimensions = {40, 20};
  // Without a label position there is no point to give, even though the label has a size.
  EXPECT_EQ(a->GetLabelTopLeft(), nullptr);
  a->SetLabelPosition("OUTSIDE_TOP_CENTER");
  // Centred: 100 + (200 - 40) / 2 = 180. Above the box: 100 - 20 - 5 of padding = 75.
  EXPECT_EQ(a->GetLabelTopLeft()->ToString(), "(180, 75)");
  a->SetLabelPosition("INSIDE_MIDDLE_CENTER");
  // Centred both ways, with no padding: the top is 100 + (100 - 20) / 2 = 140.
  EXPECT_EQ(a->GetLabelTopLeft()->ToString(), "(180, 140)");
  a->SetIconPosition("INSIDE_TOP_LEFT");
  geo::PointRef icon = a->GetIconTopLeft();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->ToString(), "(105, 105)");
  // The shape is a copy: the object's box is not held by it.
  shape::Shape s = a->ToShape();
  EXPECT_NE(s.GetBox(), a->box());
  // An object with no shape given has this type whatever its proportions; the box here is 200 by
  // 100.
  EXPECT_EQ(s.GetType(), "Square");
}

}  // namespace layout_test
}  // namespace vela::velagraph
