/*
 * Compiles small diagrams from text and checks the connections that ToConnection makes of their
 * edges. The tests pick edges by index, in the order of the source lines, so inserting or moving a
 * line shifts the expectations. The theme is a separate argument, null for none, which lets one
 * edge be converted with and without theme rules and the results compared. Nothing is laid out
 * here, so the route test writes its own points into the edge first.
 */
#include <gtest/gtest.h>

#include <string>

#include "vela/velacompiler/compiler.h"
#include "vela/velaexporter/export.h"

namespace vela::velaexporter {
namespace connection_test {

// A compile error is recorded but does not end the test. The caller must hold the returned pointer
// while it uses references to the graph's edges.
std::shared_ptr<velagraph::Graph> Compiled(std::string_view text) {
  auto out = velacompiler::Compile("x.vela", text, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  return out.graph;
}

// Arrowheads: the flag decides whether a head is drawn, the arrowhead's
// shape which one; an arrowhead label is kept without the flag too.
TEST(VelaExporterConnection, Arrowheads) {
  auto g = Compiled(
      "a -> b\n"
      "a -- b\n"
      "a <-> b: {source-arrowhead.shape: diamond; target-arrowhead.shape: none}\n"
      "a -- b: {source-arrowhead: one}\n");
  // Fatal on a mismatch, because the loop below indexes four edges without checking.
  ASSERT_EQ(g->edges.size(), 4u);
  struct Case {
    std::string src, dst, src_label;
  };
  // Rows follow the source lines. In the third both ends are flagged, yet the target's explicit
  // "none" shape still wins over the default triangle.
  const Case cases[] = {{"none", "triangle", ""},
                        {"none", "none", ""},
                        {"diamond", "none", ""},
                        {"none", "none", "one"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    v2irizoz::Connection c = ToConnection(*g->edges[i], nullptr);
    EXPECT_EQ(c.src_arrow, cases[i].src);
    EXPECT_EQ(c.dst_arrow, cases[i].dst);
    EXPECT_EQ(c.src_label.has_value() ? c.src_label->label : "", cases[i].src_label);
    EXPECT_EQ(c.src, "a");
    EXPECT_EQ(c.dst, "b");
  }
}

// Styles and theme rules of a connection.
TEST(VelaExporterConnection, StylesAndTheme) {
  auto g = Compiled(
      "a -> b: {style.stroke-dash: 3}\n"
      "a -> b: hi {style.italic: false; style.font-color: red; style.font-size: 20}\n"
      "a -> b: {icon: https://x.test/i.png}\n"
      "a -> b: {icon: https://x.test/i.png; icon.near: outside-right-center}\n");
  // The dash also picks the stroke colour: edge 0 has dash 3 and gets "B2", while the undashed
  // edge 1 gets "B1".
  v2irizoz::Connection dashed = ToConnection(*g->edges[0], nullptr);
  EXPECT_EQ(dashed.stroke, "B2");
  EXPECT_EQ(dashed.stroke_dash, 3);
  EXPECT_EQ(dashed.border_radius, 10);
  v2irizoz::Connection plain = ToConnection(*g->edges[1], nullptr);
  EXPECT_EQ(plain.stroke, "B1");
  EXPECT_FALSE(plain.italic);
  EXPECT_EQ(plain.color, "red");
  EXPECT_EQ(plain.font_size, 20);
  EXPECT_EQ(plain.label, "hi");
  EXPECT_EQ(ToConnection(*g->edges[2], nullptr).icon_position, "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(ToConnection(*g->edges[3], nullptr).icon_position, "OUTSIDE_RIGHT_MIDDLE");

  r2ezeziv::Theme theme;
  theme.special_rules.c4 = true;
  theme.special_rules.no_corner_radius = true;
  // The same edge under the theme: its explicit dash of 3 survives, while the radius drops from
  // the 10 seen above to 0.
  v2irizoz::Connection c4 = ToConnection(*g->edges[0], &theme);
  EXPECT_EQ(c4.stroke_dash, 3);  // styled
  EXPECT_EQ(c4.stroke, "AA4");
  EXPECT_EQ(c4.color, "N2");
  EXPECT_EQ(c4.border_radius, 0);
  // Edge 1 styles its font colour but no dash, so it keeps red and takes the rule's dash of 5.
  EXPECT_EQ(ToConnection(*g->edges[1], &theme).color, "red");
  EXPECT_EQ(ToConnection(*g->edges[1], &theme).stroke_dash, 5);
}

// Route points are cut to three decimals toward zero and narrowed to
// single precision; the label percentage is narrowed too.
TEST(VelaExporterConnection, RouteRounding) {
  auto g = Compiled("a -> b\n");
  velagraph::Edge& e = *g->edges[0];
  // Chosen to tell cutting from rounding: -3.9999 must become -3.999, not -4, and 0.0005 must
  // become 0. Near 1e7 single precision has a step of 1, so that x ends up as 10000000.
  e.MutableRoute() = {geo::NewPoint(10.12345, -3.9999), geo::NewPoint(1e7 + 0.1239, 0.0005)};
  e.label_percentage = 0.1;
  e.SetLabelPosition("INSIDE_MIDDLE_CENTER");
  v2irizoz::Connection c = ToConnection(e, nullptr);
  ASSERT_EQ(c.route.size(), 2u);
  // The expected value takes the same trip through float, since 10.123 as a double differs from
  // its single-precision form.
  EXPECT_EQ(c.route[0]->x, static_cast<double>(static_cast<float>(10.123)));
  EXPECT_EQ(c.route[0]->y, static_cast<double>(static_cast<float>(-3.999)));
  EXPECT_EQ(c.route[1]->x, static_cast<double>(static_cast<float>(1e7 + 0.123)));
  EXPECT_EQ(c.route[1]->y, 0);
  EXPECT_EQ(c.label_percentage, static_cast<double>(0.1f));
  EXPECT_EQ(c.label_position, "INSIDE_MIDDLE_CENTER");
  // The edge's own points are left alone.
  EXPECT_EQ(e.route()[0]->x, 10.12345);
}

}  // namespace connection_test
}  // namespace vela::velaexporter
