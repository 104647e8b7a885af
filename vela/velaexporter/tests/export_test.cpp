/*
 * Compiles board text, gives it predictable sizes and positions, exports it and checks the
 * resulting diagram. Board prepares the graph, ExportBoard turns it into a diagram and ShapeOf
 * finds a shape in that by id. Tests often change the graph between the two steps, setting its
 * name, theme, legend or an object's box, because the export reads these from the graph. One graph
 * can therefore be exported several times under different themes.
 */
#include "vela/velaexporter/export.h"

#include <gtest/gtest.h>

#include <string>

#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/dimensions.h"

namespace vela::velaexporter {
namespace export_test {

// A compiled board, sized with made-up text sizes and every object placed
// at the origin.
std::shared_ptr<velagraph::Graph> Board(std::string_view text) {
  auto out = velacompiler::Compile("x.vela", text, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  // Stops here without a graph, since the sizing below would dereference it.
  if (!out.graph) return nullptr;
  std::vector<v2irizoz::MText> texts = out.graph->Texts();
  // Each byte counts as 10 units of width and the height is the font size, so "a" is 10 wide.
  // Expected sizes can then be worked out by hand, with no real fonts involved.
  for (auto& t : texts) t.dimensions = {static_cast<int64_t>(t.text.size()) * 10, t.font_size};
  base::Error err = out.graph->SetDimensions(velagraph::MeasuredTexts(texts), nullptr, std::nullopt,
                                             std::nullopt);
  EXPECT_FALSE(err) << err.Message();
  // No layout runs in these tests, so every box gets its position by hand before the export.
  for (velagraph::Object* o : out.graph->objects) o->box()->top_left = geo::NewPoint(0, 0);
  return out.graph;
}

v2irizoz::Diagram ExportBoard(const velagraph::Graph& g,
                              velagraph::FontFamilyOpt family = std::nullopt) {
  return MUST(Export(base::Context(), g, family, std::nullopt));
}

// The reference points into the diagram's own list, so the diagram must outlive it. Passing a
// temporary works only when the result is used within the same expression.
const v2irizoz::Shape& ShapeOf(const v2irizoz::Diagram& d, std::string_view id) {
  for (const v2irizoz::Shape& s : *d.shapes) {
    if (s.id == id) return s;
  }
  ADD_FAILURE() << "no shape " << id;
  // The failure above does not stop the test, so the caller goes on to read this shape; being
  // static, it stays valid after the return.
  static v2irizoz::Shape none;
  return none;
}

// Takes a plain function pointer, so only lambdas without captures fit. Each call starts from a
// fresh theme: rules that `set` leaves alone keep their defaults and nothing carries over from an
// earlier theme.
r2ezeziv::Theme ThemeWith(void (*set)(r2ezeziv::SpecialRules&)) {
  r2ezeziv::Theme theme;
  set(theme.special_rules);
  return theme;
}

// The board record: name, fonts (Mono forces the code family), shapes in
// object order, and the root titled by its source label or the board name.
TEST(VelaExporter, BoardRecord) {
  auto g = Board("a\nb: {shape: circle}\na -> b\n");
  // Set after compiling, and expected twice below: as the diagram's name and, as the source has no
  // label, as the root's label.
  g->name = "x";
  v2irizoz::Diagram d = ExportBoard(*g);
  EXPECT_EQ(d.name, "x");
  EXPECT_EQ(d.font_family, "SourceSansPro");
  EXPECT_EQ(d.mono_font_family, "SourceCodePro");
  ASSERT_EQ(d.shapes->size(), 2u);
  // The source word "circle" is exported under the type name "oval".
  EXPECT_EQ((*d.shapes)[1].type, "oval");
  ASSERT_EQ(d.connections->size(), 1u);
  EXPECT_EQ((*d.connections)[0].id, "(a -> b)[0]");
  EXPECT_EQ(d.root.label, "x");
  EXPECT_EQ(d.root.fill, "N7");
  EXPECT_EQ(d.root.opacity, 0);
  EXPECT_EQ(d.root.stroke_width, 0);
  EXPECT_FALSE(d.legend.has_value());

  auto titled = Board("label: Overview\na\n");
  EXPECT_EQ(ExportBoard(*titled).root.label, "Overview");

  g->theme = ThemeWith([](r2ezeziv::SpecialRules& r) { r.mono = true; });
  // Asks for another family on purpose, to show that the mono rule overrides the caller's choice.
  d = ExportBoard(*g, std::string("HandDrawn"));
  EXPECT_EQ(d.font_family, "SourceCodePro");
  EXPECT_EQ((*d.shapes)[0].font_family, "mono");
  EXPECT_EQ((*d.connections)[0].font_family, "mono");
}

// Shape defaults and styles: text fills, label colours, sequence-diagram
// strokes, class and table font sizes and accents.
TEST(VelaExporter, ShapeDefaultsAndStyles) {
  auto g = Board(
      "t: {shape: text}\n"
      "i: {style.italic: true}\n"
      "r: {style.font-color: red; style.italic: true}\n"
      "s: {shape: sequence_diagram; x -> y}\n"
      "w: {shape: sequence_diagram; style.stroke-width: 5; p -> q}\n"
      "k: {shape: class; +f: int}\n"
      "q: {shape: sql_table; id: int}\n"
      "o: {style.opacity: 0.5; style.stroke-dash: 3; style.3d: true; style.border-radius: 4}\n");
  v2irizoz::Diagram d = ExportBoard(*g);
  EXPECT_EQ(ShapeOf(d, "t").fill, "transparent");
  // Italic text turns the label "N2" where the upright "o" has "N1"; in "r" the explicit red beats
  // the italic colour.
  EXPECT_EQ(ShapeOf(d, "i").color, "N2");
  EXPECT_EQ(ShapeOf(d, "o").color, "N1");
  EXPECT_EQ(ShapeOf(d, "r").color, "red");
  // A sequence diagram has no stroke unless the source sets a width, as "w" does with 5.
  EXPECT_EQ(ShapeOf(d, "s").stroke_width, 0);
  EXPECT_EQ(ShapeOf(d, "w").stroke_width, 5);
  const v2irizoz::Shape& k = ShapeOf(d, "k");
  EXPECT_EQ(k.font_size, 20);
  EXPECT_EQ(k.primary_accent_color, "B2");
  EXPECT_EQ(k.secondary_accent_color, "AA2");
  EXPECT_EQ(k.neutral_accent_color, "N2");
  ASSERT_TRUE(k.fields.has_value());
  EXPECT_EQ(k.fields->size(), 1u);
  const v2irizoz::Shape& q = ShapeOf(d, "q");
  EXPECT_EQ(q.font_size, 20);
  ASSERT_TRUE(q.columns.has_value());
  const v2irizoz::Shape& o = ShapeOf(d, "o");
  EXPECT_EQ(o.opacity, 0.5);
  EXPECT_EQ(o.stroke_dash, 3);
  EXPECT_EQ(o.stroke, "B2");
  EXPECT_TRUE(o.three_dee);
  EXPECT_EQ(o.border_radius, 4);
  EXPECT_EQ(o.width, 10 + 5 + 40);  // label, its padding, the shape's padding
  EXPECT_EQ(o.font_family, "DEFAULT");
}

// Theme rules: C4 colours by role, and explicit styles always win; dots
// on containers take precedence over paper.
TEST(VelaExporter, ThemeRules) {
  auto g = Board(
      "lead\nbox: {inner}\np: {shape: person}\nbox.deep: {shape: person}\n"
      "f: {style.fill: pink}\n");
  g->theme = ThemeWith([](r2ezeziv::SpecialRules& r) { r.c4 = true; });
  v2irizoz::Diagram d = ExportBoard(*g);
  struct Case {
    std::string id, fill, stroke, color;
    double dash;
  };
  // The rows cover a top-level leaf, a container, a person at either depth and a nested leaf. A
  // person's colours do not depend on depth, while a plain leaf goes from "B6" to "B4" inside a
  // container. In "f" only the fill is styled, so the stroke still comes from the rule.
  for (const Case& c : std::initializer_list<Case>{{"lead", "B6", "B5", "N7", 0},
                                                   {"box", "transparent", "AA2", "N1", 5},
                                                   {"p", "B2", "B1", "N7", 0},
                                                   {"box.deep", "B2", "B1", "N7", 0},
                                                   {"box.inner", "B4", "B3", "N7", 0},
                                                   {"f", "pink", "B5", "N7", 0}}) {
    SCOPED_TRACE(c.id);
    const v2irizoz::Shape& s = ShapeOf(d, c.id);
    EXPECT_EQ(s.fill, c.fill);
    EXPECT_EQ(s.stroke, c.stroke);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.stroke_dash, c.dash);
  }
  // Replaces the whole theme, so the C4 rule is off again from here.
  g->theme = ThemeWith([](r2ezeziv::SpecialRules& r) {
    r.container_dots = true;
    r.all_paper = true;
    r.outer_container_double_border = true;
  });
  d = ExportBoard(*g);
  EXPECT_EQ(ShapeOf(d, "box").fill_pattern, "dots");
  EXPECT_TRUE(ShapeOf(d, "box").double_border);
  // Dots suppress paper on the whole board: "lead" is no container and gets no dots, but no paper
  // either, until the dots rule is gone below.
  EXPECT_EQ(ShapeOf(d, "lead").fill_pattern, "");
  EXPECT_FALSE(ShapeOf(d, "lead").double_border);
  g->theme = ThemeWith([](r2ezeziv::SpecialRules& r) { r.all_paper = true; });
  EXPECT_EQ(ShapeOf(ExportBoard(*g), "lead").fill_pattern, "paper");
}

// Positions and sizes are cut toward zero; labels, links and tooltips are
// copied, links made readable.
TEST(VelaExporter, GeometryAndLinks) {
  auto g = Board("a: {link: layers.l; tooltip: hi}\nlayers: {l: {label: Ell\nz}}\n");
  velagraph::Object* a = g->objects[0];
  // The negative coordinate separates cutting from flooring: -3.9 must give -3, where a floor
  // would give -4. The width of 20.99 likewise gives 20, not 21.
  a->SetBox(geo::NewBox(geo::NewPoint(10.9, -3.9), 20.99, 5.5));
  a->SetLabelPosition("INSIDE_MIDDLE_CENTER");
  v2irizoz::Diagram d = ExportBoard(*g);
  const v2irizoz::Shape& s = ShapeOf(d, "a");
  EXPECT_EQ(s.pos, (v2irizoz::Point{10, -3}));
  EXPECT_EQ(s.width, 20);
  EXPECT_EQ(s.height, 5);
  EXPECT_EQ(s.label, "a");
  // Still the measured text width, one byte times 10; replacing the box did not touch it.
  EXPECT_EQ(s.label_width, 10);
  EXPECT_EQ(s.label_position, "INSIDE_MIDDLE_CENTER");
  EXPECT_EQ(s.tooltip, "hi");
  // The source says "layers.l"; the exported link is spelled from the root.
  EXPECT_EQ(s.link, "root.layers.l");
  EXPECT_EQ(s.pretty_link, "Ell");  // the root board's title is empty
}

// A legend exports its objects and edges; no edges leaves the list absent.
TEST(VelaExporter, Legend) {
  auto g = Board("a\n");
  auto legend = std::make_unique<velagraph::Legend>();
  legend->label = "Key";
  // The legend points at the board's own object, so "a" is exported both on the board and in the
  // legend.
  legend->objects.push_back(g->objects[0]);
  g->legend = std::move(legend);
  v2irizoz::Diagram d = ExportBoard(*g);
  ASSERT_TRUE(d.legend.has_value());
  EXPECT_EQ(d.legend->label, "Key");
  EXPECT_EQ(d.legend->shapes.size(), 1u);
  // Checked on the encoded text, where an absent list leaves no key at all, while an empty one
  // could still show up.
  std::string json = MUST(base::EncodeJson(*d.legend));
  EXPECT_EQ(json.find("connections"), std::string::npos) << json;
}

}  // namespace export_test
}  // namespace vela::velaexporter
