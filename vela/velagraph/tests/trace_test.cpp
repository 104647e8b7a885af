#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "vela/velagraph/graph.h"

namespace vela::velagraph {
namespace trace_test {

// Two objects and one edge between them, placed by the test.
struct Board {
  std::shared_ptr<Graph> g = NewGraph();
  Object* a = g->root->NewObject("a");
  Object* b = g->root->NewObject("b");
  Edge* e = g->MakeEdge();

  Board() {
    e->SetSrc(a);
    e->SetDst(b);
    g->edges.push_back(e);
  }
};

void Place(Object* o, double x, double y, double w, double h) {
  o->SetBox(geo::NewBox(geo::NewPoint(x, y), w, h));
}

std::vector<geo::PointRef> Points(std::initializer_list<std::pair<double, double>> list) {
  std::vector<geo::PointRef> out;
  for (auto [x, y] : list) out.push_back(geo::NewPoint(x, y));
  return out;
}

std::string Text(const std::vector<geo::PointRef>& points, size_t start, size_t end) {
  std::string out;
  for (size_t i = start; i <= end; ++i) out += points[i]->ToString();
  return out;
}

// A route between box centres ends on each box's side.
TEST(VelaGraphTrace, CentreToCentre) {
  Board t;
  Place(t.a, 0, 0, 100, 100);
  Place(t.b, 300, 0, 100, 100);
  auto points = Points({{50, 50}, {350, 50}});
  geo::PointRef original = points[0];
  auto [s, e] = t.e->TraceToShape(points, 0, 1);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 1u);
  EXPECT_EQ(Text(points, s, e), "(100, 50)(300, 50)");
  // Entries are replaced; the points they held are not changed.
  EXPECT_EQ(original->ToString(), "(50, 50)");
}

// Outside labels and icons at the ends: the route stops at the label's
// box (widened by 5 each side), choosing the crossing farthest out, and a
// bend closer than 10 is absorbed.
TEST(VelaGraphTrace, OutsideLabelsAndIcons) {
  struct Case {
    std::string name;
    std::string label_position, icon_position, shape;
    std::vector<std::pair<double, double>> route;
    double a_y;  // top of the source box
    std::string want;
    size_t want_start;
  };
  for (const Case& c : std::vector<Case>{
           // Label 40x20 below the source: its box spans y 105..125.
           {"bottom label",
            "OUTSIDE_BOTTOM_CENTER",
            "",
            "",
            {{50, 50}, {50, 350}},
            0,
            "(50, 125)(50, 300)",
            0},
           {"absorbed bend",
            "OUTSIDE_BOTTOM_CENTER",
            "",
            "",
            {{50, 50}, {50, 131}, {50, 350}},
            0,
            "(50, 125)(50, 300)",
            1},
           {"two points never absorb",
            "OUTSIDE_BOTTOM_CENTER",
            "",
            "",
            {{50, 50}, {50, 310}},
            0,
            "(50, 125)(50, 300)",
            0},
           // Label above, route leaving upwards: the smaller y wins.
           {"top label",
            "OUTSIDE_TOP_CENTER",
            "",
            "",
            {{50, 450}, {50, 250}},
            400,
            "(50, 375)(50, 300)",
            0},
           {"inside label does not count",
            "INSIDE_BOTTOM_CENTER",
            "",
            "",
            {{50, 50}, {50, 350}},
            0,
            "(50, 100)(50, 300)",
            0},
           // A 64 icon below: its box spans y 105..169.
           {"bottom icon",
            "",
            "OUTSIDE_BOTTOM_CENTER",
            "",
            {{50, 50}, {50, 350}},
            0,
            "(50, 169)(50, 300)",
            0},
           {"image icon does not count",
            "",
            "OUTSIDE_BOTTOM_CENTER",
            "image",
            {{50, 50}, {50, 350}},
            0,
            "(50, 100)(50, 300)",
            0},
           {"border icon does not count",
            "",
            "BORDER_BOTTOM_CENTER",
            "",
            {{50, 50}, {50, 350}},
            0,
            "(50, 100)(50, 300)",
            0},
       }) {
    SCOPED_TRACE(c.name);
    Board t;
    Place(t.a, 0, c.a_y, 100, 100);
    Place(t.b, 0, 300, 100, 100);
    if (c.a_y > 300) Place(t.b, 0, 200, 100, 100);
    t.a->MutableAttributes().shape.value = c.shape;
    t.a->MutableAttributes().label_dimensions = {40, 20};
    if (!c.label_position.empty()) t.a->SetLabelPosition(c.label_position);
    if (!c.icon_position.empty()) {
      v2irizoz::URL icon;
      icon.scheme = "https";
      icon.host = "x.test";
      t.a->MutableAttributes().icon = icon;
      t.a->SetIconPosition(c.icon_position);
    }
    std::vector<geo::PointRef> points;
    for (auto [x, y] : c.route) points.push_back(geo::NewPoint(x, y));
    auto [s, e] = t.e->TraceToShape(points, 0, points.size() - 1);
    EXPECT_EQ(s, c.want_start);
    EXPECT_EQ(e, points.size() - 1);
    EXPECT_EQ(Text(points, s, e), c.want);
  }
}

// Bends inside the destination's label box are passed before the crossing
// is taken.
TEST(VelaGraphTrace, DestinationLabelBends) {
  Board t;
  Place(t.a, 0, 0, 100, 100);
  Place(t.b, 300, 0, 100, 100);
  t.b->MutableAttributes().label_dimensions = {40, 20};
  t.b->SetLabelPosition("OUTSIDE_TOP_CENTER");  // box x 325..375, y -25..-5
  auto points = Points({{50, 50}, {350, -100}, {350, -20}, {350, -10}, {350, 50}});
  auto [s, e] = t.e->TraceToShape(points, 0, 4);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 2u);
  EXPECT_EQ(Text(points, s, e), "(100, 25)(350, -100)(350, -25)");
}

// Shapes that are not rectangles get the box crossing moved onto their
// outline; rectangles, text, code, tables and images keep it.
TEST(VelaGraphTrace, OutlineShapes) {
  struct Case {
    std::string shape;
    std::function<bool(const geo::Point&)> on_outline;
  };
  // Destination box: x 300..400, y 200..300; the route arrives on its left
  // side, 17 below the top.
  auto on_left_side = [](const geo::Point& p) { return p.x == 300 && p.y > 200 && p.y < 230; };
  for (const Case& c : std::vector<Case>{
           {"rectangle", on_left_side},
           {"square", on_left_side},
           {"text", on_left_side},
           {"code", on_left_side},
           {"sql_table", on_left_side},
           {"image", on_left_side},
           {"oval",
            [](const geo::Point& p) {
              double u = (p.x - 350) / 50, v = (p.y - 250) / 50;
              return std::abs(std::sqrt(u * u + v * v) - 1) < 0.03;
            }},
           {"diamond", [](const geo::Point& p) { return std::abs(p.x + p.y - 550) <= 1.5; }},
           {"person",
            [&on_left_side](const geo::Point& p) {
              return !on_left_side(p) && p.x >= 300 && p.y >= 200;
            }},
       }) {
    SCOPED_TRACE(c.shape);
    Board t;
    Place(t.a, 0, 0, 100, 100);
    Place(t.b, 300, 200, 100, 100);
    t.b->MutableAttributes().shape.value = c.shape;
    auto points = Points({{50, 50}, {350, 250}});
    auto [s, e] = t.e->TraceToShape(points, 0, 1);
    ASSERT_EQ(e, 1u);
    EXPECT_TRUE(c.on_outline(*points[1])) << points[1]->ToString();
  }
}

}  // namespace trace_test
}  // namespace vela::velagraph
